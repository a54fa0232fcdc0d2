// Records what the host sends on simulated ports: every write, with the
// module that DTR and RTS selected while it went out. The ports still talk
// to their simulated supplies; the recorder only listens in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "line.h"

namespace m7401::testing {

struct SentFrame {
  int module = 0;  // module address the select lines gave: 0, 16, 17 or 18
  std::vector<unsigned char> bytes;
  bool operator==(const SentFrame& other) const = default;
};

class FrameRecorder {
 public:
  FrameRecorder() {
    set_line_factory([this](int port, int* error) -> std::unique_ptr<Line> {
      std::unique_ptr<Line> line = open_sim_line(port, device_name(port), error);
      if (!line) return nullptr;
      return std::make_unique<Listening>(std::move(line), this);
    });
  }
  ~FrameRecorder() { set_line_factory({}); }
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  std::vector<SentFrame> frames;

 private:
  class Listening : public Line {
   public:
    Listening(std::unique_ptr<Line> line, FrameRecorder* recorder)
        : line_(std::move(line)), recorder_(recorder) {}
    int configure(int baud) override { return line_->configure(baud); }
    int select(bool dtr, bool rts) override {
      module_ = dtr ? (rts ? 17 : 16) : (rts ? 18 : 0);
      return line_->select(dtr, rts);
    }
    int read(unsigned char* buffer, unsigned want, unsigned* got, int timeout_ms) override {
      return line_->read(buffer, want, got, timeout_ms);
    }
    int write(const unsigned char* buffer, unsigned count, unsigned* written,
              int timeout_ms) override {
      recorder_->frames.push_back({module_, std::vector<unsigned char>(buffer, buffer + count)});
      return line_->write(buffer, count, written, timeout_ms);
    }
    void purge_input() override { line_->purge_input(); }
    int modem_inputs(unsigned* bits) override { return line_->modem_inputs(bits); }

   private:
    std::unique_ptr<Line> line_;
    FrameRecorder* recorder_;
    int module_ = 0;
  };
};

}  // namespace m7401::testing
