// Frames and addressing of the simulated supply, through the library.
#include <vector>

#include "sim/coding.h"
#include "sim_port.h"

namespace simtest {
namespace {

using Frames = SimPort;

std::vector<unsigned char> raw_exchange(int module, std::vector<unsigned char> request,
                                        unsigned want) {
  EXPECT_EQ(M7401_WritePort(kPort, module, request.data(), int(request.size())), 0);
  std::vector<unsigned char> reply(want + 4);
  unsigned got = unsigned(reply.size());
  EXPECT_EQ(M7401_ReadPort(kPort, module, reply.data(), &got), 0);
  reply.resize(got);
  return reply;
}

TEST_F(Frames, VersionReplyIsLengthStatusPayloadChecksum) {
  open();
  const auto reply = raw_exchange(M7401_BIAS, {0x03, 0xF3, 0xF6}, 5);
  ASSERT_EQ(reply.size(), 5u);
  EXPECT_EQ(reply[0], 5);  // leading byte: the reply's length
  EXPECT_EQ(reply[2], 0x01);
  EXPECT_EQ(reply[3], 0x03);
  EXPECT_EQ(reply[4], std::uint8_t(reply[0] + reply[1] + reply[2] + reply[3]));
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_BIAS), 0x0103);
}

// Every command's reply has the length the host expects; the library accepts
// each of them.
TEST_F(Frames, EveryCommandAnswersThroughTheLibrary) {
  open();
  for (int module : {M7401_ACCELERATOR, M7401_BIAS, M7401_FILAMENT, M7401_LENS}) {
    SCOPED_TRACE(module);
    int status = 1;
    EXPECT_EQ(M7401_GetVersion(kPort, module), 0x0103);
    EXPECT_EQ(M7401_SetValue(kPort, module, 0.1, 1), 0);
    M7401_GetVoltage(kPort, module, &status);
    EXPECT_EQ(status, 0);
    M7401_GetCurrent(kPort, module, &status);
    EXPECT_EQ(status, 0);
    const double t = M7401_GetTempearture(kPort, module, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(t, 28.0, 3.5);
    EXPECT_EQ(M7401_SetWD(kPort, module, 1000), 0);
    EXPECT_EQ(M7401_SetEEPROM(kPort, module, 127, 0x5A), 0);
    EXPECT_EQ(M7401_GetEEPROM(kPort, module, 127), 0x5A);
    EXPECT_EQ(M7401_GetFaultFlags(kPort, module), sim::kFaultRestarted);
    EXPECT_EQ(M7401_GetFaultFlags(kPort, module), 0);  // 0xF8 cleared them
    EXPECT_EQ(M7401_Reset(kPort, module, 0), 0);
    EXPECT_EQ(M7401_GetVersion(kPort, module), 0x0103);
  }
  EXPECT_EQ(last_error(), "");
}

// Only the module on DTR/RTS hears a request; unknown addresses reach the
// Accelerator.
TEST_F(Frames, OnlyTheSelectedModuleHearsAndAnswers) {
  open();
  struct Case {
    int address;
    ModuleId module;
  };
  const Case cases[] = {{0, ModuleId::Accelerator}, {16, ModuleId::Bias},
                        {17, ModuleId::Filament},   {18, ModuleId::Lens},
                        {5, ModuleId::Accelerator}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    int before[4];
    for (int i = 0; i < 4; ++i) before[i] = supply->module(ModuleId(i)).requests;
    EXPECT_EQ(M7401_GetVersion(kPort, c.address), 0x0103);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(supply->module(ModuleId(i)).requests - before[i], ModuleId(i) == c.module ? 1 : 0);
    }
  }
}

TEST_F(Frames, SetValueReachesItsModuleWithItsScale) {
  open();
  ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 20000.0 / 30000.0, 1), 0);
  ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 500.0 / 10000.0, 0), 0);
  ASSERT_EQ(M7401_SetValue(kPort, M7401_FILAMENT, 1.8 / 5.0, 1), 0);
  EXPECT_NEAR(supply->module(ModuleId::Accelerator).target, 20000.0, 0.01);
  EXPECT_TRUE(supply->module(ModuleId::Accelerator).output_on);
  EXPECT_NEAR(supply->module(ModuleId::Bias).target, 500.0, 0.001);
  EXPECT_FALSE(supply->module(ModuleId::Bias).output_on);
  EXPECT_NEAR(supply->module(ModuleId::Filament).target, 1.8, 1e-6);
  EXPECT_EQ(supply->module(ModuleId::Lens).target, 0.0);
  // The status of the reply shows the output on.
  EXPECT_EQ(M7401_GetStatusFlags(kPort) & sim::kStatusOutputOn, sim::kStatusOutputOn);
}

// Meter readings decoded by the library, times the default calibration,
// are the model's physical values.
TEST_F(Frames, MetersReadThePhysicalValuesAtDefaultCalibration) {
  open();
  M7401_SetValue(kPort, M7401_ACCELERATOR, 20000.0 / 30000.0, 1);
  M7401_SetValue(kPort, M7401_BIAS, 2000.0 / 10000.0, 1);
  M7401_SetValue(kPort, M7401_FILAMENT, 1.0 / 5.0, 1);
  M7401_SetValue(kPort, M7401_LENS, 3000.0 / 10000.0, 1);
  run(5.0);
  int status = 1;
  EXPECT_NEAR(M7401_GetVoltage(kPort, M7401_ACCELERATOR, &status) * 30000.0, 20000.0, 5.0);
  EXPECT_NEAR(M7401_GetVoltage(kPort, M7401_BIAS, &status) * 10000.0, 2000.0, 2.0);
  EXPECT_NEAR(M7401_GetVoltage(kPort, M7401_LENS, &status) * 10000.0, 3000.0, 2.0);
  EXPECT_NEAR(M7401_GetCurrent(kPort, M7401_FILAMENT, &status) * 5.0, 1.0, 0.002);
  EXPECT_NEAR(M7401_GetCurrent(kPort, M7401_BIAS, &status) * 0.0005, 2000.0 / 200e6, 0.1e-6);
  const auto& model = supply->physics();
  EXPECT_NEAR(M7401_GetVoltage(kPort, M7401_FILAMENT, &status) * 5.0,
              model.voltage(ModuleId::Filament), 0.002);
  EXPECT_EQ(status, 0);
}

TEST_F(Frames, RefusedRequestsAnswerRejectedOrNotAtAll) {
  open();
  // Unknown command: an empty reply with the rejected bit.
  auto reply = raw_exchange(M7401_ACCELERATOR, {0x03, 0x77, 0x7A}, 3);
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0], 3);
  EXPECT_TRUE(reply[1] & sim::kStatusRejected);
  // A meter command of another module is unknown to this one: the library
  // then misses its payload.
  EXPECT_EQ(raw_exchange(M7401_FILAMENT, {0x03, 0xF9, 0xFC}, 6).size(), 3u);
  // Bad checksum: nothing comes back.
  EXPECT_TRUE(raw_exchange(M7401_BIAS, {0x03, 0xF3, 0xF7}, 5).empty());
  EXPECT_EQ(M7401_GetFaultFlags(kPort, M7401_ACCELERATOR), sim::kFaultRestarted | sim::kFaultRejected);
  EXPECT_EQ(M7401_GetFaultFlags(kPort, M7401_BIAS), sim::kFaultRestarted | sim::kFaultChecksum);
  EXPECT_EQ(M7401_GetFaultFlags(kPort, M7401_BIAS), 0);
}

// 0xF4 keeps the latched faults, 0xF5 clears them; both switch the output off.
TEST_F(Frames, ResetsSwitchOffAndDifferInFaultFlags) {
  open();
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    raw_exchange(M7401_BIAS, {0x03, 0xF3, 0x00}, 5);  // latches a checksum fault
    ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.2, 1), 0);
    ASSERT_EQ(M7401_Reset(kPort, M7401_BIAS, flag), 0);
    EXPECT_FALSE(supply->module(ModuleId::Bias).output_on);
    EXPECT_EQ(supply->host_pending(), 0u);
    const int expected = flag ? sim::kFaultRestarted : sim::kFaultRestarted | sim::kFaultChecksum;
    EXPECT_EQ(M7401_GetFaultFlags(kPort, M7401_BIAS), expected);
  }
}

TEST_F(Frames, EepromIsKeptAcrossResetAndReopen) {
  open();
  ASSERT_EQ(M7401_SetEEPROM(kPort, M7401_LENS, 40, 0xA5), 0);
  ASSERT_EQ(M7401_Reset(kPort, M7401_LENS, 1), 0);
  ASSERT_EQ(M7401_ClosePort(kPort), 0);
  ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);
  EXPECT_EQ(M7401_GetEEPROM(kPort, M7401_LENS, 40), 0xA5);
  EXPECT_EQ(M7401_GetEEPROM(kPort, M7401_BIAS, 40), 0xFF);
  // Factory bytes: device type and module address.
  EXPECT_EQ(M7401_GetEEPROM(kPort, M7401_LENS, 0) * 256 + M7401_GetEEPROM(kPort, M7401_LENS, 1), 7405);
  EXPECT_EQ(M7401_GetEEPROM(kPort, M7401_LENS, 2), 18);
}

// A port named "sim" gets its own supply at the first open and finds the
// same one after a reopen; each port has its own.
TEST(SimRegistry, EachSimPortHasOneSupplyForTheProcess) {
  sim::VirtualClock clock;
  m7401::set_line_clock(&clock);
  setenv("M7401_COM6", "sim:7402", 1);
  setenv("M7401_COM7", "sim:7499", 1);
  ASSERT_EQ(m7401::simulated_supply(5), nullptr);
  ASSERT_EQ(M7401_OpenPort(5, 57600), 0);
  const auto first = m7401::simulated_supply(5);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->device_type(), 7402);
  EXPECT_EQ(M7401_GetVersion(5, M7401_LENS), M7401_ERR_READ);  // no Lens on a 7402
  ASSERT_EQ(M7401_SetEEPROM(5, M7401_BIAS, 3, 9), 0);
  ASSERT_EQ(M7401_ClosePort(5), 0);
  ASSERT_EQ(M7401_OpenPort(5, 57600), 0);
  EXPECT_EQ(m7401::simulated_supply(5), first);
  EXPECT_EQ(M7401_GetEEPROM(5, M7401_BIAS, 3), 9);
  EXPECT_EQ(M7401_OpenPort(6, 57600), ENOENT);  // not a device type
  M7401_ClosePort(5);
  m7401::set_line_clock(nullptr);
}

TEST(MeterCoding, ClassesOfTheTwentyFourBitWord) {
  using sim::Quantity;
  // Accelerator current: 1/8388607 per count, 500 uA full scale.
  EXPECT_EQ(sim::encode_meter(ModuleId::Accelerator, Quantity::Current, 0.0005), 0x7FFFFFu);
  EXPECT_EQ(sim::encode_meter(ModuleId::Accelerator, Quantity::Current, 0.0006), 10066328u);
  EXPECT_EQ(sim::encode_meter(ModuleId::Accelerator, Quantity::Current, 1.0), 0xBFFFFFu);
  EXPECT_EQ(sim::encode_meter(ModuleId::Accelerator, Quantity::Current, -0.0005 / 8388607), 0xFFFFFFu);
  EXPECT_EQ(sim::encode_meter(ModuleId::Accelerator, Quantity::Current, -1.0), 0xC00000u);
  EXPECT_EQ(sim::encode_temperature(ModuleId::Accelerator, 50.0), 0x1900);
  EXPECT_EQ(sim::encode_temperature(ModuleId::Bias, 250.0), 0x7FFF);
  EXPECT_EQ(sim::encode_temperature(ModuleId::Bias, -3.0), 0);
}

}  // namespace
}  // namespace simtest
