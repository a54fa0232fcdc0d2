// The trace of the simulated lines, for tests and demonstrations that watch
// a running program from outside.
//
// With M7401_SIM_TRACE=<path> set, every port wired to a simulated supply
// appends one line per event to <path> (created if missing, mode 0644):
//
//   <ms> COM<n> open <device>
//   <ms> COM<n> close
//   <ms> COM<n> request <address> <hex>
//   <ms> COM<n> reply <address> <hex>
//
// <ms> is the line clock in milliseconds with three decimals (the monotonic
// clock, CLOCK_MONOTONIC, in any real run); <address> is the module's
// address (0, 16, 17, 18); <hex> is the frame, two lower-case hex digits per
// byte without spaces. "request" is a request frame as the module gathered
// it (a wrong checksum included), "reply" a reply as it went out (after an
// injected reply fault; a dropped reply has no line). Each line is written
// with one append, so lines of several ports, threads or programs sharing
// the file never mix.
#pragma once

#include <cstdint>
#include <string>

namespace m7401 {

// True when there is a trace file to write to.
bool sim_trace_on();
// Appends "<ms> COM<port+1> <event>" (`event` includes its arguments).
void sim_trace(int port, std::int64_t at_us, const std::string& event);
// Traces to `path` from now on instead of $M7401_SIM_TRACE; "" turns the
// trace off. For tests.
void set_sim_trace_path(const std::string& path);

}  // namespace m7401
