// The configuration record: one field per configuration key, named by it,
// with the built-in defaults. LoadConfiguration (config.h) fills it.
#pragma once

#include <string>

namespace supply {

struct Settings {
  double VscaleAcceleratorAbs = 30000.0;
  double VscaleAcceleratorSet = 30000.0;
  double VoffsetAcceleratorSet = 0.0;
  double VscaleAccelerator = 30000.0;
  double VoffsetAccelerator = 0.0;
  double IscaleAccelerator = 0.0005;
  double IoffsetAccelerator = 0.0;
  double VscaleBiasAbs = 10000.0;
  double VscaleBiasSet = 10000.0;
  double VoffsetBiasSet = 0.0;
  double VscaleBiasSetR = 1.0;
  double VscaleBias = 10000.0;
  double VoffsetBias = 0.0;
  double IscaleBias = 0.0005;
  double IoffsetBias = 0.0;
  double IscaleFilamentAbs = 5.0;
  double IscaleFilamentSet = 5.0;
  double IoffsetFilamentSet = 0.0;
  double AccFbGain = 0.0;
  // The most the filament lock raises the Filament set value above the
  // value it had when the lock engaged, in the Filament's set-value units.
  double AccFbMaxRise = 0.1;
  double IscaleFilament = 5.0;
  double IoffsetFilament = 0.0;
  double VscaleFilament = 5.0;
  double VoffsetFilament = 0.0;
  double ShutdownTemp = 60.0;
  int UseLevelShutdown = 0;
  int PASSIVE_BIAS = 0;
  int VOLTAGE_CONTROL_F = 0;
  int EXTRA_PARAMS = 0;
  int RESISTOR_CONTROL = 0;
  int ACC_FILAMENT_FB = 0;
  int SEPARATED_FEEDBACK = 0;
  int CORONA_BY_VOLTAGE = 0;
  int LOGMODE = 1;
  int LOG_STATISTIC = 0;
  double LOG_STATISTIC_SCALE = 1.0;
  double MinimumAcceleratorSet = 0.0;
  double MaximumAcceleratorSet = 50000.0;
  double MinimumBiasSet = 500.0;
  double MaximumBiasSet = 5000.0;
  double MinimumFilamentSet = 0.0;
  double MaximumFilamentSet = 2.2;
  // Ramp rates, in the module's set-value unit per second (V/s, A/s for the
  // Filament): how fast the value applied may move toward the set value,
  // away from zero (Up) and toward it (Down). 0: no ramp, the value goes
  // out as a step. Switching an output off is never ramped.
  double RampUpAccelerator = 0.0;
  double RampDownAccelerator = 0.0;
  double RampUpBias = 0.0;
  double RampDownBias = 0.0;
  double RampUpFilament = 0.0;
  double RampDownFilament = 0.0;
  // Over-current trips (protection.h): a module trips once its current
  // reading has been above TripCurrent (A; 0: no trip) for TripDelay ms on
  // consecutive readings; TripAction 0 switches its output off at once, 1
  // ramps it down at its down rate.
  double TripCurrentAccelerator = 0.0;
  int TripDelayAccelerator = 0;
  int TripActionAccelerator = 0;
  double TripCurrentBias = 0.0;
  int TripDelayBias = 0;
  int TripActionBias = 0;
  double TripCurrentFilament = 0.0;
  int TripDelayFilament = 0;
  int TripActionFilament = 0;
  // Discharges (discharge.h): a module trips, with its TripAction, once it
  // counts more than this many discharges in the last 60 s (0: never).
  double MaxDischargesPerMinute = 0.0;
  // What a poll sees of a discharge: the voltage falls below the value
  // applied by this share of it (0 < share <= 1), the current jumps by
  // this share of its meter's full scale from one reading to the next, or
  // the corona level rises above this level (0 .. 1000).
  double DischargeSagShare = 0.3;
  double DischargeCurrentShare = 0.5;
  double DischargeCoronaLevel = 500.0;
  // Read only for type 7405.
  double VscaleLensAbs = 10000.0;
  double VscaleLensSet = 10000.0;
  double VoffsetLensSet = 0.0;
  double VscaleLens = 10000.0;
  double VoffsetLens = 0.0;
  double IscaleLens = 0.0005;
  double IoffsetLens = 0.0;
  double MinimumLensSet = 500.0;
  double MaximumLensSet = 5000.0;
  double RampUpLens = 0.0;
  double RampDownLens = 0.0;
  double TripCurrentLens = 0.0;
  int TripDelayLens = 0;
  int TripActionLens = 0;

  bool operator==(const Settings&) const = default;
};

// The settings as a configuration text: every key (the Lens's included),
// one a line, "KEY value\n", in lookup order; reals with 17 significant
// digits (read back they are the same doubles), ints as decimal integers,
// in the C locale (config.cpp).
std::string SettingsText(const Settings& s);

// SettingsText of the settings it was last given, formatted again only
// when they have changed: every tick's snapshot carries the text, and the
// settings change only when a configuration is loaded.
class SettingsTextCache {
 public:
  const std::string& of(const Settings& s) {
    if (text_.empty() || !(s == of_)) {
      of_ = s;
      text_ = SettingsText(s);
    }
    return text_;
  }

 private:
  Settings of_;
  std::string text_;
};

}  // namespace supply
