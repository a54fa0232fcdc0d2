// Line timing and the virtual clock: a request and its reply cost their
// byte times and the turnaround; pauses and time-outs run instantly.
#include <chrono>

#include "sim_port.h"

namespace simtest {
namespace {

using LineTiming = SimPort;

sim::SupplyOptions timed(int) {
  sim::SupplyOptions o = untimed();
  o.line_timing = true;
  return o;
}

TEST_F(LineTiming, ExchangeCostsItsBytesAtTheBaud) {
  struct Case {
    int baud;
    std::int64_t byte_us;
  };
  for (const Case c : {Case{57600, 174}, Case{9600, 1042}}) {
    SCOPED_TRACE(c.baud);
    open(timed(c.baud));
    ASSERT_EQ(M7401_OpenPort(kPort, c.baud), 0);
    std::int64_t start = clock.now_us();
    ASSERT_EQ(M7401_GetVersion(kPort, M7401_BIAS), 0x0103);  // 3 + 5 bytes
    EXPECT_EQ(elapsed_us(start), 8 * c.byte_us + sim::kTurnaroundUs);
    start = clock.now_us();
    ASSERT_EQ(M7401_SetValue(kPort, M7401_FILAMENT, 0.3, 1), 0);  // 6 + 3 bytes
    EXPECT_EQ(elapsed_us(start), 9 * c.byte_us + sim::kTurnaroundUs);
    M7401_ClosePort(kPort);
  }
}

TEST_F(LineTiming, UntimedLineCostsNothingButTimeOuts) {
  open(untimed());
  const std::int64_t start = clock.now_us();
  ASSERT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);
  EXPECT_EQ(elapsed_us(start), 0);
  supply->set_module_absent(ModuleId::Accelerator, true);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), M7401_ERR_READ);
  EXPECT_EQ(elapsed_us(start), 100'000);  // one read time-out
}

// A reset and an EEPROM write with their fixed pauses, and a starved
// watchdog, on the virtual clock: exact virtual times, no real waiting.
TEST_F(LineTiming, VirtualClockRunsPausesInstantly) {
  open(timed(57600));
  const auto wall = std::chrono::steady_clock::now();
  std::int64_t start = clock.now_us();
  ASSERT_EQ(M7401_Reset(kPort, M7401_LENS, 0), 0);
  EXPECT_GE(elapsed_us(start), 600'000);
  EXPECT_LT(elapsed_us(start), 610'000);
  start = clock.now_us();
  ASSERT_EQ(M7401_SetEEPROM(kPort, M7401_LENS, 1, 2), 0);
  EXPECT_GE(elapsed_us(start), 100'000);
  ASSERT_EQ(M7401_SetWD(kPort, M7401_LENS, 1000), 0);
  ASSERT_EQ(M7401_SetValue(kPort, M7401_LENS, 0.2, 1), 0);
  run(60.0);
  EXPECT_FALSE(supply->module(ModuleId::Lens).output_on);
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(5));
}

// With the real clock and timing on, a read really waits for the reply.
TEST(LineTimingReal, RealClockWaitsTheByteTimes) {
  sim::SupplyOptions o = untimed();
  o.line_timing = true;
  auto supply = std::make_shared<sim::Supply>(o);
  m7401::attach_simulated_supply(kPort, supply);
  setenv("M7401_COM3", "sim", 1);
  ASSERT_EQ(M7401_OpenPort(kPort, 1200), 0);  // 8.3 ms a byte
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(8 * 8333));
  M7401_ClosePort(kPort);
  m7401::attach_simulated_supply(kPort, nullptr);
}

}  // namespace
}  // namespace simtest
