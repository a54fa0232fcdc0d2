// 740x_ca: the 7401 .. 7405 supplies on Channel Access, one PV prefix per
// supply. See docs/epics.md.
//
//   740x_ca [--access FILE] [--supplies FILE] [SUPPLY ...]
//   SUPPLY: PREFIX[=DEVICE][,type=TYPE][,config=FILE][,poll=MS][,baud=BAUD]
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access.h"
#include "device_setup.h"
#include "environment.h"
#include "line_thread.h"
#include "core/linked_api.h"
#include "net.h"
#include "server.h"
#include "core/startup.h"
#include "supply_pvs.h"

namespace {

const char* const kUsage =
    "Usage: 740x_ca [--access FILE] [--supplies FILE] [SUPPLY ...]\n"
    "Serves 7401 .. 7405 supplies on Channel Access, one PV prefix per supply.\n"
    "\n"
    "  SUPPLY   PREFIX[=DEVICE][,type=TYPE][,config=FILE][,poll=MS][,baud=BAUD]\n"
    "           DEVICE: a device path, COMn, sim or sim:7401 .. sim:7405; without it\n"
    "           M7401_SERIAL_DEVICE, else the first M7401_COMn that is set\n"
    "  --supplies FILE  one SUPPLY a line (# starts a comment)\n"
    "  --access FILE    who may write: lines \"write <host> <user>\" (* for any);\n"
    "                   without it every PV is read-only\n"
    "  --list           print each supply's PVs (name, type, units, access, meaning)\n"
    "                   and end; reads the configuration, opens no port\n"
    "  --help, --version\n"
    "\n"
    "Environment: EPICS_CA_SERVER_PORT (EPICS_CAS_SERVER_PORT), EPICS_CAS_INTF_ADDR_LIST,\n"
    "EPICS_CA_ADDR_LIST / EPICS_CAS_BEACON_ADDR_LIST, EPICS_CA_AUTO_ADDR_LIST /\n"
    "EPICS_CAS_AUTO_BEACON_ADDR_LIST, EPICS_CA_REPEATER_PORT / EPICS_CAS_BEACON_PORT,\n"
    "EPICS_CA_BEACON_PERIOD; M7401_COM1 .. M7401_COM8 as for every program of the family.\n";

// Goes to stderr, so the table that --list prints on stdout stays free of log lines.
void Log(const std::string& line) { std::fprintf(stderr, "740x_ca: %s\n", line.c_str()); }

struct SupplyArgument {
  std::string prefix;
  server::ServerProperties properties;
};

// Splits at commas first and then each part at its first '='. "LAB:GUN1=sim:7401,poll=200" gives
// the prefix LAB:GUN1, the device sim:7401 and the poll period "200". The values stay text here
// and are not checked. A device path that contains a comma cannot be given this way.
bool ParseSupply(const std::string& text, SupplyArgument* out, std::string* error) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) parts.push_back(part);
  if (parts.empty() || parts[0].empty()) {
    *error = "\"" + text + "\": no prefix";
    return false;
  }
  const auto equals = parts[0].find('=');
  out->prefix = parts[0].substr(0, equals);
  if (out->prefix.empty() || out->prefix.size() > 200 ||
      std::any_of(out->prefix.begin(), out->prefix.end(),
                  [](unsigned char c) { return c <= 0x20 || c >= 0x7f; })) {
    *error = "\"" + text + "\": the prefix must be printable, without spaces (LAB:GUN1 serves "
             "LAB:GUN1:AcceleratorVoltage)";
    return false;
  }
  // Without '=' serialDevice is left untouched, which is different from "PREFIX=", where it is set
  // to an empty text.
  if (equals != std::string::npos) out->properties.serialDevice = parts[0].substr(equals + 1);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto eq = parts[i].find('=');
    const std::string key = parts[i].substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : parts[i].substr(eq + 1);
    if (key == "type") out->properties.deviceType = value;
    else if (key == "config") out->properties.configFile = value;
    else if (key == "poll") out->properties.pollPeriodMs = value;
    else if (key == "baud") out->properties.baud = value;
    else {
      *error = "\"" + text + "\": unknown setting \"" + key + "\" (type, config, poll, baud)";
      return false;
    }
  }
  return true;
}

// --- Ending signals -----------------------------------------------------------
// Every ending signal zeroes the outputs and closes the ports first.
// SIGTERM, SIGINT and SIGHUP then end the server with status 0; any other
// ending signal ends it by its own default action (its status and core tell
// what ended it). A handler only wakes the shutdown thread, which does the
// work. Asynchronous signals are blocked in every thread but the main one;
// faults (SIGSEGV, SIGABRT from std::terminate, ...) are taken by the thread
// that raised them, which waits there, at most kGraceSeconds, for the
// outputs to be zeroed.

constexpr int kGraceSeconds = 5;
// Two pipes join the handler and the shutdown thread. OnSignal writes the signal number into
// g_wake[1] and ShutdownThread reads it from g_wake[0]. Nothing is written to g_done: closing
// g_done[1] hangs the pipe up, which wakes every thread polling g_done[0] at once, however many
// wait there.
int g_wake[2] = {-1, -1};
int g_done[2] = {-1, -1};

// Guards g_lines, which main fills while the shutdown thread may already be copying it for a
// fault.
std::mutex g_linesMutex;
std::vector<std::shared_ptr<server::LineThread>> g_lines;

bool EndsCleanly(int signo) { return signo == SIGTERM || signo == SIGINT || signo == SIGHUP; }

bool Synchronous(int signo) {
  return signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL ||
         signo == SIGTRAP || signo == SIGSYS || signo == SIGABRT;
}

// Runs in whatever thread took the signal, at any point of its work, so it keeps to calls POSIX
// allows in a handler: write, poll, signal and raise. No lock, allocation or stdio may be added
// here, since the interrupted code may hold the very lock they need.
void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = write(g_wake[1], &byte, 1);
  if (!EndsCleanly(signo)) {
    pollfd done{g_done[0], POLLIN, 0};
    // SA_RESTART does not cover poll, so another signal arriving meanwhile ends it with EINTR and
    // the wait is taken up again.
    while (poll(&done, 1, kGraceSeconds * 1000) < 0 && errno == EINTR) {
    }
    signal(signo, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and ends the
    // process by the default action as soon as the handler returns.
    raise(signo);
  }
  // The interrupted code may stand between a failed call and its look at errno.
  errno = saved;
}

// The signals whose default action ends a process and that can be caught, so SIGKILL is not here.
// SIGPIPE is left out because InstallSignals ignores it.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,   SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2,   SIGALRM,
                              SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                              SIGIO,   SIGPWR,  SIGSYS};
  // The real-time range is known only at run time with glibc, which keeps the lowest ones for
  // itself, so it cannot stand in the list above.
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) signals.push_back(signo);
  return signals;
}

// Copies the list under the lock and stops the lines outside it, so that a slow stop does not hold
// up a thread that needs g_linesMutex. The shared pointers in the copy keep each line alive
// meanwhile.
void StopEveryLine() {
  std::vector<std::shared_ptr<server::LineThread>> lines;
  {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    lines = g_lines;
  }
  for (const auto& line : lines) line->stop();
}

// Called in the shutdown thread, which inherited the blocked asynchronous signals: without the
// unblocking the raised signal would only stay pending. Should the default action not end the
// process, _exit does, with the shell's convention for the status: SIGQUIT, 3, gives 131.
[[noreturn]] void EndBy(int signo) {
  signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signo);
  _exit(128 + signo);
}

// Waits for an ending signal; zeroes the outputs. Returns for a clean end.
void ShutdownThread() {
  unsigned char signo = 0;
  for (;;) {
    // Blocks here for the whole life of the server. Only the first signal counts, as the loop ends
    // with the first byte read.
    const ssize_t n = read(g_wake[0], &signo, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  std::fprintf(stderr, "740x_ca: %s: outputs off, ports closed, server ends\n", strsignal(signo));
  StopEveryLine();
  // Only after the lines are stopped: this releases the threads waiting in OnSignal, which then
  // end the process themselves. Closing earlier would let a fault end it with outputs still on.
  close(g_done[1]);
  // For SIGTERM, SIGINT and SIGHUP the thread simply returns, and main goes on from its join.
  if (!EndsCleanly(signo)) EndBy(signo);
}

void OnTerminate() {
  std::fprintf(stderr, "740x_ca: std::terminate called\n");
  // There is no current exception when terminate was called for another reason, such as the
  // destruction of a joinable std::thread. Rethrowing is the way to get at the type and text of
  // one that is there.
  if (std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "740x_ca: uncaught exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "740x_ca: uncaught exception of unknown type\n");
    }
  }
  std::abort();  // SIGABRT zeroes the outputs
}

// Installs the handlers; asynchronous signals are blocked in the threads
// started afterwards (UnblockInMain gives them to the main thread).
bool InstallSignals(sigset_t* asynchronous) {
  // The pipes must exist before the first handler is installed, since OnSignal writes to one and
  // polls the other. O_CLOEXEC keeps them out of programs started by exec.
  if (pipe2(g_wake, O_CLOEXEC) != 0 || pipe2(g_done, O_CLOEXEC) != 0) return false;
  signal(SIGPIPE, SIG_IGN);  // sockets: a closed peer is an error code
  std::set_terminate(OnTerminate);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigemptyset(asynchronous);
  for (int signo : EndingSignals()) {
    struct sigaction current {};
    if (sigaction(signo, nullptr, &current) != 0) continue;
    // Taken by someone else (a sanitizer's handler): left so.
    if (!EndsCleanly(signo) && current.sa_handler != SIG_DFL) continue;
    sigaction(signo, &action, nullptr);
    // Faults must stay unblocked in every thread: Linux kills a process at once when a blocked
    // SIGSEGV or the like is raised by an instruction, and the handler would not run.
    if (!Synchronous(signo)) sigaddset(asynchronous, signo);
  }
  return pthread_sigmask(SIG_BLOCK, asynchronous, nullptr) == 0;
}

const char* TypeName(ca::BaseType type) {
  switch (type) {
    case ca::BaseType::kDouble: return "DOUBLE";
    case ca::BaseType::kLong: return "LONG";
    case ca::BaseType::kEnum: return "ENUM";
    case ca::BaseType::kString: return "STRING";
    default: return "?";
  }
}

// A supply's port, device, type and timing, as the Tango server resolves a
// device's; `owners` names the prefix that has each port taken so far.
server::ResolvedSetup Resolve(const SupplyArgument& arg, const std::map<int, std::string>& owners) {
  // The callback answers with the prefix that holds a port, or an empty text for a free one. The
  // caller has to enter each resolved port in owners before it resolves the next supply, or two
  // supplies could be given the same one.
  return server::ResolveSetup(arg.properties, supply::ProgramFolder(), server::Environment::Process(),
                              [&owners](int port) {
                                auto it = owners.find(port);
                                return it == owners.end() ? std::string() : it->second;
                              });
}

// What each PV of each supply is, from its attribute table: a Markdown
// table (docs/epics.md shows one).
int ListPvs(const std::vector<SupplyArgument>& supplies) {
  std::map<int, std::string> owners;
  for (const SupplyArgument& arg : supplies) {
    const server::ResolvedSetup setup = Resolve(arg, owners);
    if (!setup.error.empty()) {
      Log(arg.prefix + ": " + setup.error);
      return 1;
    }
    owners[setup.options.port] = arg.prefix;
    // This station is configured just for its first snapshot and is not handed to a LineThread.
    // Its log is silenced, as only the table is wanted.
    server::Station station(supply::LinkedLinkApi(), setup.options);
    station.log = [](const std::string&) {};
    station.configure();
    const server::Snapshot first = station.snapshot();
    const std::vector<server::AttributeEntry> table = server::BuildAttributeTable(first);
    std::printf("| PV | Type | Units | Write | Meaning |\n|---|---|---|---|---|\n");
    for (const ca::PvDefinition& pv : ca::SupplyPvDefinitions(table, first)) {
      // A negative entry marks a PV with no row in the attribute table; the fixed texts below are
      // chosen by suffix and replace whatever description was found.
      std::string meaning = pv.entry >= 0 ? table[static_cast<std::size_t>(pv.entry)].description : "";
      if (pv.suffix == "State") meaning = "The supply's state (INIT, OFF, ON, MOVING, ALARM, FAULT)";
      if (pv.suffix == "Status") meaning = "The supply's status text (NAME$ for all of it)";
      if (pv.suffix == "On") meaning = "Put 1: every output on (refused under an interlock)";
      if (pv.suffix == "Off") meaning = "Put 1: every output off, set values to their lower limits";
      if (pv.suffix == "Reset") meaning = "Put 1: outputs zeroed, the port closed and connected again";
      if (pv.suffix == "AbortShutdown") meaning = "Put 1: the alarm countdown stops, outputs stay";
      if (pv.suffix == "WriteError") meaning = "Why the last refused write or command was refused";
      if (pv.suffix == "Standby")
        meaning = "Put 1: every output ramps down at its down rate to zero, then switches off";
      if (pv.suffix == "GoTo")
        meaning = "Put a name of OperatingPoints: that point runs from its first step (refused for "
                  "an unknown name and under an interlock, as On is); reads empty";
      std::string type = TypeName(pv.info.native);
      // Lists the states after the type: the enum strings "No" and "Yes" give "ENUM (No, Yes)".
      if (pv.info.native == ca::BaseType::kEnum) {
        type += " (";
        for (std::size_t i = 0; i < pv.info.enumStrings.size(); ++i)
          type += (i ? ", " : "") + pv.info.enumStrings[i];
        type += ")";
      }
      std::printf("| `%s:%s` | %s | %s | %s | %s |\n", arg.prefix.c_str(), pv.suffix.c_str(),
                  type.c_str(), pv.info.units.c_str(), pv.writable ? "yes" : "", meaning.c_str());
    }
  }
  return 0;
}

// Where the server serves: its ports, and each address when it serves on
// several.
std::string Endpoints(const ca::Server& server) {
  const std::vector<ca::Server::Endpoint> all = server.endpoints();
  std::string text;
  for (const ca::Server::Endpoint& e : all) {
    if (!text.empty()) text += "; ";
    if (all.size() > 1) text += "on " + ca::AddressText(e.address) + ": ";
    text += "name service on UDP port " + std::to_string(e.udpPort) + ", circuits on TCP port " +
            std::to_string(e.tcpPort);
  }
  return text;
}

// One supply while the server runs. The line is null when its set-up failed; pvs is there in both
// cases, so clients can read the reason. Members are destroyed in reverse order, so line lets go
// of its thread object before pvs goes.
struct Supply {
  std::string prefix;
  std::unique_ptr<ca::SupplyPvs> pvs;
  std::shared_ptr<server::LineThread> line;
};

}  // namespace

// Works in a fixed order: arguments, access rules, environment, signals, network, supplies, then
// serving until the shutdown thread ends. Status 2 means a bad argument, file or environment
// value; 1 means that listing or start-up failed.
int main(int argc, char* argv[]) {
  std::vector<std::string> supplyTexts;
  std::string accessFile;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const std::optional<int> status = ca::TerminalAnswer(arg, kUsage, "740x_ca 1.0.0"))
      return *status;
    if (arg == "--list") {
      list = true;
      continue;
    }
    // As the last argument, without a value, either option falls through to the '-' test below and
    // ends with status 2.
    if ((arg == "--access" || arg == "--supplies") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--access") {
        accessFile = value;
        continue;
      }
      std::ifstream file(value);
      if (!file) {
        Log(value + ": cannot be read");
        return 2;
      }
      std::string line;
      while (std::getline(file, line)) {
        // Cuts the comment and trims both ends: "  LAB:GUN1=sim # test" leaves "LAB:GUN1=sim".
        // Since every '#' starts a comment, a device path in this file cannot contain one.
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const auto begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos) continue;
        supplyTexts.push_back(line.substr(begin, line.find_last_not_of(" \t\r") - begin + 1));
      }
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "740x_ca: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
    supplyTexts.push_back(arg);
  }
  std::vector<SupplyArgument> supplies;
  for (const std::string& text : supplyTexts) {
    SupplyArgument s;
    std::string error;
    if (!ParseSupply(text, &s, &error)) {
      Log(error);
      return 2;
    }
    for (const SupplyArgument& other : supplies)
      if (other.prefix == s.prefix) {
        Log("prefix " + s.prefix + " is given twice");
        return 2;
      }
    supplies.push_back(s);
  }
  if (supplies.empty()) {
    std::fprintf(stderr, "740x_ca: no supply given\n%s", kUsage);
    return 2;
  }
  if (supplies.size() > 8) {
    Log("at most eight supplies (ports COM1 .. COM8)");
    return 2;
  }

  // Listing ends here, before the access file is read, signals are installed or the network is
  // opened, so it can run beside a serving instance.
  if (list) return ListPvs(supplies);

  ca::AccessRules rules;
  if (!accessFile.empty()) {
    std::string error;
    if (!rules.load(accessFile, &error)) {
      Log(error);
      return 2;
    }
  }
  ca::ServerConfig config;
  {
    std::string error;
    if (!ca::ConfigFromEnvironment(
            [](const char* name) -> std::optional<std::string> {
              const char* v = std::getenv(name);
              return v ? std::optional<std::string>(v) : std::nullopt;
            },
            config, &error)) {
      Log(error);
      return 2;
    }
  }

  sigset_t asynchronous;
  if (!InstallSignals(&asynchronous)) {
    Log(std::string("signals: ") + std::strerror(errno));
    return 1;
  }
  // Started after InstallSignals so that it inherits the blocked signals, and before the first
  // supply, so that a fault during start-up already finds someone to zero the outputs.
  std::thread shutdown(ShutdownThread);

  ca::Server server(config);
  server.log = Log;
  // The lambdas given to the server hold references, so rules, declared before server, outlives
  // it.
  server.mayWrite = [&rules](const ca::ClientIdentity& c) { return rules.mayWrite(c); };
  {
    std::string error;
    // Opened before any supply is touched: a network port that is taken ends the program with no
    // output changed.
    if (!server.open(&error)) {
      Log(error);
      // Not a return: shutdown is still joinable and blocked in its read, and its destructor would
      // call std::terminate.
      _exit(1);
    }
  }

  // Each supply: its port resolved as the Tango server resolves a device's,
  // its model configured, its PVs made from its first snapshot, then its
  // line thread.
  std::vector<Supply> running;
  std::map<int, std::string> owners;
  for (const SupplyArgument& arg : supplies) {
    Supply s;
    s.prefix = arg.prefix;
    const server::ResolvedSetup setup = Resolve(arg, owners);
    // A supply that cannot be set up does not end the program. Its PVs are served from a snapshot
    // that carries the error, with no line behind them, and its port is not entered in owners.
    if (!setup.error.empty()) {
      Log(arg.prefix + ": " + setup.error);
      server::Snapshot failed;
      failed.configured = false;
      failed.setupError = setup.error;
      server::Assess(failed);
      s.pvs = std::make_unique<ca::SupplyPvs>(server, arg.prefix, nullptr, failed);
      running.push_back(std::move(s));
      continue;
    }
    owners[setup.options.port] = arg.prefix;
    auto station = std::make_unique<server::Station>(supply::LinkedLinkApi(), setup.options);
    const std::string prefix = arg.prefix;
    station->log = [prefix](const std::string& line) { Log(prefix + ": " + line); };
    station->configure();
    const server::Snapshot first = station->snapshot();
    // Ports count from 0 inside, so port 0 is logged as COM1.
    Log(prefix + ": type " + std::to_string(first.deviceType) + " on COM" +
        std::to_string(setup.options.port + 1) + " (" + setup.options.device + "), configuration " +
        first.configPath);
    // The line needs its callback before the PVs exist, and the PVs need the line. The holder
    // breaks the circle: it is null at first, and snapshots arriving until it is filled are passed
    // over. SupplyPvs takes line->snapshot() as its start instead.
    auto holder = std::make_shared<std::atomic<ca::SupplyPvs*>>(nullptr);
    auto line = std::make_shared<server::LineThread>(std::move(station), [holder](const server::Snapshot& snap) {
      if (ca::SupplyPvs* pvs = holder->load()) pvs->offer(snap);
    });
    {
      // Entered right after it is made, so a fault while the PVs are being built stops this line
      // too.
      std::lock_guard<std::mutex> lock(g_linesMutex);
      g_lines.push_back(line);
    }
    s.pvs = std::make_unique<ca::SupplyPvs>(server, prefix, line, line->snapshot());
    *holder = s.pvs.get();
    s.line = line;
    running.push_back(std::move(s));
  }
  // Set once running is complete, because the lambda walks that vector by reference and a
  // push_back during a write could move its elements. Prefixes are unique, so the first owner
  // found is the one.
  server.onWrite = [&running](ca::WriteRequest request, ca::WriteDone done) {
    for (Supply& s : running)
      if (s.pvs->owns(request.pv)) {
        s.pvs->write(request, std::move(done));
        return;
      }
    done(false, "no such PV");
  };
  server.start();
  Log("serving " + std::to_string(running.size()) + " supplies: " + Endpoints(server) +
      (rules.size() ? "" : "; read-only (no --access rules)"));
  // Signals sent during start-up stayed pending until now, so a clean end begins only when every
  // line is in g_lines and the server runs.
  pthread_sigmask(SIG_UNBLOCK, &asynchronous, nullptr);

  shutdown.join();  // returns once a clean ending signal zeroed the outputs
  // From here the order matters: the PVs and the server stop while running is still whole, since
  // onWrite refers to it and the line callbacks hold plain pointers to its PVs. It is cleared
  // last.
  for (Supply& s : running) s.pvs->stop();
  server.stop();
  for (Supply& s : running) {
    if (s.line) s.line->stop();
  }
  {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    // Without this the global list would keep the lines alive until static destruction, after
    // main's objects are gone.
    g_lines.clear();
  }
  running.clear();
  return 0;
}
