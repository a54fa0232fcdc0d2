// The simulated line: a Line whose far end is a sim::Supply.
//
// A supply may also be reached from the control socket's thread
// (sim_control.cpp): the line holds the supply's mutex around every call,
// and the table of wired supplies has a mutex of its own.
#include "line_sim.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "sim_trace.h"

namespace m7401 {
namespace {

std::mutex table_mutex;
std::array<std::shared_ptr<sim::Supply>, 8> wired_supplies;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

class SimLine : public Line {
 public:
  using Lock = std::lock_guard<std::recursive_mutex>;

  SimLine(int port, const std::string& device, std::shared_ptr<sim::Supply> supply)
      : port_(port), supply_(std::move(supply)) {
    Lock lock(supply_->mutex());
    generation_ = supply_->plug_generation();
    if (sim_trace_on()) {
      sim_trace(port_, line_clock().now_us(), "open " + device);
      supply_->set_frame_observer([port](const sim::FrameEvent& e) {
        const bool request = e.kind == sim::FrameEvent::Kind::Request;
        sim_trace(port, e.at_us,
                  std::string(request ? "request " : "reply ") +
                      std::to_string(sim::module_address(e.module)) + " " + hex(e.bytes));
      });
      supply_->set_fault_observer([port](const sim::FaultEvent& e) {
        const std::string address = std::to_string(sim::module_address(e.module));
        char amperes[32];
        std::snprintf(amperes, sizeof amperes, "%.10g", e.amperes);
        switch (e.kind) {
          case sim::FaultEvent::Kind::Discharge: sim_trace(port, e.at_us, "discharge " + address); break;
          case sim::FaultEvent::Kind::Overcurrent:
            sim_trace(port, e.at_us, "overcurrent " + address + " " + amperes);
            break;
          case sim::FaultEvent::Kind::OvercurrentOff:
            sim_trace(port, e.at_us, "overcurrent " + address + " off");
            break;
        }
      });
    }
  }

  ~SimLine() override {
    Lock lock(supply_->mutex());
    supply_->set_frame_observer(nullptr);
    supply_->set_fault_observer(nullptr);
    if (sim_trace_on()) sim_trace(port_, line_clock().now_us(), "close");
  }

  int configure(int baud) override {
    Lock lock(supply_->mutex());
    if (!plugged()) return EIO;
    if (baud <= 0 || baud > 4000000) return EINVAL;
    const std::int64_t now = line_clock().now_us();
    supply_->set_baud(baud, now);
    supply_->set_lines(false, false, now);
    return 0;
  }

  int select(bool dtr, bool rts) override {
    Lock lock(supply_->mutex());
    if (!plugged()) return EIO;
    supply_->set_lines(dtr, rts, line_clock().now_us());
    return 0;
  }

  int read(unsigned char* buffer, unsigned want, unsigned* got, int timeout_ms) override {
    *got = 0;
    Clock& clock = line_clock();
    const std::int64_t deadline = clock.now_us() + std::int64_t(timeout_ms) * 1000;
    for (;;) {
      const std::int64_t now = clock.now_us();
      std::int64_t wake;
      {
        // Not held while sleeping: a command from the control socket may
        // come in meanwhile (a pulled line fails the read at its next look).
        Lock lock(supply_->mutex());
        if (!plugged()) return EIO;
        *got += unsigned(supply_->host_read(buffer + *got, want - *got, now));
        if (*got >= want || now >= deadline) return 0;
        wake = supply_->wake_time(want - *got);
      }
      // A command from another thread (a module told to answer again, a
      // pulled line) is seen within this, even while nothing is on its way.
      constexpr std::int64_t kLookAgainUs = 10'000;
      wake = std::clamp(wake, now + 1, std::min(deadline, now + kLookAgainUs));
      clock.sleep_us(wake - now);
    }
  }

  int write(const unsigned char* buffer, unsigned count, unsigned* written, int) override {
    *written = 0;
    Lock lock(supply_->mutex());
    if (!plugged()) return EIO;
    // The bytes go into the transmit queue at once and onto the line one
    // byte time after another, as a serial driver sends them.
    supply_->host_write(buffer, count, line_clock().now_us());
    *written = count;
    return 0;
  }

  void purge_input() override {
    Lock lock(supply_->mutex());
    if (plugged()) supply_->purge_host_input(line_clock().now_us());
  }

  int modem_inputs(unsigned* bits) override {
    *bits = 0;
    Lock lock(supply_->mutex());
    if (!plugged()) return EIO;
    supply_->advance_to(line_clock().now_us());
    if (supply_->carrier_detect()) *bits = kCarrierDetect;
    return 0;
  }

 private:
  // A line pulled out stays dead for this port, like the file of a removed
  // USB adapter, even after it is plugged in again. Called with the lock held.
  bool plugged() const {
    return !supply_->unplugged() && supply_->plug_generation() == generation_;
  }

  int port_;
  std::shared_ptr<sim::Supply> supply_;
  std::uint64_t generation_ = 0;
};

}  // namespace

int simulated_device_type(const std::string& device) {
  if (device == "sim") return 7405;
  for (int type = 7401; type <= 7405; ++type) {
    if (device == "sim:" + std::to_string(type)) return type;
  }
  return 0;
}

void attach_simulated_supply(int port, std::shared_ptr<sim::Supply> supply) {
  if (port < 0 || port >= int(wired_supplies.size())) return;
  std::lock_guard<std::mutex> lock(table_mutex);
  wired_supplies[port] = std::move(supply);
}

std::shared_ptr<sim::Supply> simulated_supply(int port) {
  if (port < 0 || port >= int(wired_supplies.size())) return nullptr;
  std::lock_guard<std::mutex> lock(table_mutex);
  return wired_supplies[port];
}

std::shared_ptr<sim::Supply> simulated_supply_for(int port, const std::string& device) {
  const int type = simulated_device_type(device);
  if (type == 0 || port < 0 || port >= int(wired_supplies.size())) return nullptr;
  std::lock_guard<std::mutex> lock(table_mutex);
  std::shared_ptr<sim::Supply>& supply = wired_supplies[port];
  if (!supply) {
    sim::SupplyOptions options;
    options.device_type = type;
    options.seed = std::uint64_t(port) + 1;
    supply = std::make_shared<sim::Supply>(options);
  }
  return supply;
}

std::unique_ptr<Line> open_sim_line(int port_index, const std::string& device, int* error) {
  std::shared_ptr<sim::Supply> supply = simulated_supply_for(port_index, device);
  if (!supply) {
    *error = ENOENT;
    return nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(supply->mutex());
    if (supply->unplugged()) {
      *error = ENOENT;  // the adapter is gone
      return nullptr;
    }
  }
  return std::make_unique<SimLine>(port_index, device, supply);
}

}  // namespace m7401
