// Discharge detection: the signs a poll sees, one count per discharge, the
// rate over the last minute, the maximum rate's trip; and on the simulated
// supply, every injected discharge counted and nothing else.
#include "core/discharge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/protection_input.h"
#include "support/sim_panel.h"

namespace supply {
namespace {

// The Bias at 800 V applied and read, 8 uA, with the enable bit on.
ProtectionTick Steady(long long ms) {
  ProtectionTick t;
  t.timeMs = ms;
  t.modules = 4;
  ProtectedModule& b = t.module[kBiasIndex];
  b.voltage = 800.0;
  b.current = 8e-6;
  b.applied = b.setValue = 800.0;
  b.enabled = true;
  t.corona = 20.0;
  return t;
}

struct SignCase {
  const char* name;
  void (*change)(ProtectionTick&);
  bool counts;
};

TEST(Discharge, EachSignCountsOnceAndOrdinaryChangesNone) {
  const SignCase cases[] = {
      {"a sag below 70 % of the value applied",
       [](ProtectionTick& t) { t.module[kBiasIndex].voltage = 500.0; }, true},
      {"a sag of 25 %", [](ProtectionTick& t) { t.module[kBiasIndex].voltage = 600.0; }, false},
      {"a current jump of more than half the scale",
       [](ProtectionTick& t) { t.module[kBiasIndex].current = 0.0003; }, true},
      {"a current jump of 40 % of the scale",
       [](ProtectionTick& t) { t.module[kBiasIndex].current = 0.0002; }, false},
      {"the corona level over 500, for the Accelerator",
       [](ProtectionTick& t) { t.corona = 700.0; }, true},
      {"the restart flag", [](ProtectionTick& t) { t.module[kBiasIndex].restarted = true; }, true},
      {"the value applied stepped up: the voltage follows",
       [](ProtectionTick& t) {
         t.module[kBiasIndex].applied = 3000.0;
         t.module[kBiasIndex].voltage = 900.0;
       }, false},
      {"switched off: the voltage falls",
       [](ProtectionTick& t) {
         t.module[kBiasIndex].enabled = false;
         t.module[kBiasIndex].applied = 0;
         t.module[kBiasIndex].voltage = 100.0;
       }, false},
      {"no reading at all", [](ProtectionTick& t) {
         t.module[kBiasIndex].voltage.reset();
         t.module[kBiasIndex].current.reset();
       }, false},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    DischargeCounter counter;
    long long ms = 1000;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(counter.feed(Steady(ms += 100)), 0u);
    ProtectionTick changed = Steady(ms += 100);
    c.change(changed);
    const unsigned counted = counter.feed(changed);
    const int module = changed.corona && *changed.corona > 500 ? kAcceleratorIndex : kBiasIndex;
    EXPECT_EQ(counted, c.counts ? 1u << module : 0u);
    // The same signs on the next tick are the same discharge; back to the
    // steady readings, nothing more.
    changed.timeMs += 100;
    EXPECT_EQ(counter.feed(changed), 0u);
    EXPECT_EQ(counter.feed(Steady(ms += 300)), 0u);
    EXPECT_EQ(counter.count(module), c.counts ? 1 : 0);
  }
}

// The rate counts the discharges of the last 60 s; above the maximum the
// module trips once, with its action, and stays tripped until reset, which
// also sets the count to 0.
TEST(Discharge, TheRateIsTheLastMinuteAndTheMaximumTrips) {
  DischargeCounter counter;
  DischargeThresholds t;
  t.maxPerMinute = 3;
  t.action[kBiasIndex] = TripAction::kRampDown;
  counter.configure(t);
  long long ms = 0;
  // A discharge every 15 s: four within a minute trip on the fourth.
  std::vector<int> rates;
  for (int d = 0; d < 4; ++d) {
    for (int i = 0; i < 149; ++i) counter.feed(Steady(ms += 100));
    ProtectionTick sag = Steady(ms += 100);
    sag.module[kBiasIndex].voltage = 50.0;
    EXPECT_EQ(counter.feed(sag), 1u << kBiasIndex);
    rates.push_back(counter.ratePerMinute(kBiasIndex));
    EXPECT_EQ(counter.tripsDecided(), d == 3 ? 1u << kBiasIndex : 0u) << d;
  }
  EXPECT_EQ(rates, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(counter.tripped(kBiasIndex));
  const Trip& trip = counter.trip(kBiasIndex);
  EXPECT_EQ(trip.kind, TripKind::kDischargeRate);
  EXPECT_EQ(trip.action, TripAction::kRampDown);
  EXPECT_EQ(trip.value, 4);
  EXPECT_EQ(trip.timeMs, ms);
  EXPECT_EQ(trip.reason, "Bias discharge trip: 4 discharges in the last minute, more than the maximum 3");
  // The first leaves the window 60 s after it came.
  const long long first = 15000;
  while (ms < first + 60000 - 100) counter.feed(Steady(ms += 100));
  EXPECT_EQ(counter.ratePerMinute(kBiasIndex), 4);
  counter.feed(Steady(ms += 100));
  EXPECT_EQ(counter.ratePerMinute(kBiasIndex), 3);
  EXPECT_TRUE(counter.tripped(kBiasIndex));  // latched
  EXPECT_EQ(counter.count(kBiasIndex), 4);
  counter.reset();
  EXPECT_FALSE(counter.tripped(kBiasIndex));
  EXPECT_EQ(counter.count(kBiasIndex), 0);
  EXPECT_EQ(counter.ratePerMinute(kBiasIndex), 0);
}

TEST(Discharge, ThresholdsComeFromTheConfigurationKeys) {
  Settings s;
  s.DischargeSagShare = 0.5;
  s.MaxDischargesPerMinute = 10;
  s.IscaleBias = 0.001;
  s.TripActionLens = 1;
  const DischargeThresholds t = DischargeThresholdsOf(s);
  EXPECT_EQ(t.sagShare, 0.5);
  EXPECT_EQ(t.currentShare, 0.5);
  EXPECT_EQ(t.coronaLevel, 500);
  EXPECT_EQ(t.maxPerMinute, 10);
  EXPECT_EQ(t.currentFullScale[kBiasIndex], 0.001);
  EXPECT_EQ(t.action[kLensIndex], TripAction::kRampDown);
  EXPECT_EQ(t.action[kBiasIndex], TripAction::kOff);
  EXPECT_TRUE(t.coronaSign);
  EXPECT_TRUE(t.sagSign[kBiasIndex]);
  EXPECT_FALSE(t.sagSign[kFilamentIndex]);
  s.CORONA_BY_VOLTAGE = 1;  // its level is no sign then
  EXPECT_FALSE(DischargeThresholdsOf(s).coronaSign);
  s.RESISTOR_CONTROL = 1;  // the Bias is applied kOhm: no voltage to sag from
  EXPECT_FALSE(DischargeThresholdsOf(s).sagSign[kBiasIndex]);
}

// A simulated 7405 at an operating point, polled every 100 ms through the
// library on the virtual clock; each tick's readings feed the counter.
class DischargeOnSim : public testing::SimPanel {
 protected:
  DischargeOnSim() : SimPanel(7405) {}
  void SetUp() override {
    SimPanel::SetUp();
    Enable(kAccelerator, 25000);
    Enable(kFilament, 1.8);
    Enable(kBias, 800);
    Enable(kLens, 1500);
    counter.configure(DischargeThresholdsOf(p.settings));
    Run(100);  // the outputs come up and the filament warms
    counter.reset();
  }
  // n ticks; the discharges counted per module.
  std::array<int, 4> Run(int n) {
    std::array<int, 4> counted{};
    for (int i = 0; i < n; ++i) {
      Tick();
      const unsigned bits = counter.feed(ProtectionTickOf(p));
      for (int m = 0; m < 4; ++m) counted[m] += (bits >> m) & 1u;
    }
    return counted;
  }
  DischargeCounter counter;
};

// 100 discharges, each on one of the three high-voltage modules at a random
// moment between two polls, a few seconds apart: each counted once, on its
// own module, and nothing in the quiet seconds between them.
TEST_F(DischargeOnSim, EveryInjectedDischargeIsCountedAndNothingElse) {
  std::mt19937 random(28);
  const sim::ModuleId modules[] = {sim::ModuleId::Accelerator, sim::ModuleId::Bias,
                                   sim::ModuleId::Lens};
  const int panel[] = {kAccelerator, kBias, kLens};
  std::array<int, 4> injected{}, total{};
  for (int i = 0; i < 100; ++i) {
    const int which = int(random() % 3);
    Advance(std::int64_t(random() % 100) * 1000);  // into the tick period
    ASSERT_TRUE(supply->inject_discharge(modules[which]));
    ++injected[panel[which]];
    const std::array<int, 4> counted = Run(20 + int(random() % 20));
    for (int m = 0; m < 4; ++m) total[m] += counted[m];
    ASSERT_EQ(counted[panel[which]], 1) << "discharge " << i << " on " << kModuleName[panel[which]];
  }
  EXPECT_EQ(total, injected);
  for (int m = 0; m < 4; ++m) EXPECT_EQ(counter.count(m), injected[m]);
}

// Ten minutes of the supply's ordinary noise at the operating point count
// none (bench_protection runs an hour), and a discharge rate above the
// maximum trips the module.
TEST_F(DischargeOnSim, QuietRunningCountsNoneAndTooManyTrip) {
  EXPECT_EQ(Run(6000), (std::array<int, 4>{}));
  DischargeThresholds t = counter.thresholds();
  t.maxPerMinute = 5;
  counter.configure(t);
  ASSERT_TRUE(supply->set_discharge_rate(sim::ModuleId::Lens, 30));
  for (int i = 0; i < 1200 && !counter.tripped(kLens); ++i) Run(1);
  ASSERT_TRUE(counter.tripped(kLens));
  EXPECT_EQ(counter.trip(kLens).value, 6);
  EXPECT_FALSE(counter.tripped(kAccelerator) || counter.tripped(kBias));
}

}  // namespace
}  // namespace supply
