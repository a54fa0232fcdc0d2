// A module played on the master side of a pty, for tests of the termios
// backend and of programs on a real tty: it reads request frames (the
// length byte tells their size) and answers each as a handler says.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace m7401::testing {

using Bytes = std::vector<unsigned char>;

// What the module sends back for one request: pieces, each after a pause.
struct PtyPiece {
  int after_ms;
  Bytes bytes;
};
using PtyHandler = std::function<std::vector<PtyPiece>(const Bytes& request)>;

class PtyModule {
 public:
  PtyModule(int master, PtyHandler handler) : master_(master), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
  }
  ~PtyModule() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void run() {
    Bytes pending;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      unsigned char buffer[64];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      pending.insert(pending.end(), buffer, buffer + n);
      while (!pending.empty() && pending.size() >= pending[0] && pending[0] >= 3) {
        const Bytes request(pending.begin(), pending.begin() + pending[0]);
        pending.erase(pending.begin(), pending.begin() + pending[0]);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(request);
        }
        for (const PtyPiece& piece : handler_(request)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(piece.after_ms));
          if (write(master_, piece.bytes.data(), piece.bytes.size()) < 0) return;
        }
      }
    }
  }

  int master_;
  PtyHandler handler_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

}  // namespace m7401::testing
