// 740x-ca-repeater: a Channel Access repeater for hosts without one (Debian's
// libca ships none), so that the clients of this host hear the servers'
// beacons and find a restarted server at once. See docs/epics.md.
//
//   740x-ca-repeater [--verbose]
//   EPICS_CA_REPEATER_PORT   the port (5065)
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "environment.h"
#include "repeater.h"

namespace {

const char* const kUsage =
    "Usage: 740x-ca-repeater [--verbose]\n"
    "A Channel Access repeater: takes the beacon port and hands every beacon to\n"
    "each client on this host that registered.\n"
    "\n"
    "  --verbose         log each client that registers or goes\n"
    "  --help, --version\n"
    "\n"
    "Environment: EPICS_CA_REPEATER_PORT (5065). A repeater already serving the\n"
    "port ends this one with status 0.\n";

ca::Repeater* g_repeater = nullptr;

void OnSignal(int) {
  if (g_repeater) g_repeater->stop();
}

void Log(const std::string& line) { std::fprintf(stderr, "740x-ca-repeater: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char* argv[]) {
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const std::optional<int> status = ca::TerminalAnswer(arg, kUsage, "740x-ca-repeater 1.0.0"))
      return *status;
    if (arg == "--verbose") {
      verbose = true;
      continue;
    }
    std::fprintf(stderr, "740x-ca-repeater: unknown argument %s\n%s", arg.c_str(), kUsage);
    return 2;
  }
  ca::RepeaterConfig config;
  if (const char* v = std::getenv("EPICS_CA_REPEATER_PORT"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long port = std::strtol(v, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535) {
      Log(std::string("EPICS_CA_REPEATER_PORT: \"") + v + "\" is no port");
      return 2;
    }
    config.port = static_cast<std::uint16_t>(port);
  }
  // A socket a client: as many as the descriptors allow, a few kept.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < config.maxClients + 16)
      config.maxClients = files.rlim_cur > 32 ? files.rlim_cur - 16 : 16;
  }

  ca::Repeater repeater(config);
  if (verbose) repeater.log = Log;
  else repeater.log = [](const std::string& line) {
    // Only what is worth a line without --verbose: a refusal.
    if (line.find("refused") != std::string::npos) Log(line);
  };
  std::string error;
  switch (repeater.open(&error)) {
    case ca::Repeater::Opened::kOpen: break;
    case ca::Repeater::Opened::kAnotherRepeater:
      Log("a repeater already serves UDP port " + std::to_string(config.port) + "; nothing to do");
      return 0;
    case ca::Repeater::Opened::kFailed: Log(error); return 1;
  }
  g_repeater = &repeater;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Log("serving UDP port " + std::to_string(repeater.port()));
  repeater.run();
  g_repeater = nullptr;
  return 0;
}
