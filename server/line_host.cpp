/*
 * Supplies the host's time and pauses: a hook set by the owner wins, otherwise steady_clock and a
 * real sleep serve; starting the poll timer merely records flag and period.
 */
#include "line_host.h"

#include <chrono>
#include <thread>

namespace server {

void LineHost::startPollTimer(int period_ms) {
  pollTimerRunning_ = true;
  pollTimerPeriodMs_ = period_ms;
}

long long LineHost::clockMs() const {
  if (clock) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void LineHost::sleepMs(int ms) {
  if (sleeper) {
    sleeper(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

}  // namespace server
