// A front follows the logic through SupplyObserver: one tickDone per tick
// that polled, with the readings and the values that went out, and the
// events in the order the operator and the supply cause them.
#include <algorithm>
#include <utility>
#include <vector>

#include "support/sim_panel.h"

namespace supply::testing {
namespace {

using sim::ModuleId;

struct Recorder : SupplyObserver {
  int ticks = 0;
  std::array<bool, 4> lastEnabled{};
  double lastApplied = -1, lastVa = 0;
  std::vector<std::pair<SupplyEvent, int>> events;
  void tickDone(const Supply& p, const std::array<bool, 4>& enabled) override {
    ++ticks;
    lastEnabled = enabled;
    lastApplied = p.poll.AppliedValues[kAccelerator];
    lastVa = p.readings.Va;
  }
  void event(const Supply&, SupplyEvent what, int detail) override {
    events.emplace_back(what, detail);
  }
  bool saw(SupplyEvent what, int detail) const {
    for (const auto& e : events)
      if (e.first == what && e.second == detail) return true;
    return false;
  }
};

class ObserverSim : public SimPanel {
 protected:
  void SetUp() override {
    SimPanel::SetUp();
    p.observers.push_back(&rec);
  }
  Recorder rec;
};

TEST_F(ObserverSim, TickDoneCarriesTheReadingsAndTheValuesSent) {
  Enable(kAccelerator, 5000);
  Tick(30);
  EXPECT_EQ(rec.ticks, 30);
  EXPECT_TRUE(rec.lastEnabled[kAccelerator]);
  EXPECT_FALSE(rec.lastEnabled[kLens]);
  EXPECT_DOUBLE_EQ(rec.lastApplied, 5000);
  EXPECT_NEAR(rec.lastVa, 5000, 250);
  // An Enable change is told once, on the tick that sends it.
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(),
                       std::make_pair(SupplyEvent::kEnableOn, int(kAccelerator))),
            1);
}

TEST_F(ObserverSim, CountdownEndsWithOutputsOffThenEnableOffEvents) {
  Enable(kAccelerator, 1000);
  Enable(kBias, 100);
  Tick(5);
  supply->force_temperature(ModuleId::Accelerator, 80.0);
  Tick(11);
  ASSERT_TRUE(rec.saw(SupplyEvent::kAlarmRaised, 1));
  for (int s = 0; s < 10; ++s) Second();
  Tick();
  auto at = [&](SupplyEvent what, int detail) {
    for (size_t i = 0; i < rec.events.size(); ++i)
      if (rec.events[i] == std::make_pair(what, detail)) return int(i);
    return -1;
  };
  const int raised = at(SupplyEvent::kAlarmRaised, 1);
  const int off = at(SupplyEvent::kOutputsOff, 0);
  ASSERT_GE(off, 0);
  EXPECT_LT(raised, off);
  EXPECT_GT(at(SupplyEvent::kEnableOff, kAccelerator), off);
  EXPECT_GT(at(SupplyEvent::kEnableOff, kBias), off);
  EXPECT_FALSE(rec.saw(SupplyEvent::kAlarmAborted, 0));
}

TEST_F(ObserverSim, OperatorCommandsAreTold) {
  win.setChecked(3290, true);
  PanelCommand(p, 3290, false);
  win.setChecked(3290, false);
  PanelCommand(p, 3290, false);
  PanelCommand(p, 1040, false);  // Stop
  const std::vector<std::pair<SupplyEvent, int>> expected = {
      {SupplyEvent::kLockOn, 0}, {SupplyEvent::kLockOff, 0}, {SupplyEvent::kStopped, 0}};
  EXPECT_EQ(rec.events, expected);
  // A stopped link polls nothing, so no tick is told.
  Tick(3);
  EXPECT_EQ(rec.ticks, 0);
}

}  // namespace
}  // namespace supply::testing
