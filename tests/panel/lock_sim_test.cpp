// The filament lock through the poll cycle and the Lock command, on the
// simulated supply: with the cathode's emission drifting down, the lock
// raises the filament and holds the Accelerator current.
#include <gtest/gtest.h>

#include <cmath>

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
