// A panel on the in-memory window, linked to the real library whose port
// is wired to a simulated 7403 (or the type a fixture names) on a virtual
// clock: every poll tick makes
// its real exchanges with the modules, and 100 ms of the supply's physics
// pass between ticks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "line_sim.h"
#include "m7401.h"
#include "core/supply.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "support/fake_window.h"
#include "support/operator_input.h"
#include "support/static_link.h"

namespace supply::testing {

class SimPanel : public ::testing::Test {
 protected:
  static constexpr int kPort = 2;  // COM3

  explicit SimPanel(int device_type = 7403) : deviceType_(device_type) {}

  void SetUp() override {
    m7401::set_line_clock(&clock);
    setenv("M7401_COM3", "sim", 1);
    sim::SupplyOptions options;
    options.device_type = deviceType_;
    options.line_timing = false;
    options.seed = 3;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
    win.onSleep = [this](int ms) { Advance(ms * 1000LL); };
    win.clock = [this] { return clock.now_us() / 1000; };
    p.state.DeviceType = deviceType_;
    p.state.PortIndex = kPort;
    p.state.Configured = true;  // the defaults are in force
    ConnectSequence(p);
    ASSERT_TRUE(p.state.ModuleConnected[kAccelerator] && p.state.ModuleConnected[kBias] &&
                p.state.ModuleConnected[kFilament]);
    ASSERT_TRUE(deviceType_ != 7405 || p.state.ModuleConnected[kLens]);
  }
  void TearDown() override {
    M7401_ClosePort(kPort);
    m7401::attach_simulated_supply(kPort, nullptr);
    m7401::set_line_clock(nullptr);
    char text[256];
    M7401_GetErrorString(text, sizeof text);
  }

  void Advance(long long us) {
    clock.advance_us(us);
    supply->advance_to(clock.now_us());
  }
  // n poll ticks, 100 ms apart.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      PollCycle(p);
      Advance(kPollPeriodMs * 1000LL);
    }
  }
  // One second: ten poll ticks, then the alarm window's timer if it is open.
  void Second() {
    Tick(10);
    if (win.alarmOpen) AlarmTimerTick(p);
  }
  void Enable(int module, double value) {
    p.SetValues[module] = value;
    ClickBox(p, kEnableBox[module], true);
  }

  const int deviceType_;
  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
  FakeWindow win;
  Supply p{win, StaticLinkApi()};
};

}  // namespace supply::testing
