// The termios backend on pseudo-terminals: the port's device is the slave
// side (through M7401_COM<n>), the test plays the module on the master side.
// These tests wait in real time; only a few of them sit out a read time-out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line.h"
#include "m7401.h"
#include "support/pty_module.h"
#include "support/scripted_line.h"

namespace {

using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

Bytes reply_frame(unsigned char status, Bytes payload = {}) {
  return m7401::testing::reply_frame(status, std::move(payload), 0x3C);
}

using Piece = m7401::testing::PtyPiece;
using Handler = m7401::testing::PtyHandler;
using m7401::testing::PtyModule;

class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m7401::set_line_factory(nullptr);
    m7401::set_line_clock(nullptr);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    setenv("M7401_COM1", slave_.c_str(), 1);
  }
  void TearDown() override {
    module_.reset();
    for (int port = 0; port < M7401_PORTS; ++port) M7401_ClosePort(port);
    unsetenv("M7401_COM1");
    unsetenv("M7401_COM2");
    if (master_ >= 0) close(master_);
  }

  void answer(Handler handler) { module_ = std::make_unique<PtyModule>(master_, std::move(handler)); }

  // The line settings as the slave side has them (the master reports the
  // slave's termios).
  termios line_settings() {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }

  int master_ = -1;
  std::string slave_;
  std::unique_ptr<PtyModule> module_;
};

TEST_F(TtyTest, OpenAppliesTheLineSettings) {
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  const termios t = line_settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B57600));
  EXPECT_EQ(cfgetispeed(&t), speed_t(B57600));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(M7401_GetAlarm(0), 0);  // no modem inputs on a pty
}

TEST_F(TtyTest, ReopenAppliesANewBaudAndABadBaudClosesThePort) {
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  ASSERT_EQ(M7401_OpenPort(0, 9600), 0);
  const termios t = line_settings();
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  int error = 0;
  EXPECT_EQ(m7401::open_tty_line(slave_, &error), nullptr);  // still held
  EXPECT_EQ(M7401_OpenPort(0, 12345), EINVAL);
  const unsigned char byte = 0;
  EXPECT_EQ(M7401_WritePort(0, 0, &byte, 1), M7401_ERROR_INVALID_HANDLE);
  EXPECT_NE(m7401::open_tty_line(slave_, &error), nullptr);  // released
}

TEST_F(TtyTest, SecondOpenOfTheSameDeviceIsBusy) {
  setenv("M7401_COM2", slave_.c_str(), 1);
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  EXPECT_EQ(M7401_OpenPort(1, 57600), EBUSY);
  int error = 0;
  EXPECT_EQ(m7401::open_tty_line(slave_, &error), nullptr);
  EXPECT_EQ(error, EBUSY);
  EXPECT_EQ(M7401_ClosePort(0), 0);
  EXPECT_EQ(M7401_OpenPort(1, 57600), 0);
}

// Exclusive mode belongs to the tty: an open that the lock refuses must not
// clear the holder's. A descriptor opened before the holder reads the mode
// (root passes exclusive mode, so only the mode itself shows the fault).
TEST_F(TtyTest, RefusedOpenKeepsTheHoldersExclusiveMode) {
  const int probe = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  const auto exclusive = [probe] {
    int on = -1;
    EXPECT_EQ(ioctl(probe, TIOCGEXCL, &on), 0);
    return on;
  };
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  EXPECT_EQ(exclusive(), 1);
  for (const char* opener : {"second", "third"}) {
    SCOPED_TRACE(opener);
    int error = 0;
    EXPECT_EQ(m7401::open_tty_line(slave_, &error), nullptr);
    EXPECT_EQ(error, EBUSY);
    EXPECT_EQ(exclusive(), 1);
  }
  if (geteuid() != 0) {  // exclusive mode itself turns a plain open away
    EXPECT_LT(open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
    EXPECT_EQ(errno, EBUSY);
  }
  EXPECT_EQ(M7401_ClosePort(0), 0);
  EXPECT_EQ(exclusive(), 0);
  close(probe);
}

// A hung-up line (here the pty's master closed, as a pulled adapter hangs up
// its tty) reads as EOF and polls as POLLIN|POLLHUP: the read fails at once
// with EIO instead of spinning through its time-out with nothing.
TEST_F(TtyTest, HungUpLineFailsTheReadAtOnce) {
  int error = 0;
  std::unique_ptr<m7401::Line> line = m7401::open_tty_line(slave_, &error);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->configure(57600), 0);
  close(master_);
  master_ = -1;
  unsigned char buffer[5];
  unsigned got = 99;
  EXPECT_EQ(line->read(buffer, sizeof buffer, &got, 100), EIO);
  EXPECT_EQ(got, 0u);
  unsigned written = 99;
  EXPECT_EQ(line->write(buffer, 3, &written, 400), EIO);
  EXPECT_EQ(line->select(false, false), EIO);
}

TEST_F(TtyTest, MissingDeviceThenPresent) {
  setenv("M7401_COM1", "/dev/m7401-no-such-tty", 1);
  EXPECT_EQ(M7401_OpenPort(0, 57600), ENOENT);
  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_WRITE);
  setenv("M7401_COM1", slave_.c_str(), 1);
  EXPECT_EQ(M7401_OpenPort(0, 57600), 0);
}

TEST_F(TtyTest, ReadTimesOutWithNothing) {
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  unsigned char buffer[8];
  unsigned count = sizeof buffer;
  const auto start = steady_clock::now();
  EXPECT_EQ(M7401_ReadPort(0, 0, buffer, &count), 0);
  const auto waited = steady_clock::now() - start;
  EXPECT_EQ(count, 0u);
  EXPECT_GE(waited, milliseconds(95));
  EXPECT_LT(waited, milliseconds(1000));
}

// The Accelerator end to end: set value, meter and version, the version's
// reply in three pieces.
TEST_F(TtyTest, AcceleratorExchanges) {
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  answer([](const Bytes& request) -> std::vector<Piece> {
    switch (request[1]) {
      case 0x11: return {{0, reply_frame(0x01)}};
      case 0xF9: return {{0, reply_frame(0x02, {0x7F, 0xFF, 0xFF})}};
      case 0xF3: {
        const Bytes f = reply_frame(0x03, {0x01, 0x02});
        return {{0, {f[0]}}, {30, {f[1], f[2]}}, {30, {f[3], f[4]}}};
      }
      default: return {};
    }
  });
  EXPECT_EQ(M7401_SetValue(0, M7401_ACCELERATOR, 1.0, 1), 0);
  int status = 99;
  EXPECT_EQ(M7401_GetVoltage(0, M7401_ACCELERATOR, &status), 8388607 * 2.01662383938842e-07);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(M7401_GetVersion(0, M7401_ACCELERATOR), 0x0102);
  EXPECT_EQ(M7401_GetStatusFlags(0), 0x03);
  EXPECT_EQ(module_->requests(), (std::vector<Bytes>{{0x06, 0x11, 0x98, 0xDB, 0xD0, 0x5A},
                                                      {0x03, 0xF9, 0xFC},
                                                      {0x03, 0xF3, 0xF6}}));
}

// What is left in the receiver never reaches the next reply: bytes behind
// a reply are dropped after it, a reply that came too late before the
// next request.
TEST_F(TtyTest, ReceiverIsPurged) {
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  std::atomic<int> asked{0};
  answer([&asked](const Bytes&) -> std::vector<Piece> {
    switch (++asked) {
      case 1: {  // trailing noise after the reply
        Bytes b = reply_frame(0, {0x00, 0x01});
        b.insert(b.end(), {0xAA, 0xBB});
        return {{0, b}};
      }
      case 2: return {{150, reply_frame(0, {0x01, 0x01})}};  // too late
      default: return {{0, reply_frame(0, {0x02, 0x02})}};
    }
  });
  EXPECT_EQ(M7401_GetVersion(0, 0), 1);
  unsigned char buffer[8];
  unsigned count = sizeof buffer;
  EXPECT_EQ(M7401_ReadPort(0, 0, buffer, &count), 0);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_READ);
  std::this_thread::sleep_for(milliseconds(120));  // the late reply lands
  EXPECT_EQ(M7401_GetVersion(0, 0), 0x0202);
}

// A pty has no modem lines: selecting the Bias asks for DTR on, which it
// refuses, so the port closes and the request fails; the Accelerator (both
// lines off) works once the port is opened again.
TEST_F(TtyTest, RefusedSelectionClosesThePort) {
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  answer([](const Bytes&) -> std::vector<Piece> { return {{0, reply_frame(0, {0, 4})}}; });
  EXPECT_EQ(M7401_GetVersion(0, M7401_BIAS), M7401_ERR_WRITE);
  unsigned char buffer[4];
  unsigned count = sizeof buffer;
  EXPECT_EQ(M7401_ReadPort(0, 0, buffer, &count), M7401_ERROR_INVALID_HANDLE);
  int error = 0;
  EXPECT_NE(m7401::open_tty_line(slave_, &error), nullptr);  // the device is free again
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  EXPECT_EQ(M7401_GetVersion(0, M7401_ACCELERATOR), 4);
  EXPECT_EQ(module_->requests().size(), 1u);
}

}  // namespace
