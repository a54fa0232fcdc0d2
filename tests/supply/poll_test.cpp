// The poll cycle on an in-memory window over the recording link: the gate,
// the order of calls, calibrated readings and their formats, corona, the
// filament's R/P/T, the error status with its hold, and the set values and
// enable bits sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/supply.h"
#include "support/event_log.h"
#include "support/fake_window.h"
#include "support/operator_input.h"
#include "support/recording_link.h"

namespace supply {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeWindow;
using testing::ClickBox;
using testing::RecordedCall;
using testing::RecordingLink;

struct PollFixture : ::testing::Test {
  RecordingLink& rec = RecordingLink::Get();
  FakeWindow win;
  Supply p{win, RecordingLink::Api()};
  PollFixture() {
    rec.Reset();
    p.state.DeviceType = 7403;
    p.state.PortIndex = 1;
    p.state.ModuleConnected = {true, true, true, false};
    p.state.SliderRange = {60, 100, 100, 100};
  }
  std::string Text(int id) { return win.text(id); }
  // The SetValue call to one module in this tick.
  RecordedCall Sent(int address) {
    for (const auto& c : rec.Calls("SetValue"))
      if (c.module == address) return c;
    ADD_FAILURE() << "nothing sent to module " << address;
    return {};
  }
  // Calibration keys that are neither 1 nor 0, and meters that read them.
  void Calibrate() {
    Settings& s = p.settings;
    s.VscaleBias = 2000, s.VoffsetBias = 10, s.IscaleBias = 0.001, s.IoffsetBias = 1e-5;
    s.VscaleAccelerator = 30000, s.VoffsetAccelerator = 100;
    s.IscaleAccelerator = 0.0005, s.IoffsetAccelerator = 2e-6;
    s.VscaleFilament = 5, s.VoffsetFilament = 0.1, s.IscaleFilament = 5, s.IoffsetFilament = 0.05;
    s.VscaleLens = 10000, s.VoffsetLens = 5, s.IscaleLens = 0.0005, s.IoffsetLens = 0;
    rec.voltage = {{16, {0.5, 0}}, {0, {0.5, 0}}, {17, {0.5, 0}}, {18, {0.1, 0}}};
    rec.current = {{16, {0.2, 0}}, {0, {0.25, 0}}, {17, {0.3, 0}}, {18, {0.2, 0}}};
    rec.temperature = {{16, {25.5, 0}}, {0, {30.5, 0}}, {17, {40, 0}}, {18, {12, 0}}};
  }
};

// ---------------------------------------------------------------------------
// Gate and order

struct GateCase {
  const char* what;
  int type;
  std::array<bool, 4> connected;
  bool polled;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.what; }

class GateTable : public PollFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTable, PollsOnlyPastTheGate) {
  const GateCase& c = GetParam();
  p.state.DeviceType = c.type;
  p.state.ModuleConnected = c.connected;
  PollCycle(p);
  if (!c.polled) {
    EXPECT_THAT(rec.calls, IsEmpty()) << c.what;
    EXPECT_TRUE(win.controls.empty()) << c.what;
    return;
  }
  // Past the gate every module of the type is read and written.
  const int modules = c.type == 7405 ? 4 : 3;
  EXPECT_EQ(rec.Calls("GetVoltage").size(), static_cast<size_t>(modules)) << c.what;
  EXPECT_EQ(rec.Calls("SetValue").size(), static_cast<size_t>(modules)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GateTable,
    ::testing::Values(GateCase{"never connected", 7403, {false, false, false, false}, false},
                      GateCase{"only a Lens flag", 7405, {false, false, false, true}, false},
                      GateCase{"7405 whose Lens did not answer", 7405, {true, true, true, false},
                               false},
                      GateCase{"only the Bias answered", 7402, {false, true, false, false}, true},
                      GateCase{"7405 complete", 7405, {true, true, true, true}, true},
                      GateCase{"7401 complete", 7401, {true, true, true, false}, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(PollFixture, OneTickCallsInOrder) {
  p.state.DeviceType = 7405;
  p.state.ModuleConnected = {true, true, true, true};
  PollCycle(p);
  std::vector<std::string> expected = {"GetAlarm(1)"};
  for (int address : {16, 0, 17, 18})
    for (const char* fn : {"GetVoltage", "GetCurrent", "GetTempearture"})
      expected.push_back(std::string(fn) + "(1," + std::to_string(address) + ")");
  for (int address : {0, 16, 17, 18})
    expected.push_back("SetValue(1," + std::to_string(address) + ",0,0)");
  EXPECT_EQ(rec.Texts(), expected);
}

// ---------------------------------------------------------------------------
// Readings

TEST_F(PollFixture, ReadingsAreCalibratedAndShown) {
  Calibrate();
  PollCycle(p);
  const PollReadings& r = p.readings;
  EXPECT_DOUBLE_EQ(r.Vb, 990);
  EXPECT_DOUBLE_EQ(r.Ib, 0.00019);
  EXPECT_DOUBLE_EQ(r.Va, 14900);
  EXPECT_DOUBLE_EQ(r.Ia, 0.000123);
  EXPECT_DOUBLE_EQ(r.Vf, 2.4);
  EXPECT_DOUBLE_EQ(r.If, 1.45);
  EXPECT_EQ(r.Tb, 25.5);
  EXPECT_EQ(r.Ta, 30.5);
  EXPECT_EQ(r.Tf, 40);
  EXPECT_EQ(r.Tl, 0);  // not read on a 7403
  EXPECT_EQ(r.Vl, 0);
  EXPECT_DOUBLE_EQ(p.poll.LastAcceleratorCurrent, 0.000123);

  EXPECT_EQ(Text(3110), "  990.000");
  EXPECT_EQ(Text(3100), "  190.000");
  EXPECT_EQ(Text(3210), "14900.000");
  EXPECT_EQ(Text(3200), "123.0000");
  EXPECT_EQ(Text(3010), "2.400");
  EXPECT_EQ(Text(3000), "1.450");
  EXPECT_EQ(Text(3500), "3.480");
  EXPECT_EQ(Text(3510), "1.655");
  EXPECT_EQ(Text(3520), "1362");
  EXPECT_EQ(Text(1090), "30.5:25.5:40.0");
  EXPECT_EQ(Text(3310), "14900.000");
  EXPECT_EQ(Text(3300), "  123.000");
  EXPECT_EQ(Text(2900), "none");
  EXPECT_FALSE(win.controls.count(4210));
}

TEST_F(PollFixture, LensReadingsPassiveBiasAndTheLockedCurrent) {
  Calibrate();
  p.state.DeviceType = 7405;
  p.state.ModuleConnected = {true, true, true, true};
  p.settings.PASSIVE_BIAS = 1;
  p.lock.LockChecked = true;
  p.lock.LockReferenceCurrent = 100e-6;
  PollCycle(p);
  EXPECT_DOUBLE_EQ(p.readings.Vl, 995);
  EXPECT_EQ(Text(4210), "  995.000");
  EXPECT_EQ(Text(4200), "  100.000");
  EXPECT_EQ(Text(1090), "30.5:25.5:40.0:12.0");
  EXPECT_EQ(Text(3200), "123.0000/100.0000");
  EXPECT_EQ(Text(3310), "13910.000");
  EXPECT_EQ(Text(3300), "  -67.000");
}

TEST_F(PollFixture, AModuleAbsentAtConnectIsStillReadAndWritten) {
  Calibrate();
  p.state.ModuleConnected = {true, false, true, false};
  // The Bias does not answer; the tick's last meter call succeeds.
  rec.voltage[16] = {0, -4};
  rec.current[16] = {0, -4};
  rec.temperature[16] = {0, -4};
  PollCycle(p);
  EXPECT_EQ(rec.Calls("GetTempearture").front().module, 16);
  EXPECT_EQ(Text(3110), "");
  EXPECT_EQ(Text(3100), "");
  EXPECT_EQ(Text(2900), "Cannot read from port");
  EXPECT_EQ(Sent(16).text, "SetValue(1,16,0,0)");
}

// A failed meter read gives no value: no number in its meter, no 0 in the
// readings, in what is calculated from them, nor on the corona bar.
TEST_F(PollFixture, AFailedReadGivesNoValueNeverAZero) {
  Calibrate();
  p.state.DeviceType = 7405;
  p.state.ModuleConnected = {true, true, true, true};
  p.settings.CORONA_BY_VOLTAGE = 1;
  PollCycle(p);
  const int bar = win.position(3400);
  rec.voltage[0] = {0, -4};  // the Accelerator's voltage
  rec.current[17] = {0, -7};  // the Filament's current
  rec.temperature[16] = {0, -3};  // the Bias temperature
  PollCycle(p);
  const PollReadings& r = p.readings;
  EXPECT_TRUE(std::isnan(r.Va));
  EXPECT_TRUE(std::isnan(r.If));
  EXPECT_TRUE(std::isnan(r.Tb));
  EXPECT_FALSE(r.isValid(kAccelerator, kVoltage));
  EXPECT_TRUE(r.isValid(kAccelerator, kCurrent));
  EXPECT_FALSE(r.isValid(kFilament, kCurrent));
  EXPECT_FALSE(r.isValid(kBias, kTemperature));
  EXPECT_TRUE(r.isValid(kLens, kTemperature));
  EXPECT_DOUBLE_EQ(r.Ia, 0.000123);
  // Calculated from a reading without a value: none either.
  EXPECT_TRUE(std::isnan(r.Pf) && std::isnan(r.Rf) && std::isnan(r.Tfil) && std::isnan(r.Ve));

  EXPECT_EQ(Text(3210), "");
  EXPECT_EQ(Text(3000), "");
  EXPECT_EQ(Text(3500), "");
  EXPECT_EQ(Text(3510), "");
  EXPECT_EQ(Text(3520), "");
  EXPECT_EQ(Text(3310), "");
  EXPECT_EQ(Text(1090), "30.5::40.0:12.0");
  EXPECT_EQ(win.position(3400), bar);
  // The readings that have a value keep their texts.
  EXPECT_EQ(Text(3200), "123.0000");
  EXPECT_EQ(Text(3110), "  990.000");
  EXPECT_EQ(Text(3010), "2.400");
  EXPECT_EQ(Text(4210), "  995.000");
  // The tick's first failure (the Bias is read first) is the one shown,
  // not its last call's status.
  EXPECT_EQ(Text(2900), "Cannot write to port");
  EXPECT_EQ(p.poll.MeterStatus, -3);
}

// A meter out of range still answered: its reading has a value.
TEST_F(PollFixture, ARangeStatusKeepsTheValue) {
  Calibrate();
  rec.voltage[0] = {0.5, -5};
  rec.current[0] = {0.25, -6};
  PollCycle(p);
  EXPECT_TRUE(p.readings.isValid(kAccelerator, kVoltage));
  EXPECT_TRUE(p.readings.isValid(kAccelerator, kCurrent));
  EXPECT_EQ(Text(3210), "14900.000");
  EXPECT_EQ(Text(2900), "Meter overflow");
}

// Module health: five polled ticks in a row without a valid reading, and
// the module does not answer; one valid reading, and it answers again.
TEST_F(PollFixture, AModuleWithoutAReadingForFiveTicksDoesNotAnswer) {
  struct Events : SupplyObserver {
    std::vector<std::pair<SupplyEvent, int>> seen;
    void event(const Supply&, SupplyEvent what, int detail) override {
      if (what == SupplyEvent::kModuleSilent || what == SupplyEvent::kModuleBack)
        seen.emplace_back(what, detail);
    }
  } events;
  p.observers.push_back(&events);
  ConnectSequence(p);
  EXPECT_EQ(Text(1036), "Connected");
  rec.voltage[16] = {0, -4};
  rec.current[16] = {0, -4};
  rec.temperature[16] = {0, -4};
  for (int tick = 1; tick < kSilentTicks; ++tick) PollCycle(p);
  EXPECT_TRUE(p.health[kBias].answering);
  EXPECT_EQ(Text(1036), "Connected");
  PollCycle(p);
  EXPECT_FALSE(p.health[kBias].answering);
  EXPECT_TRUE(p.health[kAccelerator].answering);
  EXPECT_EQ(Text(1036), "no answer");
  EXPECT_EQ(Text(1035), "Connected");
  // One reading of the three is enough to answer.
  rec.current[16] = {0.2, 0};
  PollCycle(p);
  EXPECT_TRUE(p.health[kBias].answering);
  EXPECT_EQ(Text(1036), "Connected");
  EXPECT_EQ(events.seen, (std::vector<std::pair<SupplyEvent, int>>{
                             {SupplyEvent::kModuleSilent, kBias}, {SupplyEvent::kModuleBack, kBias}}));
}

// The modules' watchdogs switch the outputs off after kWatchdogTime without
// a command: after a longer gap between ticks, or a watchdog flag read
// back, the Enable boxes are cleared instead of sending the enable bits
// again, and the operator is told without a box that blocks.
TEST_F(PollFixture, AGapLongerThanTheWatchdogTimeClearsTheEnables) {
  struct Case {
    long long gap;
    bool cleared;
  } cases[] = {{kWatchdogTime, false}, {kWatchdogTime + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    win.warnings.clear();
    win.pendingWarnings.clear();
    ConnectSequence(p);
    ClickBox(p, 3270, true);
    ClickBox(p, 3080, true);
    PollCycle(p);
    win.nowMs += c.gap;
    rec.Clear();
    PollCycle(p);
    EXPECT_EQ(win.isChecked(3270), !c.cleared);
    EXPECT_EQ(win.isChecked(3080), !c.cleared);
    EXPECT_EQ(Sent(0).arg, c.cleared ? 0 : 1);
    EXPECT_EQ(Sent(17).arg, c.cleared ? 0 : 1);
    ASSERT_EQ(win.pendingWarnings.size(), c.cleared ? 1u : 0u);
    if (c.cleared) {
      EXPECT_EQ(win.warnings[0].rfind("No set value reached the modules for 1001 ms", 0), 0u)
          << win.warnings[0];
    }
  }
}

TEST_F(PollFixture, AWatchdogFlagClearsItsModuleAndItsCoupledPartner) {
  ConnectSequence(p);
  for (int m : {0, 1, 2}) ClickBox(p, kEnableBox[m], true);
  PollCycle(p);
  WatchdogFired(p, kFilament);
  EXPECT_TRUE(win.isChecked(3270));
  EXPECT_FALSE(win.isChecked(3170));
  EXPECT_FALSE(win.isChecked(3080));
  ASSERT_EQ(win.pendingWarnings.size(), 1u);
  EXPECT_EQ(win.warnings[0],
            "The Filament module's watchdog has switched its output off. Its Enable box was "
            "cleared; check it again to switch it on.");
  rec.Clear();
  PollCycle(p);
  EXPECT_EQ(Sent(16).arg, 0);
  EXPECT_EQ(Sent(17).arg, 0);
  EXPECT_EQ(Sent(0).arg, 1);
  // A module already off: nothing to clear, nothing to say.
  WatchdogFired(p, kBias);
  EXPECT_EQ(win.warnings.size(), 1u);
}

TEST_F(PollFixture, FilamentResistanceNeedsMoreThanTenMilliamperes) {
  p.settings.IscaleFilament = 1;
  p.settings.VscaleFilament = 1;
  rec.temperature[17] = {40, 0};
  struct {
    double v, i;
    const char *r, *t;
  } cases[] = {
      {2, 0.01, "0.000", "  40"},       // If at the guard: no division
      {0.001, 1, "0.000", "  40"},      // Vf at the guard
      {2, 0.0125, "160.000", "157830"}, // just past it
  };
  for (const auto& c : cases) {
    rec.voltage[17] = {c.v, 0};
    rec.current[17] = {c.i, 0};
    PollCycle(p);
    EXPECT_EQ(Text(3510), c.r) << c.i;
    EXPECT_EQ(Text(3520), c.t) << c.i;
  }
}

// ---------------------------------------------------------------------------
// Corona

TEST_F(PollFixture, CoronaFilterCountsReversalsNotDrift) {
  struct Step {
    double x, y;
  } steps[] = {
      {10, 0.2},     // no previous step: the jump is limited to a tenth
      {12, 0.16},    // same way: no jump, the average decays
      {12, 0.16},    // unchanged input: unchanged output
      {11, 0.348},   // reversal: jump 3 limited to 1.1
      {0, 0},        // zero empties the output at once
      {11, 0},       // equal to the input before the zero: unchanged
      {10, 0},       // same way as the step before the zero
  };
  for (const Step& s : steps) EXPECT_NEAR(CoronaFilter(p, s.x), s.y, 1e-12) << s.x;

  // Readings below zero are limited like their mirror image: a small
  // reversal adds its own size, not a tenth of the reading.
  p.poll = PollState();
  for (const Step& s : steps) EXPECT_NEAR(CoronaFilter(p, -s.x), s.y, 1e-12) << -s.x;
  p.poll = PollState();
  CoronaFilter(p, -10);
  CoronaFilter(p, -10.5);
  EXPECT_NEAR(CoronaFilter(p, -10.4), 0.2 * 0.8 * 0.8 + 0.6 / 5, 1e-12);
}

TEST_F(PollFixture, CoronaBarFromVoltageOrCurrent) {
  p.settings.CORONA_BY_VOLTAGE = 1;
  p.settings.VscaleAccelerator = 1000;
  rec.voltage[0] = {0.12537, 0};  // Va = 125.37: filter 2.5074, level 250.74
  PollCycle(p);
  EXPECT_NEAR(p.poll.CoronaLevel, 250.74, 1e-9);
  EXPECT_EQ(win.at(3400).position, 250);  // truncated, not rounded
  PollCycle(p);  // unchanged reading
  EXPECT_EQ(win.at(3400).position, 250);
  rec.voltage[0] = {0, 0};
  PollCycle(p);
  EXPECT_EQ(win.at(3400).position, 0);

  // By current the level is the filter times 1e9, at most 1000.
  p.settings.CORONA_BY_VOLTAGE = 0;
  rec.current[0] = {0.25, 0};  // Ia = 125 uA: filter 2.5 uA
  PollCycle(p);
  EXPECT_EQ(p.poll.CoronaLevel, 1000);
  EXPECT_EQ(win.at(3400).position, 1000);
}

// ---------------------------------------------------------------------------
// Error status

TEST_F(PollFixture, ErrorTexts) {
  struct {
    int status;
    const char* text;
  } cases[] = {{0, "none"},
               {-1, "Incorrect COM port number"},
               {-2, "Incorrect value of parameter"},
               {-3, "Cannot write to port"},
               {-4, "Cannot read from port"},
               {-5, "Meter overflow"},
               {-6, "Negative value from meter"},
               {-7, "Incorrect checksum"},
               {-99, "Internal error"},
               {-42, "-42"},
               {5, "5"}};
  for (const auto& c : cases) {
    DialogOf(p)->errorHold = 0;
    p.poll.MeterStatus = c.status;
    Changed(p, Change::kMeterStatus);
    EXPECT_EQ(Text(2900), c.text) << c.status;
    EXPECT_EQ(DialogOf(p)->errorHold, c.status ? 10 : 0) << c.status;
  }
}

TEST_F(PollFixture, AnErrorOfTheLastMeterCallIsHeldTenTicks) {
  rec.temperature[17] = {0, -7};
  PollCycle(p);
  EXPECT_EQ(Text(2900), "Incorrect checksum");
  rec.temperature[17] = {0, 0};
  for (int tick = 1; tick <= 10; ++tick) {
    PollCycle(p);
    EXPECT_EQ(Text(2900), "Incorrect checksum") << tick;
  }
  PollCycle(p);
  EXPECT_EQ(Text(2900), "none");
}

TEST_F(PollFixture, TheTicksFirstFailureIsShownNotItsLastCall) {
  rec.voltage[16] = {0, -4};  // the tick's first meter call
  rec.temperature[17] = {0, -7};
  PollCycle(p);
  EXPECT_EQ(Text(2900), "Cannot read from port");
}

// A range status still gives a value: a failure later in the tick is what
// the error field shows, and what the observers hear of.
TEST_F(PollFixture, AFailureLaterInTheTickOutranksARangeStatus) {
  testing::EventLog hear;
  p.observers.push_back(&hear);
  rec.voltage[16] = {0, -5};     // the tick's first meter call: overflow, with a value
  rec.current[0] = {0, -6};      // negative value, with a value
  rec.temperature[17] = {0, -7};  // the Filament's temperature: no value
  PollCycle(p);
  EXPECT_EQ(Text(2900), "Incorrect checksum");
  EXPECT_THAT(hear.details(SupplyEvent::kCommError), ElementsAre(-7));

  DialogOf(p)->errorHold = 0;
  rec.temperature[17] = {0, 0};
  PollCycle(p);  // range statuses alone: the first of them
  EXPECT_EQ(Text(2900), "Meter overflow");
}

// ---------------------------------------------------------------------------
// Fault flags and the line's failure

// The panel reads no fault flags: its frames on the line stay as they are.
// A front that asks reads each connected module once per period, one module
// a tick, and a watchdog flag read back clears that module's enable and its
// coupled partner's.
TEST_F(PollFixture, FaultFlagsAreReadOnlyForAFrontThatAsksOneModuleATick) {
  testing::EventLog hear;
  p.observers.push_back(&hear);
  StartFaultWatch(p);
  for (int tick = 0; tick < 12; ++tick) PollCycle(p);
  EXPECT_THAT(rec.Calls("GetFaultFlags"), IsEmpty());

  p.faults.readFlags = true;
  p.faults.periodTicks = 10;
  StartFaultWatch(p);  // flags latched before are read once to clear them
  ASSERT_EQ(rec.Calls("GetFaultFlags").size(), 3u);
  for (int m : {kBias, kFilament}) ClickBox(p, kEnableBox[m], true);
  rec.faultFlags[17] = kFaultWatchdogFired;
  rec.Clear();
  std::vector<int> read;
  for (int tick = 0; tick < 11; ++tick) {
    PollCycle(p);
    for (const auto& c : rec.Calls("GetFaultFlags")) read.push_back(c.module);
    rec.Clear();
  }
  EXPECT_THAT(read, ElementsAre(0, 16, 17, 0));
  EXPECT_EQ(p.faults.flags[kFilament], kFaultWatchdogFired);
  EXPECT_THAT(hear.details(SupplyEvent::kFaultFlags), ElementsAre(kFilament));  // once: the flag stays latched
  EXPECT_FALSE(p.outputs.EnableAsked[kBias]);
  EXPECT_FALSE(p.outputs.EnableAsked[kFilament]);
  EXPECT_FALSE(win.isChecked(kEnableBox[kFilament]));
}

TEST_F(PollFixture, TicksWithoutAnyReadingCountAsTheLinesFailure) {
  for (int address : {0, 16, 17}) {
    rec.voltage[address] = {0, -4};
    rec.current[address] = {0, -4};
    rec.temperature[address] = {0, -4};
  }
  for (int tick = 1; tick <= kLineFailureTicks; ++tick) {
    PollCycle(p);
    EXPECT_EQ(p.faults.lineFailureTicks, tick);
  }
  rec.temperature[17] = {25, 0};  // one module's one reading is the line's answer
  PollCycle(p);
  EXPECT_EQ(p.faults.lineFailureTicks, 0);
}

// ---------------------------------------------------------------------------
// Coolant lamp

TEST_F(PollFixture, CoolantLampFollowsChangesOfTheAlarmInputAndStaysHidden) {
  win.at(6000).visible = false;
  PollCycle(p);
  EXPECT_EQ(win.at(6000).lampRed, 0);
  rec.alarm = 1;
  PollCycle(p);
  EXPECT_EQ(win.at(6000).lampRed, 1);
  EXPECT_EQ(DialogOf(p)->lampState, 1);
  win.at(6000).lampRed = -1;
  PollCycle(p);  // no change: the image is not set again
  EXPECT_EQ(win.at(6000).lampRed, -1);
  EXPECT_FALSE(win.isVisible(6000));
}

// ---------------------------------------------------------------------------
// Values and enable bits sent

struct SendCase {
  const char* what;
  std::function<void(Supply&, FakeWindow&)> setup;
  // Per module address: value sent and enable bit.
  std::vector<std::tuple<int, double, int>> sent;
  std::vector<std::pair<int, std::string>> texts;
  std::vector<std::pair<int, int>> bars;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.what; }

class SendTable : public PollFixture, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTable, SendsAppliedValuesWithTheirEnableBits) {
  const SendCase& c = GetParam();
  p.SetValues = {15000, 1234.5, 1.5, 2500};
  c.setup(p, win);
  PollCycle(p);
  for (const auto& [address, value, on] : c.sent) {
    RecordedCall call = Sent(address);
    EXPECT_THAT(call.value, DoubleEq(value)) << c.what << ": module " << address;
    EXPECT_EQ(call.arg, on) << c.what << ": module " << address;
  }
  if (p.state.DeviceType != 7405) {
    EXPECT_EQ(rec.Calls("SetValue").size(), 3u) << c.what;
  }
  for (const auto& [id, text] : c.texts) EXPECT_EQ(Text(id), text) << c.what << ": " << id;
  for (const auto& [id, pos] : c.bars) EXPECT_EQ(win.at(id).position, pos) << c.what << ": " << id;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendTable,
    ::testing::Values(
        SendCase{"everything disabled sends the offset terms",
                 [](Supply& p, FakeWindow&) {
                   p.settings.VoffsetAcceleratorSet = 300;
                   p.settings.VoffsetBiasSet = 20;
                   p.settings.IoffsetFilamentSet = 0.1;
                 },
                 {{0, 300.0 / 30000, 0}, {16, 20.0 / 10000, 0}, {17, 0.1 / 5, 0}},
                 {{3260, "0"}, {3160, "0"}, {3070, "0.00000"}},
                 {{3230, 0}, {3130, 0}, {3030, 0}}},
        SendCase{"Accelerator enabled",
                 [](Supply& p, FakeWindow&) {
                   p.settings.VoffsetAcceleratorSet = 300;
                   ClickBox(p, 3270, true);
                 },
                 {{0, 15300.0 / 30000, 1}, {16, 0, 0}, {17, 0, 0}},
                 {{3260, "15000"}},
                 {{3230, 500}}},
        SendCase{"the Bias box enables the Filament too",
                 [](Supply& p, FakeWindow&) { ClickBox(p, 3170, true); },
                 {{0, 0, 0}, {16, 1234.5 / 10000, 1}, {17, 0, 1}},
                 {{3160, "1235"}, {3070, "0.00000"}},
                 {{3130, 123}, {3030, 0}}},
        SendCase{"the Filament box enables the Bias too",
                 [](Supply& p, FakeWindow&) { ClickBox(p, 3080, true); },
                 {{16, 0, 1}, {17, 1.5 / 5, 1}},
                 {{3160, "0"}, {3070, "1.50000"}},
                 {{3030, 300}}},
        SendCase{"passive bias applies the Bias value with its box unchecked",
                 [](Supply& p, FakeWindow&) {
                   p.settings.PASSIVE_BIAS = 1;
                   ClickBox(p, 3080, true);
                 },
                 {{16, 1234.5 / 10000, 1}, {17, 1.5 / 5, 1}},
                 {{3160, "1235"}},
                 {}},
        SendCase{"passive bias with both boxes clear",
                 [](Supply& p, FakeWindow&) { p.settings.PASSIVE_BIAS = 1; },
                 {{16, 1234.5 / 10000, 0}, {17, 0, 0}},
                 {},
                 {}},
        SendCase{"resistor control divides further",
                 [](Supply& p, FakeWindow&) {
                   p.settings.RESISTOR_CONTROL = 1;
                   p.settings.VscaleBiasSetR = 4;
                   p.settings.VoffsetBiasSet = 65.5;
                   ClickBox(p, 3170, true);
                 },
                 {{16, (1234.5 + 65.5) / 10000 / 4, 1}},
                 {},
                 {}},
        SendCase{"Lens on a 7405, by its own box only",
                 [](Supply& p, FakeWindow&) {
                   p.state.DeviceType = 7405;
                   p.state.ModuleConnected = {true, true, true, true};
                   p.settings.VoffsetLensSet = 100;
                   p.settings.VscaleLensSet = 5000;
                   ClickBox(p, 4270, true);
                 },
                 {{16, 0, 0}, {17, 0, 0}, {18, 2600.0 / 5000, 1}},
                 {{4260, "2500.0"}},
                 {{4230, 250}}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The Accelerator and Bias bars and "to set" texts add 0.5 before they are
// truncated, the Filament and Lens bars do not: each value lies just below
// a step, so that a missing or extra 0.5 changes what is shown.
TEST_F(PollFixture, OnlyTheAcceleratorAndBiasAddAHalfToBarAndText) {
  p.state.DeviceType = 7405;
  p.state.ModuleConnected = {true, true, true, true};
  p.SetValues = {14999.6, 1999.6, 1.5, 2499.96};
  for (int id : {3270, 3170, 3080, 4270}) ClickBox(p, id, true);
  PollCycle(p);
  EXPECT_EQ(Text(3260), "15000");         // 14999 without the half
  EXPECT_EQ(win.at(3230).position, 500);  // 15000.1 / 30000 V; 499 without it
  EXPECT_EQ(Text(3160), "2000");          // 1999 without it
  EXPECT_EQ(win.at(3130).position, 200);  // 2000.1 / 10000 V; 199 without it
  EXPECT_EQ(Text(3070), "1.50000");
  EXPECT_EQ(win.at(3030).position, 300);  // 1.5 / 5 A; 400 with a half
  EXPECT_EQ(Text(4260), "2500.0");        // 2500.5 with a half
  EXPECT_EQ(win.at(4230).position, 249);  // 2499.96 / 10000 V; 250 with a half
}

TEST_F(PollFixture, AppliedValuesAreKept) {
  p.SetValues = {15000, 1234.5, 1.5, 2500};
  ClickBox(p, 3270, true);
  PollCycle(p);
  EXPECT_THAT(p.poll.AppliedValues, ElementsAre(15000, 0, 0, 0));
}

TEST_F(PollFixture, LockStepsTheFilamentBeforeItIsSentAndRedrawsIt) {
  p.settings.AccFbGain = 0.5;
  p.settings.IscaleAccelerator = 1;
  p.lock = {true, true, 100e-6, 1.0};
  p.SetValues[kFilament] = 1.0;
  rec.current[0] = {99e-6, 0};
  // The Accelerator delivers its 15 kV: the lock has a beam to regulate.
  p.SetValues[kAccelerator] = 15000;
  rec.voltage[0] = {0.5, 0};
  ClickBox(p, 3270, true);
  ClickBox(p, 3080, true);
  PollCycle(p);
  const double stepped = 1.0 + 0.5 * (1e-6 / 102e-6);
  EXPECT_NEAR(p.SetValues[kFilament], stepped, 1e-12);
  EXPECT_THAT(Sent(17).value, DoubleEq(p.SetValues[kFilament] / 5));
  EXPECT_EQ(Text(3050), " 1.005");
  EXPECT_EQ(win.at(3020).position, 20);

  // With the Filament disabled the lock makes no step, but the edit and
  // thumb are still redrawn from the entry.
  ClickBox(p, 3080, false);
  p.SetValues[kFilament] = 0.35;
  PollCycle(p);
  EXPECT_EQ(p.SetValues[kFilament], 0.35);
  EXPECT_EQ(Text(3050), " 0.350");
  EXPECT_EQ(win.at(3020).position, 7);
}

// The Accelerator's current meter reads 0 and its offset is 2 uA when
// Lock is checked: the reference is -2 uA, and the Filament must keep a
// number to show and send. Before that, a failed read gives the lock no
// reference and no step.
TEST_F(PollFixture, ALockOnAReferenceOfMinusTwoMicroamperesKeepsTheFilamentANumber) {
  p.settings.IoffsetAccelerator = 2e-6;
  p.settings.AccFbGain = 0.1;
  p.SetValues[kFilament] = 1.0;
  rec.current[0] = {0, -4};
  ClickBox(p, 3080, true);
  PollCycle(p);
  win.setChecked(3290, true);
  PanelCommand(p, 3290, false);
  EXPECT_FALSE(p.lock.LockEngaged);
  PollCycle(p);
  EXPECT_FALSE(p.lock.LockEngaged);
  EXPECT_EQ(p.SetValues[kFilament], 1.0);
  rec.current[0] = {0, 0};
  PollCycle(p);  // engages on this tick's reading
  EXPECT_TRUE(p.lock.LockEngaged);
  EXPECT_DOUBLE_EQ(p.lock.LockReferenceCurrent, -2e-6);
  for (int tick = 0; tick < 5; ++tick) PollCycle(p);
  EXPECT_EQ(p.SetValues[kFilament], 1.0);
  EXPECT_EQ(Text(3050), " 1.000");
  EXPECT_EQ(Text(3200), "-2.0000/-2.0000");
  EXPECT_TRUE(win.warnings.empty());
}

// The last line of defence: a value that is not finite, or a set value
// that would send more than any set value within the module's limits, goes
// out as 0 with the enable bit off, and the operator is told which module.
struct GuardCase {
  const char* what;
  std::function<void(Supply&, FakeWindow&)> setup;
  std::vector<std::tuple<int, double, int>> sent;  // module address, value, enable bit
  std::vector<std::string> warned;                 // modules named, in order
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.what; }

class GuardTable : public PollFixture, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTable, RefusedValuesGoOutAsZeroWithTheOutputOff) {
  const GuardCase& c = GetParam();
  p.SetValues = {15000, 1234.5, 1.5, 2500};
  c.setup(p, win);
  PollCycle(p);
  for (const auto& [address, value, on] : c.sent) {
    RecordedCall call = Sent(address);
    EXPECT_THAT(call.value, DoubleEq(value)) << c.what << ": module " << address;
    EXPECT_EQ(call.arg, on) << c.what << ": module " << address;
  }
  ASSERT_EQ(win.warnings.size(), c.warned.size()) << c.what;
  EXPECT_EQ(win.pendingWarnings.size(), c.warned.size()) << c.what << ": the boxes must not block";
  for (size_t i = 0; i < c.warned.size(); ++i)
    EXPECT_EQ(win.warnings[i].rfind("The " + c.warned[i] + " was sent 0 with its output off: ", 0),
              0u)
        << c.what << ": " << win.warnings[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardTable,
    ::testing::Values(
        GuardCase{"a set value above the maximum",
                  [](Supply& p, FakeWindow&) {
                    p.settings.MaximumAcceleratorSet = 10000;
                    ClickBox(p, 3270, true);
                  },
                  {{0, 0, 0}, {16, 0, 0}},
                  {"Accelerator"}},
        GuardCase{"a set value at the maximum is sent",
                  [](Supply& p, FakeWindow&) {
                    p.settings.MaximumAcceleratorSet = 15000;
                    p.settings.VoffsetAcceleratorSet = 300;
                    ClickBox(p, 3270, true);
                  },
                  {{0, 15300.0 / 30000, 1}},
                  {}},
        GuardCase{"an infinite set offset, output disabled",
                  [](Supply& p, FakeWindow&) {
                    p.settings.VoffsetAcceleratorSet = HUGE_VAL;
                  },
                  {{0, 0, 0}},
                  {"Accelerator"}},
        GuardCase{"a Filament set value that is not a number",
                  [](Supply& p, FakeWindow&) {
                    p.SetValues[kFilament] = std::nan("");
                    ClickBox(p, 3080, true);
                  },
                  {{16, 0, 1}, {17, 0, 0}},
                  {"Filament"}},
        GuardCase{"a resistor divisor that sends more than the maximum would",
                  [](Supply& p, FakeWindow&) {
                    p.settings.RESISTOR_CONTROL = 1;
                    p.settings.VscaleBiasSetR = 0.5;
                    p.settings.MaximumBiasSet = 1000;
                    ClickBox(p, 3170, true);
                  },
                  {{16, 0, 0}, {17, 0, 1}},
                  {"Bias"}},
        GuardCase{"a reversed set scale: the minimum sends the most",
                  [](Supply& p, FakeWindow&) {
                    p.settings.VscaleAcceleratorSet = -30000;
                    p.settings.VoffsetAcceleratorSet = -30000;
                    p.settings.MinimumAcceleratorSet = 3000;
                    ClickBox(p, 3270, true);
                  },
                  {{0, 0.5, 1}},
                  {}},
        GuardCase{"a reversed set scale below its minimum",
                  [](Supply& p, FakeWindow&) {
                    p.settings.VscaleAcceleratorSet = -30000;
                    p.settings.VoffsetAcceleratorSet = -30000;
                    p.settings.MinimumAcceleratorSet = 20000;
                    ClickBox(p, 3270, true);
                  },
                  {{0, 0, 0}},
                  {"Accelerator"}},
        GuardCase{"a disabled Bias whose set offset sends a full count, the Filament enabled",
                  [](Supply& p, FakeWindow&) {
                    p.settings.VscaleBiasSet = -10000;
                    p.settings.VoffsetBiasSet = -10000;
                    p.settings.MinimumBiasSet = 500;
                    p.settings.MaximumBiasSet = 5000;
                    ClickBox(p, 3080, true);
                  },
                  {{16, 0, 0}, {17, 0.3, 1}},
                  {"Bias"}},
        GuardCase{"the Lens above its maximum, and an infinite Bias offset",
                  [](Supply& p, FakeWindow&) {
                    p.state.DeviceType = 7405;
                    p.state.ModuleConnected = {true, true, true, true};
                    p.settings.MaximumLensSet = 2000;
                    p.settings.VoffsetBiasSet = -HUGE_VAL;
                    ClickBox(p, 4270, true);
                  },
                  {{16, 0, 0}, {18, 0, 0}},
                  {"Bias", "Lens"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(PollFixture, ARefusedValueIsShownAsZeroAndToldOncePerConnection) {
  p.SetValues[kAccelerator] = 40000;  // above the 30000 V maximum
  p.settings.MaximumAcceleratorSet = 30000;
  ClickBox(p, 3270, true);
  for (int tick = 0; tick < 5; ++tick) PollCycle(p);
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(Text(3260), "0");
  EXPECT_EQ(win.at(3230).position, 0);
  EXPECT_EQ(p.poll.AppliedValues[kAccelerator], 0);
  for (const auto& call : rec.Calls("SetValue"))
    if (call.module == 0) {
      EXPECT_EQ(call.text, "SetValue(1,0,0,0)");
    }
  EXPECT_EQ(win.warnings[0],
            "The Accelerator was sent 0 with its output off: the value to send to it (1.33333) "
            "is more than any set value within its limits gives (1). Check the configuration "
            "file.");
  // A new connection starts the set values at their minimums; a fault that
  // comes back is told again.
  ConnectSequence(p);
  ClickBox(p, 3270, true);  // the connect sequence cleared it
  rec.Clear();
  PollCycle(p);
  EXPECT_EQ(Sent(0).text, "SetValue(1,0,0,1)");
  p.SetValues[kAccelerator] = 40000;
  PollCycle(p);
  EXPECT_EQ(win.warnings.size(), 2u);
}

TEST_F(PollFixture, AlarmDetectionSeesTheLensBoxOnEveryType) {
  // Only the Lens box is checked on a 7403, and the Accelerator is hot:
  // the condition counts, and the eleventh tick opens the alarm window.
  ClickBox(p, 4270, true);
  rec.temperature[0] = {p.settings.ShutdownTemp, 0};
  for (int tick = 1; tick <= 10; ++tick) PollCycle(p);
  EXPECT_FALSE(win.alarmOpen);
  PollCycle(p);
  EXPECT_TRUE(win.alarmOpen);
}

// ---------------------------------------------------------------------------
// Work that cuts into a tick (a front whose requests come from other threads)

// A host without a dialog whose Off waits from the tick's exchange `at` on.
struct CutInHost : Host {
  Supply* p = nullptr;
  bool waiting = false;
  void startPollTimer(int) override {}
  void stopPollTimer() override {}
  void sleepMs(int) override {}
  long long clockMs() const override { return 0; }
  void quit(int) override {}
  bool workWaiting() override { return waiting; }
  bool doWaitingWork() override {
    waiting = false;
    RecordingLink::Get().Note("Off");
    RequestAllOff(*p);
    return true;
  }
};

class CutInTable : public ::testing::TestWithParam<int> {};

// Off waiting before the tick's exchange `at` (meter reads, then the
// sends): it goes out there, before that exchange, every module zeroed with
// its bit off, and nothing after it in the tick sends an old value again.
TEST_P(CutInTable, OffGoesOutAtTheNextGapAndTheTickSendsNoOldValue) {
  const int at = GetParam();
  RecordingLink& rec = RecordingLink::Get();
  rec.Reset();
  CutInHost host;
  Supply p{host, RecordingLink::Api()};
  host.p = &p;
  p.state.DeviceType = 7403;
  p.state.ModuleConnected = {true, true, true, false};
  p.SetValues = {10000, 1000, 1.5, 0};
  ASSERT_TRUE(RequestEnable(p, kAccelerator, true, Origin::kOperator).done());
  ASSERT_TRUE(RequestEnable(p, kFilament, true, Origin::kOperator).done());
  PollCycle(p);  // every output on
  ASSERT_TRUE(p.outputs.EnableBits[kAccelerator]);
  rec.Clear();
  int exchanges = 0;
  host.waiting = at == 0;
  rec.onCall = [&](const RecordedCall& c) {
    if (c.fn == "GetVoltage" || c.fn == "GetCurrent" || c.fn == "GetTempearture" ||
        c.fn == "SetValue")
      host.waiting = host.waiting || ++exchanges == at;
  };
  PollCycle(p);
  rec.onCall = nullptr;

  std::vector<std::string> after;
  bool cut = false;
  for (const RecordedCall& c : rec.calls) {
    if (c.fn == "note") cut = true;
    else if (cut && c.fn != "GetAlarm") after.push_back(c.fn);
  }
  ASSERT_TRUE(cut);
  ASSERT_GE(after.size(), 3u);
  // Right after the cut, before any other exchange: the three modules zeroed.
  EXPECT_THAT(std::vector<std::string>(after.begin(), after.begin() + 3),
              ElementsAre("SetValue", "SetValue", "SetValue"));
  bool pastCut = false;
  std::set<int> zeroed;
  for (const RecordedCall& c : rec.calls) {
    if (c.fn == "note") pastCut = true;
    if (!pastCut || c.fn != "SetValue") continue;
    EXPECT_EQ(c.arg, 0) << c.text;
    EXPECT_DOUBLE_EQ(c.value, 0.0) << c.text;
    zeroed.insert(c.module);
  }
  EXPECT_EQ(zeroed, (std::set<int>{0, 16, 17}));
  EXPECT_EQ(p.outputs.EnableBits, (std::array<bool, 4>{}));
  // Every module still gets a frame in this tick: the watchdogs are fed.
  std::set<int> fed;
  for (const RecordedCall& c : rec.Calls("SetValue")) fed.insert(c.module);
  EXPECT_EQ(fed, (std::set<int>{0, 16, 17}));
}

// Before the first read, after a read of each module, after the last read,
// after the Accelerator's and the Bias's sends.
INSTANTIATE_TEST_SUITE_P(Exchanges, CutInTable, ::testing::Values(0, 1, 4, 9, 10, 11));

}  // namespace
}  // namespace supply
