// Faults on demand, and the code the library returns for each.
#include <cerrno>

#include "sim_port.h"

namespace simtest {
namespace {

using Kind = sim::ReplyFault::Kind;
using Faults = SimPort;

struct ReplyCase {
  const char* name;
  sim::ReplyFault fault;
  int expected;  // M7401_GetVersion result
};

// One version exchange with a fault on the reply; the exchange after it
// shows whether late bytes stayed on the line.
TEST_F(Faults, ReplyFaultsGiveTheLibrarysCodes) {
  const ReplyCase cases[] = {
      {"dropped", {Kind::Drop}, M7401_ERR_READ},
      {"truncated", {Kind::Truncate, 3}, M7401_ERR_READ},
      {"bad checksum", {Kind::BadChecksum}, M7401_ERR_CHECKSUM},
      {"three pieces 60 ms apart (two reads)", {Kind::Split, 0, 3, 60'000}, 0x0103},
      {"two pieces 99 ms apart", {Kind::Split, 0, 2, 99'000}, 0x0103},
      {"two pieces 250 ms apart", {Kind::Split, 0, 2, 250'000}, M7401_ERR_READ},
      {"delayed 80 ms", {Kind::Delay, 0, 0, 80'000}, 0x0103},
      {"delayed 150 ms", {Kind::Delay, 0, 0, 150'000}, M7401_ERR_READ},
  };
  open();
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    supply->queue_reply_fault(ModuleId::Bias, c.fault);
    EXPECT_EQ(M7401_GetVersion(kPort, M7401_BIAS), c.expected);
    // Let late pieces land, then clear the line as a host would after a
    // failure, so that the next case starts clean.
    clock.advance_us(1'000'000);
    unsigned char junk[16];
    unsigned count = sizeof junk;
    M7401_ReadPort(kPort, M7401_BIAS, junk, &count);
  }
}

// Bytes of a reply that comes after its read timed out land in the middle
// of the next exchange and spoil it; the purge after that one cleans up.
TEST_F(Faults, LateBytesOfAFailedReplySpoilTheNextOne) {
  sim::SupplyOptions timed = untimed();
  timed.line_timing = true;
  open(timed);
  supply->queue_reply_fault(ModuleId::Bias, {Kind::Delay, 0, 0, 100'500});
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_BIAS), M7401_ERR_READ);
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffffc in line 178");
  // The meter read takes the 5 late bytes and the first of its own reply.
  int status = 0;
  M7401_GetVoltage(kPort, M7401_BIAS, &status);
  EXPECT_EQ(status, M7401_ERR_CHECKSUM);
  // The rest of its own reply is still coming and would spoil an exchange
  // that followed at once; after a quiet moment the line is clean.
  clock.advance_us(10'000);
  M7401_GetVoltage(kPort, M7401_BIAS, &status);
  EXPECT_EQ(status, 0);
}

TEST_F(Faults, BadChecksumKeepsThePreviousStatus) {
  open();
  ASSERT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.1, 1), 0);
  const int status = M7401_GetStatusFlags(kPort);
  ASSERT_TRUE(status & sim::kStatusOutputOn);
  supply->queue_reply_fault(ModuleId::Bias, {Kind::BadChecksum});
  EXPECT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.1, 0), M7401_ERR_CHECKSUM);
  EXPECT_EQ(M7401_GetStatusFlags(kPort), status);
  EXPECT_FALSE(supply->module(ModuleId::Bias).output_on);  // it was heard all the same
}

TEST_F(Faults, StrayBytesBeforeAReplyGiveWrongChecksum) {
  sim::SupplyOptions timed = untimed();
  timed.line_timing = true;
  open(timed);
  // Noise on the line while the request goes out, before the reply.
  supply->inject_stray_bytes({0x00, 0x7E}, clock.now_us() + 100);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), M7401_ERR_CHECKSUM);
  clock.advance_us(10'000);  // the reply's last bytes come and go
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);
}

TEST_F(Faults, AbsentAndSilentModules) {
  open();
  supply->set_module_absent(ModuleId::Filament, true);
  supply->set_module_silent(ModuleId::Bias, true);
  int status = 0;
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_FILAMENT), M7401_ERR_READ);
  M7401_GetVoltage(kPort, M7401_FILAMENT, &status);
  EXPECT_EQ(status, M7401_ERR_READ);
  EXPECT_EQ(last_error(), "<getraw> error 0xfffffffc in line 279");
  // A silent module hears and obeys, but never answers.
  EXPECT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.1, 1), M7401_ERR_READ);
  EXPECT_TRUE(supply->module(ModuleId::Bias).output_on);
  EXPECT_EQ(M7401_SetValue(kPort, M7401_FILAMENT, 0.3, 1), M7401_ERR_READ);
  EXPECT_FALSE(supply->module(ModuleId::Filament).output_on);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);
  supply->set_module_absent(ModuleId::Filament, false);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_FILAMENT), 0x0103);
}

TEST_F(Faults, ForcedTemperatureAndCoolantAlarm) {
  open();
  supply->force_temperature(ModuleId::Accelerator, 61.25);
  supply->force_temperature(ModuleId::Lens, 65.0);
  int status = 1;
  EXPECT_EQ(M7401_GetTempearture(kPort, M7401_ACCELERATOR, &status), 61.25);
  EXPECT_NEAR(M7401_GetTempearture(kPort, M7401_LENS, &status), 65.0, 250.0 / 32767);
  EXPECT_EQ(status, 0);
  supply->force_temperature(ModuleId::Accelerator, std::nullopt);
  EXPECT_LT(M7401_GetTempearture(kPort, M7401_ACCELERATOR, &status), 30.0);

  EXPECT_EQ(M7401_GetAlarm(kPort), 0);
  supply->set_coolant_alarm(true);
  EXPECT_EQ(M7401_GetAlarm(kPort), 1);
  supply->set_coolant_alarm(false);
  EXPECT_EQ(M7401_GetAlarm(kPort), 0);
}

// Pulling the line: every read and write fails; the open port stays dead
// after the line comes back, until it is opened afresh.
TEST_F(Faults, UnpluggedLine) {
  open();
  supply->set_coolant_alarm(true);
  supply->set_unplugged(true);
  int status = 0;
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), M7401_ERR_WRITE);
  EXPECT_EQ(last_error(), "<sendpacket> error 0xfffffffd in line 172");
  M7401_GetCurrent(kPort, M7401_ACCELERATOR, &status);
  EXPECT_EQ(status, M7401_ERR_WRITE);
  EXPECT_EQ(M7401_GetAlarm(kPort), 0);
  // The refused selection closed the port; it cannot be opened again.
  unsigned char byte = 0;
  unsigned count = 1;
  EXPECT_EQ(M7401_ReadPort(kPort, M7401_ACCELERATOR, &byte, &count), M7401_ERROR_INVALID_HANDLE);
  EXPECT_EQ(M7401_OpenPort(kPort, 57600), ENOENT);  // the device is gone

  supply->set_unplugged(false);
  EXPECT_EQ(M7401_OpenPort(kPort, 57600), 0);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);
  EXPECT_EQ(M7401_GetAlarm(kPort), 1);
}

TEST_F(Faults, ReplugWithoutReopenStaysDead) {
  open();
  supply->set_unplugged(true);
  supply->set_unplugged(false);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), M7401_ERR_WRITE);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

TEST(SimLine, UnpluggedLineFailsEveryCall) {
  sim::VirtualClock clock;
  m7401::set_line_clock(&clock);
  auto supply = std::make_shared<sim::Supply>(untimed());
  m7401::attach_simulated_supply(7, supply);
  int error = 0;
  auto line = m7401::open_sim_line(7, "sim", &error);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->configure(57600), 0);
  supply->set_unplugged(true);
  unsigned char buffer[4] = {0x03, 0xF3, 0xF6, 0};
  unsigned n = 0, bits = 0;
  EXPECT_EQ(line->write(buffer, 3, &n, 400), EIO);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(line->read(buffer, 4, &n, 100), EIO);
  EXPECT_EQ(line->select(true, false), EIO);
  EXPECT_EQ(line->modem_inputs(&bits), EIO);
  EXPECT_EQ(line->configure(57600), EIO);
  EXPECT_EQ(m7401::open_sim_line(7, "sim", &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  m7401::attach_simulated_supply(7, nullptr);
  m7401::set_line_clock(nullptr);
}

}  // namespace
}  // namespace simtest
