// The library's time source: the real monotonic clock, or one a test put in.
#include <cerrno>
#include <ctime>

#include "line.h"

namespace m7401 {
namespace {

class RealClock : public Clock {
 public:
  std::int64_t now_us() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }
  void sleep_us(std::int64_t us) override {
    if (us <= 0) return;
    timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

RealClock real_clock;
Clock* current_clock = &real_clock;

}  // namespace

Clock& line_clock() { return *current_clock; }

void set_line_clock(Clock* clock) { current_clock = clock ? clock : &real_clock; }

}  // namespace m7401
