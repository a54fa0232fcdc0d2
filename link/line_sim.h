// Ports wired to a simulated supply.
//
// A port whose device name is "sim" (a 7405 with all four modules) or
// "sim:7401" .. "sim:7405" talks to a sim::Supply instead of a device. The
// supply of a port is created at the port's first open and kept for the
// life of the process: closing and reopening the port finds the same supply,
// EEPROM, set values and faults included. A test (or the panel) can wire a
// supply of its own to a port before opening it.
//
// The line takes all time from line_clock(): with the real clock and line
// timing on, a read really waits the byte times of the reply; with a
// sim::VirtualClock installed, everything runs at once.
#pragma once

#include <memory>

#include "line.h"
#include "sim/supply.h"

namespace m7401 {

// Wires `supply` to port (0..7); the next open of the port uses it. A port
// that is open keeps the supply it was opened with until it is closed.
// nullptr unwires the port: its next open creates a fresh supply.
void attach_simulated_supply(int port, std::shared_ptr<sim::Supply> supply);

// The supply wired to port, or nullptr.
std::shared_ptr<sim::Supply> simulated_supply(int port);

// The device type a "sim" device name asks for (7401..7405), or 0 when the
// name is not one of them.
int simulated_device_type(const std::string& device);

// The supply wired to port; when there is none and `device` is a "sim"
// name, a fresh one of that type is wired first (as the port's first open
// does). nullptr for any other name.
std::shared_ptr<sim::Supply> simulated_supply_for(int port, const std::string& device);

}  // namespace m7401
