// The control socket of the simulated supplies (sim_control.h).
#include "sim_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "line.h"
#include "line_sim.h"

namespace m7401 {
namespace {

// Every name, verb and keyword comparison goes through this, so commands match in any letter case.
// The cast matters because tolower() is undefined for negative char values.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<sim::ModuleId> module_named(const std::string& name) {
  for (int i = 0; i < sim::kModuleCount; ++i) {
    const auto m = static_cast<sim::ModuleId>(i);
    if (lower(name) == lower(sim::module_name(m))) return m;
  }
  return std::nullopt;
}

// A whole token as a finite decimal number: every byte of it read (a zero
// byte ends no number early), no hexadecimal.
std::optional<double> number(const std::string& token) {
  if (token.empty() || token.find('\0') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  if (end != token.c_str() + token.size() || !std::isfinite(value) ||
      lower(token).find('x') != std::string::npos)
    return std::nullopt;
  return value;
}

// Fault flags: 0..255, decimal or 0x hexadecimal; the digits after the one
// prefix are digits of that base and nothing else.
std::optional<unsigned> flags(const std::string& token) {
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  const std::string digits = hex ? token.substr(2) : token;
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  for (const char ch : digits) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (hex ? !std::isxdigit(c) : !std::isdigit(c)) return std::nullopt;
  }
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (value > 255) return std::nullopt;
  return unsigned(value);
}

std::string status_report(const sim::Supply& supply) {
  std::string out;
  for (int i = 0; i < sim::kModuleCount; ++i) {
    const auto m = static_cast<sim::ModuleId>(i);
    const sim::ModuleView v = supply.module(m);
    if (!v.fitted) continue;
    char part[128];
    std::snprintf(part, sizeof part, "%s%s set=%.10g on=%d answering=%d", out.empty() ? "" : " ",
                  lower(sim::module_name(m)).c_str(), v.target, v.output_on ? 1 : 0,
                  (v.absent || v.silent) ? 0 : 1);
    out += part;
    // The protection faults only where they are set, so that a report
    // without them reads as before.
    if (const auto amperes = supply.overcurrent(m)) {
      std::snprintf(part, sizeof part, " overcurrent=%.10g", *amperes);
      out += part;
    }
    if (supply.discharge_rate(m) > 0) {
      std::snprintf(part, sizeof part, " discharge_rate=%.10g", supply.discharge_rate(m));
      out += part;
    }
  }
  return out;
}

std::string error(const std::string& reason) { return "error: " + reason; }

}  // namespace

std::string sim_control_command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return error("empty command");

  // COMn
  const std::string port_word = lower(words[0]);
  int port = -1;
  if (port_word.size() == 4 && port_word.compare(0, 3, "com") == 0 && port_word[3] >= '1' &&
      port_word[3] <= '8')
    port = port_word[3] - '1';
  if (port < 0) return error("unknown port \"" + words[0] + "\" (COM1 .. COM8)");
  const std::string com = "COM" + std::to_string(port + 1);
  if (words.size() < 2) return error("no command for " + com);

  const std::string verb = lower(words[1]);
  const std::size_t args = words.size() - 2;
  const auto usage = [&](const char* form) { return error("usage: " + com + " " + form); };
  // Check the form before anything is done.
  if (verb == "coolant") {
    if (args != 1 || (lower(words[2]) != "low" && lower(words[2]) != "ok"))
      return usage("coolant low|ok");
  } else if (verb == "temperature") {
    if (args != 2 || (lower(words[3]) != "auto" && !number(words[3])))
      return usage("temperature <module> <degC>|auto");
  } else if (verb == "silent" || verb == "answer") {
    if (args != 1) return usage((verb + " <module>").c_str());
  } else if (verb == "fault") {
    if (args != 2 || !flags(words[3])) return usage("fault <module> <flags 0..255>");
  } else if (verb == "overcurrent") {
    const auto amperes = args == 2 ? number(words[3]) : std::nullopt;
    if (args != 2 || (lower(words[3]) != "off" && (!amperes || *amperes < 0)))
      return usage("overcurrent <module> <amperes>|off");
  } else if (verb == "discharge") {
    if (args != 1) return usage("discharge <module>");
  } else if (verb == "discharges") {
    const auto rate = args == 2 ? number(words[3]) : std::nullopt;
    if (args != 2 || !rate || *rate < 0) return usage("discharges <module> <per minute>");
  } else if (verb == "unplug" || verb == "plug" || verb == "clear" || verb == "status") {
    if (args != 0) return usage(verb.c_str());
  } else {
    return error("unknown command \"" + words[1] + "\"");
  }

  const std::shared_ptr<sim::Supply> supply = simulated_supply_for(port, device_name(port));
  if (!supply) return error(com + " has no simulated supply");
  std::lock_guard<std::recursive_mutex> lock(supply->mutex());
  // Whatever was due before the command happens first (a watchdog that ran
  // out, a request on its way), so that it acts from now on.
  supply->advance_to(line_clock().now_us());

  std::optional<sim::ModuleId> module;
  if (verb == "temperature" || verb == "silent" || verb == "answer" || verb == "fault" ||
      verb == "overcurrent" || verb == "discharge" || verb == "discharges") {
    module = module_named(words[2]);
    if (!module) return error("unknown module \"" + words[2] + "\"");
    if (!supply->module(*module).fitted)
      return error(com + " has no " + lower(sim::module_name(*module)) + " module");
    if ((verb == "discharge" || verb == "discharges") && *module == sim::ModuleId::Filament)
      return error("the filament module has no high voltage to discharge");
  }

  if (verb == "coolant") {
    supply->set_coolant_alarm(lower(words[2]) == "low");
  } else if (verb == "temperature") {
    supply->force_temperature(*module, lower(words[3]) == "auto" ? std::nullopt : number(words[3]));
  } else if (verb == "silent" || verb == "answer") {
    supply->set_module_silent(*module, verb == "silent");
  } else if (verb == "fault") {
    supply->latch_fault_flags(*module, static_cast<std::uint8_t>(*flags(words[3])));
  } else if (verb == "overcurrent") {
    supply->set_overcurrent(*module, lower(words[3]) == "off" ? std::nullopt : number(words[3]));
  } else if (verb == "discharge") {
    supply->inject_discharge(*module);
  } else if (verb == "discharges") {
    supply->set_discharge_rate(*module, *number(words[3]));
  } else if (verb == "unplug" || verb == "plug") {
    supply->set_unplugged(verb == "unplug");
  } else if (verb == "clear") {
    supply->clear_injected_faults();
  } else {
    return status_report(*supply);
  }
  return "ok";
}

namespace {

// The listener: one thread, poll() over the socket, the connections and a
// pipe that wakes it to stop.
class ControlServer {
 public:
  // Takes ownership of the three descriptors; the destructor closes them. The thread starts in the
  // body, after all members are constructed, because run() uses them at once.
  ControlServer(int listener, int wake_read, int wake_write, std::string path, struct stat made)
      : listener_(listener), wake_read_(wake_read), wake_write_(wake_write),
        path_(std::move(path)), made_(made) {
    thread_ = std::thread([this] { run(); });
  }

  // The order matters: wake the thread, join it, then close. Closing first would leave the thread
  // polling descriptors whose numbers might already be reused, and clients_ has no lock of its
  // own.
  ~ControlServer() {
    const char byte = 0;
    if (write(wake_write_, &byte, 1) < 0) {
      // The pipe is never full before the thread reads it.
    }
    thread_.join();
    for (const Client& c : clients_) close(c.fd);
    close(listener_);
    close(wake_read_);
    close(wake_write_);
    // Remove the file only while it is still the socket made here.
    struct stat now {};
    // Device and inode identify the file, so a socket that another process has since put at the
    // same path stays.
    if (lstat(path_.c_str(), &now) == 0 && now.st_dev == made_.st_dev && now.st_ino == made_.st_ino)
      unlink(path_.c_str());
  }

 private:
  struct Client {
    int fd;
    std::string pending;  // read, not yet carried out
    std::string out;      // answers not yet sent
    bool eof = false;     // the client sends nothing more
    bool gone = false;    // the client reads nothing more: its commands still count
  };
  static constexpr std::size_t kMaxClients = 32;
  static constexpr std::size_t kMaxLine = 4096;
  // Answers held for a client that does not read them: beyond this, its
  // commands wait unread in the socket until it reads (none is dropped).
  static constexpr std::size_t kMaxOut = 64 * 1024;

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wake_read_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Client& c : clients_) {
        short events = 0;
        if (!c.eof && c.out.size() < kMaxOut) events |= POLLIN;
        if (!c.out.empty()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      // Connections first, in the order they are listed, then new ones.
      for (std::size_t i = clients_.size(); i-- > 0;) {
        if (fds[2 + i].revents && !serve(clients_[i], fds[2 + i].revents)) {
          close(clients_[i].fd);
          clients_.erase(clients_.begin() + long(i));
        }
      }
      if (fds[1].revents & POLLIN) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0 && clients_.size() < kMaxClients) {
          clients_.push_back({fd, {}, {}, false, false});
        } else if (fd >= 0) {
          close(fd);
        }
      }
    }
  }

  // Sends what it can, reads what came and carries out every whole line
  // while the answers fit; false ends the connection.
  bool serve(Client& c, short revents) {
    if (!c.out.empty() && (revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        c.gone = true;  // what it sent before is carried out all the same
        c.out.clear();
      }
      if (n > 0) c.out.erase(0, std::size_t(n));
    }
    if (!c.eof && c.out.size() < kMaxOut && (revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[1024];
      const ssize_t n = read(c.fd, buffer, sizeof buffer);
      if (n < 0 && errno != EAGAIN && errno != EINTR) c.eof = true;
      if (n == 0) c.eof = true;
      if (n > 0) c.pending.append(buffer, std::size_t(n));
    }
    std::size_t end;
    while (c.out.size() < kMaxOut && (end = c.pending.find('\n')) != std::string::npos &&
           end <= kMaxLine) {
      std::string line = c.pending.substr(0, end);
      c.pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      answer(c, line);
    }
    // A line longer than kMaxLine ends the connection, however it came in.
    end = c.pending.find('\n');
    if (end == std::string::npos || end > kMaxLine) {
      if (std::min(end, c.pending.size()) > kMaxLine) {
        answer(c, "", "error: line too long");
        c.pending.clear();
        c.eof = true;  // nothing more is read from it
      } else if (c.eof && !c.pending.empty()) {
        // The client is done: a last line without its line end still counts.
        answer(c, c.pending);
        c.pending.clear();
      }
    }
    // Done once every command is answered and every answer sent.
    return !(c.eof && c.pending.empty() && c.out.empty());
  }

  static void answer(Client& c, const std::string& line, std::string reply = {}) {
    if (reply.empty()) reply = sim_control_command(line);
    if (c.gone) return;
    c.out += reply;
    c.out += '\n';
  }

  int listener_, wake_read_, wake_write_;
  std::string path_;
  struct stat made_;
  std::vector<Client> clients_;
  std::thread thread_;
};

// Guards the server pointer, so starting and stopping from different threads cannot overlap.
std::mutex server_mutex;
ControlServer* server = nullptr;

// Callers build the reason from errno before the call, so close() here cannot change it. A null
// error pointer is allowed.
bool fail(std::string* error, const std::string& reason, int fd = -1) {
  if (fd >= 0) close(fd);
  if (error) *error = reason;
  return false;
}

}  // namespace

bool start_sim_control(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> lock(server_mutex);
  if (server) return fail(error, "the control socket is listening already");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, hence >= and the size() + 1 copied below.
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return fail(error, "\"" + path + "\" is no usable socket path");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // Replace a socket left by an earlier run, and nothing else.
  struct stat old {};
  // lstat judges a symbolic link itself, so a link is refused rather than followed to a socket
  // elsewhere.
  if (lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) return fail(error, path + " exists and is not a socket");
    if (unlink(path.c_str()) != 0) return fail(error, path + ": " + std::strerror(errno));
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(error, std::string("socket: ") + std::strerror(errno));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(error, path + ": " + std::strerror(errno), fd);
  // Owner only, before anyone can connect (nothing is accepted before listen).
  struct stat made {};
  if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &made) != 0 ||
      listen(fd, 8) != 0) {
    // Saved first, because unlink() may overwrite errno.
    const std::string reason = path + ": " + std::strerror(errno);
    unlink(path.c_str());
    return fail(error, reason, fd);
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    unlink(path.c_str());
    return fail(error, std::string("pipe: ") + std::strerror(errno), fd);
  }
  // From here the server owns the socket, both pipe ends and the removal of the file.
  server = new ControlServer(fd, wake[0], wake[1], path, made);
  // The static initialiser runs once, so stopping and starting again does not register a second
  // exit handler.
  static const bool stop_at_exit = [] { return std::atexit(stop_sim_control) == 0; }();
  (void)stop_at_exit;
  return true;
}

// Waits for the listener thread to finish its current round. That thread never takes server_mutex,
// so joining under the lock cannot deadlock; with no server running the call does nothing.
void stop_sim_control() {
  std::lock_guard<std::mutex> lock(server_mutex);
  delete server;
  server = nullptr;
}

namespace {

// A program that loads the library with M7401_SIM_CONTROL set listens from
// the start.
struct StartFromEnvironment {
  // Runs during static initialisation. A failure is only reported on stderr, and the program
  // carries on without the socket.
  StartFromEnvironment() {
    const char* path = std::getenv("M7401_SIM_CONTROL");
    if (!path || !*path) return;
    std::string reason;
    if (!start_sim_control(path, &reason))
      std::fprintf(stderr, "m7401: no simulated-supply control socket: %s\n", reason.c_str());
  }
} start_from_environment;

}  // namespace
}  // namespace m7401
