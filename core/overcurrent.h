// Over-current trips, one per module (protection.h).
//
// A module has a current limit (A; 0: no trip), a delay (ms) and an action.
// Fed each tick's readings, a module is
//   clear     no reading above the limit since the last one at or below it;
//   tripping  its readings have been above the limit since the tick of
//             `since` (every reading since then; a tick without one neither
//             ends nor extends the wait);
//   tripped   latched, with the Trip record, until Reset.
// The trip is decided on the first tick whose reading is above the limit
// and whose time is at least the delay after the first reading of the run
// above it: with a delay of 0, on the first reading above. Above means the
// reading's magnitude is more than the limit, whether the module's output
// is on or not (a current that flows is a fault either way).
//
// The configuration's values are in force; a control system may only make
// them stricter (a lower limit, a shorter delay, off instead of ramp down),
// and what it asked stays in force across a new configuration wherever it
// is the stricter.
#pragma once

#include <array>
#include <string>

#include "protection.h"
#include "settings.h"

namespace supply {

struct OvercurrentLimit {
  double amperes = 0;  // 0: no trip
  int delayMs = 0;
  TripAction action = TripAction::kOff;
};

// The limits of the configuration keys TripCurrent<Module>, TripDelay<Module>
// and TripAction<Module>.
std::array<OvercurrentLimit, kProtectedModules> OvercurrentLimits(const Settings& s);

class OvercurrentTrip {
 public:
  enum class State { kClear, kTripping, kTripped };

  void configure(const std::array<OvercurrentLimit, kProtectedModules>& configured);

  // The limit in force for `module`: the configuration's, made stricter by
  // what a control system asked.
  OvercurrentLimit limit(int module) const;

  // A control system's asks. Each returns "" when taken, or why it was
  // refused (looser than the one in force, or not a valid value).
  std::string requestLimit(int module, double amperes);
  std::string requestDelay(int module, int delayMs);
  std::string requestAction(int module, TripAction action);

  // One tick's readings. Returns the modules whose trip this tick decided,
  // one bit each (1 << module): their action goes out at once.
  unsigned feed(const ProtectionTick& tick);

  State state(int module) const { return modules_[module].state; }
  // The first reading of the run above the limit (kTripping, kTripped).
  long long since(int module) const { return modules_[module].sinceMs; }
  const Trip& trip(int module) const { return modules_[module].trip; }
  bool anyTripped() const;

  // An operator's or a control system's Reset (or the panel's Start):
  // every latch and every wait cleared.
  void reset();

 private:
  struct Module {
    State state = State::kClear;
    long long sinceMs = 0;
    Trip trip;
  };
  static bool validModule(int module) { return module >= 0 && module < kProtectedModules; }

  std::array<OvercurrentLimit, kProtectedModules> configured_{};
  std::array<OvercurrentLimit, kProtectedModules> asked_{};  // amperes 0 / delay -1: none asked
  std::array<Module, kProtectedModules> modules_{};

 public:
  OvercurrentTrip() {
    for (OvercurrentLimit& a : asked_) a = {0, -1, TripAction::kRampDown};
  }
};

}  // namespace supply
