#include "sim/physics.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

constexpr double kKelvin = 273.15;

// Per output: slew limit (units per second), lag time constant (s), output
// capacitance (F; its charging current shows on the current meter).
constexpr double kSlew[kModuleCount] = {20000.0, 10000.0, 2.0, 10000.0};
constexpr double kLag[kModuleCount] = {0.030, 0.020, 0.020, 0.020};
constexpr double kCapacitance[kModuleCount] = {200e-12, 100e-12, 0.0, 100e-12};
// Load resistances that the HV outputs always drive (divider, Wehnelt
// insulation, lens insulation).
constexpr double kLeakage[kModuleCount] = {10e9, 200e6, 0.0, 500e6};

// Filament: resistance R = lead + cold * (1 + alpha * (T - 25 C)).
constexpr double kLeadResistance = 0.097;
constexpr double kColdResistance = 0.22;
constexpr double kAlpha = 23.0 / 5000.0;
constexpr double kReferenceTemp = 25.0;
// Heat balance: C dT/dt = I^2 R_filament - k_rad (T^4 - Ta^4) - k_cond (T - Ta).
constexpr double kHeatCapacity = 0.006;   // J/K
constexpr double kRadiation = 2.69e-13;   // W/K^4: 1.8 A holds about 2000 C
constexpr double kConduction = 1e-4;      // W/K

// The hot spot of a fast rise (set_filament_overshoot): a thin part of the
// wire follows the current at once while the rest lags it with the time
// constant kSpotLag (s); a lead of the current over that lagging share of
// more than kGentleLead (A) heats the spot kSpotGain degrees per A beyond
// the balance. A step leads by its whole height, a ramp by its rate times
// kSpotLag: a ramp slower than kGentleLead / kSpotLag (0.025 A/s) gives none.
constexpr double kSpotLag = 10.0;
constexpr double kGentleLead = 0.25;
constexpr double kSpotGain = 150.0;

// Emission: Richardson law K T^2 exp(-W / kT), tungsten-like work function.
constexpr double kRichardson = 0.368;       // A/K^2 over the emitting area
constexpr double kWorkFunction = 4.5;       // eV
constexpr double kBoltzmann = 8.617333e-5;  // eV/K
// Space charge: I = P * Va^1.5 (1 mA at 30 kV).
constexpr double kPerveance = 1.0e-3 / 5196152.4;
// Wehnelt cut-off at a fifth of the Accelerator voltage.
constexpr double kCutoffRatio = 0.2;
// Share of the beam that the lens electrode intercepts.
constexpr double kLensIntercept = 0.01;

// Module temperatures: self-heating of the electronics plus load, first
// order with a slow time constant.
constexpr double kModuleTau = 90.0;
constexpr double kIdleRise = 3.0;

}  // namespace

ElectronSource::ElectronSource(double ambient_c) : ambient_(ambient_c), filament_temp_(ambient_c) {
  module_temp_.fill(ambient_c);
}

void ElectronSource::set_target(ModuleId m, double target) { out_[index(m)].target = target; }
void ElectronSource::set_on(ModuleId m, bool on) { out_[index(m)].on = on; }

void ElectronSource::advance(double seconds) {
  constexpr double kMaxStep = 0.002;
  while (seconds > 0.0) {
    const double dt = std::min(seconds, kMaxStep);
    step(dt);
    seconds -= dt;
  }
}

void ElectronSource::step(double dt) {
  for (int i = 0; i < kModuleCount; ++i) {
    Output& o = out_[i];
    const double goal = o.on ? o.target : 0.0;
    const double max_move = kSlew[i] * dt;
    o.ramp += std::clamp(goal - o.ramp, -max_move, max_move);
    const double before = o.value;
    o.value += (o.ramp - o.value) * (1.0 - std::exp(-dt / kLag[i]));
    o.rate = (o.value - before) / dt;
  }

  // Filament heat balance.
  const double filament_current = out_[index(ModuleId::Filament)].value;
  const double r_hot = kColdResistance * (1.0 + kAlpha * (filament_temp_ - kReferenceTemp));
  const double t_abs = filament_temp_ + kKelvin;
  const double a_abs = ambient_ + kKelvin;
  const double heat = filament_current * filament_current * std::max(r_hot, 0.0) -
                      kRadiation * (t_abs * t_abs * t_abs * t_abs - a_abs * a_abs * a_abs * a_abs) -
                      kConduction * (filament_temp_ - ambient_);
  filament_temp_ += heat / kHeatCapacity * dt;
  if (overshoot_) {
    lagging_current_ += (filament_current - lagging_current_) * dt / kSpotLag;
    hot_spot_ = kSpotGain * std::max(filament_current - lagging_current_ - kGentleLead, 0.0);
  }

  emission_factor_ *= std::exp(emission_drift_ * dt);

  // Module temperatures follow their load.
  const double load[kModuleCount] = {
      12.0 * voltage(ModuleId::Accelerator) / 30000.0 + 10.0 * current(ModuleId::Accelerator) / 0.0005,
      8.0 * voltage(ModuleId::Bias) / 10000.0,
      15.0 * voltage(ModuleId::Filament) * filament_current / 10.0,
      8.0 * voltage(ModuleId::Lens) / 10000.0,
  };
  for (int i = 0; i < kModuleCount; ++i) {
    const double goal = ambient_ + kIdleRise + std::max(load[i], 0.0);
    module_temp_[i] += (goal - module_temp_[i]) * (1.0 - std::exp(-dt / kModuleTau));
  }
}

double ElectronSource::filament_resistance() const {
  return kLeadResistance +
         kColdResistance * (1.0 + kAlpha * (filament_temperature() - kReferenceTemp));
}

double ElectronSource::saturation_current() const {
  const double t = filament_temperature() + kKelvin;
  if (t <= 300.0) return 0.0;
  return emission_factor_ * kRichardson * t * t * std::exp(-kWorkFunction / (kBoltzmann * t));
}

double ElectronSource::beam_current() const {
  const double va = std::max(out_[index(ModuleId::Accelerator)].value, 0.0);
  const double saturation = saturation_current();
  const double space_charge = kPerveance * va * std::sqrt(va);
  if (saturation <= 0.0 || space_charge <= 0.0) return 0.0;
  // Smooth minimum of the two limits.
  const double emitted =
      std::pow(std::pow(saturation, -3.0) + std::pow(space_charge, -3.0), -1.0 / 3.0);
  const double cutoff = kCutoffRatio * va;
  const double bias = std::max(out_[index(ModuleId::Bias)].value, 0.0);
  if (bias >= cutoff) return 0.0;
  const double pass = 1.0 - bias / cutoff;
  return emitted * pass * std::sqrt(pass);
}

double ElectronSource::voltage(ModuleId m) const {
  if (m == ModuleId::Filament) return out_[index(m)].value * filament_resistance();
  return out_[index(m)].value;
}

double ElectronSource::current(ModuleId m) const {
  const Output& o = out_[index(m)];
  switch (m) {
    case ModuleId::Filament: return o.value;
    case ModuleId::Accelerator:
      return beam_current() + o.value / kLeakage[0] + kCapacitance[0] * o.rate;
    case ModuleId::Bias: return o.value / kLeakage[1] + kCapacitance[1] * o.rate;
    case ModuleId::Lens:
      return kLensIntercept * beam_current() + o.value / kLeakage[3] + kCapacitance[3] * o.rate;
  }
  return 0.0;
}

bool ElectronSource::settled(ModuleId m) const {
  const Output& o = out_[index(m)];
  const double goal = o.on ? o.target : 0.0;
  return std::abs(o.value - goal) <= 0.005 * set_scale(m);
}

}  // namespace sim
