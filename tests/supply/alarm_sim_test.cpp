// Alarm detection and the shutdown countdown driven by the poll cycle over
// the simulated supply: hot modules and the coolant input raise the alarm on
// the eleventh tick, the countdown turns the modules' outputs off while the
// cycle keeps feeding their watchdogs, CLOSE leaves them on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/sim_panel.h"

namespace supply {
namespace {

namespace fs = std::filesystem;
using sim::ModuleId;

std::string Message(int kind, int seconds) {
  static const char* const first[3] = {
      "Accelerator module temperature has reached critical point.\n",
      "HV module temperature has reached critical point.\n",
      "Coolant level has reached critical point.\n"};
  return std::string(first[kind - 1]) + "All outputs will be turned off after " +
         std::to_string(seconds) + " seonds.";
}

class AlarmSim : public testing::SimPanel {
 protected:
  void SetUp() override {
    SimPanel::SetUp();
    p.settings.ShutdownTemp = 60.0;
  }
  void EnableAll() {
    Enable(kAccelerator, 5000);
    Enable(kBias, 1000);
    Enable(kFilament, 1.5);
  }
  bool OutputOn(ModuleId m) const { return supply->module(m).output_on; }
};

TEST_F(AlarmSim, HotModuleRaisesItsKindOnTheEleventhTick) {
  struct Case {
    ModuleId module;
    int kind;
  } cases[] = {{ModuleId::Accelerator, 1}, {ModuleId::Bias, 2}, {ModuleId::Filament, 2}};
  EnableAll();
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::module_name(c.module));
    supply->force_temperature(c.module, 75.0);
    const int opens = win.alarmOpens;
    Tick(10);
    EXPECT_EQ(win.alarmOpens, opens);
    Tick();
    EXPECT_EQ(win.alarmOpens, opens + 1);
    EXPECT_EQ(p.alarm.kind, c.kind);
    EXPECT_EQ(win.alarmText, Message(c.kind, 9));
    supply->force_temperature(c.module, std::nullopt);
    AlarmCloseCommand(p);
    Tick();
  }
  EXPECT_EQ(win.beeps, 3);
}

TEST_F(AlarmSim, TenHotTicksAndACleanEleventhRaiseNothing) {
  EnableAll();
  supply->force_temperature(ModuleId::Filament, 75.0);
  Tick(10);
  supply->force_temperature(ModuleId::Filament, std::nullopt);
  Tick(20);
  EXPECT_EQ(win.alarmOpens, 0);
  EXPECT_EQ(win.beeps, 0);
}

TEST_F(AlarmSim, HotModuleWithEveryOutputDisabledRaisesNothing) {
  supply->force_temperature(ModuleId::Accelerator, 90.0);
  supply->force_temperature(ModuleId::Filament, 90.0);
  Tick(40);
  EXPECT_EQ(win.alarmOpens, 0);
  EXPECT_EQ(p.alarm.AlarmTicks, 0);
}

TEST_F(AlarmSim, CoolantAlarmCountsOnlyWithUseLevelShutdown) {
  EnableAll();
  supply->set_coolant_alarm(true);
  p.settings.UseLevelShutdown = 0;
  Tick(40);
  EXPECT_EQ(win.alarmOpens, 0);
  EXPECT_EQ(win.at(6000).lampRed, 1);  // the lamp follows the input all the same
  p.settings.UseLevelShutdown = 1;
  Tick(10);
  EXPECT_EQ(win.alarmOpens, 0);
  Tick();
  EXPECT_EQ(win.alarmOpens, 1);
  EXPECT_EQ(p.alarm.kind, 3);
}

TEST_F(AlarmSim, CountdownTurnsEveryOutputOffWhileTheCycleKeepsRunning) {
  EnableAll();
  Tick(20);
  ASSERT_TRUE(OutputOn(ModuleId::Accelerator) && OutputOn(ModuleId::Bias) &&
              OutputOn(ModuleId::Filament));
  supply->force_temperature(ModuleId::Accelerator, 80.0);
  Tick(11);
  ASSERT_TRUE(win.alarmOpen);
  const int requests = supply->module(ModuleId::Accelerator).requests;
  for (int s = 0; s < 8; ++s) Second();
  // Eight seconds on: still polled, outputs still on, no watchdog tripped.
  EXPECT_TRUE(win.alarmOpen);
  EXPECT_GE(supply->module(ModuleId::Accelerator).requests, requests + 80 * 4);
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
  EXPECT_EQ(supply->module(ModuleId::Accelerator).fault_flags & sim::kFaultWatchdog, 0);
  Second();
  EXPECT_FALSE(win.alarmOpen);
  for (int id : {3270, 3170, 3080, 4270}) EXPECT_FALSE(win.isChecked(id)) << id;
  ASSERT_EQ(win.alarmTexts.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(win.alarmTexts[i], Message(1, 9 - i));

  Tick();  // the next tick sends zero with every enable bit clear
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament}) {
    SCOPED_TRACE(sim::module_name(m));
    EXPECT_FALSE(OutputOn(m));
    EXPECT_EQ(supply->module(m).target, 0.0);
  }
  // With every box clear the hot module raises nothing more.
  Tick(40);
  EXPECT_EQ(win.alarmOpens, 1);
}

// Where trips are watched, the countdown's end has a record of the ticks
// around it, as a trip has; without a trip key none is kept.
TEST_F(AlarmSim, TheCountdownsEndIsRecordedWhereTripsAreWatched) {
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched);
    p.protection = ProtectionState{};
    p.settings.TripCurrentAccelerator = watched ? 1e-3 : 0;
    ConfigureProtection(p);
    EnableAll();
    Tick(20);
    supply->force_temperature(ModuleId::Accelerator, 80.0);
    Tick(11);
    ASSERT_TRUE(win.alarmOpen);
    for (int s = 0; s < 9; ++s) Second();
    ASSERT_FALSE(win.alarmOpen);
    Tick(12);
    const TripRecord* record = p.protection.recorder.latest();
    if (!watched) {
      EXPECT_EQ(record, nullptr);
      supply->force_temperature(ModuleId::Accelerator, 25.0);
      Tick(20);
      continue;
    }
    ASSERT_NE(record, nullptr);
    const std::string text = TripRecordText(*record);
    EXPECT_NE(text.find("Alarm countdown ended, every output off"), std::string::npos) << text;
    EXPECT_NE(text.find("\n+10 "), std::string::npos) << text;
  }
}

TEST_F(AlarmSim, CloseLeavesTheOutputsOn) {
  EnableAll();
  supply->force_temperature(ModuleId::Filament, 80.0);
  Tick(11);
  Second();
  Second();
  supply->force_temperature(ModuleId::Filament, std::nullopt);
  AlarmCloseCommand(p);
  EXPECT_FALSE(win.alarmOpen);
  for (int s = 0; s < 12; ++s) Second();
  for (int id : {3270, 3170, 3080}) EXPECT_TRUE(win.isChecked(id)) << id;
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament})
    EXPECT_TRUE(OutputOn(m)) << sim::module_name(m);
  EXPECT_EQ(win.alarmTexts.size(), 3u);
}

// A module that stops answering (it still hears and obeys): its output may
// be on, and nothing watches it. Within kSilentTicks its lamp says so and
// the countdown starts with its own reason; the countdown ends with every
// output off, which the module, still hearing, obeys.
TEST_F(AlarmSim, AModuleThatStopsAnsweringCountsDownToEveryOutputOff) {
  EnableAll();
  Tick(20);
  ASSERT_TRUE(OutputOn(ModuleId::Accelerator));
  supply->set_module_silent(ModuleId::Accelerator, true);
  Tick();
  // The first failed tick: no number on its meters, the first failure shown.
  EXPECT_EQ(win.text(3210), "");
  EXPECT_EQ(win.text(3200), "");
  EXPECT_EQ(win.text(2900), "Cannot read from port");
  EXPECT_NE(win.text(3110), "");
  Tick(kSilentTicks - 2);
  EXPECT_EQ(win.text(1035), "Connected");
  EXPECT_FALSE(win.alarmOpen);
  Tick();  // the fifth tick without a reading
  EXPECT_EQ(win.text(1035), "no answer");
  ASSERT_TRUE(win.alarmOpen);
  EXPECT_EQ(p.alarm.kind, kAlarmSilentModule);
  EXPECT_EQ(win.alarmText,
            "Accelerator module does not answer\nAll outputs will be turned off after 9 seconds.");
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
  for (int s = 0; s < 9; ++s) Second();
  EXPECT_FALSE(win.alarmOpen);
  Tick();
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament})
    EXPECT_FALSE(OutputOn(m)) << sim::module_name(m);
  EXPECT_EQ(win.alarmOpens, 1);
  // It answers again: its lamp follows.
  supply->set_module_silent(ModuleId::Accelerator, false);
  Tick();
  EXPECT_EQ(win.text(1035), "Connected");
  EXPECT_NE(win.text(3210), "");
}

TEST_F(AlarmSim, CloseStopsTheCountdownOfASilentModule) {
  EnableAll();
  Tick(2);
  supply->set_module_silent(ModuleId::Bias, true);
  Tick(kSilentTicks);
  ASSERT_TRUE(win.alarmOpen);
  Second();
  AlarmCloseCommand(p);
  EXPECT_FALSE(win.alarmOpen);
  for (int id : {3270, 3170, 3080}) EXPECT_TRUE(win.isChecked(id)) << id;
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
  // Still silent: raised again eleven ticks after the last raise.
  Tick(1);
  EXPECT_EQ(win.alarmOpens, 2);
}

TEST_F(AlarmSim, SecondAlarmDuringTheOpenWindowLogsAtOnceWithoutBeepOrNewCount) {
  char pattern[] = "/tmp/m7401_alarmsim_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  win.setText(1210, dir + "/run");
  win.setText(1220, "100000");
  win.setChecked(1200, true);
  p.settings.LOGMODE = 3;  // no COM line, no header: only alarm lines here
  const auto log = [&] {
    std::ifstream in(dir + "/run3.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EnableAll();
  supply->force_temperature(ModuleId::Accelerator, 80.0);
  Tick(11);  // the first alarm: window open at 9
  Second();  // ticks 12..21, and the window's timer: 8
  EXPECT_EQ(log(), "");
  Tick();  // tick 22 raises again
  EXPECT_EQ(win.beeps, 1);
  EXPECT_EQ(win.alarmOpens, 1);
  EXPECT_EQ(p.alarm.counter, 8);
  EXPECT_EQ(win.alarmText, Message(1, 8));
  EXPECT_EQ(log(), "Alarm message sent: acc_temp\n");
  AlarmCloseCommand(p);
  EXPECT_EQ(log(), "Alarm message sent: acc_temp\nAlarm message sent: acc_temp\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace supply
