// What the guide's pictures share: a simulated 7405 on a virtual clock,
// wired to a port of the link library, and the panel's window with the
// connect sequence's pause (and, where asked, its clock) on that clock.
#pragma once

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

#include "line_sim.h"
#include "m7401.h"
#include "panel_window.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "trends_window.h"

namespace screenshot {

class SimPanelWindow : public panel::qt::PanelWindow {
 public:
  std::function<void(int)> onSleep;
  std::function<long long()> clock;  // none: the real clock
  void sleepMs(int ms) override { onSleep(ms); }
  long long clockMs() const override { return clock ? clock() : PanelWindow::clockMs(); }
};

struct SimulatedSupply {
  SimulatedSupply(int port, unsigned seed, bool filamentOvershoot = false) : port_(port) {
    m7401::set_line_clock(&clock);
    sim::SupplyOptions options;
    options.device_type = 7405;
    options.line_timing = false;
    options.seed = seed;
    options.filament_overshoot = filamentOvershoot;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(port, supply);
  }
  ~SimulatedSupply() {
    m7401::attach_simulated_supply(port_, nullptr);
    m7401::set_line_clock(nullptr);
  }
  SimulatedSupply(const SimulatedSupply&) = delete;
  SimulatedSupply& operator=(const SimulatedSupply&) = delete;

  void advance(long long us) {
    clock.advance_us(us);
    supply->advance_to(clock.now_us());
  }
  // The window's pauses pass on the virtual clock; with `ownClock` its
  // clock is the virtual one too.
  void drive(SimPanelWindow& window, bool ownClock) {
    window.onSleep = [this](int ms) { advance(ms * 1000LL); };
    if (ownClock) window.clock = [this] { return clock.now_us() / 1000; };
  }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;

 private:
  int port_;
};

// The windows' remembered geometry stays out of the user's settings while
// this lives.
struct PrivateSettings {
  PrivateSettings() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
  }
  QTemporaryDir folder;
};

// The Trends window of `trends`, `width` x `height`, the whole run in view,
// shown and drawn.
inline void ShowWholeRun(panel::trends::qt::TrendsWindow& trends, int width, int height) {
  trends.resize(width, height);
  trends.plots()->setSpan(0);
  trends.show();
  if (!QTest::qWaitForWindowExposed(&trends)) std::fprintf(stderr, "the window was not exposed\n");
  QApplication::processEvents();
  QTest::qWait(300);
}

}  // namespace screenshot
