// 740x_ca as its own process on simulated supplies, seen from raw Channel
// Access clients on loopback:
//   BM_CaPollingCpu/N    the server's CPU time per second of wall time with N
//                        supplies polling and no client (counter cpu_per_s and
//                        cpu_per_s_per_supply); compare BM_PollingCpu of
//                        bench_server (the Tango server, one supply)
//   BM_CaMonitorCpu      the same with one supply and 8 circuits each
//                        subscribed to 12 PVs of it (every tick's changes posted)
//   BM_CaReadLatency     one READ_NOTIFY of a DBR_TIME_DOUBLE, request to answer
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_cpu.h"
#include "protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// Binds TCP port 0 on loopback so the kernel picks a number, reads it back, then tries the same
// number for UDP, since Channel Access uses one port number for both its searches and its
// circuits. If UDP is taken it starts over. Both sockets are closed on return, as the server must
// bind the port itself.
int FreePort() {
  for (;;) {
    const int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(t, reinterpret_cast<sockaddr*>(&a), &n);
    const int u = socket(AF_INET, SOCK_DGRAM, 0);
    const bool free = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    close(t);
    if (free) return ntohs(a.sin_port);
  }
}

using bench::ProcessCpu;

// One raw client connection: request() writes a message, expect() feeds what arrives to reader_
// and picks out the answer. The destructor closes fd_, so a Circuit must not be copied.
class Circuit {
 public:
  explicit Circuit(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is a normal outcome while the server is starting; CaProcess checks ok()
    // and tries again.
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Circuit() { close(fd_); }
  bool ok() const { return ok_; }
  void request(std::uint16_t command, std::uint16_t type, std::uint32_t count, std::uint32_t p1,
               std::uint32_t p2, const std::vector<std::uint8_t>& payload = {}) {
    std::vector<std::uint8_t> out;
    ca::AppendMessage(out, command, type, count, p1, p2, payload);
    // MSG_NOSIGNAL keeps a closed connection from ending the bench with SIGPIPE. The result is not
    // checked: a lost request shows up as an empty expect().
    [[maybe_unused]] ssize_t n = send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }
  // Returns the first message with this command and drops those before it. Ids are not compared,
  // so keep one request of a kind outstanding. The limit applies to each wait for bytes, not to
  // the whole call; a timeout, an error or a closed connection gives nullopt.
  std::optional<ca::Message> expect(std::uint16_t command, int ms = 3000) {
    ca::Message m;
    for (;;) {
      // Messages already buffered go first: one recv may bring several, and poll would not report
      // bytes that were already read.
      while (reader_.next(m) == ca::MessageReader::Result::kMessage)
        if (m.header.command == command) return m;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return std::nullopt;
      std::uint8_t buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      reader_.feed(buffer, static_cast<std::size_t>(n));
    }
  }
  // Reads what came and drops it.
  void drain() {
    std::uint8_t buffer[65536];
    // These bytes bypass reader_ and may stop in the middle of a message, so expect() must not be
    // used on a circuit after drain().
    while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  // Creates a channel; returns its server id, or 0.
  std::uint32_t channel(const std::string& name, std::uint32_t cid) {
    std::vector<std::uint8_t> payload(name.begin(), name.end());
    payload.push_back(0);
    request(ca::kCreateChannel, 0, 0, cid, ca::kMinorVersion, payload);
    auto m = expect(ca::kCreateChannel);
    return m ? m->header.param2 : 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  ca::MessageReader reader_{1 << 20};
};

class CaProcess {
 public:
  explicit CaProcess(int supplies) {
    port_ = FreePort();
    pid_ = fork();
    if (pid_ == 0) {
      // All eight ports are set, so none falls back to a default: with one supply COM1 is "sim"
      // and COM2 to COM8 name a path that does not exist. More than eight supplies would go beyond
      // this loop.
      for (int n = 1; n <= 8; ++n)
        setenv(("M7401_COM" + std::to_string(n)).c_str(),
               n <= supplies ? "sim" : "/nonexistent/m7401-bench", 1);
      setenv("EPICS_CA_SERVER_PORT", std::to_string(port_).c_str(), 1);
      setenv("EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1", 1);
      setenv("EPICS_CA_AUTO_ADDR_LIST", "NO", 1);
      setenv("EPICS_CA_ADDR_LIST", "127.0.0.1", 1);
      setenv("EPICS_CA_REPEATER_PORT", std::to_string(FreePort()).c_str(), 1);
      const std::string program = std::string(M7401_BIN_DIR) + "/740x_ca";
      std::vector<std::string> args = {program};
      for (int n = 1; n <= supplies; ++n) args.push_back("S" + std::to_string(n) + "=COM" + std::to_string(n));
      std::vector<char*> argv;
      // argv points into the strings of args, so args must be complete before this loop and stay
      // unchanged until execv.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stderr);
      execv(program.c_str(), argv.data());
      // Reached only if execv failed; _exit leaves the parent's exit handlers and buffered output
      // alone in the child.
      _exit(127);
    }
    // Ready once every supply's ticks reach the modules.
    for (int i = 0; i < 300; ++i) {
      // 300 rounds of 100 ms give the server at least 30 s. Each round opens a new circuit, so no
      // late answer from an earlier round is mistaken for this one's.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Circuit c(port_);
      if (!c.ok()) continue;
      bool all = true;
      for (int n = 1; n <= supplies && all; ++n) {
        const std::uint32_t sid = c.channel("S" + std::to_string(n) + ":PolledTicks", n);
        c.request(ca::kReadNotify, 5, 1, sid, 1);
        auto m = c.expect(ca::kReadNotify);
        // The size is checked before four bytes are read; a count of 0 means that supply has not
        // ticked yet and ends the round.
        all = m && m->payload.size() >= 4 && ca::GetU32(m->payload.data()) > 0;
      }
      if (all) return;
    }
    std::fprintf(stderr, "bench_ca: 740x_ca did not come up\n");
    std::exit(1);
  }
  ~CaProcess() {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the server to end, so it is reaped and does not run on beside the next benchmark.
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// Divides the CPU time used by the measured wall time, as the last sleep overruns the 5 s: 0.25 s
// of CPU over 5.02 s gives about 0.05.
double CpuPerSecond(pid_t pid, const std::function<void()>& meanwhile = {}) {
  const double before = ProcessCpu(pid);
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(5)) {
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (ProcessCpu(pid) - before) / wall;
}

void BM_CaPollingCpu(benchmark::State& state) {
  const int supplies = static_cast<int>(state.range(0));
  CaProcess server(supplies);
  double cpu = 0;
  for (auto _ : state) cpu = CpuPerSecond(server.pid());
  state.counters["cpu_per_s"] = cpu;
  state.counters["cpu_per_s_per_supply"] = cpu / supplies;
}
// One iteration is already a 5 s window; the result is in the counters, not in the reported time.
BENCHMARK(BM_CaPollingCpu)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CaMonitorCpu(benchmark::State& state) {
  CaProcess server(1);
  const char* names[] = {"AcceleratorVoltage", "AcceleratorCurrent", "AcceleratorTemperature",
                         "BiasVoltage", "BiasCurrent", "FilamentVoltage", "FilamentCurrent",
                         "LensVoltage", "EmitterVoltage", "PolledTicks", "State", "Status"};
  std::vector<std::unique_ptr<Circuit>> clients;
  for (int k = 0; k < 8; ++k) {
    auto c = std::make_unique<Circuit>(server.port());
    // The same number serves as channel id and subscription id, and moves on only after both uses.
    std::uint32_t id = 1;
    for (const char* name : names) {
      const std::uint32_t sid = c->channel(std::string("S1:") + name, id);
      std::vector<std::uint8_t> mask(16, 0);
      // The event mask is a big-endian 16-bit field after three 4-byte floats, at bytes 12 and 13;
      // the flags go in its low byte.
      mask[13] = ca::kEventValue | ca::kEventAlarm;
      c->request(ca::kEventAdd, 20, 1, sid, id++, mask);  // DBR_TIME_DOUBLE
    }
    clients.push_back(std::move(c));
  }
  double cpu = 0;
  for (auto _ : state)
    cpu = CpuPerSecond(server.pid(), [&] {
      // Emptied about every 20 ms, so that full socket buffers do not hold back the server's
      // posting.
      for (auto& c : clients) c->drain();
    });
  state.counters["cpu_per_s"] = cpu;
}
BENCHMARK(BM_CaMonitorCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CaReadLatency(benchmark::State& state) {
  // Static, so a repeated call of this function reuses the running server, which is stopped at
  // program exit.
  static CaProcess server(1);
  Circuit c(server.port());
  const std::uint32_t sid = c.channel("S1:AcceleratorVoltage", 1);
  std::uint32_t ioid = 0;
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    c.request(ca::kReadNotify, 20, 1, sid, ++ioid);
    auto m = c.expect(ca::kReadNotify);
    if (!m) state.SkipWithError("no answer");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    // With 2000 sorted samples the median is index 1000 and p99 index 1980; the integer division
    // keeps both inside the vector even for one sample.
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
}
BENCHMARK(BM_CaReadLatency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
