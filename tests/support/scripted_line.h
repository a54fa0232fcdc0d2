// A scripted stand-in for a serial line, running on a virtual clock.
//
// The line records every write with the DTR/RTS state it went out on, and
// plays back replies that the test scripted: each reply is a list of pieces,
// each piece arriving a given time after the request that triggered it.
// Reads wait on the virtual clock (they advance it to the next arrival or to
// their deadline), so read time-outs and the library's pauses cost no real
// time. Purging drops only what has arrived so far; later pieces still come.
//
// The state lives in a LineScript that the test keeps: the library deletes
// its Line on close, the script (and what it recorded) stays.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "line.h"
#include "m7401.h"

namespace m7401::testing {

using Bytes = std::vector<unsigned char>;

class VirtualClock : public Clock {
 public:
  std::int64_t now_us() override { return now_; }
  void sleep_us(std::int64_t us) override {
    if (us > 0) now_ += us;
  }
  void advance_to(std::int64_t us) {
    if (us > now_) now_ = us;
  }

 private:
  std::int64_t now_ = 1'000'000;
};

// One piece of a reply: `bytes` arrive `after_us` after the request.
struct Piece {
  std::int64_t after_us;
  Bytes bytes;
};
using Reply = std::vector<Piece>;

// A whole reply at once, right after the request.
inline Reply at_once(Bytes bytes) { return {Piece{0, std::move(bytes)}}; }

// A reply frame as a module sends it: leading byte, status, payload, sum.
inline Bytes reply_frame(unsigned char status, Bytes payload = {},
                         unsigned char leading = 0xA5) {
  Bytes frame;
  frame.reserve(payload.size() + 3);
  frame.push_back(leading);
  frame.push_back(status);
  for (unsigned char b : payload) frame.push_back(b);
  unsigned char sum = 0;
  for (unsigned char b : frame) sum = static_cast<unsigned char>(sum + b);
  frame.push_back(sum);
  return frame;
}

struct WriteRecord {
  Bytes bytes;
  bool dtr;
  bool rts;
  std::int64_t at_us;
};

struct LineScript {
  // Opening.
  int open_error = 0;            // non-zero: the open fails with this errno
  int configure_error = 0;       // non-zero: configure() fails with it
  std::vector<int> configured;   // the baud of every configure()
  int opens = 0;                 // lines created for this port
  bool line_alive = false;       // a Line object for this port exists

  // Select lines. A line without modem control refuses any line on.
  bool has_modem_control = true;
  bool dtr = false;
  bool rts = false;
  int selects = 0;

  // Writes.
  std::vector<WriteRecord> writes;
  int write_error = 0;           // non-zero: write() fails with it
  int write_accepts = -1;        // >= 0: write() takes only this many bytes

  // Replies, one taken per write; with none left the responder (if any)
  // is asked, else the write gets no reply.
  std::deque<Reply> replies;
  std::function<Reply(const WriteRecord&)> responder;

  // Received bytes with their arrival times, in order.
  struct Arrival {
    std::int64_t at_us;
    unsigned char byte;
  };
  std::deque<Arrival> input;
  int purges = 0;

  // Modem inputs.
  unsigned modem_bits = 0;
  int modem_error = 0;

  void schedule(const Reply& reply, std::int64_t base_us) {
    for (const Piece& piece : reply)
      for (unsigned char b : piece.bytes) input.push_back({base_us + piece.after_us, b});
  }
  // Bytes that arrive without a request (a late reply, noise).
  void arrive(Bytes bytes, std::int64_t at_us) { schedule({Piece{0, std::move(bytes)}}, at_us); }

  void expect(Reply reply) { replies.push_back(std::move(reply)); }
  void expect_frame(unsigned char status, Bytes payload = {}) {
    replies.push_back(at_once(reply_frame(status, std::move(payload))));
  }

  // The frames written so far, without the select state.
  std::vector<Bytes> frames() const {
    std::vector<Bytes> out;
    for (const auto& w : writes) out.push_back(w.bytes);
    return out;
  }
};

class ScriptedLine : public Line {
 public:
  explicit ScriptedLine(std::shared_ptr<LineScript> script) : s_(std::move(script)) {
    s_->line_alive = true;
    ++s_->opens;
  }
  ~ScriptedLine() override { s_->line_alive = false; }

  int configure(int baud) override {
    s_->configured.push_back(baud);
    if (s_->configure_error) return s_->configure_error;
    s_->dtr = s_->rts = false;
    return 0;
  }

  int select(bool dtr, bool rts) override {
    ++s_->selects;
    if ((dtr || rts) && !s_->has_modem_control) return ENOTTY;
    s_->dtr = dtr;
    s_->rts = rts;
    return 0;
  }

  int read(unsigned char* buffer, unsigned want, unsigned* got, int timeout_ms) override {
    Clock& clock = line_clock();
    const std::int64_t deadline = clock.now_us() + std::int64_t(timeout_ms) * 1000;
    *got = 0;
    while (*got < want) {
      if (!s_->input.empty() && s_->input.front().at_us <= clock.now_us()) {
        buffer[(*got)++] = s_->input.front().byte;
        s_->input.pop_front();
        continue;
      }
      if (s_->input.empty() || s_->input.front().at_us > deadline) {
        clock.sleep_us(deadline - clock.now_us());
        break;
      }
      clock.sleep_us(s_->input.front().at_us - clock.now_us());
    }
    return 0;
  }

  int write(const unsigned char* buffer, unsigned count, unsigned* written, int) override {
    *written = 0;
    if (s_->write_error) return s_->write_error;
    const unsigned taken =
        s_->write_accepts >= 0 && unsigned(s_->write_accepts) < count ? unsigned(s_->write_accepts)
                                                                      : count;
    WriteRecord record{Bytes(buffer, buffer + taken), s_->dtr, s_->rts, line_clock().now_us()};
    s_->writes.push_back(record);
    *written = taken;
    if (!s_->replies.empty()) {
      s_->schedule(s_->replies.front(), record.at_us);
      s_->replies.pop_front();
    } else if (s_->responder) {
      s_->schedule(s_->responder(record), record.at_us);
    }
    return 0;
  }

  void purge_input() override {
    ++s_->purges;
    const std::int64_t now = line_clock().now_us();
    while (!s_->input.empty() && s_->input.front().at_us <= now) s_->input.pop_front();
  }

  int modem_inputs(unsigned* bits) override {
    *bits = 0;
    if (s_->modem_error) return s_->modem_error;
    *bits = s_->modem_bits;
    return 0;
  }

 private:
  std::shared_ptr<LineScript> s_;
};

// Installs the virtual clock and a factory that opens scripted lines, one
// script per port; undoes both and closes every port afterwards (the port
// table is process-wide).
class ScriptedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_line_clock(&clock);
    set_line_factory([this](int port, int* error) -> std::unique_ptr<Line> {
      auto& s = script(port);
      if (s.open_error) {
        *error = s.open_error;
        return nullptr;
      }
      return std::make_unique<ScriptedLine>(scripts_[port]);
    });
    char drain[256];
    M7401_GetErrorString(drain, sizeof drain);
  }
  void TearDown() override {
    for (int port = 0; port < M7401_PORTS; ++port) M7401_ClosePort(port);
    set_line_factory(nullptr);
    set_line_clock(nullptr);
  }

  LineScript& script(int port) {
    auto& s = scripts_[port];
    if (!s) s = std::make_shared<LineScript>();
    return *s;
  }

  // Opens `port` at 57600 and returns its script.
  LineScript& open(int port = 0) {
    LineScript& s = script(port);
    EXPECT_EQ(M7401_OpenPort(port, 57600), 0);
    return s;
  }

  // Reads and empties the last-error text.
  static std::string last_error() {
    char text[257] = {};
    M7401_GetErrorString(text, 256);
    return text;
  }

  VirtualClock clock;

 private:
  std::map<int, std::shared_ptr<LineScript>> scripts_;
};

}  // namespace m7401::testing
