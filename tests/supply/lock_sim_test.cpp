// The filament lock through the poll cycle and the Lock command, on the
// simulated supply: with the cathode's emission drifting down, the lock
// raises the filament and holds the Accelerator current.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/snapshot.h"
#include "support/event_log.h"
#include "support/sim_panel.h"

namespace supply {
namespace {

using testing::ClickBox;

class LockSim : public testing::SimPanel {
 protected:
  // 20 kV and 1.8 A: an emission-limited beam of about 160 uA.
  void SetUp() override {
    SimPanel::SetUp();
    p.settings.AccFbGain = 0.05;
    Enable(kAccelerator, 20000);
    Enable(kFilament, 1.8);
    Tick(300);
  }
  void CheckLock(bool on) {
    win.setChecked(kLockBox, on);
    PanelCommand(p, kLockBox, false);
  }
};

TEST_F(LockSim, CheckingLockCapturesThePresentCurrent) {
  const double current = p.readings.Ia;
  ASSERT_GT(current, 100e-6);
  CheckLock(true);
  EXPECT_TRUE(p.lock.LockEngaged);
  EXPECT_EQ(p.lock.LockReferenceCurrent, current);
  EXPECT_EQ(p.SetValues[kFilament], 1.8);
}

TEST_F(LockSim, FilamentFollowsAFallingEmissionAndHoldsTheCurrent) {
  CheckLock(true);
  const double reference = p.lock.LockReferenceCurrent;
  supply->set_emission_drift(-0.01);  // the cathode loses 1 % a second
  Tick(300);
  EXPECT_NEAR(p.readings.Ia, reference, 0.01 * reference);
  EXPECT_GT(p.SetValues[kFilament], 1.82);
  EXPECT_LE(p.SetValues[kFilament], p.settings.MaximumFilamentSet);
}

TEST_F(LockSim, GainZeroHoldsTheSetValueAndTheCurrentFalls) {
  p.settings.AccFbGain = 0;
  CheckLock(true);
  const double reference = p.lock.LockReferenceCurrent;
  supply->set_emission_drift(-0.01);
  Tick(300);
  EXPECT_EQ(p.SetValues[kFilament], 1.8);
  EXPECT_LT(p.readings.Ia, 0.85 * reference);
}

TEST_F(LockSim, StepsStopAtTheFilamentLimits) {
  struct Case {
    double drift, minimum, maximum, expected;
  } cases[] = {{-0.01, 0.0, 1.81, 1.81}, {+0.01, 1.79, 2.2, 1.79}};
  for (const Case& c : cases) {
    p.SetValues[kFilament] = 1.8;
    supply->physics().set_emission_factor(1.0);
    Tick(100);
    p.settings.MinimumFilamentSet = c.minimum;
    p.settings.MaximumFilamentSet = c.maximum;
    CheckLock(true);
    supply->set_emission_drift(c.drift);
    Tick(300);
    EXPECT_EQ(p.SetValues[kFilament], c.expected) << c.drift;
    supply->set_emission_drift(0);
    CheckLock(false);
  }
}

TEST_F(LockSim, FilamentDisabledMakesNoStepsAndKeepsTheReference) {
  CheckLock(true);
  const double reference = p.lock.LockReferenceCurrent;
  ClickBox(p, 3080, false);
  supply->set_emission_drift(-0.01);
  Tick(100);
  EXPECT_EQ(p.SetValues[kFilament], 1.8);
  EXPECT_TRUE(p.lock.LockEngaged);
  EXPECT_EQ(p.lock.LockReferenceCurrent, reference);

  // The first step after enabling uses the reference captured at the check.
  ClickBox(p, 3080, true);
  Tick();
  const double expected =
      1.8 + 0.05 * (reference - p.poll.LastAcceleratorCurrent) / (reference + 2e-6);
  EXPECT_DOUBLE_EQ(p.SetValues[kFilament], expected);
  EXPECT_GT(p.SetValues[kFilament], 1.8);
}

}  // namespace
}  // namespace supply

namespace supply {
namespace {

// The ways the Accelerator stops delivering while the lock is engaged and
// the Filament stays on.
enum class NoEmission {
  kSwitchedOff,  // the operator (or a control system) clears its Enable box
  kTripped,      // its watchdog fired: the fault flag read back clears its enable
  kInterlocked,  // its output interlock opens: the enable stays, the voltage goes
  kCountdown,    // a module falls silent: the alarm countdown runs to every output off
};

// What the lock names as the reason: the first of them the tick shows.
LockSuspension Why(NoEmission how) {
  switch (how) {
    case NoEmission::kSwitchedOff:
    case NoEmission::kTripped: return LockSuspension::kAcceleratorOff;
    case NoEmission::kInterlocked: return LockSuspension::kAcceleratorNotDelivering;
    case NoEmission::kCountdown: return LockSuspension::kModuleSilent;
  }
  return LockSuspension::kNone;
}

const char* Name(NoEmission how) {
  switch (how) {
    case NoEmission::kSwitchedOff: return "switched off";
    case NoEmission::kTripped: return "tripped";
    case NoEmission::kInterlocked: return "interlocked";
    case NoEmission::kCountdown: return "countdown";
  }
  return "";
}

// A simulated 7405 as its sample configuration sets the lock up (gain
// 0.1), the fault flags read as the server reads them, an emission-limited
// beam at 20 kV and 1.8 A, and the lock engaged on it.
class LockWithoutEmission : public testing::SimPanel,
                            public ::testing::WithParamInterface<NoEmission> {
 protected:
  LockWithoutEmission() : SimPanel(7405) {}
  void SetUp() override {
    SimPanel::SetUp();
    p.settings.AccFbGain = 0.1;
    p.settings.ACC_FILAMENT_FB = 1;
    p.faults.readFlags = true;
    Enable(kAccelerator, 20000);
    Enable(kFilament, 1.8);
    Tick(300);
    win.setChecked(kLockBox, true);
    PanelCommand(p, kLockBox, false);
    Tick(10);
    p.observers.push_back(&events);
    ASSERT_TRUE(p.lock.LockEngaged);
    ASSERT_GT(p.lock.LockReferenceCurrent, 100e-6);
  }
  void Clear(NoEmission how) {
    switch (how) {
      case NoEmission::kSwitchedOff:
        ClickBox(p, kAcceleratorEnableBox, false);
        break;
      case NoEmission::kTripped:
        supply->latch_fault_flags(sim::ModuleId::Accelerator, sim::kFaultWatchdog);
        break;
      case NoEmission::kInterlocked:
        supply->set_output_interlock_open(sim::ModuleId::Accelerator, true);
        break;
      case NoEmission::kCountdown:
        // The beam would fall as well: a lock that stepped would raise the
        // Filament while the countdown runs.
        supply->set_emission_drift(-0.02);
        supply->set_module_silent(sim::ModuleId::Lens, true);
        break;
    }
  }
  double WireTemperature() const { return supply->physics().filament_temperature(); }
  std::string Status() const {
    Snapshot s;
    s.configured = true;
    FillSnapshot(p, s);
    Assess(s);
    return s.status;
  }
  testing::EventLog events;
};

// With no emission there is nothing to regulate: the Filament set value
// stays where the lock had it, and so does the wire's temperature, while
// the Filament stays on. Until the tick that shows the cause the lock
// regulates as before: a few mA of steps (the first tick of a falling
// high voltage, the five ticks before a silent module counts as silent).
TEST_P(LockWithoutEmission, TheFilamentIsNotRaised) {
  const NoEmission how = GetParam();
  const double filament = p.SetValues[kFilament];
  const double wire = WireTemperature();
  Clear(how);
  Tick(13);
  const double filamentSoon = p.SetValues[kFilament], wireSoon = WireTemperature();
  Tick(87);
  EXPECT_LT(filamentSoon, filament + 0.01)
      << Name(how) << ": after 1.3 s, wire " << wireSoon << " degC";
  EXPECT_LT(p.SetValues[kFilament], filament + 0.01)
      << Name(how) << ": after 10 s, wire " << WireTemperature() << " degC";
  EXPECT_LT(WireTemperature(), wire + 5) << Name(how) << ": from " << wire << " degC";
  EXPECT_TRUE(p.outputs.EnableAsked[kFilament]);

  // Every front hears why: the observers, the Lock box, the Status.
  EXPECT_EQ(p.lock.suspension, Why(how));
  EXPECT_EQ(events.details(SupplyEvent::kLockSuspended), std::vector<int>{int(Why(how))});
  EXPECT_EQ(win.text(kLockBox), "Paused");
  const std::string line =
      std::string("\nFilament lock suspended: ") + LockSuspensionText(Why(how));
  EXPECT_NE(Status().find(line), std::string::npos) << Status();
}

// Once the Accelerator delivers again the lock regulates on, toward the
// reference it engaged with, and the Lock box reads "Lock" again.
TEST_F(LockWithoutEmission, RegulatesAgainOnceTheAcceleratorDelivers) {
  Clear(NoEmission::kInterlocked);
  Tick(50);
  supply->set_output_interlock_open(sim::ModuleId::Accelerator, false);
  Tick(50);
  EXPECT_EQ(p.lock.suspension, LockSuspension::kNone);
  EXPECT_EQ(events.count(SupplyEvent::kLockSuspensionEnded), 1);
  EXPECT_EQ(win.text(kLockBox), "Lock");
  EXPECT_EQ(Status().find("Filament lock"), std::string::npos) << Status();
  EXPECT_NEAR(p.readings.Ia, p.lock.LockReferenceCurrent, 0.02 * p.lock.LockReferenceCurrent);
}

INSTANTIATE_TEST_SUITE_P(Ways, LockWithoutEmission,
                         ::testing::Values(NoEmission::kSwitchedOff, NoEmission::kTripped,
                                           NoEmission::kInterlocked, NoEmission::kCountdown),
                         [](const auto& info) {
                           std::string name = Name(info.param);
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace
}  // namespace supply
