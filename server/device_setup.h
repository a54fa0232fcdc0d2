// From the device's properties to a station: which library port and
// device, which configuration, which device type, which timing.
//
// The link library names its ports COM1..COM8 and maps COMn to the device
// in $M7401_COMn. A SerialDevice property is therefore put on a port: the
// port whose M7401_COMn already names that device, else the first port whose
// variable is unset (the server sets it). Without a SerialDevice the first
// M7401_COMn that is set is used, so that an environment file alone can
// name the device. A port is never opened on its default /dev/ttyS* device.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "station.h"

namespace server {

// Device properties as the database (or their defaults) gives them; an
// unset optional was not defined anywhere.
struct ServerProperties {
  std::optional<std::string> serialDevice = std::nullopt;
  std::optional<std::string> deviceType = std::nullopt;
  std::optional<std::string> configFile = std::nullopt;
  std::optional<std::string> pollPeriodMs = std::nullopt;
  std::optional<std::string> baud = std::nullopt;
  // One interlock a line (core/interlock_rules.h).
  std::optional<std::vector<std::string>> interlocks = std::nullopt;
  std::optional<std::string> dataLogFile = std::nullopt;
  std::optional<std::string> dataLogInterval = std::nullopt;
};

// The environment variables that stand in for properties that are not
// defined (a server without a database).
inline constexpr const char* kSerialDeviceVariable = "M7401_SERIAL_DEVICE";
inline constexpr const char* kDeviceTypeVariable = "M7401_DEVICE_TYPE";
inline constexpr const char* kConfigFileVariable = "M7401_CONFIG_FILE";
inline constexpr const char* kPollPeriodVariable = "M7401_POLL_PERIOD_MS";
inline constexpr const char* kBaudVariable = "M7401_BAUD";
// The interlocks without a database: one a line, the lines apart by newlines.
inline constexpr const char* kInterlocksVariable = "M7401_INTERLOCKS";
inline constexpr const char* kDataLogFileVariable = "M7401_DATA_LOG_FILE";
inline constexpr const char* kDataLogIntervalVariable = "M7401_DATA_LOG_INTERVAL";
// The longest record interval of the data log, in ticks (a day at 100 ms).
inline constexpr long kMaxDataLogIntervalTicks = 864000;

// Access to the environment, replaceable in tests.
struct Environment {
  std::function<std::optional<std::string>(const std::string&)> get;
  std::function<void(const std::string&, const std::string&)> set;
  static Environment Process();
};

struct ResolvedSetup {
  std::string error;  // empty when the station can be built
  StationOptions options;
};

// The device that serves a port (0..7) in this process already, or "".
using PortOwner = std::function<std::string(int port)>;

// Resolves the properties (falling back to the environment variables
// above, then to the defaults) into station options. May set one
// M7401_COMn. Without a ConfigFile the configuration files are looked for
// in ConfigurationFolder(programFolder). A port that `owner` names a device
// for is never chosen: several devices of one server each get a port of
// their own. A DataLogFile without a folder lies in the panel's default
// log folder (DefaultLogFolder(programFolder)); without one no data log
// runs.
ResolvedSetup ResolveSetup(const ServerProperties& properties, const std::string& programFolder,
                   const Environment& env, const PortOwner& owner = {});

// The installed program's folder (the install's bindir, /usr/bin for the
// package) and the configuration folder of the install (/etc/740x).
extern const char* const kInstalledProgramFolder;
extern const char* const kInstalledConfigurationFolder;

// Where the configuration files (<type>_<pp>.ini, then <type>.ini) are
// looked for: the installed program reads the install's configuration
// folder, shared with the panel; any other program (the build tree) the
// files beside it.
std::string ConfigurationFolder(const std::string& programFolder);

// The device type a simulated device name stands for ("sim" is a 7405),
// or 0 for any other name.
int SimulatedType(const std::string& device);

}  // namespace server
