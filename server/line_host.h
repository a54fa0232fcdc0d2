// What the supply needs from the server's line thread: the poll timer as a
// flag and a period that the thread's loop honours, the host's clock, a
// pause, the end, and the requests that cut into a tick. The server shows
// no dialog: the supply formats no control texts for it, and its warnings
// reach the station as messages.
//
// Not thread-safe: only the thread that owns the line uses it.
#pragma once

#include <functional>

#include "core/host.h"

namespace server {

class LineHost : public supply::Host {
 public:
  // Waits `ms` milliseconds (default: a real sleep).
  std::function<void(int ms)> sleeper;
  // The host's monotonic clock in milliseconds (default: steady_clock).
  std::function<long long()> clock;

  bool pollTimerRunning() const { return pollTimerRunning_; }
  int pollTimerPeriodMs() const { return pollTimerPeriodMs_; }
  bool quitRequested() const { return quitRequested_; }

  void startPollTimer(int period_ms) override;
  void stopPollTimer() override { pollTimerRunning_ = false; }
  void sleepMs(int ms) override;
  long long clockMs() const override;
  void quit(int) override { quitRequested_ = true; }

  // Work that must not wait for the end of the tick under way: the line
  // thread's urgent requests and its stop (default: none).
  std::function<bool()> urgentWork;
  // Carries it out; false when the line is to be closed now.
  std::function<bool()> doUrgentWork;
  bool workWaiting() override { return urgentWork && urgentWork(); }
  bool doWaitingWork() override { return doUrgentWork ? doUrgentWork() : true; }

 private:
  bool pollTimerRunning_ = false;
  int pollTimerPeriodMs_ = 0;
  bool quitRequested_ = false;
};

}  // namespace server
