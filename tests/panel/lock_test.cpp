// The filament lock's three cases and its limits, on a bare panel.
#include <gtest/gtest.h>

#include <cmath>

#include "panel.h"
#include "support/fake_window.h"

namespace supply {
namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.settings.AccFbGain = 0.5;
    p.settings.MinimumFilamentSet = 0.5;
    p.settings.MaximumFilamentSet = 2.2;
    p.SetValues[kFilament] = 1.0;
    p.poll.LastAcceleratorCurrent = 100e-6;
  }
  testing::FakeWindow win;
  LinkApi api;
  Panel p{win, api};
};

TEST_F(LockTest, EngagingCapturesTheLastCurrentWithoutAStep) {
  UpdateLock(p, 1);
  EXPECT_TRUE(p.lock.LockEngaged);
  EXPECT_DOUBLE_EQ(p.lock.LockReferenceCurrent, 100e-6);
  EXPECT_EQ(p.SetValues[kFilament], 1.0);
}

TEST_F(LockTest, EachStepMovesTheFilamentByGainTimesRelativeShortfall) {
  UpdateLock(p, 1);
  p.poll.LastAcceleratorCurrent = 99e-6;
  UpdateLock(p, 1);
  EXPECT_NEAR(p.SetValues[kFilament], 1.0 + 0.5 * 1.0 / 102.0, 1e-12);
  UpdateLock(p, 1);
  EXPECT_NEAR(p.SetValues[kFilament], 1.0 + 2 * 0.5 * 1.0 / 102.0, 1e-12);
  // Above the reference the value falls.
  p.poll.LastAcceleratorCurrent = 110e-6;
  const double before = p.SetValues[kFilament];
  UpdateLock(p, 1);
  EXPECT_NEAR(p.SetValues[kFilament], before - 0.5 * 10.0 / 102.0, 1e-12);
}

TEST_F(LockTest, StepsStopAtTheFilamentLimits) {
  struct Case {
    double start, current, expected;
  } cases[] = {
      {2.19, 50e-6, 2.2},   // far below the reference: held at the maximum
      {2.2, 50e-6, 2.2},
      {0.52, 200e-6, 0.5},  // far above: held at the minimum
      {0.3, 100e-6, 0.5},   // a value below the range is pulled up by any step
  };
  for (const Case& c : cases) {
    p.lock = LockState();
    p.poll.LastAcceleratorCurrent = 100e-6;
    UpdateLock(p, 1);
    p.SetValues[kFilament] = c.start;
    p.poll.LastAcceleratorCurrent = c.current;
    UpdateLock(p, 1);
    EXPECT_DOUBLE_EQ(p.SetValues[kFilament], c.expected) << c.start << " " << c.current;
  }
}

// A reference below zero comes from a current meter offset (IoffsetAccelerator
// 2e-6 with the Accelerator reading 0 gives -2 uA). It regulates like its
// mirror image: the step stays finite, bounded, and of the right sign.
TEST_F(LockTest, AReferenceBelowZeroStepsLikeItsMirrorImage) {
  p.settings.MinimumFilamentSet = 0;
  struct Case {
    double reference, current, expected;
  } cases[] = {
      {-2e-6, -2e-6, 1.0},                          // no shortfall: no step (was 0/0)
      {-2e-6, -3e-6, 1.0 + 0.5 * 1e-6 / 4e-6},      // below the reference: up
      {-2e-6, -1e-6, 1.0 - 0.5 * 1e-6 / 4e-6},      // above it: down
      {-1.999e-6, -2.1e-6, 1.0 + 0.5 * 0.101e-6 / 3.999e-6},
      {-2.001e-6, -2.1e-6, 1.0 + 0.5 * 0.099e-6 / 4.001e-6},  // was a step down
      {2e-6, 1e-6, 1.0 + 0.5 * 1e-6 / 4e-6},        // the mirror image
      {0, -1e-6, 1.0 + 0.5 * 1e-6 / 2e-6},          // a reference of 0, as before
  };
  for (const Case& c : cases) {
    p.lock = LockState();
    p.SetValues[kFilament] = 1.0;
    p.poll.LastAcceleratorCurrent = c.reference;
    UpdateLock(p, 1);
    p.poll.LastAcceleratorCurrent = c.current;
    UpdateLock(p, 1);
    EXPECT_NEAR(p.SetValues[kFilament], c.expected, 1e-9) << c.reference << " " << c.current;
  }
}

TEST_F(LockTest, AStepThatIsNoFiniteNumberLeavesTheValue) {
  struct Case {
    double reference, current;
  } cases[] = {
      {100e-6, std::nan("")},
      {std::nan(""), 100e-6},
      {HUGE_VAL, 100e-6},
      {100e-6, -HUGE_VAL},
  };
  for (const Case& c : cases) {
    p.lock = {true, true, c.reference};
    p.SetValues[kFilament] = 1.0;
    p.poll.LastAcceleratorCurrent = c.current;
    UpdateLock(p, 1);
    EXPECT_EQ(p.SetValues[kFilament], 1.0) << c.reference << " " << c.current;
  }
}

TEST_F(LockTest, GainZeroHoldsTheSetValue) {
  p.settings.AccFbGain = 0;
  UpdateLock(p, 1);
  p.poll.LastAcceleratorCurrent = 10e-6;
  for (int i = 0; i < 5; ++i) UpdateLock(p, 1);
  EXPECT_EQ(p.SetValues[kFilament], 1.0);
}

TEST_F(LockTest, ReleaseKeepsTheValueAndReengagingCapturesANewReference) {
  UpdateLock(p, 1);
  p.poll.LastAcceleratorCurrent = 90e-6;
  UpdateLock(p, 1);
  const double held = p.SetValues[kFilament];
  UpdateLock(p, 0);
  EXPECT_FALSE(p.lock.LockEngaged);
  EXPECT_EQ(p.SetValues[kFilament], held);
  UpdateLock(p, 1);
  EXPECT_DOUBLE_EQ(p.lock.LockReferenceCurrent, 90e-6);
  EXPECT_EQ(p.SetValues[kFilament], held);
}

}  // namespace
}  // namespace supply
