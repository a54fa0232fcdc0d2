// The protection faults of the simulated supply as a poll sees them: an
// over-current, a single discharge and random discharges at a mean rate.
#include <cmath>
#include <vector>

#include "sim_port.h"

namespace simtest {
namespace {

using ProtectionFaults = SimPort;

struct Meters {
  double voltage, current;
  int voltage_status, current_status;
};

// The meters of a high-voltage module, in physical units.
Meters read(int module, double volts_scale) {
  Meters m{};
  m.voltage = M7401_GetVoltage(kPort, module, &m.voltage_status) * volts_scale;
  m.current = M7401_GetCurrent(kPort, module, &m.current_status) * 0.0005;
  return m;
}

// A discharge collapses the voltage and spikes the current (the meter over
// range) for 150 ms: a poll every 100 ms sees it once or twice, then the
// readings are those of before. Only a module whose output is on shows it.
TEST_F(ProtectionFaults, ADischargeShowsInOneOrTwoPollsOfTheMeters) {
  open();
  ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 800.0 / 10000.0, 1), 0);
  run(3.0);
  const Meters steady = read(M7401_BIAS, 10000.0);
  ASSERT_NEAR(steady.voltage, 800.0, 2.0);
  for (const std::int64_t offset_us : {0, 30'000, 60'000, 99'000}) {
    SCOPED_TRACE(offset_us);
    run(1.0);
    ASSERT_TRUE(supply->inject_discharge(ModuleId::Bias));
    clock.advance_us(offset_us);
    int seen = 0;
    for (int poll = 0; poll < 4; ++poll) {
      const Meters m = read(M7401_BIAS, 10000.0);
      const bool collapsed = m.voltage < 0.2 * 800.0;
      if (collapsed) {
        ++seen;
        EXPECT_EQ(m.current_status, M7401_METER_OVERFLOW);
        EXPECT_GT(m.current, 0.0005);
      } else {
        EXPECT_NEAR(m.voltage, 800.0, 2.0);
        EXPECT_LT(m.current, 0.00002);
      }
      clock.advance_us(100'000);
    }
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, 2);
  }
  // Off, there is no voltage to collapse: the readings stay those of an
  // output that is off.
  ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.0, 0), 0);
  run(3.0);
  ASSERT_TRUE(supply->inject_discharge(ModuleId::Bias));
  const Meters off = read(M7401_BIAS, 10000.0);
  EXPECT_EQ(off.current_status, 0);
  EXPECT_LT(off.voltage, 5.0);
  EXPECT_EQ(supply->discharges(ModuleId::Bias), 5);
  EXPECT_FALSE(supply->inject_discharge(ModuleId::Filament));
}

// Random discharges come at the mean rate asked, from a generator of their
// own: the readings of a run with them are those of a run without (the
// same seed on another port) except while a discharge shows.
TEST_F(ProtectionFaults, RandomDischargesComeAtTheirRateAndLeaveTheNoiseAlone) {
  constexpr int kQuietPort = 3;  // COM4
  open();
  setenv("M7401_COM4", "sim", 1);
  auto quiet = std::make_shared<sim::Supply>(untimed());
  m7401::attach_simulated_supply(kQuietPort, quiet);
  ASSERT_EQ(M7401_OpenPort(kQuietPort, 57600), 0);
  for (const int port : {kPort, kQuietPort})
    ASSERT_EQ(M7401_SetValue(port, M7401_LENS, 1500.0 / 10000.0, 1), 0);
  ASSERT_TRUE(supply->set_discharge_rate(ModuleId::Lens, 6.0));
  EXPECT_FALSE(supply->set_discharge_rate(ModuleId::Lens, -1.0));
  EXPECT_FALSE(supply->set_discharge_rate(ModuleId::Lens, NAN));
  EXPECT_FALSE(supply->set_discharge_rate(ModuleId::Filament, 1.0));
  EXPECT_EQ(supply->discharge_rate(ModuleId::Lens), 6.0);
  // An hour of polls, each feeding the watchdog-free set value again: 360
  // discharges expected, with a Poisson spread of 19.
  int differing = 0, collapses = 0;
  bool was_collapsed = false;
  for (int poll = 0; poll < 36000; ++poll) {
    clock.advance_us(100'000);
    const double with = M7401_GetVoltage(kPort, M7401_LENS, nullptr);
    const double without = M7401_GetVoltage(kQuietPort, M7401_LENS, nullptr);
    const bool collapsed = with * 10000.0 < 300.0;
    if (collapsed && !was_collapsed) ++collapses;
    was_collapsed = collapsed;
    if (with != without) {
      ++differing;
      EXPECT_TRUE(collapsed) << poll;
    }
  }
  const int discharges = supply->discharges(ModuleId::Lens);
  EXPECT_GT(discharges, 360 - 4 * 19);
  EXPECT_LT(discharges, 360 + 4 * 19);
  // Each shows in one or two readings; two close together may merge.
  EXPECT_LE(collapses, discharges);
  EXPECT_GE(collapses, discharges * 9 / 10);
  EXPECT_LE(differing, 2 * discharges);
  ASSERT_TRUE(supply->set_discharge_rate(ModuleId::Lens, 0.0));
  run(600.0);
  EXPECT_EQ(supply->discharges(ModuleId::Lens), discharges);
  M7401_ClosePort(kQuietPort);
  m7401::attach_simulated_supply(kQuietPort, nullptr);
}

}  // namespace
}  // namespace simtest
