// The filament lock's three cases, its limits and its suspension, on a
// bare panel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/supply.h"
#include "support/event_log.h"
#include "support/fake_window.h"

namespace supply {
namespace {

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.settings.AccFbGain = 0.5;
    p.settings.MinimumFilamentSet = 0.5;
    p.settings.MaximumFilamentSet = 2.2;
    // Out of the way of the cases below; the rise limit has tests of its own.
    p.settings.AccFbMaxRise = 10;
    p.SetValues[kFilament] = 1.0;
    p.poll.LastAcceleratorCurrent = 100e-6;
  }
  testing::FakeWindow win;
  LinkApi api;
  Supply p{win, api};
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

// However far the current falls, the lock raises the Filament at most
// AccFbMaxRise above the value it engaged at; it lowers it freely, and a
// value above that ceiling (the operator's) is not raised further.
TEST_F(LockTest, ARiseStopsAtTheLimitAboveTheEngagedValue) {
  p.settings.AccFbMaxRise = 0.1;
  struct Case {
    double start, current, expected;
  } cases[] = {
      {1.0, 0, 1.1},         // far below the reference: one step to the ceiling
      {1.08, 90e-6, 1.1},    // a step that would pass it stops there
      {1.05, 99e-6, 1.05 + 0.5 / 102},  // below it: the step as ever
      {1.1, 50e-6, 1.1},     // at it: no further
      {1.3, 50e-6, 1.3},     // the operator's value above it stays
      {1.3, 110e-6, 1.3 - 0.5 * 10 / 102},  // and is lowered as ever
  };
  for (const Case& c : cases) {
    p.lock = LockState();
    p.SetValues[kFilament] = 1.0;
    p.poll.LastAcceleratorCurrent = 100e-6;
    UpdateLock(p, 1);
    p.SetValues[kFilament] = c.start;
    p.poll.LastAcceleratorCurrent = c.current;
    UpdateLock(p, 1);
    EXPECT_NEAR(p.SetValues[kFilament], c.expected, 1e-12) << c.start << " " << c.current;
  }
  // The ceiling follows the value at the next engaging.
  UpdateLock(p, 0);
  p.SetValues[kFilament] = 1.5;
  UpdateLock(p, 1);
  p.poll.LastAcceleratorCurrent = 0;
  UpdateLock(p, 1);
  EXPECT_DOUBLE_EQ(p.SetValues[kFilament], 1.6);
}

// What suspends the lock, from one sound tick of a 7403 changed in one way
// (or two: the first named wins).
TEST_F(LockTest, WhatSuspendsTheLock) {
  p.state.DeviceType = 7403;
  struct Tick {
    PollReadings r;
    bool bit = true;
    double applied = 20000;
  };
  using S = LockSuspension;
  struct Case {
    const char* what;
    std::function<void(Supply&, Tick&)> change;
    S expected;
  } cases[] = {
      {"sound", [](Supply&, Tick&) {}, S::kNone},
      {"enable bit off", [](Supply&, Tick& t) { t.bit = false; }, S::kAcceleratorOff},
      {"Bias silent", [](Supply& q, Tick&) { q.health[kBias].answering = false; }, S::kModuleSilent},
      {"Lens silent, no Lens on a 7403",
       [](Supply& q, Tick&) { q.health[kLens].answering = false; }, S::kNone},
      {"countdown", [](Supply& q, Tick&) { q.alarm.windowOpen = true; }, S::kCountdown},
      {"no current", [](Supply&, Tick& t) { t.r.valid[kAccelerator][kCurrent] = false; },
       S::kNoAcceleratorReading},
      {"no voltage", [](Supply&, Tick& t) { t.r.valid[kAccelerator][kVoltage] = false; },
       S::kNoAcceleratorReading},
      {"10 % below", [](Supply&, Tick& t) { t.r.Va = 18000; }, S::kNone},
      {"more than 10 % below", [](Supply&, Tick& t) { t.r.Va = 17999; },
       S::kAcceleratorNotDelivering},
      {"nothing applied", [](Supply&, Tick& t) { t.applied = 0, t.r.Va = 0; },
       S::kAcceleratorNotDelivering},
      {"off and silent",
       [](Supply& q, Tick& t) { t.bit = false, q.health[kFilament].answering = false; },
       S::kAcceleratorOff},
      {"countdown and no reading",
       [](Supply& q, Tick& t) { q.alarm.windowOpen = true, t.r.valid[kAccelerator] = {}; },
       S::kCountdown},
  };
  for (const Case& c : cases) {
    p.health = {};
    p.alarm.windowOpen = false;
    Tick t;
    t.r.Va = 20000;
    t.r.Ia = 99e-6;
    t.r.valid[kAccelerator] = {true, true, true};
    c.change(p, t);
    EXPECT_EQ(LockSuspensionFor(p, t.r, t.bit, t.applied), c.expected) << c.what;
  }
}

// A suspended lock makes no step, the observers hear why (again when that
// changes) and when it ends, and the Lock box reads "Paused" meanwhile,
// its help saying why.
TEST_F(LockTest, ASuspendedLockMakesNoStepAndSaysSo) {
  testing::EventLog log;
  p.observers.push_back(&log);
  win.setText(kLockBox, "Lock");
  const std::string help = HelpText(p, kLockBox);
  UpdateLock(p, 1);
  p.poll.LastAcceleratorCurrent = 50e-6;

  SetLockSuspension(p, LockSuspension::kAcceleratorOff);
  UpdateLock(p, 1);
  EXPECT_EQ(p.SetValues[kFilament], 1.0);
  EXPECT_EQ(win.text(kLockBox), "Paused");
  EXPECT_EQ(HelpText(p, kLockBox), help + "\n\nPaused: the Accelerator output is off.");
  SetLockSuspension(p, LockSuspension::kAcceleratorOff);  // no change: no event
  SetLockSuspension(p, LockSuspension::kCountdown);
  EXPECT_EQ(win.text(kLockBox), "Paused");

  SetLockSuspension(p, LockSuspension::kNone);
  EXPECT_EQ(win.text(kLockBox), "Lock");
  EXPECT_EQ(HelpText(p, kLockBox), help);
  UpdateLock(p, 1);
  EXPECT_GT(p.SetValues[kFilament], 1.0);

  // Released while suspended: the suspension ends with it.
  SetLockSuspension(p, LockSuspension::kModuleSilent);
  UpdateLock(p, 0);
  EXPECT_EQ(p.lock.suspension, LockSuspension::kNone);
  EXPECT_EQ(win.text(kLockBox), "Lock");
  EXPECT_EQ(log.details(SupplyEvent::kLockSuspended),
            (std::vector<int>{int(LockSuspension::kAcceleratorOff), int(LockSuspension::kCountdown),
                              int(LockSuspension::kModuleSilent)}));
  EXPECT_EQ(log.count(SupplyEvent::kLockSuspensionEnded), 2);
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
