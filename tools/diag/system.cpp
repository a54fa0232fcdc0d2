// What the system says about a port's device: whether it exists, who may
// open it, which processes hold it, and the USB serial adapters present.
// Nothing here opens a device.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "diag.h"
#include "m7401.h"

namespace diag {

namespace {

// The entries of a folder, without "." and "..", sorted; empty when it
// cannot be read.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir returns names in no set order; sorting keeps the report the same from run to run. The
  // order is textual, so "1000" comes before "999".
  std::sort(names.begin(), names.end());
  return names;
}

// Reads one link and returns its text as stored, without following it further; empty when the path
// is not a link or cannot be read. readlink adds no terminator, so one byte of the buffer is kept
// back for it.
std::string ReadLink(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return std::string();
  target[length] = '\0';
  return target;
}

// Follows every link to the final absolute path. The target has to exist, so a dangling link gives
// an empty string, which callers use as the sign that the device is gone.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return std::string();
  return resolved;
}

// "/dev/ttyUSB0" gives "ttyUSB0"; an empty path stays empty.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file that is absent or unreadable gives an empty string, the same as an empty file.
std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the mode as ls shows it: the mask starts at owner read (0400) and moves one bit right per
// letter. A character device with 0660 gives "crw-rw----".
std::string ModeText(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : S_ISREG(mode) ? "-" : "?";
  const char letters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) text += (mode & (0400 >> i)) ? letters[i] : '-';
  return text;
}

std::string UserName(uid_t uid) {
  if (const passwd* pw = getpwuid(uid)) return pw->pw_name;
  return std::to_string(uid);
}

}  // namespace

// Finds holders by comparing the resolved device path with the link text of every open descriptor
// under the proc folder. This process is left out, and a device that does not resolve gives an
// empty scan.
HolderScan FindHolders(const std::string& device, const SystemPaths& paths) {
  HolderScan scan;
  const std::string target = RealPath(device);
  if (target.empty()) return scan;
  const std::string self = std::to_string(getpid());
  for (const std::string& pid : Entries(paths.proc)) {
    if (!AllDigits(pid) || pid == self) continue;
    const std::string fdFolder = paths.proc + "/" + pid + "/fd";
    DIR* dir = opendir(fdFolder.c_str());
    if (!dir) {
      // Only a refused folder counts as hidden. Other failures, such as a process that ended after
      // the listing, are passed over.
      if (errno == EACCES) ++scan.hidden;
      continue;
    }
    bool holds = false;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      // The kernel shows a descriptor's link as the full path of the opened file, so it has to be
      // compared with the resolved path: a by-id name would never match.
      if (ReadLink(fdFolder + "/" + entry->d_name) == target) {
        holds = true;
        // One match is enough, so a process with the device open twice is listed once.
        break;
      }
    }
    closedir(dir);
    if (holds) scan.holders.push_back({pid_t(std::atol(pid.c_str())), FirstLine(paths.proc + "/" + pid + "/comm")});
  }
  // Entries sorted the PIDs as text; this puts them in numeric order.
  std::sort(scan.holders.begin(), scan.holders.end(),
            [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
  return scan;
}

std::string HoldersText(const std::vector<Holder>& holders) {
  std::string text;
  for (const Holder& holder : holders) {
    if (!text.empty()) text += ", ";
    text += "PID " + std::to_string(holder.pid) + " (" + holder.name + ")";
  }
  return text;
}

Access InspectAccess(const std::string& path) {
  Access access;
  struct stat link {};
  // lstat looks at the name itself and stat at what it leads to. Failure of the first means there
  // is nothing there; failure of only the second, on a link, marks it as dangling.
  if (lstat(path.c_str(), &link) != 0) return access;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    access.dangling = S_ISLNK(link.st_mode);
    return access;
  }
  access.exists = true;
  access.resolved = RealPath(path);
  access.characterDevice = S_ISCHR(st.st_mode);
  access.mode = ModeText(st.st_mode);
  access.owner = UserName(st.st_uid);
  const group* gr = getgrgid(st.st_gid);
  access.group = gr ? gr->gr_name : std::to_string(st.st_gid);

  // The first call only asks for the number of groups. The extra element keeps the size above
  // zero, since a size of zero would ask for the count again instead of filling the list. With 3
  // groups the vector has 4 elements and is then cut to 3.
  std::vector<gid_t> groups(std::max(getgroups(0, nullptr), 0) + 1);
  const int count = getgroups(int(groups.size()), groups.data());
  groups.resize(count > 0 ? count : 0);
  // The effective group need not appear in the supplementary list, so it is compared separately.
  access.inGroupNow = getegid() == st.st_gid ||
                      std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  access.listedInGroup = access.inGroupNow;
  // inGroupNow reflects the running process, while this part asks the user database. They differ
  // when the user was added to the group after logging in. The primary group is compared by itself
  // because the member list usually omits it.
  if (const passwd* pw = getpwuid(geteuid())) {
    if (pw->pw_gid == st.st_gid) access.listedInGroup = true;
    if (gr) {
      for (char** member = gr->gr_mem; member && *member; ++member) {
        if (std::string(*member) == pw->pw_name) access.listedInGroup = true;
      }
    }
  }
  // The :: is needed because the local variable hides the function. Both reading and writing must
  // be allowed.
  access.mayOpen = ::access(path.c_str(), R_OK | W_OK) == 0;
  return access;
}

std::string AccessText(const Access& access) {
  std::string text = access.mode + " " + access.owner + ":" + access.group + "; ";
  if (geteuid() == 0) {
    text += "you are root";
  } else if (access.inGroupNow) {
    text += "you are in group " + access.group;
  } else if (access.listedInGroup) {
    text += "group " + access.group + " lists you, but this login does not carry it yet (log in again)";
  } else {
    text += "you are not in group " + access.group;
  }
  text += access.mayOpen ? ": may open" : ": may NOT open";
  // The hint is left out for a user already listed, who needs only a new login.
  if (!access.mayOpen && !access.listedInGroup && geteuid() != 0)
    text += " (sudo usermod -aG " + access.group + " $USER, then log in again)";
  return text;
}

// Merges two sources under the kernel's tty name, so an adapter found in both appears once, and
// the list comes out sorted by that name.
std::vector<Adapter> ListAdapters(const SystemPaths& paths) {
  std::map<std::string, Adapter> adapters;
  // The stable names udev gives USB serial devices.
  const std::string byIdFolder = paths.dev + "/serial/by-id";
  for (const std::string& link : Entries(byIdFolder)) {
    const std::string target = RealPath(byIdFolder + "/" + link);
    if (target.empty()) continue;  // a name left behind by an unplugged adapter
    const std::string name = BaseName(target);
    adapters[name].byId.push_back("/dev/serial/by-id/" + link);
  }
  // Every tty whose device sits on a USB bus, with or without a stable name.
  const std::string ttyClass = paths.sys + "/class/tty";
  for (const std::string& name : Entries(ttyClass)) {
    const std::string device = RealPath(ttyClass + "/" + name);
    // Indexing alone creates a missing entry and leaves an existing one, with its by-id names,
    // untouched.
    if (device.find("/usb") != std::string::npos) adapters[name];
  }
  std::vector<Adapter> list;
  for (auto& [name, adapter] : adapters) {
    adapter.name = name;
    adapter.device = "/dev/" + name;
    adapter.driver = BaseName(ReadLink(ttyClass + "/" + name + "/device/driver"));
    const std::string latency = FirstLine(paths.sys + "/bus/usb-serial/devices/" + name + "/latency_timer");
    // Without a numeric latency_timer file, latencyMs keeps its initial value.
    if (AllDigits(latency)) adapter.latencyMs = std::atoi(latency.c_str());
    list.push_back(adapter);
  }
  return list;
}

int ReportPorts(std::ostream& out, const SystemPaths& paths) {
  std::vector<Adapter> adapters = ListAdapters(paths);
  std::map<std::string, std::string> portsOfDevice;  // resolved device -> "COM1 COM3"

  for (int index = 0; index < M7401_PORTS; ++index) {
    const std::string com = "COM" + std::to_string(index + 1);
    const PortDevice port = DeviceOfPort(index);
    out << com << "  " << port.device << "  ("
        << (port.fromEnvironment ? "M7401_" + com : "default; M7401_" + com + " is unset") << ")\n";
    // rfind with position 0 tests for a prefix. Simulated ports skip the device checks below,
    // having no device file.
    if (port.device == "sim" || port.device.rfind("sim:", 0) == 0) {
      if (const int type = SimulatedType(port.device))
        out << "      simulated " << type << ", created in the program that opens the port\n";
      else
        out << "      not a device: the simulated supply is \"sim\" or \"sim:7401\" .. \"sim:7405\"\n";
      continue;
    }
    const Access access = InspectAccess(port.device);
    if (!access.exists) {
      out << "      " << (access.dangling ? "missing: a link to a device that is gone (adapter unplugged?)"
                                          : "missing")
          << "\n";
      continue;
    }
    if (access.resolved != port.device) out << "      -> " << access.resolved << "\n";
    if (!access.characterDevice) out << "      not a character device: not a serial port\n";
    out << "      access: " << AccessText(access) << "\n";
    const HolderScan scan = FindHolders(port.device, paths);
    out << "      held by: ";
    if (!scan.holders.empty())
      out << HoldersText(scan.holders);
    else
      out << "no process";
    if (scan.hidden > 0) out << " (" << scan.hidden << " processes of other users not visible)";
    out << "\n";
    // Keyed by resolved path, so ports configured through different links to one device share an
    // entry.
    std::string& coms = portsOfDevice[access.resolved];
    coms += (coms.empty() ? "" : " ") + com;
  }

  out << "\nUSB serial adapters:\n";
  if (adapters.empty()) out << "  none\n";
  for (const Adapter& adapter : adapters) {
    out << "  " << adapter.device;
    if (!adapter.driver.empty()) out << "  driver " << adapter.driver;
    if (adapter.latencyMs >= 0) out << "  latency timer " << adapter.latencyMs << " ms";
    // Resolved the same way as the keys, so that the lookup matches.
    const auto used = portsOfDevice.find(RealPath(paths.dev + "/" + adapter.name));
    if (used != portsOfDevice.end())
      out << "  used as " << used->second;
    out << "\n";
    for (const std::string& id : adapter.byId) out << "      " << id << "\n";
    if (adapter.byId.empty()) out << "      (no stable /dev/serial/by-id name)\n";
  }
  return kExitOk;
}

}  // namespace diag
