// The trends' end of the poll tick: a SupplyObserver that appends each
// polled tick's readings, values sent and enable bits to a History, and
// turns the panel's events into markers. It does nothing else in the tick,
// so that the tick stays as quick as without the trends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "history.h"
#include "core/supply.h"
#include "core_names.h"

namespace panel::trends {

// Wall-clock milliseconds that never step back: the calendar time at the
// first call, advanced by the monotonic clock from then on.
TimeMs SteadyWallClockMs();

// The tick's values in channel order, NaN for a series the panel does not
// have on this device type and configuration (the Lens on all but a 7405,
// the calculated values while their readouts are hidden).
void TickValues(const Supply& p, const std::array<bool, 4>& enabled, double* out);

class Recorder : public SupplyObserver {
 public:
  explicit Recorder(History& history, std::function<TimeMs()> clock = SteadyWallClockMs);

  void tickDone(const Supply& p, const std::array<bool, 4>& enabled) override;
  void event(const Supply& p, SupplyEvent what, int detail) override;

  History& history() { return history_; }

 private:
  History& history_;
  std::function<TimeMs()> clock_;
  // A run of ticks with a communication error is one marker, which counts
  // the ticks; the run ends at the first tick without an error.
  bool errorRun_ = false;
  bool errorThisTick_ = false;
  std::uint64_t runEvent_ = 0;
  // Trips marked whose record waits for its ticks after: the mark's time
  // and the cause's.
  struct PendingTrip {
    TimeMs marked;
    long long causeMs;
    std::string reason;
  };
  std::vector<PendingTrip> pendingTrips_;
};

}  // namespace panel::trends
