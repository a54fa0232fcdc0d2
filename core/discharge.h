// Discharge detection and counting, one count per module (protection.h).
//
// What a poll every 100 ms can see of a discharge, each a sign:
//   - a sag: the voltage reads more than `sagShare` below the value applied
//     (the lower of this tick's and the last tick's, so that a rising value
//     is no sag), while the module's enable bit went out on this tick and
//     the last, and the last reading was not a sag;
//   - a jump: the current reads more than `currentShare` of its meter's
//     full scale above the last reading (at most 500 ms old);
//   - the corona level above `coronaLevel` (the Accelerator's, while it
//     follows the current);
//   - the module's restart flag.
// The sag and the jump hold for the Accelerator, the Bias and the Lens; the
// Filament (low voltage) has its restart flag only. A module counts one
// discharge when a sign comes while none held on its last reading; while
// signs keep coming it is the same discharge. A tick without a reading
// gives no sign and ends none.
//
// The rate is the count of the last 60 s (a sliding window, exact to the
// tick). Above `maxPerMinute` (0: never) the module trips as an
// over-current does: latched with a Trip record until Reset, which also sets
// the counts to 0.
#pragma once

#include <array>
#include <vector>

#include "protection.h"
#include "settings.h"

namespace supply {

struct DischargeThresholds {
  double sagShare = 0.3;
  double currentShare = 0.5;
  double coronaLevel = 500;
  // The corona level is a sign only while it follows the Accelerator's
  // current: from its voltage (CORONA_BY_VOLTAGE), the meter's ordinary
  // noise alone keeps it between 200 and 1000, and a sag is the sign there.
  bool coronaSign = true;
  // The sag is a sign where the value applied is a voltage: not for a Bias
  // set in kOhm (RESISTOR_CONTROL).
  std::array<bool, kProtectedModules> sagSign{true, true, false, true};
  double maxPerMinute = 0;  // 0: no trip
  // The current meters' full scales (A), panel order.
  std::array<double, kProtectedModules> currentFullScale{0.0005, 0.0005, 5.0, 0.0005};
  // What a discharge trip does, per module (the module's TripAction).
  std::array<TripAction, kProtectedModules> action{};
};

// From DischargeSagShare, DischargeCurrentShare, DischargeCoronaLevel,
// MaxDischargesPerMinute, CORONA_BY_VOLTAGE, RESISTOR_CONTROL, the Iscale
// keys and TripAction<Module>.
DischargeThresholds DischargeThresholdsOf(const Settings& s);

class DischargeCounter {
 public:
  // Counts more than this within a window are kept as the window's
  // capacity: at one a tick, a minute of ticks every 10 ms.
  static constexpr int kWindowCapacity = 6000;
  static constexpr long long kWindowMs = 60000;

  DischargeCounter();
  void configure(const DischargeThresholds& t) { thresholds_ = t; }
  const DischargeThresholds& thresholds() const { return thresholds_; }

  // One tick. Returns the modules that counted a discharge on it, one bit
  // each (1 << module); a trip decided on it is in tripsDecided().
  unsigned feed(const ProtectionTick& tick);
  // The modules whose discharge trip the last feed decided (1 << module).
  unsigned tripsDecided() const { return decided_; }

  // Since the last Reset.
  long count(int module) const { return modules_[module].count; }
  // Discharges in the 60 s up to the last tick fed.
  int ratePerMinute(int module) const;
  bool tripped(int module) const { return modules_[module].tripped; }
  const Trip& trip(int module) const { return modules_[module].trip; }

  // Counts, windows and latches cleared.
  void reset();

 private:
  struct Module {
    long count = 0;
    bool inDischarge = false;
    std::optional<double> lastVoltage, lastCurrent;
    long long lastReadingMs = 0;
    double lastApplied = 0;
    bool lastEnabled = false;
    // The times of the counts within the window, oldest first, in a ring.
    std::vector<long long> times;
    int first = 0, size = 0;
    bool tripped = false;
    Trip trip;
  };
  bool sign(int m, const ProtectionTick& tick, Module& s) const;
  void drop_older_than(Module& s, long long fromMs) const;

  DischargeThresholds thresholds_;
  std::array<Module, kProtectedModules> modules_;
  long long lastTickMs_ = 0;
  unsigned decided_ = 0;
};

}  // namespace supply
