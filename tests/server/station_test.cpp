// The server's front over the panel logic on a simulated supply: requests
// become the operator's actions, the logic sends the values, and the
// snapshot says what a control system should see.
#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include "station_on_sim.h"

namespace server::testing {
namespace {

using sim::ModuleId;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Start connects but no tick has run yet, so the one Tick here makes the first meter reads that
// readingsValid and the temperatures rest on.
TEST_F(StationOnSim, ConnectedSupplyIsOffWithEveryModuleAnswering) {
  Start(7403);
  Tick();
  const Snapshot s = Snap();
  EXPECT_EQ(s.state, SupplyState::kOff) << s.status;
  EXPECT_EQ(s.status, "Every output is off");
  EXPECT_TRUE(s.readingsValid);
  // A 7403 has three modules, indexes 0 to 2; index 3 is the Lens, which only has to report itself
  // as not present.
  for (int m = 0; m < 3; ++m) {
    EXPECT_TRUE(s.modules[m].present && s.modules[m].answering) << m;
    EXPECT_EQ(s.modules[m].firmware, 0x0103);
  }
  EXPECT_FALSE(s.modules[3].present);
  EXPECT_NEAR(s.modules[0].temperature, 25, 2);
}

TEST_F(StationOnSim, SetValueAndEnableReachTheModuleThroughTheLogic) {
  Start(7403);
  ASSERT_TRUE(station->setSetValue(supply::kAccelerator, 10000).ok);
  const Outcome enabled = station->setEnabled(supply::kAccelerator, true);
  ASSERT_TRUE(enabled.ok);
  EXPECT_TRUE(enabled.afterNextTick);
  EXPECT_FALSE(OutputOn(ModuleId::Accelerator));  // nothing goes out before the tick
  Tick();
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
  EXPECT_NEAR(supply->module(ModuleId::Accelerator).target, 10000, 1);
  EXPECT_EQ(Snap().state, SupplyState::kMoving);
  Tick(15);  // 20 kV/s: there after half a second and the lag
  const Snapshot s = Snap();
  EXPECT_EQ(s.state, SupplyState::kOn) << s.status;
  EXPECT_EQ(s.status, "Outputs on: Accelerator");
  EXPECT_NEAR(s.modules[0].voltage, 10000, 100);
}

// The Filament's Enable box also sets the Bias's enable bit; the Bias
// delivers its set value only with its own box checked.
TEST_F(StationOnSim, EnableBoxesKeepTheirCouplings) {
  Start(7403);
  station->setSetValue(supply::kBias, 1000);
  station->setSetValue(supply::kFilament, 1.0);
  station->setEnabled(supply::kFilament, true);
  Tick();
  Snapshot s = Snap();
  EXPECT_TRUE(s.modules[1].enableBit);
  EXPECT_FALSE(s.modules[1].delivers);
  EXPECT_DOUBLE_EQ(s.modules[1].applied, 0);
  EXPECT_TRUE(OutputOn(ModuleId::Bias));
  station->setEnabled(supply::kBias, true);
  Tick();
  s = Snap();
  EXPECT_TRUE(s.modules[1].delivers);
  EXPECT_DOUBLE_EQ(s.modules[1].applied, 1000);
}

TEST_F(StationOnSim, OnEnablesEveryModuleAndOffZeroesThemWithTheirSetValues) {
  Start(7405);
  station->setSetValue(supply::kAccelerator, 5000);
  station->setSetValue(supply::kLens, 1000);
  ASSERT_TRUE(station->setLock(true).ok);
  ASSERT_TRUE(station->switchOn().ok);
  Tick(3);
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament, ModuleId::Lens})
    EXPECT_TRUE(OutputOn(m)) << sim::module_name(m);

  ASSERT_TRUE(station->switchOff().ok);
  Tick();
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament, ModuleId::Lens})
    EXPECT_FALSE(OutputOn(m)) << sim::module_name(m);
  const Snapshot s = Snap();
  EXPECT_EQ(s.state, SupplyState::kOff);
  EXPECT_FALSE(s.filamentLock);
  for (int m = 0; m < 4; ++m) {
    EXPECT_FALSE(s.modules[m].enableAsked);
    EXPECT_DOUBLE_EQ(s.modules[m].setValue, s.modules[m].lowerLimit) << m;
  }
}

TEST_F(StationOnSim, RequestsOutsideWhatThePanelAllowsAreRefused) {
  Start(7403);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Outcome outcome;
    const char* reason;
  } cases[] = {
      {"above the limit", station->setSetValue(supply::kAccelerator, 30001),
       "outside its configured limits 0 .. 30000"},
      {"below the limit", station->setSetValue(supply::kBias, 499.9),
       "outside its configured limits 500 .. 5000"},
      {"just above the limit: the digits that show why",
       station->setSetValue(supply::kAccelerator, 30000.001),
       "set value 30000.001 is outside its configured limits 0 .. 30000"},
      {"not a number", station->setSetValue(supply::kFilament, nan), "finite"},
      {"no Lens on a 7403", station->setEnabled(supply::kLens, true), "No such module"},
      {"no countdown to abort", station->abortShutdown(), "No alarm countdown runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.outcome.ok);
    EXPECT_TRUE(Contains(c.outcome.reason, c.reason)) << c.outcome.reason;
  }
  // Nothing changed.
  EXPECT_DOUBLE_EQ(Snap().modules[0].setValue, 0);
  EXPECT_DOUBLE_EQ(Snap().modules[2].setValue, 0);
}

TEST_F(StationOnSim, OptionsDecideWhichControlsExist) {
  Start(7403, "PASSIVE_BIAS 1\nACC_FILAMENT_FB 0\n");
  Outcome bias = station->setEnabled(supply::kBias, true);
  EXPECT_FALSE(bias.ok);
  EXPECT_TRUE(Contains(bias.reason, "PASSIVE_BIAS")) << bias.reason;
  Outcome lock = station->setLock(true);
  EXPECT_FALSE(lock.ok);
  EXPECT_TRUE(Contains(lock.reason, "ACC_FILAMENT_FB")) << lock.reason;
  EXPECT_TRUE(station->setLock(false).ok);

  // On leaves the passive Bias's hidden box alone; it follows the Filament.
  ASSERT_TRUE(station->switchOn().ok);
  Tick();
  const Snapshot s = Snap();
  EXPECT_FALSE(station->panel().outputs.EnableAsked[supply::kBias]);
  EXPECT_TRUE(s.modules[1].delivers);
  EXPECT_TRUE(OutputOn(ModuleId::Bias));
}

TEST_F(StationOnSim, OverTemperatureCountsDownToEveryOutputOff) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 5000);
  station->switchOn();
  Tick(5);
  supply->force_temperature(ModuleId::Filament, 80.0);
  Tick(10);
  EXPECT_EQ(Snap().alarmCountdown, 0);  // ten hot ticks: not yet
  Tick();
  Snapshot s = Snap();
  ASSERT_EQ(s.alarmCountdown, 9);
  EXPECT_EQ(s.state, SupplyState::kAlarm);
  EXPECT_EQ(s.alarmReason, "HV module temperature has reached critical point.");
  EXPECT_TRUE(Contains(s.status, "All outputs will be turned off after 9 seonds."));
  EXPECT_TRUE(Contains(s.status, "Filament module temperature 80.0 degC"));

  const Outcome on = station->switchOn();
  EXPECT_FALSE(on.ok);
  EXPECT_EQ(on.code, kInterlockCode);
  EXPECT_TRUE(Contains(on.reason, "An alarm countdown runs")) << on.reason;

  for (int left = 8; left >= 1; --left) {
    Second();
    ASSERT_EQ(Snap().alarmCountdown, left);
    EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
  }
  Second();
  Tick();
  s = Snap();
  EXPECT_EQ(s.alarmCountdown, 0);
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament})
    EXPECT_FALSE(OutputOn(m)) << sim::module_name(m);
  EXPECT_TRUE(Contains(s.lastError, "Every output was turned off by the alarm countdown"));
  // The module is still hot: ALARM without a countdown, and On stays refused.
  EXPECT_EQ(s.state, SupplyState::kAlarm);
  EXPECT_FALSE(station->switchOn().ok);
  supply->force_temperature(ModuleId::Filament, std::nullopt);
  Tick();
  EXPECT_EQ(Snap().state, SupplyState::kOff);
  EXPECT_TRUE(station->switchOn().ok);
}

TEST_F(StationOnSim, AbortShutdownLeavesTheOutputsOn) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 5000);
  station->switchOn();
  supply->force_temperature(ModuleId::Accelerator, 70.0);
  Tick(11);
  ASSERT_GT(Snap().alarmCountdown, 0);
  EXPECT_EQ(Snap().alarmReason, "Accelerator module temperature has reached critical point.");
  ASSERT_TRUE(station->abortShutdown().ok);
  supply->force_temperature(ModuleId::Accelerator, std::nullopt);
  for (int i = 0; i < 10; ++i) Second();
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
  EXPECT_EQ(Snap().alarmCountdown, 0);
}

TEST_F(StationOnSim, CoolantAlarmIsAnInterlockOnlyWhenConfiguredSo) {
  struct Case {
    const char* config;
    bool onAllowed;
  } cases[] = {{"UseLevelShutdown 1\n", false}, {"UseLevelShutdown 0\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Start(7403, c.config);
    supply->set_coolant_alarm(true);
    Tick();
    const Snapshot s = Snap();
    EXPECT_TRUE(s.coolantAlarm);
    EXPECT_EQ(s.state, SupplyState::kAlarm);
    EXPECT_EQ(s.status, "Coolant level low");
    // Low coolant puts the station in ALARM in both cases; the option decides only whether On is
    // refused.
    EXPECT_EQ(station->switchOn().ok, c.onAllowed);
    // Both cases share one fixture, so the station is shut down and the port closed before the
    // next Start attaches a fresh supply to the same port.
    station->shutdown();
    M7401_ClosePort(kPort);
  }
}

// Ticks that stop for longer than the watchdogs' second (a hung server)
// let the modules switch off; the next fault-flag reads tell it, and only
// Reset (a fresh connect) clears it.
TEST_F(StationOnSim, FiredWatchdogIsAFaultUntilReset) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 5000);
  station->switchOn();
  Tick(3);
  Advance(1'500'000);
  Tick(10);
  Snapshot s = Snap();
  EXPECT_EQ(s.state, SupplyState::kFault);
  EXPECT_TRUE(Contains(s.status, "Accelerator module's watchdog has fired")) << s.status;
  EXPECT_EQ(s.modules[0].faultFlags & 0x01, 0x01);
  EXPECT_FALSE(station->switchOn().ok);

  ASSERT_TRUE(station->beginReset().ok);
  s = Snap();
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(s.state, SupplyState::kFault);
  EXPECT_FALSE(OutputOn(ModuleId::Accelerator));
  station->markConnecting();
  EXPECT_EQ(Snap().state, SupplyState::kInit);
  station->finishReset();
  Tick(12);
  s = Snap();
  EXPECT_EQ(s.state, SupplyState::kOff) << s.status;
  for (int m = 0; m < 3; ++m) EXPECT_EQ(s.modules[m].faultFlags, 0) << m;
  EXPECT_FALSE(station->panel().outputs.EnableAsked[0]);
}

TEST_F(StationOnSim, ModuleThatStopsAnsweringIsAFault) {
  Start(7403);
  Tick(10);
  supply->set_module_silent(ModuleId::Bias, true);
  Tick(20);
  const Snapshot s = Snap();
  EXPECT_EQ(s.state, SupplyState::kFault);
  EXPECT_TRUE(Contains(s.status, "Bias module does not answer")) << s.status;
  EXPECT_FALSE(s.modules[1].answering);
  EXPECT_TRUE(s.modules[0].answering);
  const Outcome on = station->switchOn();
  EXPECT_FALSE(on.ok);
  EXPECT_TRUE(Contains(on.reason, "Bias module does not answer"));
  // The tick's first failure is its status, whatever the calls after it;
  // the line itself answers, so Status names the module, not the line.
  EXPECT_EQ(s.meterStatus, -4);
  EXPECT_EQ(s.commErrorTicks, 0);
  EXPECT_EQ(s.status.rfind("Bias module does not answer", 0), 0u) << s.status;
}

// A module that stops answering on a 7405 at 5 kV: its readings lose their
// value and FAULT names it at the first tick (whose requests to it wait out
// their time-outs, 0.4 s on the line's clock); the countdown with its own
// reason starts at the fifth and ends with every output off, and Status
// says the module's line once. The module's own fault-flag reads fail too,
// but whether it answers is the logic's to say.
TEST_F(StationOnSim, SilentModuleIsAFaultAtTheFirstTickAndCountsDownFromTheFifth) {
  for (ModuleId silent : {ModuleId::Accelerator, ModuleId::Lens}) {
    const int m = static_cast<int>(silent);
    const std::string name = kModuleName[m];
    const std::string line = name + " module does not answer";
    SCOPED_TRACE(name);
    Start(7405);
    ASSERT_TRUE(station->setSetValue(supply::kAccelerator, 5000).ok);
    ASSERT_TRUE(station->setSetValue(supply::kLens, 1000).ok);
    ASSERT_TRUE(station->switchOn().ok);
    Tick(30);
    ASSERT_EQ(Snap().state, SupplyState::kOn) << Snap().status;
    supply->set_module_silent(silent, true);
    Tick();
    Snapshot s = Snap();
    EXPECT_FALSE(s.modules[m].voltageValid);
    EXPECT_FALSE(s.modules[m].temperatureValid);
    EXPECT_TRUE(std::isnan(s.modules[m].voltage));
    EXPECT_TRUE(s.modules[supply::kBias].voltageValid);
    EXPECT_EQ(s.state, SupplyState::kFault);
    EXPECT_EQ(s.status, line);
    EXPECT_FALSE(s.modules[m].answering);
    for (int other = 0; other < 4; ++other) {
      if (other == m) continue;
      EXPECT_TRUE(s.modules[other].answering) << other;
    }
    EXPECT_EQ(s.alarmCountdown, 0);
    Tick(supply::kSilentTicks - 1);
    s = Snap();
    EXPECT_EQ(s.state, SupplyState::kFault);
    EXPECT_EQ(s.status, line + "\nAll outputs will be turned off after 9 seconds.");
    EXPECT_EQ(s.alarmReason, line);
    EXPECT_EQ(s.alarmCountdown, 9);
    EXPECT_TRUE(OutputOn(silent));
    for (int second = 0; second < 9; ++second) Second();
    Tick();
    for (ModuleId off : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament, ModuleId::Lens})
      EXPECT_FALSE(OutputOn(off)) << sim::module_name(off);
    station->shutdown();
    M7401_ClosePort(kPort);
  }
}

// Replies that fail at once (bad checksums) leave the ticks short: one
// tick without a reading is no fault; 0.4 s without one is.
TEST_F(StationOnSim, QuickFailuresAreAFaultOnceNoReadingCameForFourTicks) {
  Start(7403);
  Tick(5);
  supply->queue_reply_fault(ModuleId::Filament, {sim::ReplyFault::Kind::BadChecksum}, 1000);
  for (int tick = 1; tick <= 4; ++tick) {
    Tick();
    SCOPED_TRACE(tick);
    EXPECT_FALSE(Snap().modules[supply::kFilament].voltageValid);
    EXPECT_EQ(Snap().state == SupplyState::kFault, tick == 4) << Snap().status;
  }
  EXPECT_EQ(Snap().status, "Filament module does not answer");
}

TEST_F(StationOnSim, AbortShutdownStopsTheCountdownOfASilentModule) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 5000);
  station->switchOn();
  Tick(3);
  supply->set_module_silent(ModuleId::Filament, true);
  Tick(supply::kSilentTicks);
  ASSERT_EQ(Snap().alarmReason, "Filament module does not answer");
  ASSERT_TRUE(station->abortShutdown().ok);
  EXPECT_EQ(Snap().alarmCountdown, 0);
  Tick(5);
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
}

// A stall of the thread that ticks, longer than the watchdogs' second: the
// modules switched off, and the next tick leaves them off instead of
// sending their enable bits again.
TEST_F(StationOnSim, OutputsTheWatchdogsSwitchedOffStayOff) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 5000);
  station->switchOn();
  Tick(20);
  ASSERT_TRUE(OutputOn(ModuleId::Accelerator));
  Advance(1'500'000);
  Tick(20);
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament})
    EXPECT_FALSE(OutputOn(m)) << sim::module_name(m);
  for (int m = 0; m < 3; ++m) EXPECT_FALSE(Snap().modules[m].enableAsked) << m;
}

// A watchdog flag read back (this module alone fired): its enable is
// cleared, with the Bias, whose enable bit goes out with the Filament's.
TEST_F(StationOnSim, AWatchdogFlagReadBackClearsThatModulesEnable) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 5000);
  station->switchOn();
  Tick(20);
  ASSERT_TRUE(OutputOn(ModuleId::Filament));
  supply->latch_fault_flags(ModuleId::Filament, 0x01);
  Tick(12);
  const Snapshot s = Snap();
  EXPECT_FALSE(s.modules[supply::kFilament].enableAsked);
  EXPECT_FALSE(s.modules[supply::kBias].enableAsked);
  EXPECT_TRUE(s.modules[supply::kAccelerator].enableAsked);
  EXPECT_FALSE(OutputOn(ModuleId::Filament));
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
}

// A trip of the Accelerator under the filament lock: the lock makes no
// step, and Status and the log say so until the lock is released.
TEST_F(StationOnSim, ASuspendedFilamentLockIsALineOfStatus) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 20000);
  station->setSetValue(supply::kFilament, 1.8);
  station->switchOn();
  Tick(100);
  ASSERT_TRUE(station->setLock(true).ok);
  Tick(5);
  const double filament = Snap().modules[supply::kFilament].setValue;
  supply->latch_fault_flags(ModuleId::Accelerator, 0x01);
  Tick(30);
  Snapshot s = Snap();
  EXPECT_FALSE(s.modules[supply::kAccelerator].enableAsked);
  EXPECT_LT(s.modules[supply::kFilament].setValue, filament + 0.005);
  EXPECT_TRUE(Contains(s.status, "\nFilament lock suspended: the Accelerator output is off"))
      << s.status;
  EXPECT_TRUE(std::count(logLines.begin(), logLines.end(),
                         "filament lock suspended: the Accelerator output is off"));

  ASSERT_TRUE(station->setLock(false).ok);
  Tick();
  s = Snap();
  EXPECT_FALSE(Contains(s.status, "Filament lock")) << s.status;
  EXPECT_TRUE(std::count(logLines.begin(), logLines.end(), "filament lock no longer suspended"));
}

TEST_F(StationOnSim, UnpluggedLineIsAFaultAfterThreeFailedTicks) {
  Start(7403);
  Tick(3);
  supply->set_unplugged(true);
  // Two failed ticks are tolerated, so a short disturbance is no fault; the third in a row makes
  // it one.
  Tick(2);
  EXPECT_NE(Snap().state, SupplyState::kFault);
  Tick();
  const Snapshot s = Snap();
  EXPECT_EQ(s.state, SupplyState::kFault);
  EXPECT_TRUE(Contains(s.status, "Meter reads failed on the last 3 ticks")) << s.status;
  EXPECT_FALSE(s.lastError.empty());
}

TEST_F(StationOnSim, PortThatCannotBeOpenedIsAFaultNamingWhy) {
  // This has to stand between SetUp, which sets the variable to "sim", and Start, which opens the
  // port. The next test's SetUp sets it again, so nothing is restored here.
  setenv("M7401_COM3", (folder / "no-such-device").c_str(), 1);
  Start(7403);
  // The station opens the port through the environment: the simulated
  // supply attached to the port is not used by a device path.
  Tick();
  const Snapshot s = Snap();
  EXPECT_EQ(s.state, SupplyState::kFault);
  EXPECT_TRUE(Contains(s.status, "Cannot open COM3 (sim): No such file or directory")) << s.status;
  EXPECT_FALSE(s.readingsValid);
}

TEST_F(StationOnSim, ShutdownZeroesEveryOutputAndClosesThePort) {
  Start(7403);
  station->setSetValue(supply::kAccelerator, 5000);
  station->switchOn();
  Tick(3);
  ASSERT_TRUE(OutputOn(ModuleId::Accelerator));
  station->shutdown();
  EXPECT_FALSE(OutputOn(ModuleId::Accelerator));
  EXPECT_FALSE(OutputOn(ModuleId::Filament));
  EXPECT_EQ(Snap().state, SupplyState::kFault);
  EXPECT_TRUE(Snap().stopped);
  EXPECT_TRUE(station->host().quitRequested());
  // A closed port refuses the next exchange.
  EXPECT_LT(M7401_GetVersion(kPort, 0), 0);
}

// A configured ramp through the control system's requests: the value
// applied ramps (also where changes go out between ticks), a rate may only
// be slowed, and Standby ramps down, then switches off.
TEST_F(StationOnSim, RampsHoldForWritesAndStandbyRampsDownThenSwitchesOff) {
  Start(7403, "RampUpAccelerator 1000\nRampDownAccelerator 2000\n");
  ASSERT_TRUE(station->setSetValue(supply::kAccelerator, 10000).ok);
  ASSERT_TRUE(station->setEnabled(supply::kAccelerator, true).ok);
  Tick(11);
  EXPECT_NEAR(Snap().modules[0].applied, 1000, 1e-6);
  EXPECT_TRUE(Snap().modules[0].ramping);
  EXPECT_EQ(Snap().state, SupplyState::kMoving);
  EXPECT_NE(Snap().status.find("Accelerator ramping"), std::string::npos) << Snap().status;

  EXPECT_FALSE(station->setRampRate(supply::kAccelerator, true, 1500).ok);  // faster
  EXPECT_FALSE(station->setRampRate(supply::kAccelerator, true, 0).ok);     // no ramp
  ASSERT_TRUE(station->setRampRate(supply::kAccelerator, true, 500).ok);
  EXPECT_EQ(Snap().rampUp[0], 500);
  Advance(50'000);
  ASSERT_TRUE(station->sendChanges());  // between ticks: 150 ms since the last at 500 V/s
  EXPECT_NEAR(Snap().modules[0].applied, 1075, 1e-6);
  Advance(50'000);
  Tick(10);
  EXPECT_NEAR(Snap().modules[0].applied, 1550, 1e-6);

  ASSERT_TRUE(station->setRampRate(supply::kAccelerator, true, 1000).ok);
  Tick(100);
  EXPECT_EQ(Snap().modules[0].applied, 10000);
  ASSERT_TRUE(station->standby().ok);
  EXPECT_TRUE(Snap().standby);
  Tick(30);  // 200 V a tick
  EXPECT_NEAR(Snap().modules[0].applied, 4000, 1e-6);
  EXPECT_TRUE(OutputOn(ModuleId::Accelerator));
  Tick(25);
  EXPECT_FALSE(OutputOn(ModuleId::Accelerator));
  EXPECT_FALSE(Snap().standby);
  EXPECT_FALSE(Snap().modules[0].enableAsked);
  EXPECT_EQ(Snap().modules[0].setValue, 10000);
}

// A station without DataLogFile writes no file; with it, the panel's data
// log from the first tick: its COM line, its header, a record after every
// interval in the panel's record format, and the model's own lines (an
// alarm's, when its countdown is stopped).
TEST_F(StationOnSim, DataLogWritesThePanelsLinesOnlyWhenNamed) {
  Start(7403, "LOGMODE 1\n");
  Tick(10);
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().extension(), ".log") << entry.path();

  dataLogFile = (folder / "gun").string();
  dataLogInterval = 2;
  Start(7403, "LOGMODE 1\nShutdownTemp 10.0\n");  // the modules' 25 degC are too hot
  ASSERT_TRUE(supply::RequestEnable(station->panel(), supply::kAccelerator, true,
                                    supply::Origin::kOperator).done());
  Tick(12);  // the start, a record on every third tick, the alarm on the eleventh
  ASSERT_TRUE(station->abortShutdown().ok);
  Tick(3);
  std::ifstream in(folder / "gun3.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "COM3 200ms");
  EXPECT_EQ(lines[1], "WD  Mon MD   Time   Year    Va    Ia       Vb   Ib     Vf     If");
  EXPECT_EQ(lines[5], "Alarm message sent: acc_temp");
  const std::regex record(
      R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}( [ \d.-]{6}){6})");
  for (int i : {2, 3, 4, 6}) EXPECT_TRUE(std::regex_match(lines[i], record)) << lines[i];
}

}  // namespace
}  // namespace server::testing
