// The port table on scripted lines: opening, reopening, closing, failed
// opens, a refused module selection, and the raw read and write exports.
#include <gtest/gtest.h>

#include "line_sim.h"
#include "m7401.h"
#include "support/scripted_line.h"

namespace m7401::testing {
namespace {

using PortTest = ScriptedPortTest;

TEST_F(PortTest, IndexOutsideTheTable) {
  for (int port : {-1, 8, 100}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(M7401_OpenPort(port, 57600), M7401_ERROR_INVALID_NAME);
    EXPECT_EQ(M7401_ClosePort(port), M7401_ERROR_INVALID_NAME);
    unsigned char buffer[4] = {};
    unsigned count = sizeof buffer;
    EXPECT_EQ(M7401_ReadPort(port, 0, buffer, &count), M7401_ERROR_INVALID_NAME);
    EXPECT_EQ(M7401_WritePort(port, 0, buffer, 1), M7401_ERROR_INVALID_NAME);
  }
  for (int port = 0; port < M7401_PORTS; ++port) EXPECT_EQ(script(port).opens, 0);
}

TEST_F(PortTest, ReopenKeepsTheLineAppliesTheBaudAndSelectsTheAccelerator) {
  LineScript& s = open();
  s.expect_frame(0, {0, 1});
  ASSERT_EQ(M7401_GetVersion(0, M7401_FILAMENT), 1);
  ASSERT_TRUE(s.dtr && s.rts);
  EXPECT_EQ(M7401_OpenPort(0, 9600), 0);
  EXPECT_EQ(s.opens, 1);
  EXPECT_EQ(s.configured, (std::vector<int>{57600, 9600}));
  EXPECT_FALSE(s.dtr || s.rts);
}

TEST_F(PortTest, CloseIsIdempotent) {
  LineScript& s = open();
  EXPECT_EQ(M7401_ClosePort(0), 0);
  EXPECT_FALSE(s.line_alive);
  EXPECT_EQ(M7401_ClosePort(0), 0);
  EXPECT_EQ(M7401_ClosePort(4), 0);  // never opened
}

TEST_F(PortTest, FailedOpenLeavesThePortClosedUntilTheDeviceAppears) {
  LineScript& s = script(2);
  s.open_error = ENOENT;
  EXPECT_EQ(M7401_OpenPort(2, 57600), ENOENT);
  EXPECT_EQ(M7401_GetVersion(2, 0), M7401_ERR_WRITE);
  s.open_error = 0;
  EXPECT_EQ(M7401_OpenPort(2, 57600), 0);
  s.expect_frame(0, {0, 9});
  EXPECT_EQ(M7401_GetVersion(2, 0), 9);
}

TEST_F(PortTest, RefusedSettingsCloseThePort) {
  LineScript& s = script(0);
  s.configure_error = EINVAL;
  EXPECT_EQ(M7401_OpenPort(0, 12345), EINVAL);
  EXPECT_FALSE(s.line_alive);
  s.configure_error = 0;
  open();
  s.configure_error = EINVAL;
  EXPECT_EQ(M7401_OpenPort(0, 12345), EINVAL);  // reopen refused: closed as well
  EXPECT_FALSE(s.line_alive);
  unsigned char buffer[1];
  EXPECT_EQ(M7401_WritePort(0, 0, buffer, 1), M7401_ERROR_INVALID_HANDLE);
}

// A line without modem control cannot address Bias, Filament or Lens: the
// port closes, and every exchange fails to write until it is opened again.
TEST_F(PortTest, RefusedSelectionClosesThePort) {
  LineScript& s = open();
  s.has_modem_control = false;
  s.expect_frame(0, {0, 1});
  EXPECT_EQ(M7401_GetVersion(0, M7401_ACCELERATOR), 1);  // both lines off: fine
  EXPECT_EQ(M7401_GetVersion(0, M7401_BIAS), M7401_ERR_WRITE);
  EXPECT_EQ(last_error(), "<sendpacket> error 0xfffffffd in line 172");
  EXPECT_FALSE(s.line_alive);
  EXPECT_EQ(M7401_GetVersion(0, M7401_ACCELERATOR), M7401_ERR_WRITE);
  unsigned char buffer[4];
  unsigned count = sizeof buffer;
  EXPECT_EQ(M7401_ReadPort(0, 0, buffer, &count), M7401_ERROR_INVALID_HANDLE);
  EXPECT_EQ(M7401_WritePort(0, 0, buffer, 1), M7401_ERROR_INVALID_HANDLE);
  EXPECT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(M7401_OpenPort(0, 57600), 0);
  s.expect_frame(0, {0, 2});
  EXPECT_EQ(M7401_GetVersion(0, M7401_ACCELERATOR), 2);
}

TEST_F(PortTest, RawReadAndWrite) {
  LineScript& s = open();
  const unsigned char out[3] = {1, 2, 3};
  EXPECT_EQ(M7401_WritePort(0, M7401_ACCELERATOR, out, 3), 0);
  EXPECT_EQ(s.writes.back().bytes, (Bytes{1, 2, 3}));

  // Nothing arrives: 0 with a count of 0 after one time-out.
  unsigned char in[8];
  unsigned count = sizeof in;
  std::int64_t start = clock.now_us();
  EXPECT_EQ(M7401_ReadPort(0, 0, in, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(clock.now_us() - start, 100'000);

  // Some bytes arrive: the short count, no framing, no purge.
  s.arrive({9, 8, 7}, clock.now_us() + 10'000);
  count = 2;
  EXPECT_EQ(M7401_ReadPort(0, 0, in, &count), 0);
  EXPECT_EQ(count, 2u);
  count = sizeof in;
  EXPECT_EQ(M7401_ReadPort(0, 0, in, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(in[0], 7);

  s.write_accepts = 2;
  EXPECT_EQ(M7401_WritePort(0, 0, out, 3), M7401_ERROR_INVALID_DATA);
  s.write_accepts = -1;
  s.write_error = EIO;
  EXPECT_EQ(M7401_WritePort(0, 0, out, 3), EIO);
  EXPECT_EQ(last_error(), "");  // the raw exports record nothing
}

// A NULL count, or a NULL buffer for bytes to move, is refused with EINVAL
// before the selection, whatever line is behind the port (the simulated
// line would write through the pointer).
TEST_F(PortTest, MissingPointersAreRefusedBeforeTheSelection) {
  LineScript& s = open();
  const auto refuse_all = [](int port) {
    unsigned char buffer[4] = {};
    unsigned count = sizeof buffer;
    EXPECT_EQ(M7401_ReadPort(port, M7401_BIAS, buffer, nullptr), EINVAL);
    EXPECT_EQ(M7401_ReadPort(port, M7401_BIAS, nullptr, &count), EINVAL);
    EXPECT_EQ(count, sizeof buffer);
    EXPECT_EQ(M7401_WritePort(port, M7401_BIAS, nullptr, 3), EINVAL);
    EXPECT_EQ(M7401_ReadPort(8, M7401_BIAS, buffer, nullptr), EINVAL);
    // Nothing to move: no pointer is used.
    count = 0;
    EXPECT_EQ(M7401_ReadPort(port, M7401_ACCELERATOR, nullptr, &count), 0);
    EXPECT_EQ(M7401_WritePort(port, M7401_ACCELERATOR, nullptr, 0), 0);
  };
  refuse_all(0);
  EXPECT_EQ(s.selects, 2);  // only the two calls with nothing to move selected
  EXPECT_FALSE(s.dtr || s.rts);
  ASSERT_EQ(s.writes.size(), 1u);
  EXPECT_TRUE(s.writes[0].bytes.empty());

  set_line_factory([](int port, int* error) { return open_sim_line(port, "sim", error); });
  attach_simulated_supply(1, nullptr);
  ASSERT_EQ(M7401_OpenPort(1, 57600), 0);
  refuse_all(1);
  EXPECT_EQ(M7401_GetVersion(1, M7401_ACCELERATOR), 0x0103);  // the line is still in step
  M7401_ClosePort(1);
  attach_simulated_supply(1, nullptr);
}

}  // namespace
}  // namespace m7401::testing
