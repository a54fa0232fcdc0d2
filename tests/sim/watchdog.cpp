// The modules' watchdog: armed by M7401_SetWD, fed by every request,
// starved when the host goes quiet.
#include "sim_port.h"

namespace simtest {
namespace {

class Watchdog : public SimPort {
 protected:
  void SetUp() override {
    open();
    ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 0.5, 1), 0);
    ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.1, 1), 0);
  }
  bool on(ModuleId m) {
    supply->advance_to(clock.now_us());
    return supply->module(m).output_on;
  }
};

TEST_F(Watchdog, ValueCountsTensOfMilliseconds) {
  ASSERT_EQ(M7401_SetWD(kPort, M7401_ACCELERATOR, 1000), 0);  // value 100
  EXPECT_EQ(supply->module(ModuleId::Accelerator).watchdog_value, 100);
  clock.advance_us(999'999);
  EXPECT_TRUE(on(ModuleId::Accelerator));
  clock.advance_us(1);
  EXPECT_FALSE(on(ModuleId::Accelerator));
  EXPECT_EQ(supply->module(ModuleId::Accelerator).target, 0.0);
  EXPECT_TRUE(on(ModuleId::Bias));  // not armed
  EXPECT_EQ(M7401_GetFaultFlags(kPort, M7401_ACCELERATOR) & sim::kFaultWatchdog,
            sim::kFaultWatchdog);
}

// The panel's stream: a set value to each module every 100 ms keeps both
// outputs on for as long as it lasts; the host dying leaves them off.
TEST_F(Watchdog, FedByTheStreamAndStarvedWhenItStops) {
  for (int module : {M7401_ACCELERATOR, M7401_BIAS}) ASSERT_EQ(M7401_SetWD(kPort, module, 1000), 0);
  for (int tick = 0; tick < 50; ++tick) {
    clock.advance_us(100'000);
    ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 0.5, 1), 0);
    ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.1, 1), 0);
  }
  EXPECT_TRUE(on(ModuleId::Accelerator));
  EXPECT_TRUE(on(ModuleId::Bias));
  EXPECT_EQ(M7401_GetStatusFlags(kPort) & sim::kStatusWatchdogArmed, sim::kStatusWatchdogArmed);
  clock.advance_us(1'000'000);
  EXPECT_FALSE(on(ModuleId::Accelerator));
  EXPECT_FALSE(on(ModuleId::Bias));
  // The outputs really ramp down.
  clock.advance_us(3'000'000);
  supply->advance_to(clock.now_us());
  EXPECT_LT(supply->physics().voltage(ModuleId::Accelerator), 1.0);
  // A live host switches on again; the flag stays until read and cleared.
  ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 0.5, 1), 0);
  EXPECT_TRUE(on(ModuleId::Accelerator));
  EXPECT_EQ(M7401_GetStatusFlags(kPort) & sim::kStatusFaults, sim::kStatusFaults);
}

TEST_F(Watchdog, AnyRequestFeedsItAndZeroDisarms) {
  ASSERT_EQ(M7401_SetWD(kPort, M7401_ACCELERATOR, 200), 0);  // 200 ms
  for (int i = 0; i < 20; ++i) {
    clock.advance_us(150'000);
    int status;
    M7401_GetTempearture(kPort, M7401_ACCELERATOR, &status);
    ASSERT_EQ(status, 0);
  }
  EXPECT_TRUE(on(ModuleId::Accelerator));
  // Requests to another module do not feed it.
  clock.advance_us(150'000);
  M7401_GetVersion(kPort, M7401_BIAS);
  clock.advance_us(60'000);
  EXPECT_FALSE(on(ModuleId::Accelerator));

  ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 0.5, 1), 0);
  ASSERT_EQ(M7401_SetWD(kPort, M7401_ACCELERATOR, 0), 0);
  clock.advance_us(60'000'000);
  EXPECT_TRUE(on(ModuleId::Accelerator));
  EXPECT_FALSE(supply->module(ModuleId::Accelerator).watchdog_running);
}

TEST_F(Watchdog, ResetDisarmsIt) {
  ASSERT_EQ(M7401_SetWD(kPort, M7401_BIAS, 500), 0);
  ASSERT_EQ(M7401_Reset(kPort, M7401_BIAS, 0), 0);
  EXPECT_EQ(supply->module(ModuleId::Bias).watchdog_value, 0);
  ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.1, 1), 0);
  clock.advance_us(10'000'000);
  EXPECT_TRUE(on(ModuleId::Bias));
}

}  // namespace
}  // namespace simtest
