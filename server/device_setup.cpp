/*
 * Settles a device's properties into station options in a fixed order: port and device,
 * configuration file, device type, timing, interlocks, data log. A setting comes from its property
 * or, failing that, from its environment variable, and the first unusable one ends the work with a
 * message in setup.error and the options only partly filled. The M7401_COMn variables serve as the
 * shared table of ports: ResolveSetup reads them to find a device's port and writes one to claim a
 * free port. The caller's owner function tells which ports are already served.
 */
#include "device_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

#include "core/config.h"
#include "core/startup.h"
#include "link_binding.h"

namespace server {
namespace {

constexpr int kPorts = 8;
constexpr int kMinPollPeriodMs = 10;
// The modules' watchdogs are armed with 1000 ms: a tick must come well
// within that.
constexpr int kMaxPollPeriodMs = 500;

// Ports count from 0 in the code and from 1 in the names: port 0 is M7401_COM1.
std::string PortVariable(int port) { return "M7401_COM" + std::to_string(port + 1); }

std::optional<std::string> Value(const std::optional<std::string>& property, const char* variable,
                                 const Environment& env) {
  // An empty property counts as undefined and falls through to the variable; an empty variable
  // counts as unset too.
  if (property && !property->empty()) return property;
  std::optional<std::string> value = env.get(variable);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// A whole decimal integer, nothing else around it.
bool ParseInt(const std::string& text, long min, long max, long* out) {
  // strtol reports overflow through errno but does not clear it on success, so an older error has
  // to be wiped first.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The end pointer must have reached the terminator, so "12x" fails. On failure *out is left
  // untouched.
  if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) return false;
  *out = value;
  return true;
}

std::string Basename(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The device type that a configuration file's name carries (7403.ini,
// 7403_02.ini), or 0.
int TypeOfConfigName(const std::string& path) {
  // The whole base name has to match: 7403_02.ini gives 7403, while 7403_2.ini and my7403.ini give
  // 0.
  static const std::regex name("(740[1-5])(_[0-9][0-9])?\\.ini");
  std::smatch match;
  const std::string base = Basename(path);
  if (!std::regex_match(base, match, name)) return 0;
  return std::stoi(match[1].str());
}

bool AcceptableDevice(const std::string& device) {
  // Apart from the simulated names only absolute paths pass; a bare "ttyS0" is turned down.
  return SimulatedType(device) != 0 || (!device.empty() && device[0] == '/');
}

// The bauds the line takes: rates a serial adapter can be set to at which a
// poll tick's exchanges (about 140 bytes) take well under the modules'
// one-second watchdog. Slower rates leave the modules unfed or unheard.
constexpr int kBauds[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

std::string BaudList() {
  std::string list;
  for (int baud : kBauds) {
    if (!list.empty()) list += ", ";
    list += std::to_string(baud);
  }
  return list;
}

const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Why the configuration file at `path` cannot be used, or "". It must be a
// readable regular file of text holding at least one key the loader takes.
// It is opened without blocking and its type checked before anything is
// read, so that a FIFO or a device cannot hold the server up.
std::string ConfigFileProblem(const std::string& path) {
  const std::string name = "ConfigFile \"" + path + "\" ";
  // O_NOCTTY keeps a terminal from becoming the process's controlling terminal in the moment
  // before its type is checked.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return name + "cannot be read: " + std::strerror(errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    // close may overwrite errno, so the reason is saved first.
    const int error = errno;
    close(fd);
    return name + "cannot be read: " + std::strerror(error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return name + "is " + FileKind(info.st_mode) + ", not a configuration file";
  }
  // The extra byte is never read into and stays zero, so the text is terminated for
  // ConfigKeysTaken, which gets only a pointer. Of a longer file just the first kConfigTextLimit
  // bytes are examined.
  std::vector<char> text(supply::kConfigTextLimit + 1, '\0');
  std::size_t length = 0;
  std::string error;
  // One read may return less than asked for, so reading goes on until end of file, the limit or an
  // error; a read interrupted by a signal is simply repeated.
  while (length < static_cast<std::size_t>(supply::kConfigTextLimit)) {
    const ssize_t n = read(fd, text.data() + length, supply::kConfigTextLimit - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = std::strerror(errno);
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!error.empty()) return name + "cannot be read: " + error;
  if (length == 0) return name + "is empty";
  const auto binary = std::find_if(text.begin(), text.begin() + static_cast<long>(length), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and look like control characters.
    // As unsigned they pass, so accented text is accepted, while a zero byte, which would cut the
    // text short, is reported.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v';
  });
  if (binary != text.begin() + static_cast<long>(length)) {
    char where[64];
    std::snprintf(where, sizeof where, "byte 0x%02x at offset %ld",
                  static_cast<unsigned char>(*binary), static_cast<long>(binary - text.begin()));
    return name + "is not a text file (" + where + ")";
  }
  if (supply::ConfigKeysTaken(text.data()) == 0)
    return name + "holds no configuration key with a value";
  return {};
}

const char* const kDeviceHelp =
    "a device path such as /dev/serial/by-id/..., or sim, sim:7401 .. sim:7405";

}  // namespace

const char* const kInstalledProgramFolder = M7401_INSTALLED_PROGRAM_FOLDER;
const char* const kInstalledConfigurationFolder = M7401_INSTALLED_CONFIGURATION_FOLDER;

std::string ConfigurationFolder(const std::string& programFolder) {
  // The folders are compared as plain text: with a trailing slash the installed folder no longer
  // matches.
  return programFolder == kInstalledProgramFolder ? kInstalledConfigurationFolder : programFolder;
}

Environment Environment::Process() {
  Environment env;
  // Line threads of other devices read M7401_COMn when they open a port.
  env.get = [](const std::string& name) -> std::optional<std::string> {
    std::lock_guard<std::mutex> lock(EnvironmentMutex());
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // The value is copied while the lock is held, because a later setenv may invalidate the
    // pointer that getenv returned.
    return std::string(value);
  };
  env.set = [](const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(EnvironmentMutex());
    setenv(name.c_str(), value.c_str(), 1);
  };
  return env;
}

int SimulatedType(const std::string& device) {
  if (device == "sim") return 7405;
  static const std::regex name("sim:(740[1-5])");
  std::smatch match;
  if (std::regex_match(device, match, name)) return std::stoi(match[1].str());
  return 0;
}

ResolvedSetup ResolveSetup(const ServerProperties& properties, const std::string& programFolder,
                   const Environment& env, const PortOwner& owner) {
  ResolvedSetup setup;
  StationOptions& o = setup.options;
  // From here on o.programFolder holds the folder of the configuration files, which for the
  // installed program is not the folder of the program itself.
  o.programFolder = ConfigurationFolder(programFolder);
  // Without an owner function every port counts as free.
  auto ownerOf = [&owner](int port) { return owner ? owner(port) : std::string(); };
  auto free = [&ownerOf](int port) { return ownerOf(port).empty(); };

  // --- The port and its device -------------------------------------------
  const std::optional<std::string> serial =
      Value(properties.serialDevice, kSerialDeviceVariable, env);
  // -1 means no port found yet; the search loops stop as soon as it is replaced.
  o.port = -1;
  if (!serial) {
    // The lowest usable port wins: with COM1 unset, COM2 named but served and COM3 named and free,
    // port 2 (COM3) is taken.
    for (int port = 0; port < kPorts && o.port < 0; ++port) {
      if (std::optional<std::string> named = env.get(PortVariable(port));
          named && !named->empty() && free(port)) {
        o.port = port;
        o.device = *named;
      }
    }
    if (o.port < 0) {
      setup.error = std::string("SerialDevice is not set (") + kDeviceHelp +
                    "), and no M7401_COM1 .. M7401_COM8 names a device that no other device "
                    "of this server serves";
      return setup;
    }
  } else if (static const std::regex com("COM([1-8])"); std::regex_match(*serial, com)) {
    // The pattern guarantees a digit from 1 to 8 at index 3, so "COM3" gives port 2 and the result
    // stays within 0 .. 7.
    o.port = (*serial)[3] - '1';
    std::optional<std::string> named = env.get(PortVariable(o.port));
    if (!named || named->empty()) {
      setup.error = "SerialDevice " + *serial + " names a port, but " + PortVariable(o.port) +
                    " is not set: the port has no device";
      return setup;
    }
    if (!free(o.port)) {
      setup.error = "SerialDevice " + *serial + " is served by " + ownerOf(o.port) +
                    " already: each device needs a port of its own";
      return setup;
    }
    o.device = *named;
  } else {
    // A device path is one supply: a second device on it is refused. Each
    // device named "sim" gets a simulated supply (a port) of its own.
    o.device = *serial;
    const bool simulated = SimulatedType(o.device) != 0;
    // First pass: a port that already names this device is reused if free. If it is served, a real
    // device is refused, but a simulated one searches on: a second "sim" finds COM1 taken and may
    // end up on COM2.
    for (int port = 0; port < kPorts && o.port < 0; ++port) {
      // An unset variable compares unequal to any device name, so it is skipped here and left to
      // the second pass.
      if (env.get(PortVariable(port)) != o.device) continue;
      if (free(port)) {
        o.port = port;
      } else if (!simulated) {
        setup.error = "SerialDevice " + o.device + " is served by " + ownerOf(port) +
                      " already: each device needs a supply of its own";
        return setup;
      }
    }
    // Second pass, only when the first found nothing: the first free port without a name is
    // claimed. Setting its variable is what ties the port to the device.
    for (int port = 0; port < kPorts && o.port < 0; ++port) {
      if (std::optional<std::string> named = env.get(PortVariable(port));
          (!named || named->empty()) && free(port)) {
        o.port = port;
        env.set(PortVariable(port), o.device);
      }
    }
    if (o.port < 0) {
      setup.error = "No free port for SerialDevice " + o.device +
                    ": M7401_COM1 .. M7401_COM8 all name other devices";
      return setup;
    }
  }
  // Checked after the three ways of choosing a port have joined, so that a device named only by an
  // M7401_COMn variable is held to the same rule.
  if (!AcceptableDevice(o.device)) {
    setup.error = "SerialDevice \"" + o.device + "\" is no device: give " + kDeviceHelp;
    return setup;
  }

  // --- Configuration and device type -------------------------------------
  if (std::optional<std::string> file = Value(properties.configFile, kConfigFileVariable, env)) {
    o.configFile = *file;
    setup.error = ConfigFileProblem(*file);
    if (!setup.error.empty()) return setup;
  }
  long type = 0;
  if (std::optional<std::string> text = Value(properties.deviceType, kDeviceTypeVariable, env)) {
    // ParseInt admits 0 .. 7405, so the gap from 1 to 7400 is closed separately. Zero leaves the
    // type to be worked out below.
    if (!ParseInt(*text, 0, 7405, &type) || (type != 0 && type < 7401)) {
      setup.error = "DeviceType \"" + *text + "\" is none of 0, 7401 .. 7405";
      return setup;
    }
  }
  // An explicit type comes first, then the simulated name, then the configuration file's name:
  // "sim:7403" without a DeviceType gives 7403 whatever the file is called.
  if (type == 0) type = SimulatedType(o.device);
  if (type == 0 && !o.configFile.empty()) {
    type = TypeOfConfigName(o.configFile);
    if (type == 0) {
      setup.error = "DeviceType must be set: the name of ConfigFile \"" + o.configFile +
                    "\" does not carry the type (7403.ini, 7403_02.ini)";
      return setup;
    }
  }
  // The type is still 0 only for a device path with neither a nonzero DeviceType nor a ConfigFile;
  // the station is then given -1.
  o.deviceType = type == 0 ? -1 : static_cast<int>(type);

  // --- Timing ---------------------------------------------------------------
  if (std::optional<std::string> text = Value(properties.pollPeriodMs, kPollPeriodVariable, env)) {
    // Without a setting this block is skipped and the default in StationOptions stands; baud and
    // the log interval work the same way.
    long period = 0;
    if (!ParseInt(*text, kMinPollPeriodMs, kMaxPollPeriodMs, &period)) {
      setup.error = "PollPeriodMs \"" + *text + "\" is outside " +
                    std::to_string(kMinPollPeriodMs) + " .. " + std::to_string(kMaxPollPeriodMs) +
                    " (the modules' watchdogs fire after 1000 ms without a request)";
      return setup;
    }
    o.pollPeriodMs = static_cast<int>(period);
  }
  if (std::optional<std::string> text = Value(properties.baud, kBaudVariable, env)) {
    long baud = 0;
    // The bounds only limit the number's size; the list decides, so 19200 passes and 14400 does
    // not.
    if (!ParseInt(*text, 1, 4000000, &baud) ||
        std::find(std::begin(kBauds), std::end(kBauds), baud) == std::end(kBauds)) {
      setup.error = "Baud \"" + *text + "\" is not a baud the line takes: " + BaudList();
      return setup;
    }
    o.baud = static_cast<int>(baud);
  }

  // --- Interlocks -------------------------------------------------------------
  // A line that is no interlock stops the device: running without it would
  // be running without the protection it names.
  std::vector<std::string> lines;
  // Here being defined is what counts, not being filled: an empty list in the property means no
  // interlocks and hides the variable, unlike the settings that go through Value.
  if (properties.interlocks) {
    lines = *properties.interlocks;
  } else if (std::optional<std::string> text = env.get(kInterlocksVariable)) {
    // Running while at <= size takes in the piece after the last newline: "a\nb" gives "a" and
    // "b", and at then becomes 4, past the size of 3.
    for (std::size_t at = 0; at <= text->size();) {
      const std::size_t end = std::min(text->find('\n', at), text->size());
      lines.push_back(text->substr(at, end - at));
      at = end + 1;
    }
  }
  supply::InterlockLines parsed = supply::ParseInterlocks(lines);
  if (!parsed.errors.empty()) {
    // All rejected lines go into one message, so that they can be corrected together.
    setup.error = "Interlocks " + parsed.errors.front();
    for (std::size_t i = 1; i < parsed.errors.size(); ++i) setup.error += "; " + parsed.errors[i];
    return setup;
  }
  o.interlocks = std::move(parsed.rules);
  // --- Data log -------------------------------------------------------------
  if (std::optional<std::string> file = Value(properties.dataLogFile, kDataLogFileVariable, env);
      file && !file->empty()) {
    // This takes the programFolder argument, not o.programFolder, which may by now be the
    // configuration folder.
    o.dataLogFile = file->find('/') == std::string::npos
                        ? supply::DefaultLogFolder(programFolder) + "/" + *file
                        : *file;
  }
  if (std::optional<std::string> text =
          Value(properties.dataLogInterval, kDataLogIntervalVariable, env)) {
    // The interval counts ticks, so its length follows the poll period: 600 ticks last a minute at
    // 100 ms.
    long ticks = 0;
    if (!ParseInt(*text, 0, kMaxDataLogIntervalTicks, &ticks)) {
      setup.error = "DataLogInterval \"" + *text + "\" is outside 0 .. " +
                    std::to_string(kMaxDataLogIntervalTicks) + " ticks";
      return setup;
    }
    o.dataLogIntervalTicks = static_cast<int>(ticks);
  }
  return setup;
}

}  // namespace server
