// Talking to a supply through the link library: opening a port with an
// explained failure, and the probe, monitor, EEPROM and reset commands.
//
// What goes on the line (the man page lists it per command): the probe sends
// version (0xF3), temperature (0x02) and fault-flag (0xFC) requests; the
// monitor meter (0xF9/0xFA, 0xE0..0xE3) and temperature requests; the EEPROM
// commands 0xF2 and, when asked and confirmed, 0xF1; the reset a zero set
// value with the output off, then 0xF4 or 0xF5. The monitor stops asking a
// module whose output it finds on, so that its watchdog can switch it off. Nothing here sends a set
// value with the output on, arms a watchdog (0xF0) or clears fault flags
// with 0xF8.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "diag.h"
#include "m7401.h"

namespace diag {

namespace {

using Clock = std::chrono::steady_clock;

// Kept as an int so that ReadFaultFlags can use it both as the command byte and in the checksum
// sum: 3 + 0xFC = 0xFF.
constexpr int kFaultFlagsCommand = 0xFC;

// The buffer is one byte longer than the size handed to the library and its last byte is set to
// zero afterwards, so the text ends inside the buffer even if the library fills all 256 bytes.
std::string LastErrorText() {
  char text[257] = {};
  M7401_GetErrorString(text, 256);
  text[256] = '\0';
  return text;
}

// Fetches whatever text is pending and throws it away. Timed relies on this so that a text left by
// an earlier call is not reported with the next one.
void ClearErrorText() {
  char text[256];
  M7401_GetErrorString(text, sizeof text);
}

// Measured on the steady clock, so a change of the system time during a call cannot distort or
// turn negative the duration.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs one library call that returns its code, and times it.
template <class Call>
Exchange Timed(Call&& call) {
  // Must come before the clock is started: the time then covers the call alone, and any text
  // fetched below belongs to this call.
  ClearErrorText();
  const Clock::time_point start = Clock::now();
  Exchange exchange;
  exchange.result = call();
  exchange.ms = MillisecondsSince(start);
  // Only negative results are failures. Zero and positive results are values or success, such as a
  // version or an EEPROM byte, and leave errorText empty.
  if (exchange.result < 0) exchange.errorText = LastErrorText();
  return exchange;
}

// A meter or temperature read: the value, and the status as the result.
struct Reading {
  // Here exchange.result is the status the read reported, not the measured value, which travels in
  // `value`.
  Exchange exchange;
  double value = 0;
};
template <class Read>
Reading TimedRead(Read&& read) {
  // Adapts calls that return the value and report their status through a pointer to Timed, which
  // expects a code as the return value. The value is stored whatever the status is, because the
  // caller decides which negative codes still carry a usable reading.
  Reading reading;
  reading.exchange = Timed([&] {
    int status = 0;
    reading.value = read(&status);
    return status;
  });
  return reading;
}

std::string PortLabel(int port) {
  // Ports count from zero in the library calls and from one in messages, so port 0 is shown as
  // COM1.
  return "COM" + std::to_string(port + 1) + " (" + DeviceOfPort(port).device + ")";
}

// The format must hold exactly one floating-point conversion. Results longer than 63 characters
// are cut, not overrun.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The type of the argument picks the overload, so an int must go with %d or %x. Passing an int
// with "%.2f" would select this version and be undefined behaviour.
std::string Format(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string TimeText(double ms) { return Format("%.1f ms", ms); }

// "-4 cannot read from the port (<recpacket> error 0xfffffffc in line 161)".
std::string FailureText(const Exchange& exchange) {
  std::string text = LibraryCodeText(exchange.result);
  if (!exchange.errorText.empty()) text += " (" + exchange.errorText + ")";
  return text;
}

void ReportFailure(std::ostream& err, int port, const ModuleInfo& module, const std::string& what,
                   const std::string& text) {
  err << "m7401-diag: " << PortLabel(port) << " " << module.name << ": " << what << ": " << text
      << "\n";
}

// A failed selection (DTR/RTS refused, the adapter gone) closes the port
// inside the library; a raw read of nothing on a closed port answers 6.
bool PortClosed(int port) {
  unsigned char byte = 0;
  // A count of zero asks for no data, so this test takes no reply bytes away from a later read.
  unsigned none = 0;
  return M7401_ReadPort(port, M7401_ACCELERATOR, &byte, &none) == M7401_ERROR_INVALID_HANDLE;
}

const char kClosedExplanation[] =
    "the port closed: the select lines (DTR/RTS) could not be set; an adapter or cable "
    "without them reaches the Accelerator alone";

// After a failed write: when the library closed the port, say why and open
// it again for the next module. Returns the explanation, or "".
std::string RecoverClosedPort(int port, int baud, const Exchange& exchange) {
  // The order matters: the port is probed only after a write failure. In every other case the
  // function does nothing and returns "", so callers may call it after any exchange, even a
  // successful one.
  if (exchange.result != M7401_ERR_WRITE || !PortClosed(port)) return std::string();
  // Opened again at the same baud rate. If this fails the port stays closed, and the text then
  // carries both the reason for the closing and the failure to reopen.
  const int reopened = M7401_OpenPort(port, baud);
  std::string text = kClosedExplanation;
  if (reopened != 0) text += "; opening it again failed: " + PortResultText(reopened);
  return text;
}

// Hints for what a code usually means at the module level.
std::string Hint(int code) {
  // Codes without a usual cause give an empty string, which Probe tests before it appends
  // anything.
  switch (code) {
    case M7401_ERR_READ:
      return "no reply within 100 ms: module missing or unpowered, cable, or wrong baud";
    case M7401_ERR_CHECKSUM:
      return "reply damaged: noise, a wrong baud, or two modules answering at once (select wiring)";
    default:
      return std::string();
  }
}

bool IsSimulatedName(const std::string& device) {
  // rfind with start position 0 can match only at the beginning, so this is a prefix test:
  // "sim:7402" matches, "/dev/sim:1" does not.
  return device == "sim" || device.rfind("sim:", 0) == 0;
}

// Turns the code from M7401_OpenPort, compared here with errno values, into a cause a user can act
// on. For a busy, forbidden or missing device it also inspects the system, since the code alone
// does not tell who holds the port or which permission is lacking.
std::string OpenFailureExplanation(int port, int baud, int error) {
  const PortDevice device = DeviceOfPort(port);
  // Tested before the error code, because a simulated name has no device file whose holders or
  // permissions could be inspected.
  if (IsSimulatedName(device.device))
    return "not a device: the simulated supply is \"sim\" or \"sim:7401\" .. \"sim:7405\"";
  switch (error) {
    case EBUSY: {
      // A holder that was found is named first. Only when none was found does the count of
      // processes that could not be inspected matter, since the holder may be among them.
      const HolderScan scan = FindHolders(device.device);
      if (!scan.holders.empty()) return "in use by " + HoldersText(scan.holders);
      if (scan.hidden > 0)
        return "in use by another process (" + std::to_string(scan.hidden) +
               " processes of other users could not be inspected; as root the holder shows)";
      return "in use by another process";
    }
    case EACCES:
    case EPERM:
      return "permission denied: " + AccessText(InspectAccess(device.device));
    case ENOENT: {
      // ENOENT covers three situations: a link whose target is gone, a default name nobody
      // configured, and a configured name that does not exist. Only the second gets the advice to
      // set the variable, with the number counted from one.
      const Access access = InspectAccess(device.device);
      if (access.dangling) return "missing: the name links to a device that is gone (adapter unplugged?)";
      if (!device.fromEnvironment)
        return "no such device (the default; set M7401_COM" + std::to_string(port + 1) + ")";
      return "no such device";
    }
    case ENOTTY:
      return "not a serial device";
    case EINVAL:
      return "the line cannot run " + std::to_string(baud) + " baud";
    case EIO:
    case ENXIO:
    case ENODEV:
      return "the device does not respond (adapter unplugged?)";
    default:
      return "cannot open";
  }
}

std::string LocalTime(bool withDate) {
  timespec now{};
  // Seconds and milliseconds come from one clock reading. Two separate readings could straddle a
  // second and give a time that jumps back.
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  // The division truncates, so 999999999 ns gives 999 and never 1000, and the field keeps its
  // three digits.
  const int ms = int(now.tv_nsec / 1000000);
  // tm_year counts from 1900 and tm_mon from zero, hence the corrections. Neither form carries a
  // zone offset; the time is local.
  if (withDate)
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, ms);
  return text;
}

bool ModuleOfType(const ModuleInfo& module, int deviceType) {
  // Only the lens depends on the type; the other modules belong to every type. Callers replace an
  // unspecified type (0) with 7401 first, so that a silent lens is not held against the supply.
  return module.address != M7401_LENS || deviceType == 7405;
}

// Bits of the status byte that accompanies a reply. The output bit decides whether Monitor holds a
// module, the watchdog bit which advice WarnOutputOn gives.
constexpr int kStatusOutputOn = 0x01;
constexpr int kStatusWatchdogArmed = 0x02;

// A module whose output is on while this tool holds the port: no program
// controls it (the port is held exclusively), and every request the tool
// sends would feed the module's watchdog and keep the output on. The
// monitor therefore stops asking it, says so on every such find, and ends
// with kExitOutputOn.
void WarnOutputOn(std::ostream& err, int port, const ModuleInfo& module, int status) {
  // The command line shown to the user takes the module name in lower case. The cast to unsigned
  // char is needed because std::tolower is undefined for negative char values.
  std::string module_word = module.name;
  for (char& c : module_word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string reset = "m7401-diag reset COM" + std::to_string(port + 1) + " " + module_word;
  err << "m7401-diag: WARNING: " << PortLabel(port) << " " << module.name
      << ": its OUTPUT IS ON and no program controls it. Monitor no longer asks this module, "
         "since every request would feed its watchdog and keep the output on; ";
  // The two cases differ in urgency: with the watchdog armed, silence from this tool is enough to
  // switch the output off; without it the output stays on until someone sends the reset.
  if (status & kStatusWatchdogArmed)
    err << "its watchdog switches the output off within 1 s. Check it with: " << reset << "\n";
  else
    err << "its watchdog is NOT armed, so the output STAYS ON. Switch it off now with: " << reset
        << "\n";
}

// Asks every module for its version; `answered[i]` for Modules()[i], and
// `status[i]` the status byte of its reply (0 when it did not answer).
std::vector<bool> FindAnsweringModules(int port, int baud, int deviceType, std::ostream& err,
                                       std::vector<int>* status) {
  // Both lists gain one entry per module, whether it answers or not, so their indexes match
  // Modules(). The entries are appended, so `status` has to be empty on entry.
  std::vector<bool> answered;
  for (const ModuleInfo& module : Modules()) {
    const Exchange version = Timed([&] { return M7401_GetVersion(port, module.address); });
    answered.push_back(version.result >= 1);
    // Has to follow the version request directly: the library keeps the status byte of the last
    // reply, and another module's request would replace it.
    status->push_back(version.result >= 1 ? M7401_GetStatusFlags(port) : 0);
    // A lens that stays silent is no failure unless type 7405 was given, so it is passed over
    // without a message. The recovery is still needed, because its failed selection may have
    // closed the port for the modules after it.
    if (version.result >= 1 || !ModuleOfType(module, deviceType ? deviceType : 7401)) {
      RecoverClosedPort(port, baud, version);
      continue;
    }
    std::string text = version.result == 0 ? "firmware version 0 (the panel counts it as absent)"
                                            : FailureText(version);
    // Runs before the message is written, so that the explanation of a closed port joins the
    // failure on one line and the port is open again for the next module.
    const std::string closed = RecoverClosedPort(port, baud, version);
    if (!closed.empty()) text += "; " + closed;
    ReportFailure(err, port, module, "version request", text);
  }
  return answered;
}

}  // namespace

// On failure the explanation is already on err, so callers only return kExitPort. On success the
// caller owns the open port and has to close it on each way out.
int OpenPort(int port, int baud, std::ostream& err) {
  const int result = M7401_OpenPort(port, baud);
  if (result == 0) return kExitOk;
  err << "m7401-diag: " << PortLabel(port) << ": " << OpenFailureExplanation(port, baud, result)
      << "; M7401_OpenPort returned " << PortResultText(result) << "\n";
  return kExitPort;
}

Exchange ReadFaultFlags(int port, int module, int* status) {
  // Builds and checks this exchange by hand on the raw port calls, but reports it like Timed does:
  // flags 0..255 as the result, or a negative library code with a text. Callers can therefore use
  // FailureText and RecoverClosedPort on it.
  const Clock::time_point start = Clock::now();
  Exchange exchange;
  // The last byte is the sum of the bytes before it, cut to eight bits: 3 + 0xFC = 0xFF.
  const unsigned char request[3] = {3, kFaultFlagsCommand, (3 + kFaultFlagsCommand) & 0xFF};
  int result = M7401_WritePort(port, module, request, sizeof request);
  if (result != 0) {
    // Mapped to the library's write code because RecoverClosedPort reacts to that code alone; the
    // actual port result is kept in the text.
    exchange.result = M7401_ERR_WRITE;
    exchange.errorText = "M7401_WritePort: " + PortResultText(result);
  } else {
    // Leading byte, status, the flags, checksum; in as many pieces as come,
    // as long as no read time-out passes without a byte.
    unsigned char reply[4];
    unsigned have = 0;
    while (have < sizeof reply && exchange.result == 0) {
      // Asks only for what is still lacking. If the first read brings 1 byte, the next asks for 3
      // and stores them behind it, so the reply cannot overrun its four bytes.
      unsigned count = sizeof reply - have;
      result = M7401_ReadPort(port, module, reply + have, &count);
      if (result != 0) {
        exchange.result = M7401_ERR_READ;
        exchange.errorText = "M7401_ReadPort: " + PortResultText(result);
      } else if (count == 0) {
        // A read that succeeds without a byte means the time-out passed. Without this branch the
        // loop would wait forever on a silent module.
        exchange.result = M7401_ERR_READ;
        exchange.errorText = "M7401_ReadPort: " + std::to_string(have) + " of 4 reply bytes";
      }
      have += count;
    }
    if (exchange.result == 0) {
      // The cast back to eight bits matters, since the sum is computed as int: 0x04 + 0x80 + 0xFF
      // is 0x183, and only its low byte 0x83 can equal the checksum byte.
      const unsigned char sum = static_cast<unsigned char>(reply[0] + reply[1] + reply[2]);
      if (sum != reply[3]) {
        exchange.result = M7401_ERR_CHECKSUM;
        exchange.errorText = "fault-flag reply with a wrong checksum";
      } else {
        // A flags byte is never negative, so a result of 0 means "no flags set" and cannot be
        // confused with a failure. The status is written on success only; a caller that passes a
        // pointer should set a default first.
        exchange.result = reply[2];
        if (status) *status = reply[1];
      }
    }
  }
  exchange.ms = MillisecondsSince(start);
  return exchange;
}

int Probe(const ProbeOptions& options, std::ostream& out, std::ostream& err) {
  // Each module must first answer the version request; only then are temperature, status and fault
  // flags asked. The exit code depends on the version replies alone, so a failed temperature or
  // fault-flag read is reported but does not make the probe fail.
  const int port = options.port;
  if (OpenPort(port, options.baud, err) != kExitOk) return kExitPort;
  out << PortLabel(port) << " at " << options.baud << " baud\n";
  out << "coolant input (carrier detect): "
      << (M7401_GetAlarm(port) ? "ON: low-coolant alarm" : "off (no low-coolant alarm)") << "\n";

  std::vector<bool> answered;
  // Prints one aligned line of the report. A negative time leaves out the bracket, for lines that
  // cost no request.
  auto line = [&out](const char* label, const std::string& text, double ms) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-12s ", label);
    out << head << text;
    if (ms >= 0) out << "  [" << TimeText(ms) << "]";
    out << "\n";
  };

  for (const ModuleInfo& module : Modules()) {
    out << module.name << " (address " << module.address << ")\n";
    // Tells whether silence of this module counts as a failure. With no type given the lens is not
    // counted: its silence appears in the report but not on err.
    const bool counted = ModuleOfType(module, options.deviceType ? options.deviceType : 7401);
    const Exchange version = Timed([&] { return M7401_GetVersion(port, module.address); });
    if (version.result < 1) {
      answered.push_back(false);
      const bool optionalLens = module.address == M7401_LENS && options.deviceType == 0;
      std::string text = version.result == 0
                             ? "answers with firmware version 0: the panel counts it as absent"
                             : std::string(optionalLens ? "no answer (fitted on type 7405 only): "
                                                        : "no answer: ") +
                                   FailureText(version);
      // Reopens the port before the next module is tried. A closed port already explains the
      // failure, so the general hint is added only when there is no such explanation.
      const std::string closed = RecoverClosedPort(port, options.baud, version);
      if (!closed.empty()) {
        text += "; " + closed;
      } else if (!optionalLens && !Hint(version.result).empty()) {
        text += "; " + Hint(version.result);
      }
      line("version", text, version.ms);
      if (counted) ReportFailure(err, port, module, "version request", text);
      continue;
    }
    answered.push_back(true);
    line("version", "answers, firmware " + FirmwareText(version.result), version.ms);

    const Reading temperature = TimedRead(
        [&](int* status) { return M7401_GetTempearture(port, module.address, status); });
    // Any status other than 0 counts as failed here, whereas Monitor still shows readings marked
    // as over range or negative.
    if (temperature.exchange.result == 0) {
      line("temperature", Format("%.2f C", temperature.value), temperature.exchange.ms);
    } else {
      const std::string text = FailureText(temperature.exchange);
      line("temperature", "failed: " + text, temperature.exchange.ms);
      ReportFailure(err, port, module, "temperature request", text);
      RecoverClosedPort(port, options.baud, temperature.exchange);
    }
    // The status byte of the module's last accepted reply (no request).
    const int status = M7401_GetStatusFlags(port);
    line("status", Format("0x%02x: ", status) + StatusWords(status), -1);

    // The status byte was shown just above, so the one from this reply is not asked for.
    const Exchange faults = ReadFaultFlags(port, module.address, nullptr);
    if (faults.result >= 0) {
      line("fault flags", Format("0x%02x: ", faults.result) + FaultWords(faults.result) +
                              " (kept; reset --clear-faults clears them)", faults.ms);
    } else {
      const std::string text = FailureText(faults);
      line("fault flags", "failed: " + text, faults.ms);
      ReportFailure(err, port, module, "fault-flag request", text);
      RecoverClosedPort(port, options.baud, faults);
    }
    if (status & 0x01)
      out << "  WARNING: the " << module.name << "'s output is ON although no panel holds the port\n";
  }
  M7401_ClosePort(port);

  // Relies on the lens being the fourth entry of Modules(). The index is valid because both
  // branches of the loop above append one entry per module.
  const bool lensAnswered = answered[3];
  // A given type wins; otherwise an answering lens proves a 7405. With neither, type stays 0: the
  // modules are judged as for a 7401, and the text says "a 7401 .. 7404" because those cannot be
  // told apart here.
  const int type = options.deviceType ? options.deviceType : (lensAnswered ? 7405 : 0);
  std::string missing;
  for (std::size_t i = 0; i < Modules().size(); ++i) {
    const ModuleInfo& module = Modules()[i];
    // With type 7405 given, a silent lens is listed as missing. With no type given and a silent
    // lens it is not, and the probe can still succeed.
    if (!answered[i] && ModuleOfType(module, type ? type : 7401))
      missing += (missing.empty() ? "" : ", ") + std::string(module.name);
  }
  const std::string typeText = type ? "a " + std::to_string(type) : "a 7401 .. 7404";
  if (missing.empty()) {
    out << "result: every module of " << typeText << " answers\n";
    return kExitOk;
  }
  out << "result: " << missing << " of " << typeText << " not answering\n";
  return kExitFailed;
}

int Monitor(const MonitorOptions& options, std::ostream& out, std::ostream& err) {
  const int port = options.port;
  // An empty stopRequested is allowed and means that nobody asks to stop.
  auto stop = [&options] { return options.stopRequested && options.stopRequested(); };
  if (OpenPort(port, options.baud, err) != kExitOk) return kExitPort;

  std::vector<int> firstStatus;
  const std::vector<bool> answered =
      FindAnsweringModules(port, options.baud, options.deviceType, err, &firstStatus);
  // Holds the answering modules only, so an index into `modules`, `held` or lastCode is not an
  // index into Modules(): if the first module is silent, entry 0 here is the second one there.
  std::vector<ModuleInfo> modules;
  // A module found with its output on is held: never asked again (see
  // WarnOutputOn).
  std::vector<bool> held;
  for (std::size_t i = 0; i < answered.size(); ++i) {
    if (!answered[i]) continue;
    modules.push_back(Modules()[i]);
    held.push_back(false);
    // The version reply already carries the status, so an output that is on is noticed before any
    // meter request is sent to that module.
    if (firstStatus[i] & kStatusOutputOn) {
      WarnOutputOn(err, port, Modules()[i], firstStatus[i]);
      held.back() = true;
    }
  }
  if (modules.empty()) {
    err << "m7401-diag: " << PortLabel(port) << ": no module answers; nothing to monitor\n";
    M7401_ClosePort(port);
    return kExitFailed;
  }

  std::string names;
  for (const ModuleInfo& module : modules) names += (names.empty() ? "" : ", ") + std::string(module.name);
  const std::string banner = PortLabel(port) + ", " + names + ", every " +
                             std::to_string(options.periodMs) +
                             " ms; voltage and current as fractions of full scale, "
                             "temperature in C. Read only.";
  const char* quantities[3] = {"V", "I", "T"};
  // Would also be true for an empty list, which is why the case of no answering module is dealt
  // with first and has its own exit code.
  auto allHeld = [&held] { return std::find(held.begin(), held.end(), false) == held.end(); };
  // Leaves before any header is written, so the output stays empty when there is nothing to
  // measure.
  if (allHeld()) {
    err << "m7401-diag: " << PortLabel(port) << ": every module that answers has its output on; "
        << "nothing to monitor\n";
    M7401_ClosePort(port);
    return kExitOutputOn;
  }
  // In text form the banner is part of the output, as a # line. For CSV and JSON it goes to err,
  // so that the output holds nothing but data.
  if (options.format == MonitorFormat::Text) {
    out << "# " << banner << " * over range, err-n a failed read (n: library code)\n";
    out << "time          coolant";
    for (const ModuleInfo& module : modules) {
      for (const char* q : quantities) {
        char column[24];
        // The widths, 10 for voltage and current and 7 for temperature, have to match those used
        // for the values and for "held" below, or the columns shift.
        std::snprintf(column, sizeof column, q[0] == 'T' ? " %7s" : " %10s",
                      (std::string(1, module.name[0]) + "." + q).c_str());
        out << column;
      }
    }
    out << "\n";
  } else {
    err << "m7401-diag: monitoring " << banner << "\n";
  }
  if (options.format == MonitorFormat::Csv) {
    out << "time,coolant_alarm";
    for (const ModuleInfo& module : modules) {
      // Each quantity takes two columns, value and status. The rows below must write both in every
      // case, including held modules and failed reads.
      for (const char* q : quantities) out << "," << module.name << "_" << q << "," << module.name << "_" << q << "_status";
    }
    out << "\n";
  }
  out.flush();

  // The last code of each reading, so that a lasting failure is told once.
  std::vector<int> lastCode(modules.size() * 3, 0);
  const char* readingNames[3] = {"voltage read", "current read", "temperature read"};
  const auto period = std::chrono::milliseconds(options.periodMs);
  Clock::time_point next = Clock::now();
  long lines = 0;
  bool portLost = false;

  while (!stop()) {
    if (portLost) {
      // The library closed the port (the adapter went away); try again each
      // period, reading nothing until it is back.
      if (M7401_OpenPort(port, options.baud) == 0) {
        err << "m7401-diag: " << PortLabel(port) << ": open again\n";
        portLost = false;
      }
    }
    // Taken once per line before the requests, so the values on a line are slightly younger than
    // its time.
    const std::string time = LocalTime(options.format != MonitorFormat::Text);
    const bool alarm = M7401_GetAlarm(port) != 0;
    std::string text, csv, json;
    for (std::size_t m = 0; m < modules.size(); ++m) {
      const ModuleInfo& module = modules[m];
      if (options.format == MonitorFormat::Json)
        json += std::string(m ? "," : "") + "\"" + module.name + "\":{";
      for (int q = 0; q < 3; ++q) {
        // A held module keeps its place in every format, so rows stay equally wide, but the
        // `continue` makes sure no request goes out to it.
        if (held[m]) {
          switch (options.format) {
            case MonitorFormat::Text: {
              char column[32];
              std::snprintf(column, sizeof column, q == 2 ? " %7s" : " %10s", "held");
              text += column;
              break;
            }
            case MonitorFormat::Csv:
              csv += ",,held";
              break;
            case MonitorFormat::Json:
              json += std::string(q ? "," : "") + "\"" + quantities[q] + "\":null,\"" +
                      quantities[q] + "_status\":\"held\"";
              break;
          }
          continue;
        }
        Reading reading = TimedRead([&](int* status) {
          if (q == 0) return M7401_GetVoltage(port, module.address, status);
          if (q == 1) return M7401_GetCurrent(port, module.address, status);
          return M7401_GetTempearture(port, module.address, status);
        });
        const int code = reading.exchange.result;
        // Over range and negative classes still carry their value.
        const bool failed = code < 0 && code != M7401_METER_OVERFLOW && code != M7401_METER_NEGATIVE;
        // Three codes per module lie side by side: the current (q = 1) of the second module (m =
        // 1) is at 1 * 3 + 1 = 4.
        int& last = lastCode[m * 3 + q];
        // A failure is told when its code differs from the previous one. The same code line after
        // line stays silent, while a change from one failure to another is told again.
        if (failed && code != last) {
          ReportFailure(err, port, module, readingNames[q], FailureText(reading.exchange) + " (told once until it changes)");
          // Only marks the loss. Opening is tried at the start of the next pass, so a missing
          // adapter costs one attempt per period.
          if (code == M7401_ERR_WRITE && PortClosed(port)) portLost = true;
        } else if (!failed && last < 0 && last != M7401_METER_OVERFLOW && last != M7401_METER_NEGATIVE) {
          // Reached only when the previous code was a real failure. The starting value 0 and a
          // return from over range or negative print nothing.
          err << "m7401-diag: " << PortLabel(port) << " " << module.name << ": " << readingNames[q]
              << " answers again\n";
        }
        last = code;
        if (!failed) {
          // The status byte of the reply just read: an output found on is
          // held from now on; this reading is the last one taken from it.
          const int status = M7401_GetStatusFlags(port);
          if (status & kStatusOutputOn) {
            WarnOutputOn(err, port, module, status);
            // Takes effect at once: if the voltage read finds the output on, current and
            // temperature in this same line already appear as held.
            held[m] = true;
          }
        }
        const char* precise = q == 2 ? "%.2f" : "%.6f";
        switch (options.format) {
          case MonitorFormat::Text: {
            // The code is appended with its sign, so code -4 shows as "err-4". An over-range value
            // is no failure: it is printed with a star behind it.
            std::string value = failed ? "err" + std::to_string(code) : Format(precise, reading.value);
            if (code == M7401_METER_OVERFLOW) value += "*";
            char column[32];
            std::snprintf(column, sizeof column, q == 2 ? " %7s" : " %10s", value.c_str());
            text += column;
            break;
          }
          case MonitorFormat::Csv:
            // A failed read leaves the value field empty but still writes the code, so the number
            // of fields does not change. Successful values get nine significant digits, or two
            // decimals for temperature.
            csv += "," + (failed ? std::string() : Format(q == 2 ? "%.2f" : "%.9g", reading.value)) + "," +
                   std::to_string(code);
            break;
          case MonitorFormat::Json:
            // JSON has no empty value, so a failed read is written as null, next to its code.
            json += std::string(q ? "," : "") + "\"" + quantities[q] + "\":" +
                    (failed ? std::string("null") : Format(q == 2 ? "%.2f" : "%.9g", reading.value)) +
                    ",\"" + quantities[q] + "_status\":" + std::to_string(code);
            break;
        }
      }
      if (options.format == MonitorFormat::Json) json += "}";
    }
    switch (options.format) {
      case MonitorFormat::Text: {
        char head[40];
        // Fills 13 + 1 + 7 = 21 characters, the same as the "time ... coolant" heading, so the
        // value columns start below their titles.
        std::snprintf(head, sizeof head, "%-13s %-7s", time.c_str(), alarm ? "ALARM" : "ok");
        out << head << text << "\n";
        break;
      }
      case MonitorFormat::Csv:
        out << time << "," << (alarm ? 1 : 0) << csv << "\n";
        break;
      case MonitorFormat::Json:
        out << "{\"time\":\"" << time << "\",\"coolant_alarm\":" << (alarm ? "true" : "false")
            << ",\"modules\":{" << json << "}}\n";
        break;
    }
    // Flushed per line, so a reader on a pipe or a file sees each line when it is taken and not
    // when a buffer fills.
    out.flush();
    // A count of 0 means no limit. The test comes before the wait, so the last line is not
    // followed by an idle period.
    if (options.count > 0 && ++lines >= options.count) break;
    // Tested after the line is written, so the reading that revealed the last active output is
    // still shown.
    if (allHeld()) {
      err << "m7401-diag: " << PortLabel(port) << ": every module is held; nothing left to monitor\n";
      break;
    }

    // The next line is due one period after this one began; a period that
    // the reads overran starts the next at once.
    next += period;
    // Without this, a slow pass would be followed by a burst of lines catching up. With a period
    // of 1000 ms and reads that take 1300 ms, the next line is due at 1300, not at 1000.
    if (next < Clock::now()) next = Clock::now();
    while (!stop() && Clock::now() < next) {
      const auto left = next - Clock::now();
      // Sleeps in slices of at most 50 ms, so that a stop request is noticed quickly even with a
      // long period.
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
  }
  M7401_ClosePort(port);
  // One held module is enough for kExitOutputOn, also when the monitor ended by its count or a
  // stop request, so a script learns that an output was found on.
  return std::find(held.begin(), held.end(), true) != held.end() ? kExitOutputOn : kExitOk;
}

int EepromDump(int port, int baud, const ModuleInfo& module, std::ostream& out, std::ostream& err) {
  if (OpenPort(port, baud, err) != kExitOk) return kExitPort;
  out << PortLabel(port) << " " << module.name << " EEPROM, 128 bytes\n";
  // Address of the first failed read, or -1 while all went well. It ends the requests, the loop
  // over the rows, and decides the exit code.
  int failedAt = -1;
  for (int row = 0; row < 128 && failedAt < 0; row += 16) {
    std::string hex, ascii;
    for (int i = 0; i < 16; ++i) {
      const int address = row + i;
      int value = -1;
      // After a failure the rest of the row is filled without further requests, each of which
      // might have to wait for its own time-out.
      if (failedAt < 0) {
        const Exchange read = Timed([&] { return M7401_GetEEPROM(port, module.address, address); });
        if (read.result < 0) {
          failedAt = address;
          std::string text = FailureText(read);
          const std::string closed = RecoverClosedPort(port, baud, read);
          if (!closed.empty()) text += "; " + closed;
          ReportFailure(err, port, module, Format("EEPROM read at 0x%02x", address), text);
        } else {
          value = read.result;
        }
      }
      const std::string cell = value < 0 ? "??" : Format("%02x", value);
      hex += (i == 8 ? "  " : " ") + cell;
      // Printable ASCII is shown as it is and other bytes as a dot. An unread byte shows as '?',
      // like a stored 0x3F; the hex column tells them apart.
      ascii += value < 0 ? '?' : (value >= 0x20 && value < 0x7F) ? char(value) : '.';
    }
    char head[8];
    std::snprintf(head, sizeof head, "%02x ", row);
    out << head << hex << "  |" << ascii << "|\n";
  }
  M7401_ClosePort(port);
  return failedAt < 0 ? kExitOk : kExitFailed;
}

int EepromWrite(int port, int baud, const ModuleInfo& module, int address, int value,
                const std::function<bool(const std::string& question)>& confirm,
                std::ostream& out, std::ostream& err) {
  if (OpenPort(port, baud, err) != kExitOk) return kExitPort;
  const std::string where = PortLabel(port) + " " + module.name + Format(" EEPROM 0x%02x", address);
  // The old value is read first, for three uses: to avoid a needless write, to show it in the
  // question, and to name it in the final report.
  const Exchange before = Timed([&] { return M7401_GetEEPROM(port, module.address, address); });
  // If the cell cannot be read, nothing is written: the user could not be told what would be lost.
  if (before.result < 0) {
    ReportFailure(err, port, module, Format("EEPROM read at 0x%02x", address),
                  FailureText(before) + "; nothing written");
    M7401_ClosePort(port);
    return kExitFailed;
  }
  if (before.result == value) {
    out << where << Format(" already holds 0x%02x; nothing written\n", value);
    M7401_ClosePort(port);
    return kExitOk;
  }
  const std::string question =
      where + Format(" holds 0x%02x", before.result) + Format("; write 0x%02x?", value);
  // An empty `confirm` means consent was given beforehand, and the write goes ahead unasked. A
  // refusal returns kExitFailed, so a caller can tell it from a value that was already there.
  if (confirm && !confirm(question)) {
    out << where << ": not written\n";
    M7401_ClosePort(port);
    return kExitFailed;
  }
  const Exchange write = Timed([&] { return M7401_SetEEPROM(port, module.address, address, value); });
  if (write.result != 0) {
    ReportFailure(err, port, module, Format("EEPROM write at 0x%02x", address), FailureText(write));
    M7401_ClosePort(port);
    return kExitFailed;
  }
  // An accepted write request does not prove what the cell holds, so success is reported only
  // after the value has been read back and compared.
  const Exchange after = Timed([&] { return M7401_GetEEPROM(port, module.address, address); });
  // No request follows the read back, so closing here covers all three ways out below.
  M7401_ClosePort(port);
  if (after.result < 0) {
    ReportFailure(err, port, module, Format("EEPROM read back at 0x%02x", address), FailureText(after));
    return kExitFailed;
  }
  if (after.result != value) {
    ReportFailure(err, port, module, Format("EEPROM write at 0x%02x", address),
                  Format("reads back 0x%02x", after.result) + Format(" instead of 0x%02x", value));
    return kExitFailed;
  }
  // The time shown is that of the write alone, without the reads before and after it.
  out << where << Format(": 0x%02x", before.result) << Format(" -> 0x%02x, read back  [", value)
      << TimeText(write.ms) << "]\n";
  return kExitOk;
}

int Reset(int port, int baud, const ModuleInfo& module, bool clearFaults, std::ostream& out,
          std::ostream& err) {
  if (OpenPort(port, baud, err) != kExitOk) return kExitPort;
  const Exchange reset =
      Timed([&] { return M7401_Reset(port, module.address, clearFaults ? 1 : 0); });
  if (reset.result != 0) {
    std::string text = FailureText(reset);
    // The port is closed a few lines further down anyway; the call is made here for its
    // explanation of why the selection failed.
    const std::string closed = RecoverClosedPort(port, baud, reset);
    if (!closed.empty()) text += "; " + closed;
    ReportFailure(err, port, module, "reset", text);
    M7401_ClosePort(port);
    return kExitFailed;
  }
  out << PortLabel(port) << " " << module.name << ": output set to zero and off, reset "
      << (clearFaults ? "0xF5 (fault flags cleared)" : "0xF4 (fault flags kept)") << "  ["
      << TimeText(reset.ms) << "]\n";
  // Shows that the module takes requests again after the reset. No valid version makes the command
  // fail, although the reset itself was accepted.
  const Exchange version = Timed([&] { return M7401_GetVersion(port, module.address); });
  if (version.result < 1) {
    const std::string text = version.result == 0 ? "firmware version 0" : FailureText(version);
    ReportFailure(err, port, module, "version request after the reset", text);
    M7401_ClosePort(port);
    return kExitFailed;
  }
  out << "  answers again, firmware " << FirmwareText(version.result) << "  [" << TimeText(version.ms)
      << "]\n";
  // Information only: if this read fails it is reported on err, but the result stays kExitOk,
  // because the reset and the version reply have already succeeded.
  const Exchange faults = ReadFaultFlags(port, module.address, nullptr);
  if (faults.result >= 0)
    out << "  fault flags " << Format("0x%02x: ", faults.result) << FaultWords(faults.result) << "\n";
  else
    ReportFailure(err, port, module, "fault-flag request", FailureText(faults));
  M7401_ClosePort(port);
  return kExitOk;
}

}  // namespace diag
