// Start-up helpers of 740x_test: the program's own folder and the command
// line.
#pragma once

#include <string>

namespace supply {

// The folder of the running program: /proc/self/exe (at most 254
// characters of it) cut at its last '/'. A path without any '/' is kept
// whole. The library, the configuration files and the default log name are
// named relative to it.
std::string ProgramFolder();
// The cut itself, for a given program path.
std::string FolderOfProgramPath(const std::string& path);

// The folder of the default log name: the program's folder when this user
// may write there and it lies outside /usr, else the user's data folder,
// $XDG_DATA_HOME/740x (an absolute XDG_DATA_HOME only) or
// ~/.local/share/740x, created (0700) when missing. An installed program
// (under /usr) so never writes beside itself, not even run by root. When
// the data folder fails too the program's folder stays, and starting the log
// reports that the file cannot be opened.
std::string DefaultLogFolder(const std::string& programFolder);

// The folder is /usr or lies below it: the installed system's files, which
// no program writes to while it runs.
bool InSystemTree(const std::string& folder);

struct CommandLine {
  // The device type given on the command line: 7401..7498, else -1.
  int deviceType = -1;
  // --simulate: wire every unset M7401_COMn to the simulated supply.
  bool simulate = false;
  bool help = false;
  bool version = false;
  // --trends FILE: show the data log FILE in the Trends window alone,
  // without the library and without opening a port.
  std::string trendsFile;
  // --tango DEVICE: the panel on the supply of that Tango device, whose
  // server holds the port; the panel opens no port.
  std::string tangoDevice;
  // Non-empty when the command line holds an unknown option.
  std::string error;
};

// Arguments beginning with "--" are options (--simulate, --help,
// --version, --trends FILE or --trends=FILE); the others, joined by blanks, are the device-type text: its
// leading decimal number after leading white space (text that does not begin
// with a number counts as 0) becomes the type when it is above 7400 and below
// 7499. Numbers in that range that are no known type make the configuration
// loader search the types as for an unknown type.
CommandLine ParseCommandLine(int argc, char** argv);

// What is wrong with a Tango device's name or address for --tango, "" when
// nothing: a name of three fields (domain/family/member) or an alias, each
// field non-empty and without blanks, optionally after tango://host:port/
// (a port from 1 to 65535), optionally followed by #dbase=no (which needs
// the host and port: without a database nothing else finds the server).
std::string TangoAddressProblem(const std::string& device);

// The device-type rule on one text.
int DeviceTypeFromText(const char* text);

// Sets M7401_COM1 .. M7401_COM8 to "sim" where they are unset; ports the
// user has named keep their device.
void WireSimulatedPorts();

// The usage text, naming the program as it was started (the launcher
// 740x-panel, or 740x_test).
std::string UsageText(const std::string& program = "740x_test");
// The name a program was started by: argv[0] without its folder.
std::string ProgramName(const char* argv0);
std::string VersionText();

}  // namespace supply
