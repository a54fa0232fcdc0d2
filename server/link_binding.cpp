/*
 * Replaces the link library's open with one that looks up the baud per port. The replacement is a
 * plain function without an object, so BindLink leaves the real open and the bauds in globals; the
 * open bound last serves every port.
 */
#include "link_binding.h"

#include <array>
#include <atomic>

namespace server {
namespace {

constexpr int kPorts = 8;

std::atomic<int (*)(int, int)> g_open{nullptr};
std::array<std::atomic<int>, kPorts> g_baud{};

bool ValidPort(int port) { return port >= 0 && port < kPorts; }

int OpenAtConfiguredBaud(int port, int baud) {
  int (*open)(int, int) = g_open;
  if (open == nullptr) return -1;
  if (!ValidPort(port)) return open(port, baud);  // the library refuses it
  std::lock_guard<std::mutex> lock(EnvironmentMutex());
  return open(port, g_baud[port]);
}

}  // namespace

supply::LinkApi BindLink(const supply::LinkApi& base, int port, int baud) {
  g_open = base.OpenPort;
  if (ValidPort(port)) g_baud[port] = baud;
  supply::LinkApi bound = base;
  bound.OpenPort = OpenAtConfiguredBaud;
  return bound;
}

std::mutex& EnvironmentMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace server
