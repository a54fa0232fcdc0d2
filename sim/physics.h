// A small model of an electron source and the four outputs that feed it.
//
// Outputs follow their targets with a slew limit and a first-order lag. The
// Filament is a current source; the filament's temperature follows from its
// heating (I^2 R) against radiation and conduction, and its resistance rises
// with temperature. Emission follows the Richardson law of the filament
// temperature, is limited by space charge (Child's law of the Accelerator
// voltage) and is cut by the Bias on the Wehnelt; the beam returns as the
// Accelerator's current. Module temperatures follow their load slowly.
//
// Units: volts, amperes, seconds, degrees Celsius.
#pragma once

#include <array>

#include "sim/coding.h"

namespace sim {

class ElectronSource {
 public:
  explicit ElectronSource(double ambient_c = 25.0);

  // Output target of a module (volts, amperes for the Filament). An output
  // that is off ramps to zero whatever its target.
  void set_target(ModuleId m, double target);
  void set_on(ModuleId m, bool on);
  double target(ModuleId m) const { return out_[index(m)].target; }
  bool on(ModuleId m) const { return out_[index(m)].on; }

  // Advances the model by `seconds` (in internal steps of at most 2 ms).
  void advance(double seconds);

  // What the meters see (without noise).
  double voltage(ModuleId m) const;
  double current(ModuleId m) const;
  double module_temperature(ModuleId m) const { return module_temp_[index(m)]; }
  // True while the output is within 0.5 % of full scale of its target.
  bool settled(ModuleId m) const;

  // The wire's temperature: its heat balance, plus the hot spot of a fast
  // rise while overshoot is modelled.
  double filament_temperature() const { return filament_temp_ + hot_spot_; }
  // A wire that dislikes steps: a current that rises faster than the wire
  // follows heats a thin spot beyond the balance until the rest catches up
  // (physics.cpp: kSpotLag, kGentleLead); off: no hot spot, the model of
  // before.
  void set_filament_overshoot(bool on) { overshoot_ = on; }
  // Filament resistance including its leads, ohms.
  double filament_resistance() const;
  // Beam current leaving the Wehnelt opening, amperes.
  double beam_current() const;

  // Emission strength relative to a fresh cathode (1.0), and its drift per
  // second (relative, e.g. -0.01 loses 1 % a second, compounding).
  void set_emission_factor(double f) { emission_factor_ = f; }
  double emission_factor() const { return emission_factor_; }
  void set_emission_drift(double per_second) { emission_drift_ = per_second; }

  double ambient() const { return ambient_; }

 private:
  struct Output {
    double target = 0.0;
    bool on = false;
    double ramp = 0.0;   // slew-limited reference
    double value = 0.0;  // output after the lag
    double rate = 0.0;   // d value / dt of the last step
  };
  void step(double dt);
  double saturation_current() const;

  double ambient_;
  std::array<Output, kModuleCount> out_{};
  std::array<double, kModuleCount> module_temp_{};
  double filament_temp_;
  bool overshoot_ = false;
  double hot_spot_ = 0.0;  // degrees above the heat balance
  double lagging_current_ = 0.0;  // the current the bulk of the wire follows, A
  double emission_factor_ = 1.0;
  double emission_drift_ = 0.0;
};

}  // namespace sim
