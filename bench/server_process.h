// 740x_server as its own process for a benchmark: on a free loopback port,
// without a database, its COM1 wired to a simulated 7405 (line timing on,
// 57600 baud, the real clock) and every other port to a path that does not
// exist. Extra environment (a trace, a control socket) is set for it only.
// M7401_SERVER names another build's program to measure (default: this
// build's). The server ends with the bench, however the bench ends: SIGTERM
// when it returns or exits, and the kernel's SIGTERM when it dies.
#pragma once

#include <netinet/in.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <tango.h>

namespace bench {

inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// The server process for the whole run; `who` names the bench in messages.
class ServerProcess {
 public:
  explicit ServerProcess(const char* who, const std::map<std::string, std::string>& env = {}) {
    port_ = FreePort();
    const char* other = std::getenv("M7401_SERVER");
    const std::string program =
        other && *other ? other : std::string(M7401_BIN_DIR) + "/740x_server";
    const pid_t bench = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // A bench that dies (a crash, SIGKILL) takes its server with it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != bench) _exit(1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      setenv("M7401_COM1", "sim", 1);
      for (int n = 2; n <= 8; ++n)
        setenv(("M7401_COM" + std::to_string(n)).c_str(), "/nonexistent/m7401-bench", 1);
      unsetenv("TANGO_HOST");
      const std::string endpoint = "giop:tcp:127.0.0.1:" + std::to_string(port_);
      freopen("/dev/null", "w", stdout);
      execl(program.c_str(), program.c_str(), "bench", "-nodb", "-dlist", "test/m7401/1",
            "-ORBendPoint", endpoint.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    address_ = "tango://127.0.0.1:" + std::to_string(port_) + "/test/m7401/1#dbase=no";
    for (int i = 0; i < 300 && !proxy_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      try {
        auto proxy = std::make_unique<Tango::DeviceProxy>(address_.c_str());
        if (proxy->state() == Tango::INIT) continue;
        Tango::DeviceAttribute v = proxy->read_attribute("AcceleratorVoltage");
        if (v.get_quality() == Tango::ATTR_INVALID) continue;
        proxy_ = std::move(proxy);
      } catch (const Tango::DevFailed&) {
      }
    }
    if (!proxy_) {
      std::fprintf(stderr, "%s: 740x_server did not come up\n", who);
      end();
      std::exit(1);
    }
  }
  ~ServerProcess() {
    proxy_.reset();
    end();
  }
  Tango::DeviceProxy& proxy() { return *proxy_; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& address() const { return address_; }

 private:
  int port_ = 0;
  std::string address_;
  pid_t pid_ = -1;
  std::unique_ptr<Tango::DeviceProxy> proxy_;

  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
};

}  // namespace bench
