// What the protection units see of a tick, and what a trip is.
//
// The units (overcurrent.h, discharge.h, trip_record.h, interlock_rules.h)
// are plain classes without the dialog, the host or a toolkit: the model
// feeds each tick to them (ProtectionTickOf, protection_input.h) and acts
// on what they decide. A reading that was never taken is no value
// (std::nullopt), never a 0: it trips nothing and clears nothing.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace supply {

inline constexpr int kProtectedModules = 4;  // panel order, the Lens on a 7405 only
inline constexpr int kAcceleratorIndex = 0, kBiasIndex = 1, kFilamentIndex = 2, kLensIndex = 3;
inline constexpr const char* kProtectedModuleName[kProtectedModules] = {"Accelerator", "Bias",
                                                                        "Filament", "Lens"};

// What a tick saw of one module.
struct ProtectedModule {
  std::optional<double> voltage;      // V (the Filament's too)
  std::optional<double> current;      // A
  std::optional<double> temperature;  // degrees C
  double setValue = 0;  // the value asked, display units
  double applied = 0;   // the value sent this tick (after the ramp), display units
  bool enabled = false; // the enable bit sent this tick
  // The module's restart flag was newly read this tick.
  bool restarted = false;
};

struct ProtectionTick {
  long long timeMs = 0;  // the host's clock when the tick read its meters
  int modules = 3;       // modules of the device type: 3, or 4 with the Lens
  std::array<ProtectedModule, kProtectedModules> module{};
  // The corona level (0 .. 1000) of the Accelerator; none without a reading.
  std::optional<double> corona;
};

// What trips, in the words of a record.
enum class TripKind {
  kOverCurrent,    // a module's current above its limit for its delay
  kDischargeRate,  // a module's discharges per minute above the maximum
  kInterlock,      // an interlock of the facility's signals
  kAlarmEnd,       // the alarm countdown switched the outputs off
};
const char* TripKindWord(TripKind kind);

// What a trip does to a module's output.
enum class TripAction {
  kOff = 0,       // the output off at once
  kRampDown = 1,  // ramped down at the module's down rate
  kRefuse = 2,    // nothing switched off; switching on refused (interlocks)
};

struct Trip {
  TripKind kind = TripKind::kOverCurrent;
  int module = -1;           // panel order; -1: none (an interlock, the alarm)
  TripAction action = TripAction::kOff;
  double value = 0;          // what tripped: amperes, discharges a minute, the source's value
  double limit = 0;          // what it was held to
  long long timeMs = 0;      // the tick (or the sample) that decided it
  std::string reason;        // for the one who operates: Status, error field, the record
};

}  // namespace supply
