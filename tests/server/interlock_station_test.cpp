// The facility's interlocks in the model, through the server's station on
// the simulated supply: what each action does to the modules within the
// tick that evaluates the trip, what every switching on is told, the
// fail-safe time-out of a source, and Reset.
#include <gtest/gtest.h>

#include <cmath>

#include "core/interlock_rules.h"
#include "station_on_sim.h"

namespace server::testing {
namespace {

using sim::ModuleId;
using supply::InterlockRule;

constexpr ModuleId kAll[] = {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament,
                             ModuleId::Lens};

InterlockRule Rule(const char* line) {
  std::string error;
  const auto rule = supply::ParseInterlockLine(line, &error);
  EXPECT_TRUE(rule) << error;
  return *rule;
}

class InterlockOnSim : public StationOnSim {
 protected:
  long long Now() { return clock.now_us() / 1000; }
  void Sample(std::size_t rule, double value, bool valid = true) {
    station->sampleInterlock(rule, value, valid, Now());
  }
  // Every output on at a working point, the gauge good.
  void SwitchOn() {
    for (std::size_t r = 0; r < interlocks.size(); ++r) Sample(r, 1e-7);
    Tick();
    station->setSetValue(supply::kAccelerator, 5000);
    ASSERT_TRUE(station->switchOn().ok) << station->switchOn().reason;
    Tick(3);
    for (ModuleId m : kAll) ASSERT_TRUE(OutputOn(m)) << sim::module_name(m);
  }
  // The station gone and its port closed, for the next case's Start.
  void End() {
    station.reset();
    M7401_ClosePort(kPort);
  }
  int OutputsOn() const {
    int on = 0;
    for (ModuleId m : kAll) on += OutputOn(m);
    return on;
  }
};

// Each action on the tick after the gauge crossed: off switches every
// module off within that tick and moves the set values to their lower
// limits, rampdown runs Standby (no ramp rate is configured: at zero in
// that tick, the enable bits off in the next; the set values stay), refuse
// leaves them on. Every one refuses On and an Enable with its reason, and Status names
// the interlock, its source, the value and the time.
TEST_F(InterlockOnSim, EachActionOnTheTickAfterTheCrossing) {
  struct Case {
    const char* line;
    int ticks, onAfter;
    bool setValuesKept;
  };
  const Case cases[] = {
      {"gauge vac/gauge/1/pressure > 1e-6 off latch", 1, 0, false},
      {"gauge vac/gauge/1/pressure > 1e-6 rampdown latch", 2, 0, true},
      {"gauge vac/gauge/1/pressure > 1e-6 refuse latch", 1, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    interlocks = {Rule(c.line)};
    Start(7405);
    SwitchOn();
    Sample(0, 2.5e-6);
    Tick(c.ticks);
    EXPECT_EQ(OutputsOn(), c.onAfter);
    const Snapshot s = Snap();
    EXPECT_EQ(s.modules[supply::kAccelerator].setValue == 5000, c.setValuesKept);
    ASSERT_EQ(s.interlocksTripped.size(), 1u);
    EXPECT_NE(s.status.find("Interlock gauge: vac/gauge/1/pressure = 2.5e-06 > 1e-06 at 20"),
              std::string::npos)
        << s.status;
    EXPECT_NE(s.status.find(" UTC"), std::string::npos) << s.status;
    EXPECT_EQ(s.state, SupplyState::kAlarm);
    for (const Outcome& o : {station->switchOn(), station->setEnabled(supply::kAccelerator, true)}) {
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.code, kInterlockCode);
      EXPECT_EQ(o.reason.rfind("Interlock gauge: vac/gauge/1/pressure = 2.5e-06", 0), 0u)
          << o.reason;
    }
    EXPECT_NE(s.interlockState.find(": latched (Interlock gauge"), std::string::npos)
        << s.interlockState;
    // Its record: the cause, and the ticks around it once the ten after came.
    Tick(10);
    const std::string record = Snap().lastTrip;
    EXPECT_EQ(record.rfind("trip interlock at ", 0), 0u) << record;
    EXPECT_NE(record.find("Interlock gauge: vac/gauge/1/pressure = 2.5e-06"), std::string::npos);
    EXPECT_NE(record.find("\n+10 "), std::string::npos) << record;
    End();
  }
}

// A latched interlock stays through a Reset while its condition holds and
// while its source has no valid value, and Reset says why; once the gauge
// is good again a Reset clears it and On is taken. One without latch
// clears by itself.
TEST_F(InterlockOnSim, ResetClearsALatchedInterlockOnlyOnceItsSourceIsGood) {
  interlocks = {Rule("gauge vac/gauge/1/pressure > 1e-6 off latch"),
                Rule("door safety/door/1/open >= 1 refuse nolatch")};
  Start(7405);
  SwitchOn();
  Sample(0, 3e-6);
  Tick();
  EXPECT_EQ(OutputsOn(), 0);

  Outcome reset = station->beginReset();
  station->finishReset();
  EXPECT_FALSE(reset.ok);
  EXPECT_NE(reset.reason.find("gauge"), std::string::npos) << reset.reason;
  Sample(0, 0, false);  // the gauge's device gone
  Sample(1, 0);
  Tick(2);
  reset = station->beginReset();
  station->finishReset();
  EXPECT_FALSE(reset.ok);
  EXPECT_NE(reset.reason.find("no valid value"), std::string::npos) << reset.reason;

  Sample(0, 1e-7);
  Sample(1, 0);
  Tick(2);
  const Outcome uncleared = station->switchOn();
  EXPECT_FALSE(uncleared.ok) << "cleared without a Reset";
  EXPECT_NE(uncleared.reason.find("gauge"), std::string::npos) << uncleared.reason;
  reset = station->beginReset();
  station->finishReset();  // its connect sequence's pause: the samples are a second old
  EXPECT_TRUE(reset.ok) << reset.reason;
  Sample(0, 1e-7);
  Sample(1, 0);
  Tick(2);
  EXPECT_TRUE(station->switchOn().ok) << station->switchOn().reason;

  Sample(1, 1);  // the door opens and closes: no latch, no Reset needed
  Tick();
  EXPECT_FALSE(station->switchOn().ok);
  Sample(0, 1e-7);
  Sample(1, 0);
  Tick();
  EXPECT_TRUE(station->switchOn().ok) << station->switchOn().reason;
}

// Fail-safe: a source that gives no valid value trips one second after its
// last valid one (never before), whether nothing comes at all, an invalid
// quality comes, or a valid value is just not renewed.
TEST_F(InterlockOnSim, ASourceWithoutAValidValueTripsOneSecondAfterItsLast) {
  struct Case {
    const char* what;
    bool sendInvalid;
  };
  for (const Case& c : {Case{"an invalid quality", true}, Case{"nothing renewed", false}}) {
    SCOPED_TRACE(c.what);
    interlocks = {Rule("gauge vac/gauge/1/pressure > 1e-6 off latch")};
    Start(7405);
    SwitchOn();
    Sample(0, 1e-7);
    const long long last = Now();
    if (c.sendInvalid) Sample(0, 0, false);
    int ticks = 0;
    while (OutputsOn() > 0 && ticks < 30) {
      Tick();
      ++ticks;
    }
    EXPECT_EQ(OutputsOn(), 0);
    const long long decided = Now() - 100 - last;  // the tick that switched them off
    EXPECT_GE(decided, supply::kInterlockSourceTimeoutMs);
    EXPECT_LT(decided, supply::kInterlockSourceTimeoutMs + 100);
    EXPECT_NE(Snap().status.find("has given no valid value since"), std::string::npos);
    End();
  }
}

// A source that has lost its valid value lets nothing switch on, even
// within the second before its time-out trips it; a value beyond the
// threshold refuses On before the tick evaluates it; a good value lets it
// through at once.
TEST_F(InterlockOnSim, NoOutputGoesOnWhileASourceIsNotKnownToBeGood) {
  interlocks = {Rule("gauge vac/gauge/1/pressure > 1e-6 off nolatch")};
  Start(7405);
  SwitchOn();
  station->switchOff();
  Tick(2);
  Sample(0, 2e-6);  // beyond, not yet evaluated by a tick
  const Outcome beyond = station->switchOn();
  EXPECT_FALSE(beyond.ok);
  EXPECT_NE(beyond.reason.find("2e-06 > 1e-06"), std::string::npos) << beyond.reason;
  Sample(0, 1e-7);
  EXPECT_TRUE(station->switchOn().ok) << station->switchOn().reason;
  station->switchOff();
  Tick(2);
  Sample(0, 0, false);  // the source lost: within its second, still refused
  const Outcome lost = station->switchOn();
  EXPECT_FALSE(lost.ok);
  EXPECT_NE(lost.reason.find("has no valid value"), std::string::npos) << lost.reason;
  Tick(2);
  EXPECT_EQ(OutputsOn(), 0);
  End();
}

// Without the property the interlocks are not there: nothing in the
// snapshot, On as before.
TEST_F(InterlockOnSim, WithoutInterlocksNothingChanges) {
  Start(7405);
  Tick(30);
  const Snapshot s = Snap();
  EXPECT_TRUE(s.interlockState.empty());
  EXPECT_TRUE(s.interlocksTripped.empty());
  EXPECT_TRUE(station->switchOn().ok);
  station->sampleInterlock(0, 1, true, Now());  // no rule: ignored
  Tick();
  EXPECT_EQ(OutputsOn(), 4);
}

}  // namespace
}  // namespace server::testing
