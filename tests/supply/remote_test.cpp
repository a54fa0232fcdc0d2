// A panel on a remote supply: the dialog follows the holder's view, the
// operator's controls become requests to it, and nothing touches a line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/supply.h"
#include "core/remote.h"
#include "support/event_log.h"
#include "support/fake_window.h"
#include "support/recording_link.h"

namespace supply {
namespace {

using ::testing::ElementsAre;
using testing::FakeWindow;
using testing::RecordingLink;

// A holder in memory: its view is what the test says, its requests are
// recorded, and a request stays pending until the test answers it.
class FakeRemote : public RemoteSupply {
 public:
  RemoteView shown;
  std::vector<std::string> asked;
  std::vector<std::string> refused;
  std::vector<std::pair<RemoteRequest, int>> waiting;

  std::string name() const override { return "lab/hv/1"; }
  RemoteView view() override { return shown; }
  void setValue(int module, double value) override {
    asked.push_back("set " + std::to_string(module) + " " + ExactNumber(value));
    waiting.emplace_back(RemoteRequest::kSetValue, module);
  }
  void enable(int module, bool on) override {
    asked.push_back("enable " + std::to_string(module) + (on ? " on" : " off"));
    waiting.emplace_back(RemoteRequest::kEnable, module);
  }
  void lock(bool on) override {
    asked.push_back(on ? "lock on" : "lock off");
    waiting.emplace_back(RemoteRequest::kLock, -1);
  }
  void abortCountdown() override {
    asked.push_back("abort");
    waiting.emplace_back(RemoteRequest::kAbortCountdown, -1);
  }
  void command(RemoteCommand what) override {
    const char* names[] = {"On", "Off", "Reset", "Init", "Standby", "GoTo"};
    asked.push_back(names[static_cast<int>(what)]);
  }
  void goTo(const std::string& point) override { asked.push_back("GoTo " + point); }
  bool pending(RemoteRequest what, int module) override {
    for (const auto& w : waiting)
      if (w.first == what && w.second == module) return true;
    return false;
  }
  std::vector<std::string> refusals() override {
    std::vector<std::string> taken;
    taken.swap(refused);
    return taken;
  }
  void answerAll() { waiting.clear(); }
};

// A 7403 whose three modules answer, with readings, at its holder's tick 1.
RemoteView Running() {
  RemoteView v;
  v.reachable = v.known = true;
  v.tick = 1;
  Settings settings;
  settings.MaximumAcceleratorSet = 30000;
  v.configuration = SettingsText(settings);
  Snapshot& s = v.supply;
  s.deviceType = 7403;
  s.readingsValid = true;
  for (int m = 0; m < 3; ++m) {
    ModuleSnapshot& mod = s.modules[m];
    mod.present = mod.connected = mod.answering = true;
    mod.firmware = 0x0103;
    mod.voltage = 100.0 * (m + 1);
    mod.current = 1e-6 * (m + 1);
    mod.temperature = 25.0 + m;
    mod.voltageValid = mod.currentValid = mod.temperatureValid = true;
    mod.setValue = LowerLimit(settings, m);
  }
  return v;
}

struct RemoteTest : ::testing::Test {
  RecordingLink& rec = RecordingLink::Get();
  FakeWindow win;
  FakeRemote remote;
  Supply p{win, RecordingLink::Api()};
  testing::EventLog hear;
  RemoteTest() {
    rec.Reset();
    p.remote = &remote;
    p.observers.push_back(&hear);
    remote.shown = Running();
    PanelCreate(p);
  }
  void tick() { PollCycle(p); }
  void nextTick() {
    ++remote.shown.tick;
    PollCycle(p);
  }
};

TEST_F(RemoteTest, ShowsTheHoldersSupplyAndNeverTouchesALine) {
  EXPECT_EQ(p.state.DeviceType, 7403);
  EXPECT_EQ(p.settings.MaximumAcceleratorSet, 30000);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(win.text(kConnectionLamp[m]), "Connected");
  EXPECT_EQ(win.text(kAcceleratorVoltageMeter), "  100.000");
  EXPECT_EQ(win.text(kFirmwareField), "0103:0103:0103");
  EXPECT_EQ(win.text(kTemperatureField), "25.0:26.0:27.0");
  EXPECT_FALSE(win.isEnabled(kFirstComButton));  // the holder keeps its own port
  EXPECT_TRUE(rec.calls.empty());
}

// The lamps follow the holder's line as a local panel's follow its own:
// "stop" while its port is closed, "connecting" once it connects again.
TEST_F(RemoteTest, TheLampsSayWhenTheHoldersLineIsStoppedOrConnecting) {
  struct Case {
    bool stopped, connecting;
    const char* lamp;
  } cases[] = {
      {true, false, "stop"},
      {true, true, "connecting"},  // its Reset: the stop, then the connect
      {false, true, "connecting"},
      {false, false, "Connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lamp);
    remote.shown.supply.stopped = c.stopped;
    remote.shown.supply.connecting = c.connecting;
    tick();
    for (int m = 0; m < 3; ++m) EXPECT_EQ(win.text(kConnectionLamp[m]), c.lamp) << m;
  }
}

TEST_F(RemoteTest, AReadingTheHolderDidNotTakeShowsNoNumber) {
  remote.shown.supply.modules[kBias].voltageValid = false;
  remote.shown.supply.modules[kBias].voltage = kNoValue;
  nextTick();
  EXPECT_EQ(win.text(kBiasVoltageMeter), "");
  EXPECT_FALSE(p.readings.isValid(kBias, kVoltage));
  EXPECT_EQ(win.text(kAcceleratorVoltageMeter), "  100.000");

  // A module the holder says does not answer: its lamp, and none of its
  // readings shown, whatever values came with them.
  remote.shown.supply.modules[kFilament].answering = false;
  nextTick();
  EXPECT_EQ(win.text(kFilamentLamp), "no answer");
  EXPECT_EQ(win.text(kFilamentVoltageMeter), "");
  EXPECT_EQ(hear.details(SupplyEvent::kModuleSilent), std::vector<int>{kFilament});
}

TEST_F(RemoteTest, ALostHolderShowsNoCommAndNoNumbersUntilAWholePictureIsBack) {
  remote.shown.reachable = remote.shown.known = false;
  tick();
  for (int m = 0; m < 3; ++m) EXPECT_EQ(win.text(kConnectionLamp[m]), "no comm");
  for (int id : {kAcceleratorVoltageMeter, kAcceleratorCurrentMeter, kBiasVoltageMeter,
                 kFilamentCurrentMeter})
    EXPECT_EQ(win.text(id), "") << id;
  EXPECT_FALSE(p.readings.hasReading(kAccelerator));

  // Back, but not yet whole: still nothing shown as current.
  remote.shown.reachable = true;
  tick();
  EXPECT_EQ(win.text(kAcceleratorLamp), "no comm");
  remote.shown = Running();
  remote.shown.tick = 1;  // the restarted holder counts from the start again
  tick();
  EXPECT_EQ(win.text(kAcceleratorLamp), "Connected");
  EXPECT_EQ(win.text(kAcceleratorVoltageMeter), "  100.000");
}

TEST_F(RemoteTest, TicksThatStopComingShowNoReadingsAfterFiveOfTheHoldersPeriods) {
  // The holder ticks every 100 ms, as its ticks' time stamps say.
  auto holderTick = [&] {
    ++remote.shown.tick;
    remote.shown.tickTakenUs = remote.shown.tick * 100000;
    win.nowMs += 100;
    tick();
  };
  for (int i = 0; i < 3; ++i) holderTick();
  // It still answers, but no tick comes: 500 ms is five periods.
  win.nowMs += 500;
  tick();
  EXPECT_EQ(win.text(kAcceleratorLamp), "Connected");
  EXPECT_EQ(win.text(kAcceleratorVoltageMeter), "  100.000");
  win.nowMs += 1;
  tick();
  for (int m = 0; m < 3; ++m) EXPECT_EQ(win.text(kConnectionLamp[m]), "no readings");
  EXPECT_EQ(win.text(kErrorField), "Readings not coming");
  EXPECT_EQ(win.text(kAcceleratorVoltageMeter), "");
  EXPECT_EQ(win.text(kTemperatureField), "::");
  EXPECT_FALSE(p.readings.hasReading(kAccelerator));
  // The next tick brings its readings back.
  holderTick();
  EXPECT_EQ(win.text(kAcceleratorLamp), "Connected");
  EXPECT_EQ(win.text(kErrorField), "none");
  EXPECT_EQ(win.text(kAcceleratorVoltageMeter), "  100.000");

  // A holder whose period is not known yet waits the longest, 2.5 s.
  win.nowMs += kRemoteStaleMaxMs;
  remote.shown.tickTakenUs = 0;
  p.follow.tickPeriodUs = 0;
  tick();
  EXPECT_EQ(win.text(kAcceleratorLamp), "Connected");
}

TEST_F(RemoteTest, EachHolderTickIsLoggedAndHandedOnOnce) {
  struct Ticks : SupplyObserver {
    int count = 0;
    void tickDone(const Supply&, const std::array<bool, 4>&) override { ++count; }
  } ticks;
  p.observers.push_back(&ticks);
  tick();
  tick();  // the same holder tick: nothing new
  EXPECT_EQ(ticks.count, 0);
  nextTick();
  tick();
  nextTick();
  EXPECT_EQ(ticks.count, 2);
}

// The holder's paused lock shows on the Lock box and reaches the
// observers (the Trends) as a local one does.
TEST_F(RemoteTest, TheHoldersPausedLockShowsAsALocalOne) {
  remote.shown.supply.filamentLock = true;
  remote.shown.supply.lockSuspension = "an alarm countdown runs";
  nextTick();
  EXPECT_EQ(p.lock.suspension, LockSuspension::kCountdown);
  EXPECT_EQ(win.text(kLockBox), "Paused");
  remote.shown.supply.lockSuspension.clear();
  nextTick();
  EXPECT_EQ(win.text(kLockBox), "Lock");
  EXPECT_EQ(hear.details(SupplyEvent::kLockSuspended),
            std::vector<int>{int(LockSuspension::kCountdown)});
  EXPECT_EQ(hear.count(SupplyEvent::kLockSuspensionEnded), 1);
}

// The holder's trip shows in the error field while a module of it is
// tripped (without the record's "so far" while its ticks after it come),
// and Start asks the holder's Reset although every module answers.
TEST_F(RemoteTest, TheHoldersTripShowsInTheErrorFieldAndStartResetsIt) {
  const std::string reason = "Bias over-current trip: 0.0003 A above the limit 0.0001 A for 0 ms";
  const std::string head = "trip over-current Bias at 5000 ms: " + reason;
  struct Case {
    bool tripped;
    std::string record;
    std::string shown;
  };
  const Case cases[] = {
      {true, head + " (3 of 10 ticks after it so far)\n-10 4000 Bias", reason},
      {true, head + "\n-10 4000 Bias", reason},
      {false, head + "\n-10 4000 Bias", MeterStatusText(0)},  // reset: the record stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    remote.shown.supply.modules[kBias].tripped = c.tripped;
    remote.shown.supply.lastTrip = c.record;
    nextTick();
    EXPECT_EQ(win.text(kErrorField), c.shown);
  }
  remote.shown.supply.modules[kBias].tripped = true;
  nextTick();
  PanelCommand(p, kStartButton, false);
  ASSERT_FALSE(remote.asked.empty());
  EXPECT_EQ(remote.asked.back(), "Reset");
}

TEST_F(RemoteTest, TheOperatorsControlsBecomeRequests) {
  StepSetValue(p, kBias, -1);          // one fine step up
  win.setChecked(kAcceleratorEnableBox, true);
  PanelCommand(p, kAcceleratorEnableBox, false);
  PanelCommand(p, kStopButton, false);
  PanelCommand(p, kStartButton, false);  // every module answers: nothing to restart
  PanelCommand(p, kCloseButton, true);   // Ctrl+CLOSE: read the configuration again
  PanelCommand(p, kType7405Button, false);
  EXPECT_THAT(remote.asked, ElementsAre("set 1 500.1", "enable 0 on", "Off", "Init"));
  EXPECT_TRUE(win.isChecked(kType7403Button));  // the holder's type stays

  remote.shown.supply.modules[kBias].answering = false;
  nextTick();
  PanelCommand(p, kStartButton, false);
  EXPECT_EQ(remote.asked.back(), "Reset");
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(RemoteTest, TheOperatorsNewerValueStandsUntilTheHolderAnswered) {
  SetSetValue(p, kAccelerator, 1200);
  // The holder has not taken it yet: its view still has the old value.
  nextTick();
  EXPECT_EQ(p.SetValues[kAccelerator], 1200);
  EXPECT_EQ(win.text(kAcceleratorSetEdit), "  1200");

  // Answered; then another panel sets 800: this panel follows.
  remote.answerAll();
  remote.shown.supply.modules[kAccelerator].setValue = 800;
  nextTick();
  EXPECT_EQ(p.SetValues[kAccelerator], 800);
  EXPECT_EQ(win.text(kAcceleratorSetEdit), "   800");

  // An enable another panel made shows here.
  remote.shown.supply.modules[kFilament].delivers = true;
  tick();
  EXPECT_TRUE(win.isChecked(kFilamentEnableBox));
  EXPECT_TRUE(p.outputs.EnableAsked[kFilament]);
}

TEST_F(RemoteTest, TheAlarmWindowFollowsTheHoldersCountdown) {
  RemoteView& v = remote.shown;
  v.supply.modules[kAccelerator].delivers = true;
  v.supply.alarmCountdown = 9;
  v.supply.alarmText =
      "Accelerator module temperature has reached critical point.\n"
      "All outputs will be turned off after 9 seonds.";
  tick();
  EXPECT_TRUE(win.alarmOpen);
  EXPECT_EQ(win.beeps, 1);
  EXPECT_EQ(win.alarmText, v.supply.alarmText);
  EXPECT_EQ(hear.details(SupplyEvent::kAlarmRaised), std::vector<int>{1});
  AlarmTimerTick(p);  // the window's own second counts nothing here
  EXPECT_EQ(p.alarm.counter, 9);

  // CLOSE: the holder is asked; while it has not answered, its countdown in
  // the view does not open the window again.
  AlarmCloseCommand(p);
  EXPECT_EQ(remote.asked.back(), "abort");
  EXPECT_FALSE(win.alarmOpen);
  tick();
  EXPECT_FALSE(win.alarmOpen);

  // A countdown that runs to its end (the holder switched every output off).
  remote.answerAll();
  v.supply.alarmCountdown = 2;
  tick();
  EXPECT_TRUE(win.alarmOpen);
  v.supply.alarmCountdown = 0;
  v.supply.alarmText.clear();
  v.supply.modules[kAccelerator].delivers = false;
  tick();
  EXPECT_FALSE(win.alarmOpen);
  EXPECT_EQ(hear.count(SupplyEvent::kOutputsOff), 1);
}

TEST_F(RemoteTest, AUserWhoMayOnlyReadSeesEverythingAndMovesNothing) {
  remote.shown.readOnly = true;
  tick();
  for (int id : kOperatorControls) EXPECT_FALSE(win.isEnabled(id)) << id;
  EXPECT_EQ(win.text(kAcceleratorVoltageMeter), "  100.000");
  StepSetValue(p, kAccelerator, -1);
  WheelSetValue(p, kBiasGroup, 120);
  PanelCommand(p, kStopButton, false);
  EXPECT_TRUE(remote.asked.empty());
}

TEST_F(RemoteTest, TheHoldersRefusalsReachTheOperator) {
  remote.refused = {"The supply's server refused switching the Accelerator on: Coolant level "
                    "low"};
  tick();
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_THAT(win.warnings[0], ::testing::HasSubstr("Coolant level low"));
}

TEST_F(RemoteTest, HelpSaysWhatTheControlsDoOnARemoteSupply) {
  // Locally CLOSE turns the device off; here it leaves the supply alone.
  EXPECT_THAT(HelpText(p, kCloseButton), ::testing::HasSubstr("stays as its server keeps it"));
  EXPECT_THAT(HelpText(p, kStopButton), ::testing::HasSubstr("every output off"));
  EXPECT_THAT(HelpText(p, kGeneralHelp), ::testing::HasSubstr("lab/hv/1"));
  EXPECT_EQ(HelpText(p, kFirstComButton + 2), "The supply's server holds its port.");
  // Controls that do the same as locally keep their texts.
  Supply local(win, RecordingLink::Api());
  EXPECT_EQ(HelpText(p, kLockBox), HelpText(local, kLockBox));
}

TEST_F(RemoteTest, EndingThePanelChangesNothingAtTheHolder) {
  PanelCommand(p, kCloseButton, false);
  ZeroOutputsAtLastResort(p);
  EXPECT_EQ(win.quitCode, 0);
  EXPECT_TRUE(remote.asked.empty());
  EXPECT_TRUE(rec.calls.empty());
}

// While the holder ramps a module, the "to set" field shows the value it
// applies on the way; Standby is the holder's to carry out.
TEST_F(RemoteTest, AHoldersRampShowsTheValueAppliedMovingAndStandbyIsAsked) {
  ModuleSnapshot& acc = remote.shown.supply.modules[kAccelerator];
  acc.setValue = 20000;
  acc.delivers = acc.enableAsked = true;
  acc.applied = 5000;
  acc.ramping = true;
  nextTick();
  EXPECT_EQ(win.text(kAcceleratorAppliedField), "5000");
  acc.applied = 7000;
  nextTick();
  EXPECT_EQ(win.text(kAcceleratorAppliedField), "7000");
  acc.ramping = false;
  acc.applied = 20000;
  nextTick();
  EXPECT_EQ(win.text(kAcceleratorAppliedField), "20000");

  PanelCommand(p, kStandbyButton, false);
  ASSERT_FALSE(remote.asked.empty());
  EXPECT_EQ(remote.asked.back(), "Standby");
  EXPECT_FALSE(p.ramps.standby);
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
}  // namespace supply

namespace supply {
namespace {

// The holder's operating points: Go to is the holder's GoTo; the steps its
// progress names are told as a local run's (the steps without a wait, which
// went by within one of its ticks, too), and the end; what the first view
// shows was not begun here.
// The holder's interlocks (InterlockState, one rule a line): a rule newly
// tripped or latched is told once, by its line, for the Trends' mark; one
// that stays so, or clears, is not told again.
TEST_F(RemoteTest, TheHoldersNewlyTrippedInterlocksAreToldOnceEach) {
  std::string& state = remote.shown.supply.interlockState;
  const std::string clear0 = "gauge off latch: clear; vac/gauge/1/pressure = 1e-07";
  const std::string trip0 = "gauge off latch: tripped (Interlock gauge: vac/gauge/1/pressure = "
                            "2e-06 > 1e-06 at 2027-01-04 21:40:00.000 UTC); "
                            "vac/gauge/1/pressure = 2e-06";
  const std::string latch0 = "gauge off latch: latched (Interlock gauge: ...); "
                             "vac/gauge/1/pressure = 1e-07";
  const std::string clear1 = "door refuse nolatch: clear; safety/door/1/open = 0";
  const std::string trip1 = "door refuse nolatch: tripped (Interlock door: ...); "
                            "safety/door/1/open = 1";
  const std::vector<std::string> states = {
      clear0 + "\n" + clear1, trip0 + "\n" + clear1, latch0 + "\n" + clear1,
      latch0 + "\n" + trip1,  clear0 + "\n" + clear1, clear0 + "\n" + trip1};
  for (const std::string& text : states) {
    state = text;
    nextTick();
  }
  EXPECT_EQ(hear.details(SupplyEvent::kInterlock), (std::vector<int>{0, 1, 1}));
}

TEST_F(RemoteTest, TheHoldersRunIsFollowedStepByStepAndGoToIsAsked) {
  Snapshot& s = remote.shown.supply;
  s.operatingPoints = {"Warm-up", "Cool-down"};
  s.operatingPoint = "Warm-up";
  s.operatingProgress = "Warm-up: step 2 of 4, hold, 5 s left";
  RemoteConnect(p);  // the panel starts while the holder runs the point
  EXPECT_EQ(OperatingPointNames(p), (std::vector<std::string>{"Warm-up", "Cool-down"}));
  EXPECT_EQ(p.points.progress, s.operatingProgress);
  EXPECT_EQ(hear.count(SupplyEvent::kPointStep), 0);

  struct Case {
    const char* progress;
    std::vector<int> steps;  // told by this view
    std::vector<int> ended;
  };
  const Case cases[] = {
      {"Warm-up: step 2 of 4, hold, 4 s left", {}, {}},
      {"Warm-up: step 4 of 4, settle, 9 s left", {3, 4}, {}},
      {"Warm-up reached", {}, {1}},
      {"Warm-up: starting", {}, {}},
      {"Warm-up: step 3 of 4, settle, 9 s left", {1, 2, 3}, {}},
      {"Warm-up aborted: an alarm countdown runs", {}, {0}},
      // A new run seen only at its third step: from its first.
      {"Warm-up: step 3 of 4, settle, 8 s left", {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    hear.events.clear();
    s.operatingProgress = c.progress;
    nextTick();
    EXPECT_EQ(p.points.progress, c.progress);
    EXPECT_EQ(hear.details(SupplyEvent::kPointStep), c.steps);
    EXPECT_EQ(hear.details(SupplyEvent::kPointEnded), c.ended);
    EXPECT_EQ(hear.count(SupplyEvent::kPointProgress), 1);
  }
  EXPECT_EQ(p.points.stepPoint, "Warm-up");
  EXPECT_EQ(p.points.stepCount, 4);

  remote.asked.clear();
  OperatorGoTo(p, "Cool-down");
  EXPECT_EQ(remote.asked, std::vector<std::string>{"GoTo Cool-down"});
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_FALSE(p.points.run.point >= 0);  // nothing runs here
}

}  // namespace
}  // namespace supply
