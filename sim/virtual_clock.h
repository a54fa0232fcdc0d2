// A clock that only moves when it is told to: sleeping advances it at once.
// Installed with m7401::set_line_clock, it runs the library's pauses, read
// time-outs, the line's byte times and the supply's physics instantly and
// deterministically.
#pragma once

#include <cstdint>

#include "line.h"

namespace sim {

class VirtualClock : public m7401::Clock {
 public:
  explicit VirtualClock(std::int64_t start_us = 0) : now_(start_us) {}
  std::int64_t now_us() override { return now_; }
  void sleep_us(std::int64_t us) override {
    if (us > 0) now_ += us;
  }
  void advance_us(std::int64_t us) { sleep_us(us); }

 private:
  std::int64_t now_;
};

}  // namespace sim
