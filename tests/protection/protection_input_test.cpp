// The model's tick as the protection units see it: a failed read is no
// value, the corona level only with the reading it follows, the Lens only
// on a 7405.
#include "core/protection_input.h"

#include <gtest/gtest.h>

#include "support/sim_panel.h"

namespace supply {
namespace {

class TickOnSim : public testing::SimPanel {};  // a 7403

TEST_F(TickOnSim, AFailedReadIsNoValueAndTheRestIsTheTicks) {
  Enable(kAccelerator, 20000);
  Tick(20);
  supply->set_module_silent(sim::ModuleId::Accelerator, true);
  Tick();
  const ProtectionTick t = ProtectionTickOf(p, 1u << kBias);
  EXPECT_EQ(t.modules, 3);
  EXPECT_EQ(t.timeMs, p.readings.timeMs);
  const ProtectedModule& acc = t.module[kAccelerator];
  EXPECT_FALSE(acc.voltage || acc.current || acc.temperature);
  EXPECT_FALSE(t.corona);  // it follows the Accelerator's current
  EXPECT_EQ(acc.setValue, 20000);
  EXPECT_EQ(acc.applied, p.poll.AppliedValues[kAccelerator]);
  EXPECT_TRUE(acc.enabled);
  const ProtectedModule& bias = t.module[kBias];
  ASSERT_TRUE(bias.voltage && bias.current && bias.temperature);
  EXPECT_EQ(*bias.voltage, p.readings.Vb);
  EXPECT_EQ(*bias.current, p.readings.Ib);
  EXPECT_TRUE(bias.restarted);
  EXPECT_FALSE(acc.restarted);
  EXPECT_FALSE(t.module[kLens].voltage);  // no Lens on a 7403

  supply->set_module_silent(sim::ModuleId::Accelerator, false);
  Tick();
  const ProtectionTick back = ProtectionTickOf(p);
  ASSERT_TRUE(back.module[kAccelerator].current && back.corona);
  EXPECT_EQ(*back.corona, p.poll.CoronaLevel);
}

}  // namespace
}  // namespace supply
