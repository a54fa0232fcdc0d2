// Over-current trips: when a run of readings above the limit trips, what a
// reading never taken does, the latch, and the control system's asks.
#include "core/overcurrent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "protection/ticks.h"

namespace supply {
namespace {

using testing::CurrentTick;
// Typed as an optional rather than written as a bare std::nullopt, so that the braced list of
// readings in the latch test below deduces a single element type.
constexpr std::optional<double> kNone = std::nullopt;

// One run of readings fed to a fresh OvercurrentTrip, with the limit set on the Bias module only.
struct RunCase {
  const char* name;
  OvercurrentLimit limit;
  std::vector<std::optional<double>> readings;  // one a tick, 100 ms apart
  int tripsAt;  // index of the tick that decides the trip; -1: none
};

TEST(Overcurrent, TripsOnTheTickWhoseRunAboveTheLimitLastedTheDelay) {
  // Reading i comes at 1000 + 100 * i ms and a run counts from its first reading above the limit.
  // With delay 150 a run from 1000 has lasted 100 ms at index 1 and 200 ms at index 2, so index 2
  // decides. In the restart case the reading at the limit (index 2) ends the first run; the next
  // starts at 1300 and reaches 200 ms at 1500, index 5. Missing readings keep the run's start but
  // cannot decide: its 200 ms are over at index 2, yet the trip waits for the real reading at
  // index 4.
  const RunCase cases[] = {
      {"no limit", {0, 0, TripAction::kOff}, {1.0, 1.0, 1.0}, -1},
      {"delay 0: the first reading above", {5e-4, 0, TripAction::kOff}, {4e-4, 5e-4, 5.01e-4}, 2},
      {"at the limit is not above", {5e-4, 0, TripAction::kOff}, {5e-4, 5e-4, 5e-4}, -1},
      {"delay 200: the third reading", {5e-4, 200, TripAction::kOff}, {6e-4, 6e-4, 6e-4, 6e-4}, 2},
      {"delay 150: the tick at or after it", {5e-4, 150, TripAction::kOff}, {6e-4, 6e-4, 6e-4}, 2},
      {"a reading at the limit starts the wait again", {5e-4, 200, TripAction::kOff},
       {6e-4, 6e-4, 5e-4, 6e-4, 6e-4, 6e-4}, 5},
      {"no reading neither ends the wait nor trips", {5e-4, 200, TripAction::kOff},
       {6e-4, kNone, kNone, kNone, 6e-4}, 4},
      {"no reading never trips, however long", {5e-4, 0, TripAction::kOff}, {kNone, kNone}, -1},
      {"NaN is no reading", {5e-4, 0, TripAction::kOff}, {NAN, 4e-4}, -1},
      {"a current below zero counts by its size", {5e-4, 0, TripAction::kOff}, {-6e-4}, 0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    OvercurrentTrip trip;
    std::array<OvercurrentLimit, kProtectedModules> limits{};
    limits[kBiasIndex] = c.limit;
    trip.configure(limits);
    int at = -1;
    // The loop runs on after a trip, so readings still above the limit, such as the fourth in the
    // "delay 200" case, also prove that feed reports a decision once and then returns 0.
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      const unsigned decided = trip.feed(CurrentTick(1000 + 100 * long(i), kBiasIndex, c.readings[i]));
      if (decided != 0) {
        // feed answers with a bit mask, one bit a module, set on the tick that decides the trip.
        EXPECT_EQ(decided, 1u << kBiasIndex);
        EXPECT_EQ(at, -1) << "decided twice";
        at = int(i);
      }
    }
    EXPECT_EQ(at, c.tripsAt);
    EXPECT_EQ(trip.state(kBiasIndex) == OvercurrentTrip::State::kTripped, c.tripsAt >= 0);
  }
}

TEST(Overcurrent, ATripLatchesWithItsRecordUntilReset) {
  OvercurrentTrip trip;
  std::array<OvercurrentLimit, kProtectedModules> limits{};
  limits[kAcceleratorIndex] = {5e-4, 100, TripAction::kRampDown};
  trip.configure(limits);
  // The first reading above starts the run at 1000 ms but decides nothing, because the delay is
  // 100 ms. The module waits in kTripping, and since gives the start of the run.
  EXPECT_EQ(trip.feed(CurrentTick(1000, kAcceleratorIndex, 7e-4)), 0u);
  EXPECT_EQ(trip.state(kAcceleratorIndex), OvercurrentTrip::State::kTripping);
  EXPECT_EQ(trip.since(kAcceleratorIndex), 1000);
  EXPECT_EQ(trip.feed(CurrentTick(1100, kAcceleratorIndex, 6.5e-4)), 1u);
  const Trip& t = trip.trip(kAcceleratorIndex);
  EXPECT_EQ(t.kind, TripKind::kOverCurrent);
  EXPECT_EQ(t.module, kAcceleratorIndex);
  EXPECT_EQ(t.action, TripAction::kRampDown);
  // The value is that of the deciding reading, 6.5e-4, not the higher 7e-4 that began the run.
  EXPECT_EQ(t.value, 6.5e-4);
  EXPECT_EQ(t.limit, 5e-4);
  EXPECT_EQ(t.timeMs, 1100);
  EXPECT_EQ(t.reason, "Accelerator over-current trip: 0.00065 A above the limit 0.0005 A for 100 ms");
  // Readings back below the limit, or none, leave it latched.
  for (const auto reading : {std::optional<double>(1e-4), kNone})
    EXPECT_EQ(trip.feed(CurrentTick(1200, kAcceleratorIndex, reading)), 0u);
  EXPECT_TRUE(trip.anyTripped());
  trip.reset();
  EXPECT_FALSE(trip.anyTripped());
  EXPECT_EQ(trip.state(kAcceleratorIndex), OvercurrentTrip::State::kClear);
  // A run under way when reset starts again from its next reading.
  EXPECT_EQ(trip.feed(CurrentTick(1300, kAcceleratorIndex, 7e-4)), 0u);
  // Had the old start of 1000 ms survived the reset, this reading would already be 300 ms into its
  // run and would trip at once against the delay of 100 ms.
  EXPECT_EQ(trip.since(kAcceleratorIndex), 1300);
}

// A control system may only make the protection stricter; the reason says
// what is in force.
TEST(Overcurrent, AControlSystemOnlyMakesItStricter) {
  // All the asks below go to this one object in array order, so each is judged against what the
  // earlier ones left in force. Reordering them changes the expected refusals.
  OvercurrentTrip trip;
  std::array<OvercurrentLimit, kProtectedModules> limits{};
  limits[kBiasIndex] = {4e-4, 300, TripAction::kRampDown};
  trip.configure(limits);
  // The ask is a plain function pointer, so the lambdas capture nothing and get the trip object as
  // their argument.
  struct Ask {
    const char* name;
    std::string (*ask)(OvercurrentTrip&);
    std::string refusal;  // "" taken
  };
  const Ask asks[] = {
      {"higher limit", [](OvercurrentTrip& t) { return t.requestLimit(kBiasIndex, 5e-4); },
       "Bias: the limit in force is 0.0004 A; only a lower one may be asked"},
      {"no limit", [](OvercurrentTrip& t) { return t.requestLimit(kBiasIndex, 0); },
       "a current limit is a number above 0 A"},
      {"NaN limit", [](OvercurrentTrip& t) { return t.requestLimit(kBiasIndex, NAN); },
       "a current limit is a number above 0 A"},
      {"lower limit", [](OvercurrentTrip& t) { return t.requestLimit(kBiasIndex, 3e-4); }, ""},
      {"back up again", [](OvercurrentTrip& t) { return t.requestLimit(kBiasIndex, 3.5e-4); },
       "Bias: the limit in force is 0.0003 A; only a lower one may be asked"},
      {"longer delay", [](OvercurrentTrip& t) { return t.requestDelay(kBiasIndex, 400); },
       "Bias: the trip delay in force is 300 ms; only a shorter one may be asked"},
      {"negative delay", [](OvercurrentTrip& t) { return t.requestDelay(kBiasIndex, -1); },
       "a trip delay is 0 ms or more"},
      {"shorter delay", [](OvercurrentTrip& t) { return t.requestDelay(kBiasIndex, 50); }, ""},
      {"ramp down while ramp down", [](OvercurrentTrip& t) {
         // Asking for the action already in force is taken, since it loosens nothing.
         return t.requestAction(kBiasIndex, TripAction::kRampDown); }, ""},
      {"off", [](OvercurrentTrip& t) { return t.requestAction(kBiasIndex, TripAction::kOff); }, ""},
      {"ramp down after off", [](OvercurrentTrip& t) {
         // Refused only because the ask before it made the action off, which is the stricter of
         // the two.
         return t.requestAction(kBiasIndex, TripAction::kRampDown); },
       "Bias: a trip switches the output off; ramping down instead may not be asked"},
      {"refuse is no trip action", [](OvercurrentTrip& t) {
         return t.requestAction(kBiasIndex, TripAction::kRefuse); },
       "a trip's action is off or ramp down"},
      {"a limit where none is configured", [](OvercurrentTrip& t) {
         // The Lens has no limit configured, so its 0 amperes means no trip, not a lowest limit:
         // any limit above 0 is stricter and is taken.
         return t.requestLimit(kLensIndex, 1e-4); }, ""},
      {"no such module", [](OvercurrentTrip& t) { return t.requestLimit(4, 1e-4); },
       "no such module"},
  };
  for (const Ask& a : asks) EXPECT_EQ(a.ask(trip), a.refusal) << a.name;
  // What the accepted asks left in force: 3e-4 A, 50 ms and off, from a configuration of 4e-4 A,
  // 300 ms and ramp down. The refused ones changed nothing.
  OvercurrentLimit in = trip.limit(kBiasIndex);
  EXPECT_EQ(in.amperes, 3e-4);
  EXPECT_EQ(in.delayMs, 50);
  EXPECT_EQ(in.action, TripAction::kOff);
  EXPECT_EQ(trip.limit(kLensIndex).amperes, 1e-4);
  // A new configuration: the stricter of it and the asks stays in force.
  limits[kBiasIndex] = {2e-4, 500, TripAction::kRampDown};
  // Each field is merged on its own: the current comes from the new configuration (2e-4 is below
  // the asked 3e-4), while the delay (50 against 500 ms) and the action (off against ramp down)
  // stay as asked.
  trip.configure(limits);
  in = trip.limit(kBiasIndex);
  EXPECT_EQ(in.amperes, 2e-4);
  EXPECT_EQ(in.delayMs, 50);
  EXPECT_EQ(in.action, TripAction::kOff);
}

TEST(Overcurrent, LimitsComeFromTheConfigurationKeys) {
  Settings s;
  s.TripCurrentFilament = 2.4;
  s.TripDelayFilament = 250;
  s.TripActionFilament = 1;
  s.TripCurrentLens = 3e-4;
  const auto limits = OvercurrentLimits(s);
  EXPECT_EQ(limits[kFilamentIndex].amperes, 2.4);
  EXPECT_EQ(limits[kFilamentIndex].delayMs, 250);
  EXPECT_EQ(limits[kFilamentIndex].action, TripAction::kRampDown);
  // Only the Lens current was set above, so this is the action a module gets when its action key
  // is left at the default.
  EXPECT_EQ(limits[kLensIndex].action, TripAction::kOff);
  EXPECT_EQ(limits[kAcceleratorIndex].amperes, 0);  // absent: no trip
}

}  // namespace
}  // namespace supply
