// Starting a helper program (a server, a holder, a client script) from a
// test: a free port for it, its environment given whole, its output into a
// log file, and its life tied to the test's, so that a test that dies
// leaves nothing running.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace support {

// A TCP port on the loopback address that is free now (0 if none was
// found), for a server the test starts.
inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

// This process's environment without the entries that begin with any of
// `dropped` ("TANGO_HOST=", "M7401_COM", ...).
inline std::vector<std::string> EnvironmentWithout(std::initializer_list<const char*> dropped) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool keep = true;
    for (const char* prefix : dropped) keep = keep && entry.rfind(prefix, 0) != 0;
    if (keep) env.push_back(entry);
  }
  return env;
}

enum class LogMode { kAppend, kTruncate };

// Runs args[0] with `args` and exactly `env`; its standard output and error
// go to `logPath`, its standard input reads /dev/null. The child is killed
// when this process ends. The child's process id, or -1 with errno set.
inline pid_t StartChild(std::vector<std::string> args, std::vector<std::string> env,
                        const std::string& logPath, LogMode mode = LogMode::kAppend) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int flags = O_WRONLY | O_CREAT | (mode == LogMode::kAppend ? O_APPEND : O_TRUNC);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a threaded process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(logPath.c_str(), flags, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    const int none = open("/dev/null", O_RDONLY);
    if (none >= 0) dup2(none, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace support
