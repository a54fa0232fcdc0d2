// The line interface: the one seam between the library and a device.
//
// A Line is one opened serial device (or a simulated supply standing in for
// one). The port table (port.cpp) owns one Line per open port and does all
// its work through the calls below. Every call returns 0 or a positive errno
// value, never throws, and blocks for at most its stated time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace m7401 {

// The library's time source. The read deadline of a simulated line and the
// library's fixed pauses (M7401_Reset, M7401_SetEEPROM) take their time from
// it, so that tests can run them on a virtual clock. Real devices always
// wait in real time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in microseconds.
  virtual std::int64_t now_us() = 0;
  // Waits (or, on a virtual clock, advances) the given time.
  virtual void sleep_us(std::int64_t us) = 0;
};

// The clock in use: the real monotonic clock unless a test installed another.
Clock& line_clock();
// Installs a clock for the whole library; nullptr restores the real one.
void set_line_clock(Clock* clock);

// Modem input bit the library reports for carrier detect (the coolant alarm).
constexpr unsigned kCarrierDetect = 0x80;

// Read time-out of one raw read, and the write time-out base.
constexpr int kReadTimeoutMs = 100;
constexpr int kWriteTimeoutBaseMs = 100;
constexpr int kWriteTimeoutPerByteMs = 100;

class Line {
 public:
  virtual ~Line() = default;

  // Applies the line settings: raw 8N1, no flow control, the given baud,
  // DTR and RTS off. Returns EINVAL for a baud the line cannot run.
  virtual int configure(int baud) = 0;

  // Drives DTR and RTS (true = on) for a module selection, after making
  // sure that the line settings are still those configure() applied. A line
  // without modem control accepts only both off.
  virtual int select(bool dtr, bool rts) = 0;

  // Reads up to `want` bytes; returns when `want` bytes are in or
  // `timeout_ms` has passed since the call. *got receives the count (0 when
  // nothing arrived). A time-out is not an error.
  virtual int read(unsigned char* buffer, unsigned want, unsigned* got,
                   int timeout_ms) = 0;

  // Writes `count` bytes, giving up after `timeout_ms`. *written receives
  // the number of bytes the line took.
  virtual int write(const unsigned char* buffer, unsigned count,
                    unsigned* written, int timeout_ms) = 0;

  // Discards everything received and not yet read.
  virtual void purge_input() = 0;

  // Reads the modem inputs; *bits gets kCarrierDetect while carrier detect
  // is on. A line without modem inputs reports 0 bits and succeeds.
  virtual int modem_inputs(unsigned* bits) = 0;
};

// Opens the device behind port_index (0..7): the value of M7401_COM<n>, else
// /dev/ttyS<n-1>. "sim" and "sim:7401".."sim:7405" open a simulated supply.
// On failure returns nullptr and sets *error (an errno value).
std::unique_ptr<Line> open_line(int port_index, int* error);

// Tests replace how ports are opened (a scripted line, say); an empty
// function restores the rule above.
using LineFactory = std::function<std::unique_ptr<Line>(int port_index, int* error)>;
void set_line_factory(LineFactory factory);

// The device name that port_index maps to (the rule above).
std::string device_name(int port_index);

// Backends.
std::unique_ptr<Line> open_tty_line(const std::string& path, int* error);
// `device` is the whole device name ("sim" or "sim:740x"); unknown names fail
// with ENOENT like a missing device.
std::unique_ptr<Line> open_sim_line(int port_index, const std::string& device,
                                    int* error);

}  // namespace m7401
