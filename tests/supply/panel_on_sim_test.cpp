// The panel logic over the real link library and a simulated supply on a
// virtual clock: what the modules receive from the connect sequence, the
// poll cycle, Stop and the shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "line_sim.h"
#include "m7401.h"
#include "core/supply.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "support/fake_window.h"
#include "support/operator_input.h"
#include "support/static_link.h"

namespace supply {
namespace {

using sim::ModuleId;
using testing::FakeWindow;
using testing::ClickBox;

constexpr int kPort = 1;  // COM2

sim::SupplyOptions Untimed(int type) {
  sim::SupplyOptions o;
  o.device_type = type;
  o.seed = 11;
  o.line_timing = false;
  o.firmware_version = 0x0107;
  return o;
}

class PanelOnSim : public ::testing::Test {
 protected:
  void SetUp() override {
    m7401::set_line_clock(&clock);
    setenv("M7401_COM2", "sim", 1);
    win.onSleep = [this](int ms) { clock.advance_us(std::int64_t(ms) * 1000); };
    p.state.PortIndex = kPort;
  }
  void TearDown() override {
    M7401_ClosePort(kPort);
    m7401::attach_simulated_supply(kPort, nullptr);
    m7401::set_line_clock(nullptr);
    unsetenv("M7401_COM2");
  }

  // A supply of the given type wired to COM2, and the panel created on it.
  void Create(int type, void (*before)(sim::Supply&) = nullptr) {
    supply = std::make_shared<sim::Supply>(Untimed(type));
    if (before) before(*supply);
    m7401::attach_simulated_supply(kPort, supply);
    p.state.DeviceType = type;
    p.settings.MaximumAcceleratorSet = 30000;
    PanelCreate(p);
  }
  // One timer tick, 100 ms after the last.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.advance_us(100000);
      PollCycle(p);
    }
  }
  sim::ModuleView Module(ModuleId m) { return supply->module(m); }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
  FakeWindow win;
  Supply p{win, testing::StaticLinkApi()};
};

TEST_F(PanelOnSim, ConnectArmsTheWatchdogsWithTheOutputsOffAtZero) {
  Create(7403);
  EXPECT_EQ(win.text(1060), "0107:0107:0107");
  for (int id : {1035, 1036, 1037}) EXPECT_EQ(win.text(id), "Connected") << id;
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament}) {
    EXPECT_EQ(Module(m).watchdog_value, 100) << sim::index(m);
    EXPECT_FALSE(Module(m).output_on) << sim::index(m);
    EXPECT_EQ(Module(m).target, 0.0) << sim::index(m);
  }
}

TEST_F(PanelOnSim, TicksSendTheSetValuesAndEnableBits) {
  Create(7403);
  p.SetValues = {12000, 1500, 1.2, 0};
  ClickBox(p, 3270, true);  // Accelerator
  ClickBox(p, 3080, true);  // Filament, which enables the Bias too
  Tick(3);
  EXPECT_TRUE(Module(ModuleId::Accelerator).output_on);
  EXPECT_NEAR(Module(ModuleId::Accelerator).target, 12000, 0.01);
  EXPECT_TRUE(Module(ModuleId::Bias).output_on);
  EXPECT_NEAR(Module(ModuleId::Bias).target, 0, 0.01);  // its own box is clear
  EXPECT_TRUE(Module(ModuleId::Filament).output_on);
  EXPECT_NEAR(Module(ModuleId::Filament).target, 1.2, 1e-5);
  EXPECT_EQ(win.text(2900), "none");

  // Clearing the Accelerator box switches its output off at the next tick.
  ClickBox(p, 3270, false);
  Tick();
  EXPECT_FALSE(Module(ModuleId::Accelerator).output_on);
  EXPECT_NEAR(Module(ModuleId::Accelerator).target, 0, 0.01);
}

TEST_F(PanelOnSim, TheReadingsFollowTheOutputs) {
  Create(7403);
  p.SetValues = {12000, 1500, 1.2, 0};
  for (int id : {3270, 3170, 3080}) ClickBox(p, id, true);
  Tick(50);  // five seconds for the outputs to settle
  EXPECT_NEAR(p.readings.Va, 12000, 120);
  EXPECT_NEAR(p.readings.Vb, 1500, 15);
  EXPECT_GT(p.readings.Ta, 0);
  EXPECT_EQ(win.text(2900), "none");
}

TEST_F(PanelOnSim, StopAndShutdownLeaveTheOutputsOff) {
  Create(7403);
  p.SetValues = {12000, 1500, 1.2, 0};
  for (int id : {3270, 3170, 3080}) ClickBox(p, id, true);
  Tick(2);
  ASSERT_TRUE(Module(ModuleId::Accelerator).output_on);
  EXPECT_TRUE(PanelCommand(p, 1040, false));
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament}) {
    EXPECT_FALSE(Module(m).output_on) << sim::index(m);
    EXPECT_EQ(Module(m).target, 0.0) << sim::index(m);
  }
  const int requests = Module(ModuleId::Accelerator).requests;
  Tick(3);  // stopped: nothing reaches the modules
  EXPECT_EQ(Module(ModuleId::Accelerator).requests, requests);

  // Start again on COM2 (checked at creation): connected with every output
  // off and its Enable box cleared; on again only when asked. Then shut down.
  EXPECT_TRUE(PanelCommand(p, 1050, false));
  EXPECT_EQ(win.text(1035), "Connected");
  Tick(2);
  for (int id : {3270, 3170, 3080}) EXPECT_FALSE(win.isChecked(id)) << id;
  EXPECT_FALSE(Module(ModuleId::Accelerator).output_on);
  EXPECT_FALSE(Module(ModuleId::Filament).output_on);
  for (int id : {3270, 3170, 3080}) ClickBox(p, id, true);
  Tick(2);
  EXPECT_TRUE(Module(ModuleId::Accelerator).output_on);
  Shutdown(p);
  EXPECT_FALSE(Module(ModuleId::Accelerator).output_on);
  EXPECT_FALSE(Module(ModuleId::Filament).output_on);
  EXPECT_EQ(win.quitCode, 0);
}

TEST_F(PanelOnSim, AnAbsentBiasIsStillPolledAndShowsNoReading) {
  p.settings.VoffsetBias = 3;
  Create(7403, [](sim::Supply& s) { s.set_module_absent(ModuleId::Bias, true); });
  EXPECT_EQ(win.text(1036), "no comm");
  EXPECT_EQ(win.text(1060), "0107:0000:0107");
  EXPECT_EQ(Module(ModuleId::Bias).watchdog_value, 0);
  ClickBox(p, 3080, true);
  p.SetValues[kFilament] = 0.5;
  Tick();
  EXPECT_EQ(win.text(3110), "");  // no reading: no number
  EXPECT_EQ(win.text(2900), "Cannot read from port");  // the tick's first failure
  EXPECT_TRUE(Module(ModuleId::Filament).output_on);
  EXPECT_NEAR(Module(ModuleId::Filament).target, 0.5, 1e-5);
}

// A module that missed its version request is driven by every tick all the
// same, and has no watchdog: Stop and the shutdown must switch it off too.
TEST_F(PanelOnSim, StopAndShutdownSwitchOffAModuleThatMissedTheConnect) {
  for (bool shutdown : {false, true}) {
    Create(7403, [](sim::Supply& s) { s.set_module_absent(ModuleId::Bias, true); });
    ASSERT_EQ(win.text(1036), "no comm");
    supply->set_module_absent(ModuleId::Bias, false);  // it answers again
    p.SetValues = {0, 1500, 0.5, 0};
    ClickBox(p, 3170, true);  // the Bias box, which enables the Filament too
    Tick(2);
    ASSERT_TRUE(Module(ModuleId::Bias).output_on);
    ASSERT_EQ(Module(ModuleId::Bias).watchdog_value, 0);
    if (shutdown)
      Shutdown(p);
    else
      PanelCommand(p, 1040, false);
    for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament}) {
      EXPECT_FALSE(Module(m).output_on) << (shutdown ? "shutdown " : "stop ") << sim::index(m);
      EXPECT_EQ(Module(m).target, 0.0) << (shutdown ? "shutdown " : "stop ") << sim::index(m);
    }
    M7401_ClosePort(kPort);
    p.state = LinkState();
    p.state.PortIndex = kPort;
    ClickBox(p, 3170, false);
  }
}

TEST_F(PanelOnSim, A7405NamedInTheEnvironmentDrivesItsLens) {
  // No supply of the test's own: "sim:7405" makes the port create one.
  setenv("M7401_COM2", "sim:7405", 1);
  p.state.DeviceType = 7405;
  PanelCreate(p);
  supply = m7401::simulated_supply(kPort);
  ASSERT_NE(supply, nullptr);
  EXPECT_EQ(win.text(1038), "Connected");
  EXPECT_EQ(win.text(1060).size(), 19u);  // four revisions
  p.SetValues[kLens] = 2500;
  ClickBox(p, 4270, true);
  Tick(2);
  EXPECT_TRUE(Module(ModuleId::Lens).output_on);
  EXPECT_NEAR(Module(ModuleId::Lens).target, 2500, 0.01);
  EXPECT_FALSE(Module(ModuleId::Accelerator).output_on);
}

}  // namespace
}  // namespace supply
