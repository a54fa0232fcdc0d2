// Over-current trips on the simulated supply: an over-current injected at a
// random moment is decided at least the delay and at most the delay plus one
// tick after the first tick whose reading crossed the limit, in 100 of 100
// injections for each module, and never before it crossed.
#include <gtest/gtest.h>

#include <random>

#include "core/overcurrent.h"
#include "core/protection_input.h"
#include "core/trip_record.h"
#include "support/sim_panel.h"

namespace supply {
namespace {

class OvercurrentOnSim : public testing::SimPanel {
 protected:
  OvercurrentOnSim() : SimPanel(7405) {}
};

TEST_F(OvercurrentOnSim, EachInjectionTripsWithinTheDelayAndOneTick) {
  Enable(kAccelerator, 25000);
  Enable(kFilament, 1.8);
  Enable(kBias, 800);
  Enable(kLens, 1500);
  Tick(100);
  struct Case {
    int module;
    sim::ModuleId sim;
    double limit, extra;  // A
  };
  const Case cases[] = {
      {kAccelerator, sim::ModuleId::Accelerator, 300e-6, 300e-6},
      {kBias, sim::ModuleId::Bias, 100e-6, 200e-6},
      {kFilament, sim::ModuleId::Filament, 2.0, 0.5},
      {kLens, sim::ModuleId::Lens, 100e-6, 200e-6},
  };
  constexpr int kDelayMs = 200;
  std::mt19937 random(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(kModuleName[c.module]);
    OvercurrentTrip trip;
    std::array<OvercurrentLimit, kProtectedModules> limits{};
    limits[c.module] = {c.limit, kDelayMs, TripAction::kOff};
    trip.configure(limits);
    for (int injection = 0; injection < 100; ++injection) {
      Advance(std::int64_t(random() % 100) * 1000);
      supply->set_overcurrent(c.sim, c.extra);
      long long crossed = -1;
      bool decided = false;
      for (int tick = 0; tick < 20 && !decided; ++tick) {
        Tick();
        const ProtectionTick t = ProtectionTickOf(p);
        ASSERT_TRUE(t.module[c.module].current);
        if (crossed < 0 && *t.module[c.module].current > c.limit) crossed = t.timeMs;
        decided = trip.feed(t) == 1u << c.module;
        if (decided) {
          ASSERT_GE(crossed, 0);
          EXPECT_GE(t.timeMs - crossed, kDelayMs);
          EXPECT_LE(t.timeMs - crossed, kDelayMs + kPollPeriodMs);
        }
      }
      ASSERT_TRUE(decided) << "injection " << injection;
      supply->set_overcurrent(c.sim, std::nullopt);
      trip.reset();
      for (int tick = 0; tick < 3; ++tick) {
        Tick();
        EXPECT_EQ(trip.feed(ProtectionTickOf(p)), 0u);
      }
    }
  }
}

// The record of a trip on the simulated supply holds the ten ticks before
// the one that decided it (the current below the limit, then above it), that
// tick, and the ten after it.
TEST_F(OvercurrentOnSim, TheRecordHoldsTheTicksAroundTheTrip) {
  Enable(kAccelerator, 25000);
  Enable(kFilament, 1.8);
  Tick(100);
  OvercurrentTrip trip;
  std::array<OvercurrentLimit, kProtectedModules> limits{};
  limits[kBias] = {100e-6, 300, TripAction::kOff};
  trip.configure(limits);
  TripRecorder recorder;
  const auto tick = [&] {
    Tick();
    const ProtectionTick t = ProtectionTickOf(p);
    recorder.feed(t);
    if (trip.feed(t)) recorder.begin(trip.trip(kBias));
  };
  for (int i = 0; i < 20; ++i) tick();
  supply->set_overcurrent(sim::ModuleId::Bias, 150e-6);
  for (int i = 0; i < 20; ++i) tick();
  ASSERT_EQ(recorder.records().size(), 1u);
  const TripRecord& r = *recorder.latest();
  ASSERT_TRUE(r.complete());
  EXPECT_EQ(r.cause.module, kBias);
  EXPECT_EQ(r.cause.reason.rfind("Bias over-current trip: ", 0), 0u) << r.cause.reason;
  EXPECT_NE(r.cause.reason.find(" above the limit 0.0001 A for 300 ms"), std::string::npos);
  EXPECT_EQ(r.ticks[r.before].timeMs, r.cause.timeMs);
  // Four readings above the limit decided it (300 ms after the first):
  // the record's ticks -3 .. +10 read above, -10 .. -4 below.
  for (int i = 0; i < r.count; ++i) {
    const double current = *r.ticks[i].module[kBias].current;
    EXPECT_EQ(current > 100e-6, i >= r.before - 3) << i - r.before;
  }
  EXPECT_NE(TripRecordText(r).find("\n+0 "), std::string::npos);
}

}  // namespace
}  // namespace supply
