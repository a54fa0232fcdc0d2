#include "startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace supply {

namespace {

// Room for the program path: 254 characters and the terminator.
constexpr int kProgramPathBufferSize = 255;

constexpr int kLowestTypeNumber = 7400;   // exclusive
constexpr int kHighestTypeNumber = 7499;  // exclusive

}  // namespace

std::string FolderOfProgramPath(const std::string& path) {
  std::string folder = path.substr(0, kProgramPathBufferSize - 1);
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos) folder.erase(slash);
  return folder;
}

std::string ProgramFolder() {
  char path[kProgramPathBufferSize];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) return std::string();
  path[length] = '\0';
  return FolderOfProgramPath(path);
}

bool InSystemTree(const std::string& folder) {
  return folder == "/usr" || folder.rfind("/usr/", 0) == 0;
}

std::string DefaultLogFolder(const std::string& programFolder) {
  if (!InSystemTree(programFolder) && access(programFolder.c_str(), W_OK | X_OK) == 0)
    return programFolder;
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return programFolder;
    base = std::string(home) + "/.local/share";
  }
  const std::string folder = base + "/740x";
  // Each missing folder on the way, as the data folder's convention asks.
  for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return programFolder;
    if (slash == std::string::npos) break;
  }
  return access(folder.c_str(), W_OK | X_OK) == 0 ? folder : programFolder;
}

int DeviceTypeFromText(const char* text) {
  // Leading white space, then a decimal number; anything else reads as 0.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return -1;
  if (number > kLowestTypeNumber && number < kHighestTypeNumber) return static_cast<int>(number);
  return -1;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  std::string typeText;
  bool anyTypeText = false;
  bool trends = false;
  auto fail = [&line](const std::string& text) {
    if (line.error.empty()) line.error = "740x_test: " + text;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) == 0) {
      if (std::strcmp(arg, "--trends") == 0 || std::strncmp(arg, "--trends=", 9) == 0) {
        const char* file = arg[8] == '=' ? arg + 9 : (i + 1 < argc ? argv[++i] : "");
        trends = true;
        if (*file == '\0')
          fail("option '--trends' needs the name of a log file (try --help)");
        else
          line.trendsFile = file;
      } else if (std::strcmp(arg, "--tango") == 0 || std::strncmp(arg, "--tango=", 8) == 0) {
        const char* device = arg[7] == '=' ? arg + 8 : (i + 1 < argc ? argv[++i] : "");
        if (*device == '\0')
          fail("option '--tango' needs a Tango device name or address (try --help)");
        else
          line.tangoDevice = device;
      } else if (std::strcmp(arg, "--simulate") == 0) {
        line.simulate = true;
      } else if (std::strcmp(arg, "--help") == 0) {
        line.help = true;
      } else if (std::strcmp(arg, "--version") == 0) {
        line.version = true;
      } else {
        fail(std::string("unknown option '") + arg + "' (try --help)");
      }
      continue;
    }
    if (anyTypeText) typeText += ' ';
    typeText += arg;
    anyTypeText = true;
  }
  if (anyTypeText) line.deviceType = DeviceTypeFromText(typeText.c_str());
  // Qt's own options (-platform, -display) are left to Qt and count as no type.
  if (trends && (line.deviceType != -1 || line.simulate))
    fail("--trends shows a log file and connects to no supply; give it without DEVICE-TYPE "
         "and --simulate");
  if (!line.tangoDevice.empty() && (trends || line.deviceType != -1 || line.simulate))
    fail("--tango shows the supply of a Tango device, whose server holds its port and type; "
         "give it without DEVICE-TYPE, --simulate and --trends");
  return line;
}

void WireSimulatedPorts() {
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "M7401_COM" + std::to_string(n);
    setenv(name.c_str(), "sim", 0);
  }
}

std::string UsageText(const std::string& program) {
  return "Usage: " + program + " [--simulate] [DEVICE-TYPE]\n"
         "       " + program + " --tango DEVICE\n"
         "       " + program + " --trends FILE\n"
         "       " + program + " --help | --version\n"
         "\n"
         "Operator panel for the 7401 to 7405 high-voltage supplies.\n"
         "\n"
         "  DEVICE-TYPE  7401 .. 7405: load that type's configuration file for COM1;\n"
         "               without it the first type whose file is found beside the\n"
         "               program is taken\n"
         "  --simulate   wire every port whose M7401_COMn is unset to the simulated supply\n"
         "  --tango DEVICE  the supply of the Tango device DEVICE (a name from TANGO_HOST's\n"
         "               database, or tango://host:port/a/b/c#dbase=no), whose server\n"
         "               holds the port; the panel opens none (also M7401_TANGO_DEVICE)\n"
         "  --trends FILE  show the data log FILE (written by the panel, any of its three\n"
         "               formats) in the Trends window, without connecting to a supply\n"
         "  --help       show this text and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "Port COMn is the device named by the environment variable M7401_COMn,\n"
         "else /dev/ttyS(n-1); the value \"sim\" wires it to the simulated supply.\n"
         "The library libm7401.so and the configuration files 740x.ini and\n"
         "740x_pp.ini (pp: COM number) are taken from the program's folder.\n";
}

std::string ProgramName(const char* argv0) {
  const std::string path = argv0 && *argv0 ? argv0 : "740x_test";
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string VersionText() { return "740x_test 1.0.0\n"; }

}  // namespace supply
