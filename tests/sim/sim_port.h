// A library port wired to a simulated supply of the test's own, on a virtual
// clock, so that every exchange, pause and time-out runs at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "line_sim.h"
#include "m7401.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"

namespace simtest {

using sim::ModuleId;

constexpr int kPort = 2;  // COM3

inline sim::SupplyOptions untimed(int type = 7405, std::uint64_t seed = 7) {
  sim::SupplyOptions o;
  o.device_type = type;
  o.seed = seed;
  o.line_timing = false;
  return o;
}

class SimPort : public ::testing::Test {
 protected:
  void TearDown() override {
    M7401_ClosePort(kPort);
    m7401::attach_simulated_supply(kPort, nullptr);
    m7401::set_line_clock(nullptr);
    char text[256];
    M7401_GetErrorString(text, sizeof text);
  }

  // Wires a fresh supply to COM3 and opens the port at 57600 baud.
  void open(const sim::SupplyOptions& options = untimed()) {
    m7401::set_line_clock(&clock);
    setenv("M7401_COM3", "sim", 1);
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
    ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);
  }

  std::int64_t elapsed_us(std::int64_t since) { return clock.now_us() - since; }

  // Lets the model run for `seconds` of virtual time.
  void run(double seconds) {
    clock.advance_us(std::int64_t(seconds * 1e6));
    supply->advance_to(clock.now_us());
  }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
};

inline std::string last_error() {
  char text[256] = {};
  M7401_GetErrorString(text, sizeof text);
  return text;
}

}  // namespace simtest
