// m7401-diag: the diagnostics tool's logic, kept apart from its command line
// so that tests can run it in memory.
//
// Everything that talks to a supply goes through the link library's C
// interface (m7401.h). No function here sends a set value other than the
// zero-and-off of a reset, arms a watchdog or switches an output on.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <sys/types.h>
#include <vector>

namespace diag {

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // a module did not answer, a request failed, nothing written
constexpr int kExitPort = 2;       // the port could not be opened (in use, missing, no permission)
constexpr int kExitOutputOn = 3;   // monitor found an output on and stopped asking that module
constexpr int kExitUsage = 64;     // a bad command line

constexpr int kDefaultBaud = 57600;

struct ModuleInfo {
  int address;       // M7401_ACCELERATOR, M7401_BIAS, M7401_FILAMENT, M7401_LENS
  const char* name;  // "Accelerator", ...
};
// The four modules in the order the panel polls them.
const std::vector<ModuleInfo>& Modules();

// ---- Words and names -----------------------------------------------------

// "COM1".."COM8" (any case) or "1".."8" to a port index 0..7; false else.
bool ParsePort(const std::string& text, int* index);
// A module by name (any case; a unique beginning such as "acc" or "f" will
// do) or by address 0, 16, 17, 18. nullptr for anything else: an unknown
// address would drive both select lines off and reach the Accelerator.
const ModuleInfo* ParseModule(const std::string& text);
// A whole decimal or 0x-hexadecimal number within [low, high].
bool ParseNumber(const std::string& text, long low, long high, long* value);

// The status byte in words ("output off, watchdog armed").
std::string StatusWords(int status);
// The fault flags in words ("restarted (power-up or reset)"), "none" for 0.
std::string FaultWords(int faults);
// A library code (M7401_ERR_*) in words: "-4 cannot read from the port".
std::string LibraryCodeText(int code);
// A port function's result (0, 6, 13, 123 or an errno) in words.
std::string PortResultText(int result);
// Firmware version 0x0103 as "1.03 (0x0103)".
std::string FirmwareText(int version);

// The device a port maps to: $M7401_COMn, else /dev/ttyS(n-1).
struct PortDevice {
  std::string device;
  bool fromEnvironment = false;
};
PortDevice DeviceOfPort(int index);
// "sim", "sim:7401".."sim:7405": the device type, else 0.
int SimulatedType(const std::string& device);

// ---- The system: who may open a device, who holds it, the adapters --------

// Roots of the file systems the tool reads; tests point them at a tree of
// their own.
struct SystemPaths {
  std::string dev = "/dev";
  std::string sys = "/sys";
  std::string proc = "/proc";
};

struct Holder {
  pid_t pid;
  std::string name;  // /proc/<pid>/comm
};
struct HolderScan {
  std::vector<Holder> holders;
  int hidden = 0;  // processes whose open files this user may not see
};
// Every process but this one that has `device` open (after resolving
// symlinks such as /dev/serial/by-id), found through /proc/*/fd.
HolderScan FindHolders(const std::string& device, const SystemPaths& paths = {});
// "PID 4242 (740x_test)", several joined by ", ".
std::string HoldersText(const std::vector<Holder>& holders);

struct Access {
  bool exists = false;
  bool dangling = false;   // a symlink to nothing (an unplugged adapter's by-id name)
  bool characterDevice = false;
  std::string resolved;    // the device after symlinks
  std::string mode;        // "crw-rw----"
  std::string owner, group;
  bool inGroupNow = false;  // this process carries the group
  bool listedInGroup = false;  // the group lists the user (a new login gives it)
  bool mayOpen = false;     // read and write access, as the system decides
};
Access InspectAccess(const std::string& path);
// One line: "crw-rw---- root:dialout; you are in group dialout: may open".
std::string AccessText(const Access& access);

struct Adapter {
  std::string name;                // ttyUSB0
  std::string device;              // /dev/ttyUSB0
  std::vector<std::string> byId;   // /dev/serial/by-id/...
  std::string driver;              // ftdi_sio, cp210x, cdc_acm, ...
  int latencyMs = -1;              // the USB serial latency timer, -1 unknown
};
// The USB serial adapters present, sorted by name.
std::vector<Adapter> ListAdapters(const SystemPaths& paths = {});

// `m7401-diag ports`: opens nothing.
int ReportPorts(std::ostream& out, const SystemPaths& paths = {});

// ---- Talking to a supply ----------------------------------------------------

// Opens the port, explaining a failure (who holds it, why access is
// refused) on err with the port's name and the library's result.
// Returns kExitOk or kExitPort.
int OpenPort(int port, int baud, std::ostream& err);

// The result and time of one request.
struct Exchange {
  int result = 0;          // the library's result
  double ms = 0;           // wall time of the call
  std::string errorText;   // the library's last-error text after a failure
};

// Reads the fault flags (command 0xFC) without clearing them: a raw request
// through M7401_WritePort and M7401_ReadPort, since M7401_GetFaultFlags
// also sends 0xF8. result: the flags 0..255, or -3, -4, -7 as the library
// would return them; *status receives the reply's status byte.
Exchange ReadFaultFlags(int port, int module, int* status);

struct ProbeOptions {
  int port = 0;
  int baud = kDefaultBaud;
  int deviceType = 0;  // 7401..7405, or 0: from the answers
};
// `m7401-diag probe`: version, temperature, status and fault flags of every
// module, the coolant input. Returns kExitOk when every module of the type
// answered, kExitFailed when one did not, kExitPort when the port could not
// be opened.
int Probe(const ProbeOptions& options, std::ostream& out, std::ostream& err);

enum class MonitorFormat { Text, Csv, Json };
struct MonitorOptions {
  int port = 0;
  int baud = kDefaultBaud;
  int deviceType = 0;
  int periodMs = 1000;
  long count = 0;  // lines to write, 0: until stopped
  MonitorFormat format = MonitorFormat::Text;
  // Polled between lines and while waiting; true ends the run.
  std::function<bool()> stopRequested;
};
// `m7401-diag monitor`: meters and temperatures, one line per period. A
// module found with its output on (no program controls it while the tool
// holds the port) is never asked again, so that the tool does not feed its
// watchdog: a loud warning on err, "held" in its columns, and the run ends
// with kExitOutputOn (at once when every module is held).
int Monitor(const MonitorOptions& options, std::ostream& out, std::ostream& err);

// `m7401-diag eeprom ... dump`.
int EepromDump(int port, int baud, const ModuleInfo& module, std::ostream& out, std::ostream& err);
// `m7401-diag eeprom ... write`: confirm() is asked with the question
// unless it is empty; it returns whether to write.
int EepromWrite(int port, int baud, const ModuleInfo& module, int address, int value,
                const std::function<bool(const std::string& question)>& confirm,
                std::ostream& out, std::ostream& err);

// `m7401-diag reset`: M7401_Reset (zero set value with the output off, then
// 0xF4, or 0xF5 with clearFaults), then whether the module answers again.
int Reset(int port, int baud, const ModuleInfo& module, bool clearFaults, std::ostream& out,
          std::ostream& err);

}  // namespace diag
