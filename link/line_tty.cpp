// Real serial devices through termios: /dev/ttyS*, /dev/ttyUSB*, ptys.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "line.h"

namespace m7401 {
namespace {

std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool baud_to_speed(int baud, speed_t* speed) {
  static const struct {
    int baud;
    speed_t speed;
  } table[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
               {150, B150},       {200, B200},       {300, B300},       {600, B600},
               {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
               {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
               {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
               {576000, B576000}, {921600, B921600}, {1000000, B1000000},
               {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}};
  for (const auto& entry : table) {
    if (entry.baud == baud) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
}

// The parts of the line settings that a request depends on.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME] && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

class TtyLine : public Line {
 public:
  explicit TtyLine(int fd) : fd_(fd) {}
  ~TtyLine() override {
    ioctl(fd_, TIOCNXCL);
    close(fd_);
  }

  int configure(int baud) override {
    speed_t speed;
    if (!baud_to_speed(baud, &speed)) return EINVAL;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return errno;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return errno;
    // Keep what the driver made of them: the comparison before each request
    // must see no difference unless something changed the line since.
    if (tcgetattr(fd_, &applied_) != 0) return errno;
    return set_lines(false, false);
  }

  int select(bool dtr, bool rts) override {
    // On USB adapters every tcsetattr is a control transfer: re-apply the
    // settings only when something changed them.
    termios current{};
    if (tcgetattr(fd_, &current) != 0) return errno;
    if (!same_settings(current, applied_) && tcsetattr(fd_, TCSANOW, &applied_) != 0)
      return errno;
    return set_lines(dtr, rts);
  }

  int read(unsigned char* buffer, unsigned want, unsigned* got, int timeout_ms) override {
    *got = 0;
    const std::int64_t deadline = monotonic_ms() + timeout_ms;
    while (*got < want) {
      const ssize_t n = ::read(fd_, buffer + *got, want - *got);
      if (n > 0) {
        *got += unsigned(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
      const std::int64_t left = deadline - monotonic_ms();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, int(left));
      if (ready < 0 && errno != EINTR) return errno;
      // A hung-up line (a pulled USB adapter, a pty whose master closed)
      // reports POLLHUP together with POLLIN while its read() returns 0:
      // nothing will ever come, so the read fails now instead of spinning
      // through the rest of its time-out.
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return EIO;
    }
    return 0;
  }

  int write(const unsigned char* buffer, unsigned count, unsigned* written,
            int timeout_ms) override {
    *written = 0;
    const std::int64_t deadline = monotonic_ms() + timeout_ms;
    while (*written < count) {
      const ssize_t n = ::write(fd_, buffer + *written, count - *written);
      if (n > 0) {
        *written += unsigned(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return errno;
      const std::int64_t left = deadline - monotonic_ms();
      if (left <= 0) break;
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, int(left)) < 0 && errno != EINTR) return errno;
    }
    return 0;
  }

  void purge_input() override { tcflush(fd_, TCIFLUSH); }

  int modem_inputs(unsigned* bits) override {
    *bits = 0;
    int status = 0;
    if (ioctl(fd_, TIOCMGET, &status) != 0) {
      // A line without modem inputs (a pty): carrier detect reads off.
      return (errno == ENOTTY || errno == EINVAL) ? 0 : errno;
    }
    if (status & TIOCM_CD) *bits = kCarrierDetect;
    return 0;
  }

 private:
  // Both select lines in one TIOCMSET. A line without modem control has
  // them off for good: asking for that succeeds, asking for a line on does
  // not, so no module but the Accelerator can be misaddressed there.
  int set_lines(bool dtr, bool rts) {
    int status = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    if (ioctl(fd_, TIOCMSET, &status) == 0) return 0;
    const int error = errno;
    if ((error == ENOTTY || error == EINVAL) && !dtr && !rts) return 0;
    return error;
  }

  int fd_;
  termios applied_{};
};

}  // namespace

std::unique_ptr<Line> open_tty_line(const std::string& path, int* error) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // Exclusive use: the lock turns away other programs that also lock (and
  // root, whom TIOCEXCL lets through), TIOCEXCL turns away other opens of
  // the tty. The lock comes first: exclusive mode belongs to the tty, not to
  // this descriptor, so an open that is refused must not touch it, or it
  // would clear the holder's.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = (errno == EWOULDBLOCK) ? EBUSY : errno;
    close(fd);
    return nullptr;
  }
  if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
    *error = errno;
    close(fd);
    return nullptr;
  }
  // USB adapters hold back short replies for their latency timer unless
  // told otherwise; a driver that refuses is left as it is.
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
  return std::make_unique<TtyLine>(fd);
}

}  // namespace m7401
