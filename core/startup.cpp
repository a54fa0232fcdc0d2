/*
 * Turns the process's surroundings into plain values: the executable link into a folder, the
 * environment and password entry into a log folder, and argv into a CommandLine. The parser hands
 * the joined non-option words to the type reader and a Tango name to its checker, then tests the
 * options against each other once all are read. Problems come back as values: an empty or fallback
 * folder, -1, or a message text. The functions keep no state between calls, but wiring the
 * simulated ports changes the process environment, so it has to run before those variables are
 * read.
 */
#include "startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace supply {

namespace {

// Room for the program path: 254 characters and the terminator.
constexpr int kProgramPathBufferSize = 255;

constexpr int kLowestTypeNumber = 7400;   // exclusive
constexpr int kHighestTypeNumber = 7499;  // exclusive

}  // namespace

std::string FolderOfProgramPath(const std::string& path) {
  // The cut to 254 characters comes before the search for the slash, so a longer path loses its
  // tail first. "/opt/740x/740x_test" gives "/opt/740x"; a program directly under the root gives
  // an empty folder.
  std::string folder = path.substr(0, kProgramPathBufferSize - 1);
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos) folder.erase(slash);
  return folder;
}

std::string ProgramFolder() {
  char path[kProgramPathBufferSize];
  // readlink writes no terminator, so one byte is held back for it; without that, a full buffer
  // would put the terminator past its end.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length < 0) return std::string();
  path[length] = '\0';
  return FolderOfProgramPath(path);
}

bool InSystemTree(const std::string& folder) {
  // The slash in "/usr/" keeps a sibling such as "/usrlocal" out, and position 0 makes rfind test
  // the beginning only.
  return folder == "/usr" || folder.rfind("/usr/", 0) == 0;
}

std::string DefaultLogFolder(const std::string& programFolder) {
  // The /usr test is needed besides access, which root passes almost anywhere. Creating a file in
  // a folder takes both write and search permission. An empty folder fails access and so goes on
  // to the data folder.
  if (!InSystemTree(programFolder) && access(programFolder.c_str(), W_OK | X_OK) == 0)
    return programFolder;
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      // getpwuid returns storage that a later password lookup may overwrite; the path is copied
      // into base before that can happen.
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return programFolder;
    base = std::string(home) + "/.local/share";
  }
  const std::string folder = base + "/740x";
  // Each missing folder on the way, as the data folder's convention asks.
  for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    // The search starts at index 1 to skip the root slash. For "/home/u/.local/share/740x" the
    // passes make "/home", "/home/u" and so on; in the last one slash is npos and substr yields
    // the whole path.
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return programFolder;
    if (slash == std::string::npos) break;
  }
  // EEXIST was accepted above, so a folder that was already there may still refuse this user.
  return access(folder.c_str(), W_OK | X_OK) == 0 ? folder : programFolder;
}

int DeviceTypeFromText(const char* text) {
  // Leading white space, then a decimal number; anything else reads as 0.
  errno = 0;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  // With no digits end stays at text, and an out-of-range number sets ERANGE, which is why errno
  // is cleared first: strtol leaves it alone on success.
  if (end == text || errno == ERANGE) return -1;
  // Both bounds are excluded, so 7401 and 7498 pass while 7400 and 7499 give -1. The range also
  // makes the narrowing to int lossless.
  if (number > kLowestTypeNumber && number < kHighestTypeNumber) return static_cast<int>(number);
  return -1;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  std::string typeText;
  bool anyTypeText = false;
  bool trends = false;
  // Only the first problem is kept. Parsing goes on after it, so the other fields may be filled in
  // even when error is set.
  auto fail = [&line](const std::string& text) {
    if (line.error.empty()) line.error = "740x_test: " + text;
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) == 0) {
      if (std::strcmp(arg, "--trends") == 0 || std::strncmp(arg, "--trends=", 9) == 0) {
        // "--trends" has 8 characters, so arg[8] is either '=' or the terminator here. In the
        // separate form the next argument is consumed whatever it looks like, even one beginning
        // with "--".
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
        else if (const std::string problem = TangoAddressProblem(device); !problem.empty())
          fail(problem);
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
    // The words are joined in order and the number is read from the front: "7401 -platform
    // offscreen" gives 7401, but with the Qt option first there is no type.
    if (anyTypeText) typeText += ' ';
    typeText += arg;
    anyTypeText = true;
  }
  if (anyTypeText) line.deviceType = DeviceTypeFromText(typeText.c_str());
  // Qt's own options (-platform, -display) are left to Qt and count as no type.
  if (trends && (line.deviceType != -1 || line.simulate))
    fail("--trends shows a log file and connects to no supply; give it without DEVICE-TYPE "
         "and --simulate");
  // Tested after the loop, so the order of the options does not matter.
  if (!line.tangoDevice.empty() && (trends || line.deviceType != -1 || line.simulate))
    fail("--tango shows the supply of a Tango device, whose server holds its port and type; "
         "give it without DEVICE-TYPE, --simulate and --trends");
  return line;
}

// Peels the text from the outside in: the modifier, then the address, then the fields. The first
// problem found is returned.
std::string TangoAddressProblem(const std::string& device) {
  const std::string quoted = "'" + device + "'";
  auto wrong = [&](const std::string& why) {
    return "--tango " + quoted + ": " + why +
           " (a device is named domain/family/member, or tango://host:port/domain/family/member"
           "#dbase=no for a server without a database)";
  };
  // Takes visible ASCII except the separators. The unsigned char matters, as isspace is undefined
  // for negative values.
  auto plain = [](const std::string& field) {
    if (field.empty()) return false;
    for (unsigned char c : field)
      if (std::isspace(c) || c == '/' || c == '#' || c == ':' || c < 0x21 || c > 0x7e) return false;
    return true;
  };
  std::string rest = device;
  std::string modifier;
  if (const std::size_t hash = rest.find('#'); hash != std::string::npos) {
    // Cut at the first '#', so a second one stays in the modifier and fails the comparison.
    modifier = rest.substr(hash);
    rest.erase(hash);
    if (modifier != "#dbase=no" && modifier != "#dbase=yes")
      return wrong("\"" + modifier + "\" is no modifier Tango knows (#dbase=no)");
  }
  bool addressed = false;
  if (rest.rfind("tango://", 0) == 0) {
    addressed = true;
    rest.erase(0, 8);
    const std::size_t slash = rest.find('/');
    const std::string hostPort = rest.substr(0, slash);
    const std::size_t colon = hostPort.rfind(':');
    // This also guards the erase below, where npos + 1 would wrap to 0 and leave the host in
    // place.
    if (slash == std::string::npos || colon == std::string::npos || colon == 0)
      return wrong("the address needs a host and a port, tango://host:port/");
    const std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
    if (!plain(host)) return wrong("\"" + host + "\" is no host name");
    long number = 0;
    // At most five digits keeps strtol from overflowing; 65536 still gets this far and fails the
    // range test.
    bool digits = !port.empty() && port.size() <= 5;
    for (unsigned char c : port) digits = digits && std::isdigit(c);
    if (digits) number = std::strtol(port.c_str(), nullptr, 10);
    if (!digits || number < 1 || number > 65535)
      return wrong("the port \"" + port + "\" is not a number from 1 to 65535");
    rest.erase(0, slash + 1);
  } else if (rest.find("://") != std::string::npos) {
    return wrong("only tango:// addresses are known");
  }
  std::vector<std::string> fields;
  for (std::size_t from = 0;;) {
    const std::size_t slash = rest.find('/', from);
    // Empty pieces are kept, so "a//b" gives three fields and is refused for the empty one instead
    // of passing as two.
    fields.push_back(rest.substr(from, slash == std::string::npos ? std::string::npos
                                                                   : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  for (const std::string& field : fields)
    if (!plain(field))
      return wrong(field.empty() ? "a field of the name is empty"
                                 : "\"" + field + "\" is no field of a device name");
  // A single field is an alias.
  if (fields.size() != 3 && fields.size() != 1)
    return wrong("\"" + rest + "\" has " + std::to_string(fields.size()) +
                 " fields, where a device name has three");
  if (modifier == "#dbase=no" && !addressed)
    return wrong("without a database (#dbase=no) the server's host and port are needed");
  if (modifier == "#dbase=no" && fields.size() == 1)
    return wrong("an alias needs a database, and #dbase=no says there is none");
  return {};
}

void WireSimulatedPorts() {
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "M7401_COM" + std::to_string(n);
    // The last argument 0 keeps an existing value, even an empty one.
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
