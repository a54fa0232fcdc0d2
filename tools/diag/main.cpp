// m7401-diag: diagnostics of the 7401 to 7405 supplies over libm7401.
//
// The command line: m7401-diag [--baud N] COMMAND ARGUMENTS [OPTIONS]. Options
// may stand anywhere after the program name; the rest are the command and its
// arguments in order.
#include <signal.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diag.h"

#ifndef M7401_DIAG_VERSION
// Used when the build defines no version of its own; --version then prints "m7401-diag unknown".
#define M7401_DIAG_VERSION "unknown"
#endif

namespace {

// Option names, ranges, defaults and exit statuses are repeated here by hand, so a change to the
// option sets, to the table in main or to the constants in diag.h has to be carried over.
const char kUsage[] =
    "Usage: m7401-diag [--baud N] COMMAND ...\n"
    "       m7401-diag --help | --version\n"
    "\n"
    "Diagnostics for the 7401 to 7405 high-voltage supplies, over libm7401.\n"
    "It never switches an output on, sends no set value but the zero-and-off of\n"
    "a reset, and arms no watchdog.\n"
    "\n"
    "Commands:\n"
    "  ports                         each COM port's device, who may open it, which\n"
    "                                process holds it; the USB serial adapters (opens\n"
    "                                nothing)\n"
    "  probe COMn [--type T]         every module: answer, firmware, temperature,\n"
    "                                status and fault flags; the coolant input; the\n"
    "                                time of each request\n"
    "  monitor COMn [--period MS] [--count N] [--csv | --json] [--type T]\n"
    "                                meters and temperatures of every module that\n"
    "                                answers, one line per period (default 1000 ms),\n"
    "                                until Ctrl+C; read only. A module whose output\n"
    "                                is on is not asked again (warning, exit 3)\n"
    "  eeprom COMn MODULE dump       the module's 128 EEPROM bytes, hex and ASCII\n"
    "  eeprom COMn MODULE write ADDR VALUE [--yes]\n"
    "                                writes one EEPROM byte after asking (--yes: at\n"
    "                                once), then reads it back\n"
    "  reset COMn MODULE [--clear-faults]\n"
    "                                output to zero and off, then the module's reset\n"
    "                                (0xF4; 0xF5 with --clear-faults clears the fault\n"
    "                                flags)\n"
    "\n"
    "COMn     COM1 .. COM8 (or 1 .. 8): the device named by $M7401_COMn, else\n"
    "         /dev/ttyS(n-1); \"sim\" or \"sim:7401\" .. \"sim:7405\" is the simulated\n"
    "         supply\n"
    "MODULE   accelerator, bias, filament, lens (or their first letters), or the\n"
    "         address 0, 16, 17, 18\n"
    "--baud N line speed (default 57600)\n"
    "--type T device type 7401 .. 7405; without it a Lens that answers makes a\n"
    "         7405, otherwise three modules are expected\n"
    "\n"
    "Exit status: 0 success; 1 a module did not answer, a request failed or\n"
    "nothing was written; 2 the port could not be opened; 3 monitor found an\n"
    "output on; 64 a bad command line.\n"
    "See m7401-diag(1).\n";

// Of this type because a signal handler may write it while the main flow reads it. It goes from 0
// to 1 once and is not cleared again.
volatile std::sig_atomic_t stopSignal = 0;

// Sets a flag and nothing else: stream output or closing the port would not be safe inside a
// signal handler. The monitor run sees the flag through stopRequested.
void OnStopSignal(int) { stopSignal = 1; }

// Reports on stderr, so redirected output holds no error text, and returns the exit status so that
// callers can leave main in one statement.
int UsageError(const std::string& message) {
  std::cerr << "m7401-diag: " << message << " (try --help)\n";
  return diag::kExitUsage;
}

struct Options {
  // Presence is tested with count(), not by the value, since a flag and "--baud=" both store an
  // empty string.
  std::map<std::string, std::string> values;  // --name -> value ("" for a flag)
  std::vector<std::string> words;             // the command and its arguments
};

// Options that take a value, and flags.
const std::set<std::string> kValueOptions = {"--baud", "--period", "--count", "--type"};
// A new option must go into exactly one of these two sets and into main's table of commands;
// otherwise it is refused as unknown or as not applying.
const std::set<std::string> kFlags = {"--help", "--version", "--csv", "--json", "--yes",
                                      "--clear-faults"};

// Sorts arguments by form only; main checks ranges and whether an option fits the command. "probe
// --baud=9600 COM1" gives the words probe and COM1 and the value 9600 under --baud. On false,
// *error is set and *options may be partly filled.
bool ParseArguments(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A bare "--" is an ordinary word here and does not end the options. Single-dash arguments are
    // words too, so "-h" in first place is reported as an unknown command.
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      options->words.push_back(arg);
      continue;
    }
    std::string value;
    // Splits at the first '=', so the value itself may contain more of them.
    const std::size_t equals = arg.find('=');
    const bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = arg.substr(equals + 1);
      // Leaves the bare name, which the set lookups and the duplicate check below rely on.
      arg.erase(equals);
    }
    if (kValueOptions.count(arg)) {
      if (!inlineValue) {
        if (i + 1 >= argc) {
          *error = arg + " needs a value";
          return false;
        }
        // Takes the next argument whatever it looks like and skips it in the loop: "--baud --csv"
        // stores "--csv" as the speed, which ParseNumber then rejects.
        value = argv[++i];
      }
    } else if (kFlags.count(arg)) {
      if (inlineValue) {
        *error = arg + " takes no value";
        return false;
      }
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    // Both spellings share one key by now, so "--baud 9600 --baud=9600" is caught as well.
    if (options->values.count(arg)) {
      *error = arg + " given twice";
      return false;
    }
    options->values[arg] = value;
  }
  return true;
}

// Asks on stderr, so the question stays visible when stdout is redirected. Only "y" or "yes", in
// any case, agrees; an empty line means no.
bool Confirm(const std::string& question) {
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input counts as a refusal, so a run without a terminal or piped answer writes nothing.
  // The newline finishes the prompt's line.
  if (!std::getline(std::cin, answer)) {
    std::cerr << "\n";
    return false;
  }
  for (char& c : answer) c = char(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

}  // namespace

// Checks the command line from the general to the particular: options, command, port, module, then
// the command's own arguments. Each command function is called only after its arguments have
// passed, so a typing error never opens a port.
int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, &options, &error)) return UsageError(error);
  // Comes before the command is looked at, so "--help" works alone or beside any words, provided
  // the options themselves parsed.
  if (options.values.count("--help")) {
    std::cout << kUsage;
    return diag::kExitOk;
  }
  if (options.values.count("--version")) {
    std::cout << "m7401-diag " << M7401_DIAG_VERSION << "\n";
    return diag::kExitOk;
  }
  const std::vector<std::string>& words = options.words;
  if (words.empty()) return UsageError("no command");
  const std::string& command = words[0];

  // Which options each command takes.
  const std::map<std::string, std::set<std::string>> allowed = {
      {"ports", {}},
      {"probe", {"--baud", "--type"}},
      {"monitor", {"--baud", "--type", "--period", "--count", "--csv", "--json"}},
      {"eeprom", {"--baud", "--yes"}},
      {"reset", {"--baud", "--clear-faults"}},
  };
  const auto entry = allowed.find(command);
  if (entry == allowed.end()) return UsageError("unknown command '" + command + "'");
  // Refuses an option the command would otherwise silently ignore: "probe COM1 --csv" ends with
  // "--csv does not apply to probe".
  for (const auto& [name, value] : options.values) {
    if (!entry->second.count(name)) return UsageError(name + " does not apply to " + command);
  }

  // Scratch value shared by the option checks below. Their upper limits keep the later conversions
  // to int lossless.
  long number = 0;
  int baud = diag::kDefaultBaud;
  if (options.values.count("--baud")) {
    if (!diag::ParseNumber(options.values["--baud"], 1, 4000000, &number))
      return UsageError("--baud needs a number from 1 to 4000000");
    baud = int(number);
  }
  int deviceType = 0;
  if (options.values.count("--type")) {
    if (!diag::ParseNumber(options.values["--type"], 7401, 7405, &number))
      return UsageError("--type needs a device type from 7401 to 7405");
    deviceType = int(number);
  }

  if (command == "ports") {
    // Handled before the port argument is required, since this command looks at all ports and
    // takes none.
    if (words.size() != 1) return UsageError("ports takes no arguments");
    return diag::ReportPorts(std::cout);
  }

  int port = 0;
  if (words.size() < 2) return UsageError(command + " needs a port (COM1 .. COM8)");
  if (!diag::ParsePort(words[1], &port))
    return UsageError("'" + words[1] + "' is no port: COM1 .. COM8");

  if (command == "probe") {
    if (words.size() != 2) return UsageError("probe takes one port");
    diag::ProbeOptions probe;
    probe.port = port;
    probe.baud = baud;
    probe.deviceType = deviceType;
    return diag::Probe(probe, std::cout, std::cerr);
  }

  if (command == "monitor") {
    if (words.size() != 2) return UsageError("monitor takes one port");
    diag::MonitorOptions monitor;
    monitor.port = port;
    monitor.baud = baud;
    monitor.deviceType = deviceType;
    if (options.values.count("--period")) {
      if (!diag::ParseNumber(options.values["--period"], 10, 3600000, &number))
        return UsageError("--period needs milliseconds from 10 to 3600000");
      monitor.periodMs = int(number);
    }
    if (options.values.count("--count")) {
      // Starts at 1 because 0 is the field's own default and means no limit; leaving the option
      // out is the way to ask for that.
      if (!diag::ParseNumber(options.values["--count"], 1, 1000000000, &number))
        return UsageError("--count needs a number of lines from 1");
      monitor.count = number;
    }
    // Without this check JSON would quietly win, being assigned last.
    if (options.values.count("--csv") && options.values.count("--json"))
      return UsageError("--csv and --json exclude each other");
    if (options.values.count("--csv")) monitor.format = diag::MonitorFormat::Csv;
    if (options.values.count("--json")) monitor.format = diag::MonitorFormat::Json;
    // Ctrl+C, a kill or a closed terminal end the run between two reads,
    // and the port is closed as usual.
    struct sigaction action {};
    // The braces above zeroed sa_flags, so SA_RESTART is off and a signal can cut an interruptible
    // wait short instead of letting it resume.
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Installed for monitor alone; the other commands keep the signal behaviour they were started
    // with.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    monitor.stopRequested = [] { return stopSignal != 0; };
    return diag::Monitor(monitor, std::cout, std::cerr);
  }

  // Only reset and eeprom get this far: the table refused unknown commands, and the others have
  // returned.
  if (words.size() < 3) return UsageError(command + " needs a module (accelerator, bias, filament, lens)");
  // Points into the static table behind Modules(), so it stays valid for the calls below.
  const diag::ModuleInfo* module = diag::ParseModule(words[2]);
  if (!module)
    return UsageError("'" + words[2] + "' is no module: accelerator, bias, filament, lens or 0, 16, 17, 18");

  if (command == "reset") {
    if (words.size() != 3) return UsageError("reset takes a port and a module");
    return diag::Reset(port, baud, *module, options.values.count("--clear-faults") > 0, std::cout,
                       std::cerr);
  }

  // eeprom
  if (words.size() < 4) return UsageError("eeprom needs 'dump' or 'write ADDR VALUE'");
  if (words[3] == "dump") {
    if (words.size() != 4) return UsageError("eeprom ... dump takes nothing more");
    // The table admits --yes for eeprom as a whole; dump has nothing to confirm, so it is refused
    // here.
    if (options.values.count("--yes")) return UsageError("--yes applies to eeprom ... write");
    return diag::EepromDump(port, baud, *module, std::cout, std::cerr);
  }
  if (words[3] != "write") return UsageError("eeprom needs 'dump' or 'write ADDR VALUE'");
  if (words.size() != 6) return UsageError("eeprom ... write needs ADDR and VALUE");
  long address = 0, value = 0;
  if (!diag::ParseNumber(words[4], 0, 127, &address))
    return UsageError("ADDR needs an address from 0 to 127 (or 0x00 to 0x7f)");
  if (!diag::ParseNumber(words[5], 0, 255, &value))
    return UsageError("VALUE needs a byte from 0 to 255 (or 0x00 to 0xff)");
  std::function<bool(const std::string&)> confirm;
  // With --yes the function stays empty, which EepromWrite takes as leave to write without asking.
  if (!options.values.count("--yes")) confirm = Confirm;
  return diag::EepromWrite(port, baud, *module, int(address), int(value), confirm, std::cout,
                           std::cerr);
}
