// Ramps on the simulated 7405: every value sent to a module, whatever moved
// its set value, changes no faster than the rate in force; every way down
// in an emergency sends zero with the enable bit off in the very next frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/remote.h"
#include "core/snapshot.h"
#include "support/sim_panel.h"

namespace supply {
namespace {

using testing::ClickBox;

// What went out to the modules: every SetValue, with the host's time.
struct Sent {
  int module;  // panel order
  double value;
  bool on;
  long long ms;
};
std::vector<Sent> g_sent;
sim::VirtualClock* g_clock = nullptr;

int ModuleOfAddress(int address) {
  for (int m = 0; m < 4; ++m)
    if (kModuleAddress[m] == address) return m;
  return -1;
}

int RecordingSetValue(int port, int address, double value, int on) {
  g_sent.push_back({ModuleOfAddress(address), value, on != 0, g_clock->now_us() / 1000});
  return M7401_SetValue(port, address, value, on);
}

// Rates in the configuration, unit/s: [module] {up, down}.
constexpr double kConfigured[4][2] = {{2000, 5000}, {500, 800}, {0.05, 0.1}, {300, 0}};

// A remote panel's holder in this process: its view is the supply's
// snapshot, its requests the control system's, carried out at once and
// sent between ticks, as the server does.
class ModelRemote : public RemoteSupply {
 public:
  explicit ModelRemote(Supply& held) : held_(held) {}
  long long ticks = 0;
  // Off asked through this holder: the frames from then on must zero.
  std::function<void()> offAsked;

  std::string name() const override { return "in/this/process"; }
  RemoteView view() override {
    RemoteView v;
    v.reachable = v.known = true;
    FillSnapshot(held_, v.supply);
    v.supply.configured = v.supply.readingsValid = true;
    v.configuration = v.supply.settingsText;
    v.tick = ticks;
    return v;
  }
  void setValue(int module, double value) override {
    RequestSetValue(held_, module, value, Origin::kControlSystem);
    SendChanges(held_);
  }
  void enable(int module, bool on) override {
    RequestEnable(held_, module, on, Origin::kControlSystem);
  }
  void lock(bool on) override { RequestLock(held_, on, Origin::kControlSystem); }
  void abortCountdown() override { RequestAbortCountdown(held_); }
  void command(RemoteCommand what) override {
    if (what == RemoteCommand::kOff) {
      if (offAsked) offAsked();
      RequestAllOff(held_);
      SendChanges(held_);
    } else if (what == RemoteCommand::kOn) {
      RequestAllOn(held_);
    } else if (what == RemoteCommand::kStandby) {
      RequestStandby(held_);
    }
  }
  void goTo(const std::string& point) override { RequestGoTo(held_, point); }
  bool pending(RemoteRequest, int) override { return false; }
  std::vector<std::string> refusals() override { return {}; }

 private:
  Supply& held_;
};

class RampSim : public testing::SimPanel {
 protected:
  RampSim() : SimPanel(7405) {}
  void SetUp() override {
    SimPanel::SetUp();
    // The rates in the configuration files of both types the random test
    // changes between, with an operating point beside each.
    folder = std::filesystem::temp_directory_path() /
             ("ramp_sim_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    const char* names[4] = {"Accelerator", "Bias", "Filament", "Lens"};
    std::string ini = "ACC_FILAMENT_FB 1\nAccFbGain 0.05\n";
    for (int m = 0; m < 4; ++m)
      ini += FormatText("RampUp%s %g\nRampDown%s %g\n", names[m], kConfigured[m][0], names[m],
                        kConfigured[m][1]);
    const std::string points =
        "point Warm\n  set Filament 1.6\n  enable Filament on\n  settle 0.02 5\n"
        "  set Accelerator 15000\n  enable Accelerator on\n  hold 1\n  lock on\nend\n"
        "point Cool\n  lock off\n  set Accelerator 0\n  settle 0.02 5\n  enable Filament off\n"
        "end\n";
    for (const char* type : {"7403", "7405"}) {
      std::ofstream(folder / (std::string(type) + ".ini")) << ini;
      std::ofstream(folder / (std::string(type) + ".points")) << points;
    }
    p.ProgramFolder = folder.string();
    LoadConfiguration(p, kPort);
    ASSERT_EQ(p.settings.RampUpFilament, kConfigured[kFilament][0]);
    ASSERT_EQ(p.points.points.size(), 2u) << p.points.fileError;
    g_clock = &clock;
    g_sent.clear();
    p.link.SetValue = RecordingSetValue;
  }
  void TearDown() override {
    SimPanel::TearDown();
    g_clock = nullptr;
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  double SetScale(int m) const {
    const Settings& s = p.settings;
    const double scale[4] = {s.VscaleAcceleratorSet, s.VscaleBiasSet, s.IscaleFilamentSet,
                             s.VscaleLensSet};
    return scale[m];
  }
};

// Random actions from every way a value or an enable changes, and checks
// of every frame against the rates the test itself keeps.
TEST_F(RampSim, RandomActionsNeverOutrunTheRateAndEveryWayDownIsImmediate) {
  std::mt19937 random(27);
  auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  auto between = [&random](double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(random);
  };
  // The rate in force as the test sees it: a control system's accepted
  // rate, else the configuration's.
  double asked[4][2] = {};
  auto rateInForce = [&](int m, bool up) {
    const double c = kConfigured[m][up ? 0 : 1];
    const double a = asked[m][up ? 0 : 1];
    return a > 0 ? (c > 0 ? std::min(a, c) : a) : c;
  };
  // Frames from this index on must send zero with the bit off first, to
  // every module of the type then.
  std::vector<std::pair<std::size_t, int>> mustZeroFrom;
  // A remote panel on this supply: its controls are requests to it.
  testing::FakeWindow remoteWin;
  remoteWin.clock = win.clock;
  ModelRemote holder(p);
  Supply remote(remoteWin, LinkApi{});
  remote.remote = &holder;
  PanelCreate(remote);
  long long remoteAsked = 0, typeChanges = 0, goTos = 0;
  long long limited = 0, standbys = 0;
  std::size_t checked = 0;
  std::array<Sent, 4> last{};
  std::array<bool, 4> seen{};
  int violations = 0;
  std::vector<std::string> what;
  auto check = [&] {
    for (; checked < g_sent.size(); ++checked) {
      const Sent& s = g_sent[checked];
      if (s.module < 0) continue;
      const int m = s.module;
      if (s.on && seen[m]) {
        const double from = last[m].on ? last[m].value : 0.0;
        const bool up = std::fabs(s.value) > std::fabs(from);
        const double rate = rateInForce(m, up) / SetScale(m);
        const double dt = std::min<long long>(s.ms - last[m].ms, kWatchdogTime) / 1000.0;
        if (rate > 0 && std::fabs(s.value - from) > rate * dt * (1 + 1e-9) + 1e-12) {
          ++violations;
          what.push_back(std::string(kModuleName[m]) + " moved " +
                         std::to_string(std::fabs(s.value - from)) + " in " +
                         std::to_string(dt) + " s");
        }
      }
      last[m] = s;
      seen[m] = true;
    }
  };
  // The first frame to each module of `type` after `from` is 0, bit off.
  auto checkZeroed = [&](std::size_t from, int type) {
    std::array<bool, 4> done{};
    for (std::size_t i = from; i < g_sent.size(); ++i) {
      const Sent& s = g_sent[i];
      if (s.module < 0 || done[s.module]) continue;
      done[s.module] = true;
      if (s.on || s.value != 0) {
        ++violations;
        what.push_back(std::string(kModuleName[s.module]) + " not zeroed at once");
      }
    }
    for (int m = 0; m < ModuleCount(type); ++m)
      if (!done[m]) {
        ++violations;
        what.push_back(std::string(kModuleName[m]) + " sent nothing after a way down");
      }
  };

  constexpr int kTicks = 12000;
  for (int tick = 0; tick < kTicks; ++tick) {
    if (chance(8)) {
      const int m = pick(4);
      switch (pick(14)) {
        case 0:  // the arrows
          StepSetValue(p, m, chance(50) ? -10 : 10);
          break;
        case 1:  // the wheel over the module's group
          WheelSetValue(p, kModuleControls[m].group, chance(50) ? 120 : -120);
          break;
        case 2: {  // a drag of the trackbar
          const int position = pick(p.state.SliderRange[m] + 1);
          win.setPosition(kModuleControls[m].trackbar, position);
          TrackSetValue(p, m, SliderAction::kThumbTrack, position);
          break;
        }
        case 3:  // a control system's write, sent between ticks
          RequestSetValue(p, m, between(LowerLimit(p, m), UpperLimit(p, m)),
                          Origin::kControlSystem);
          Advance(7000);
          SendChanges(p);
          break;
        case 4:
        case 5:  // an Enable box
          ClickBox(p, kEnableBox[m], !p.outputs.EnableAsked[m]);
          break;
        case 6: {  // a control system's rate, within or beyond the configuration
          const bool up = chance(50);
          const double c = kConfigured[m][up ? 0 : 1];
          const double rate = c > 0 ? between(0, 1.5 * c) : between(0, 100);
          check();
          if (RequestRampRate(p, m, up, rate).done()) asked[m][up ? 0 : 1] = rate;
          break;
        }
        case 7:
          RequestStandby(p);
          ++standbys;
          break;
        case 8:
          RequestLock(p, !p.lock.LockChecked, Origin::kControlSystem);
          break;
        case 9:
          if (chance(30)) {
            check();
            RequestAllOff(p);
            mustZeroFrom.emplace_back(g_sent.size(), p.state.DeviceType);
          } else {
            RequestAllOn(p);
          }
          break;
        case 10:
        case 11:
          if (chance(20)) {  // the countdown's end
            check();
            ShowAlarm(p, 1);
            p.alarm.counter = 1;
            AlarmTimerTick(p);
            mustZeroFrom.emplace_back(g_sent.size(), p.state.DeviceType);
          } else if (chance(10)) {  // Stop, and Start again
            check();
            const std::size_t from = g_sent.size();
            PanelCommand(p, kStopButton, false);
            checkZeroed(from, p.state.DeviceType);
            p.state.LinkStopped = false;
            ConnectSequence(p);
            seen = {};
          } else if (chance(10)) {  // the other type's button: its file, a new connect
            check();
            const int old = p.state.DeviceType;
            const std::size_t from = g_sent.size();
            for (int i = 0; i < 5; ++i) win.setChecked(kTypeButton[i], false);
            win.setChecked(kTypeButton[old == 7405 ? 2 : 4], true);
            PanelCommand(p, kTypeButton[old == 7405 ? 2 : 4], false);
            checkZeroed(from, old);  // the old type's modules, the Lens of a 7405 too
            seen = {};
            ++typeChanges;
          }
          break;
        case 12:  // Go to, in the panel
          OperatorGoTo(p, chance(60) ? "Warm" : "Cool");
          ++goTos;
          break;
        case 13: {  // the remote panel's controls
          ++remoteAsked;
          check();
          switch (pick(8)) {
            case 0: StepSetValue(remote, m, chance(50) ? -10 : 10); break;
            case 1: WheelSetValue(remote, kModuleControls[m].group, chance(50) ? 120 : -120); break;
            case 2:
              TrackSetValue(remote, m, SliderAction::kThumbTrack,
                            pick(remote.state.SliderRange[m] + 1));
              break;
            case 3: ClickBox(remote, kEnableBox[m], !remote.outputs.EnableAsked[m]); break;
            case 4: ClickBox(remote, kLockBox, !remote.lock.LockChecked); break;
            case 5: PanelCommand(remote, kStandbyButton, false); break;
            case 6: OperatorGoTo(remote, chance(60) ? "Warm" : "Cool"); ++goTos; break;
            default:
              holder.offAsked = [&] { mustZeroFrom.emplace_back(g_sent.size(), p.state.DeviceType); };
              PanelCommand(remote, kStopButton, false);  // the holder's Off
              break;
          }
          check();
          break;
        }
      }
    }
    Tick();
    check();
    ++holder.ticks;
    PollCycle(remote);
    for (int m = 0; m < 4; ++m) limited += p.ramps.ramping[m] ? 1 : 0;
  }
  check();
  for (const auto& [from, type] : mustZeroFrom) checkZeroed(from, type);
  const std::size_t exitFrom = g_sent.size();
  Shutdown(p);
  checkZeroed(exitFrom, p.state.DeviceType);

  for (std::size_t i = 0; i < what.size() && i < 10; ++i) ADD_FAILURE() << what[i];
  EXPECT_EQ(violations, 0);
  // The ramps did run: many module ticks held back, and Standby was asked.
  EXPECT_GT(limited, kTicks / 4);
  EXPECT_GT(standbys, 50);
  // Every front acted: the remote panel, both types, Go to.
  EXPECT_GT(remoteAsked, 50);
  EXPECT_GT(typeChanges, 3);
  EXPECT_GT(goTos, 50);
}


// A control system may make a ramp slower, never faster, and may ask for
// none only where the configuration has none.
TEST_F(RampSim, AControlSystemMayOnlySlowARampDown) {
  struct Case {
    int module;
    bool up;
    double rate;
    bool taken;
  };
  const Case cases[] = {
      {kAccelerator, true, 1000, true},   {kAccelerator, true, 2000, true},
      {kAccelerator, true, 2000.5, false}, {kAccelerator, true, 0, false},
      {kLens, false, 0, true},            {kLens, false, 1e6, true},
      {kFilament, false, -1, false},      {kBias, true, std::nan(""), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RequestRampRate(p, c.module, c.up, c.rate).done(), c.taken)
        << kModuleName[c.module] << (c.up ? " up " : " down ") << c.rate;
  EXPECT_EQ(RampRate(p, kAccelerator, true), 2000);
  ASSERT_TRUE(RequestRampRate(p, kAccelerator, true, 500).done());
  EXPECT_EQ(RampRate(p, kAccelerator, true), 500);
  EXPECT_EQ(RampRate(p, kLens, false), 1e6);
}

// Up at the up rate from zero when enabled; Standby down at the down rate,
// then the enable off with the set value kept; Off at once.
TEST_F(RampSim, EnableRampsUpStandbyRampsDownThenSwitchesOffOffIsAStep) {
  p.SetValues[kAccelerator] = 10000;
  ClickBox(p, kEnableBox[kAccelerator], true);
  Tick(11);  // the first send starts the clock: 10 steps of 200 V
  EXPECT_NEAR(p.poll.AppliedValues[kAccelerator], 2000, 1e-6);
  EXPECT_TRUE(p.ramps.ramping[kAccelerator]);
  Snapshot snap;
  FillSnapshot(p, snap);
  snap.configured = true;  // what a front that set the supply up says
  Assess(snap);
  EXPECT_EQ(snap.state, SupplyState::kMoving) << snap.status;
  EXPECT_TRUE(snap.modules[kAccelerator].ramping);
  EXPECT_EQ(snap.rampUp[kAccelerator], 2000);
  Tick(50);
  EXPECT_EQ(p.poll.AppliedValues[kAccelerator], 10000);
  EXPECT_FALSE(p.ramps.ramping[kAccelerator]);

  ASSERT_TRUE(RequestStandby(p).done());
  Tick(10);  // 500 V a tick
  EXPECT_NEAR(p.poll.AppliedValues[kAccelerator], 5000, 1e-6);
  EXPECT_TRUE(p.outputs.EnableBits[kAccelerator]);
  Tick(11);
  EXPECT_EQ(p.poll.AppliedValues[kAccelerator], 0);
  EXPECT_FALSE(p.outputs.EnableAsked[kAccelerator]);
  EXPECT_FALSE(p.ramps.standby);
  EXPECT_EQ(p.SetValues[kAccelerator], 10000);

  ClickBox(p, kEnableBox[kAccelerator], true);
  Tick(80);
  ASSERT_EQ(p.poll.AppliedValues[kAccelerator], 10000);
  g_sent.clear();
  RequestAllOff(p);
  Tick();
  ASSERT_FALSE(g_sent.empty());
  EXPECT_EQ(g_sent.front().value, 0);
  EXPECT_FALSE(g_sent.front().on);
}

}  // namespace
}  // namespace supply
