// The electron-source model behind the meters, read as the panel reads it.
#include <cmath>
#include <vector>
#include <algorithm>
#include <utility>

#include "sim/physics.h"

#include "sim_port.h"

namespace simtest {
namespace {

// One tick's readings at the default calibration.
struct Readings {
  double va, ia, vb, ib, vf, i_f, ta, tf;
  int status_ia;
  double filament_temperature() const {
    const double r = vf / i_f;
    return ((r - 0.097) * 50.0 / 11.0 - 1.0) * 5000.0 / 23.0 + tf;
  }
};

class Model : public SimPort {
 protected:
  // The panel's tick: read everything, send every set value.
  Readings tick(double va, double vb, double i_f) {
    Readings r{};
    int s = 0;
    r.vb = M7401_GetVoltage(kPort, M7401_BIAS, &s) * 10000.0;
    r.ib = M7401_GetCurrent(kPort, M7401_BIAS, &s) * 0.0005;
    r.va = M7401_GetVoltage(kPort, M7401_ACCELERATOR, &s) * 30000.0;
    r.ia = M7401_GetCurrent(kPort, M7401_ACCELERATOR, &r.status_ia) * 0.0005;
    r.ta = M7401_GetTempearture(kPort, M7401_ACCELERATOR, &s);
    r.vf = M7401_GetVoltage(kPort, M7401_FILAMENT, &s) * 5.0;
    r.i_f = M7401_GetCurrent(kPort, M7401_FILAMENT, &s) * 5.0;
    r.tf = M7401_GetTempearture(kPort, M7401_FILAMENT, &s);
    M7401_SetValue(kPort, M7401_ACCELERATOR, va / 30000.0, va > 0);
    M7401_SetValue(kPort, M7401_BIAS, vb / 10000.0, vb > 0);
    M7401_SetValue(kPort, M7401_FILAMENT, i_f / 5.0, i_f > 0);
    clock.advance_us(100'000);
    return r;
  }
  Readings hold(double seconds, double va, double vb, double i_f) {
    Readings r{};
    for (int i = 0; i < int(seconds * 10); ++i) r = tick(va, vb, i_f);
    return r;
  }
};

TEST_F(Model, PlausibleReadingsAtTheOperatingPoint) {
  open();
  const Readings r = hold(600.0, 25000.0, 800.0, 1.8);
  EXPECT_NEAR(r.va, 25000.0, 10.0);
  EXPECT_NEAR(r.vb, 800.0, 2.0);
  EXPECT_NEAR(r.i_f, 1.8, 0.002);
  EXPECT_GT(r.vf, 3.0);
  EXPECT_LT(r.vf, 5.0);
  EXPECT_GT(r.ia, 20e-6);
  EXPECT_LT(r.ia, 400e-6);
  EXPECT_EQ(r.status_ia, 0);
  EXPECT_GT(r.filament_temperature(), 1800.0);
  EXPECT_LT(r.filament_temperature(), 2600.0);
  EXPECT_GT(r.ta, 30.0);
  EXPECT_LT(r.ta, 45.0);
  EXPECT_GT(r.tf, 30.0);
  EXPECT_LT(r.tf, 45.0);
}

// Emission rises steeply with the filament and is cut by the Bias.
TEST_F(Model, EmissionFollowsFilamentAndBias) {
  open();
  const double cold = hold(10.0, 25000.0, 800.0, 0.0).ia;
  const double warm = hold(10.0, 25000.0, 800.0, 1.7).ia;
  const double hot = hold(10.0, 25000.0, 800.0, 1.85).ia;
  const double biased = hold(5.0, 25000.0, 3000.0, 1.85).ia;
  const double cut = hold(5.0, 25000.0, 6000.0, 1.85).ia;
  EXPECT_LT(cold, 5e-6);
  EXPECT_GT(hot, 2.0 * warm);
  EXPECT_LT(biased, 0.7 * hot);
  EXPECT_LT(cut, 5e-6);
}

// The meter classes appear where the model goes: an overheated filament
// overdrives the current meter, a falling output discharges its
// capacitance and reads negative.
TEST_F(Model, OverRangeAndNegativeReadings) {
  open();
  EXPECT_EQ(hold(15.0, 30000.0, 0.0, 2.2).status_ia, M7401_METER_OVERFLOW);
  hold(5.0, 30000.0, 0.0, 0.0);
  tick(0.0, 0.0, 0.0);
  clock.advance_us(300'000 - 100'000);
  int status = 0;
  const double ia = M7401_GetCurrent(kPort, M7401_ACCELERATOR, &status) * 0.0005;
  EXPECT_EQ(status, M7401_METER_NEGATIVE);
  EXPECT_LT(ia, -1e-6);
}

// The panel's filament lock (Part of the panel: set value += gain *
// relative shortfall, clamped to 0..2.2 A) holds the beam while the
// cathode's emission drifts down.
TEST_F(Model, FilamentLockHoldsTheCurrentAgainstDrift) {
  open();
  double filament = 1.8;
  hold(30.0, 25000.0, 800.0, filament);
  const double reference = tick(25000.0, 800.0, filament).ia;
  supply->set_emission_drift(-0.005);  // loses 0.5 % a second
  Readings r{};
  for (int i = 0; i < 1200; ++i) {  // two minutes
    r = tick(25000.0, 800.0, filament);
    filament = std::clamp(filament + 0.02 * (reference - r.ia) / reference, 0.0, 2.2);
  }
  EXPECT_LT(supply->physics().emission_factor(), 0.6);
  EXPECT_NEAR(r.ia, reference, 0.05 * reference);
  EXPECT_GT(filament, 1.8);
}

// Same seed and the same requests at the same times: the same words on
// the line; another seed: other noise.
TEST(ModelSeed, SameSeedSameReadings) {
  auto readings = [](std::uint64_t seed) {
    sim::Supply s(untimed(7405, seed));
    std::vector<std::uint8_t> out;
    const std::uint8_t requests[][3] = {{0x03, 0xF9, 0xFC}, {0x03, 0xFA, 0xFD}, {0x03, 0x02, 0x05}};
    s.set_lines(false, false, 0);
    const std::uint8_t on[] = {0x06, 0x11, 0x50, 0x00, 0x00, 0x67};
    s.host_write(on, sizeof on, 0);
    for (int t = 1; t <= 50; ++t) {
      for (const auto& r : requests) {
        s.host_write(r, 3, t * 10000);
        std::uint8_t buffer[8];
        const std::size_t n = s.host_read(buffer, sizeof buffer, t * 10000);
        out.insert(out.end(), buffer, buffer + n);
      }
    }
    return out;
  };
  const auto a = readings(11);
  EXPECT_EQ(a.size(), 50u * (6 + 6 + 5) + 3);
  EXPECT_EQ(a, readings(11));
  EXPECT_NE(a, readings(12));
}

}  // namespace
}  // namespace simtest

// A wire that dislikes steps: a step of the Filament current overshoots the
// wire temperature it settles at; the same rise as a slow ramp (as a
// configured ramp sends it, a step each 100 ms) does not. Without the
// option the wire follows its heat balance alone, as before.
TEST(FilamentOvershoot, AStepOvershootsAndARampDoesNot) {
  auto peakAndFinal = [](bool overshoot, double rampPerSecond) {
    sim::ElectronSource source;
    source.set_filament_overshoot(overshoot);
    source.set_on(sim::ModuleId::Filament, true);
    double target = 0, peak = 0;
    for (int tick = 0; tick < 1800; ++tick) {  // three minutes of 100 ms ticks
      target = rampPerSecond > 0 ? std::min(1.8, target + rampPerSecond * 0.1) : 1.8;
      source.set_target(sim::ModuleId::Filament, target);
      source.advance(0.1);
      peak = std::max(peak, source.filament_temperature());
    }
    return std::pair<double, double>{peak, source.filament_temperature()};
  };
  const auto [stepPeak, stepFinal] = peakAndFinal(true, 0);
  const auto [rampPeak, rampFinal] = peakAndFinal(true, 0.02);
  const auto [plainPeak, plainFinal] = peakAndFinal(false, 0);
  EXPECT_NEAR(stepFinal, plainFinal, 1.0);
  EXPECT_NEAR(rampFinal, plainFinal, 1.0);
  EXPECT_GT(stepPeak, stepFinal + 50) << "a step overshoots";
  EXPECT_LT(rampPeak, rampFinal + 5) << "a ramp of 0.02 A/s does not";
  EXPECT_LT(plainPeak, plainFinal + 1) << "without the option no hot spot";
}
