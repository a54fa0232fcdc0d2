/*
 * Wraps the link table so that opening the port uses the configured baud and leaves its result
 * readable; the statics are shared, so a later BindLink also redirects tables bound earlier.
 */
#include "link_binding.h"

#include <atomic>

namespace server {
namespace {

int (*g_open)(int, int) = nullptr;
int g_baud = 57600;
std::atomic<int> g_last_open{0};

int OpenAtConfiguredBaud(int port, int /*baud asked by the logic*/) {
  const int result = g_open ? g_open(port, g_baud) : -1;
  g_last_open = result;
  return result;
}

}  // namespace

panel::LinkApi BindLink(const panel::LinkApi& base, int baud) {
  g_open = base.OpenPort;
  g_baud = baud;
  g_last_open = 0;
  panel::LinkApi bound = base;
  bound.OpenPort = OpenAtConfiguredBaud;
  return bound;
}

int LastOpenResult() { return g_last_open; }

}  // namespace server
