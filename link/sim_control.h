// The control socket of the simulated supplies: faults raised from outside
// the process (tests in another program, demonstrations, operator training).
//
// With M7401_SIM_CONTROL=<path> set when the library is loaded, a thread
// listens on a Unix stream socket at <path> (mode 0600; a socket file left
// there is replaced, any other file is left alone and nothing listens; the
// file is removed at exit). Every line a client sends is one command,
// answered with one line, "ok" or "error: <reason>" (status: its report):
//
//   COMn coolant low | COMn coolant ok
//   COMn temperature <module> <degC> | COMn temperature <module> auto
//   COMn silent <module> | COMn answer <module>
//   COMn unplug | COMn plug
//   COMn fault <module> <flags>
//   COMn overcurrent <module> <amperes> | COMn overcurrent <module> off
//   COMn discharge <module>
//   COMn discharges <module> <per minute>
//   COMn clear
//   COMn status
//
// Modules: accelerator, bias, filament, lens; names and words in any case.
// docs/simulated-supply.md says what each does. A port whose device name is
// "sim" or "sim:740x" gets its supply at the first command if it has none
// yet, as at its first open; a command for any other port is an error.
#pragma once

#include <string>

namespace m7401 {

// Carries out one command (a line without its line end) and returns the
// answer without its line end.
std::string sim_control_command(const std::string& line);

// Starts listening on `path`. False, with the reason in *error, when the
// socket cannot be made or something listens already.
bool start_sim_control(const std::string& path, std::string* error);

// Stops listening, drops the connections and removes the socket file.
void stop_sim_control();

}  // namespace m7401
