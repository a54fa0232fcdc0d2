// The simulated line: a Line whose far end is a sim::Supply.
#include "line_sim.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace m7401 {
namespace {

std::array<std::shared_ptr<sim::Supply>, 8> wired_supplies;

class SimLine : public Line {
 public:
  explicit SimLine(std::shared_ptr<sim::Supply> supply)
      : supply_(std::move(supply)), generation_(supply_->plug_generation()) {}

  int configure(int baud) override {
    if (!plugged()) return EIO;
    if (baud <= 0 || baud > 4000000) return EINVAL;
    const std::int64_t now = line_clock().now_us();
    supply_->set_baud(baud, now);
    supply_->set_lines(false, false, now);
    return 0;
  }

  int select(bool dtr, bool rts) override {
    if (!plugged()) return EIO;
    supply_->set_lines(dtr, rts, line_clock().now_us());
    return 0;
  }

  int read(unsigned char* buffer, unsigned want, unsigned* got, int timeout_ms) override {
    *got = 0;
    if (!plugged()) return EIO;
    Clock& clock = line_clock();
    const std::int64_t deadline = clock.now_us() + std::int64_t(timeout_ms) * 1000;
    for (;;) {
      const std::int64_t now = clock.now_us();
      *got += unsigned(supply_->host_read(buffer + *got, want - *got, now));
      if (*got >= want || now >= deadline) return 0;
      const std::int64_t wake = std::clamp(supply_->wake_time(want - *got), now + 1, deadline);
      clock.sleep_us(wake - now);
    }
  }

  int write(const unsigned char* buffer, unsigned count, unsigned* written, int) override {
    *written = 0;
    if (!plugged()) return EIO;
    // The bytes go into the transmit queue at once and onto the line one
    // byte time after another, as a serial driver sends them.
    supply_->host_write(buffer, count, line_clock().now_us());
    *written = count;
    return 0;
  }

  void purge_input() override {
    if (plugged()) supply_->purge_host_input(line_clock().now_us());
  }

  int modem_inputs(unsigned* bits) override {
    *bits = 0;
    if (!plugged()) return EIO;
    supply_->advance_to(line_clock().now_us());
    if (supply_->carrier_detect()) *bits = kCarrierDetect;
    return 0;
  }

 private:
  // A line pulled out stays dead for this port, like the file of a removed
  // USB adapter, even after it is plugged in again.
  bool plugged() const {
    return !supply_->unplugged() && supply_->plug_generation() == generation_;
  }

  std::shared_ptr<sim::Supply> supply_;
  std::uint64_t generation_;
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
  wired_supplies[port] = std::move(supply);
}

std::shared_ptr<sim::Supply> simulated_supply(int port) {
  if (port < 0 || port >= int(wired_supplies.size())) return nullptr;
  return wired_supplies[port];
}

std::unique_ptr<Line> open_sim_line(int port_index, const std::string& device, int* error) {
  const int type = simulated_device_type(device);
  if (type == 0 || port_index < 0 || port_index >= int(wired_supplies.size())) {
    *error = ENOENT;
    return nullptr;
  }
  std::shared_ptr<sim::Supply>& supply = wired_supplies[port_index];
  if (!supply) {
    sim::SupplyOptions options;
    options.device_type = type;
    options.seed = std::uint64_t(port_index) + 1;
    supply = std::make_shared<sim::Supply>(options);
  }
  if (supply->unplugged()) {
    *error = ENOENT;  // the adapter is gone
    return nullptr;
  }
  return std::make_unique<SimLine>(supply);
}

}  // namespace m7401
