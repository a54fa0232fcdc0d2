// 740x_server as a Tango client sees it.
//
// The server runs as its own process (build/bin/740x_server) on a free
// loopback port, its port wired to a simulated 7405 with line timing on at
// 57600 baud on the real clock; this program is an ordinary C++ client.
//
// CachedRead: one read_attribute of AcceleratorVoltage. Served from the
//   snapshot the line thread published after its tick: no line traffic.
// ReadAll: one read_attributes of every attribute the device lists (State
//   and Status among them), as a client that shows the whole device does.
// SetValueWrite: one write_attribute of AcceleratorSetpoint, back to back;
//   SetValueWriteAtRandomMoments: the same at random moments of the tick
//   cycle. The line thread carries a write out at the next gap between two
//   exchanges, within a tick too, so "max_ms" is about the longest
//   exchange; "max_to_tick_wire" compares it with the tick's wire time
//   ("tick_wire_ms", 140 bytes at 57600 baud), which a write waited for when
//   it was taken up only between ticks.
// EventDelay: change events of AcceleratorVoltage during a ramp; the delay
//   is the client's reception time minus the time of the tick that read the
//   value. Counters "mean_ms" and "max_ms".
// PollingCpu: the server's CPU seconds per second of polling, no client
//   requests meanwhile ("cpu_per_s"; the simulated supply runs in the
//   server's process and is included).
// ReadWithoutGoTo / ReadDuringGoTo: one read_attribute of AcceleratorVoltage
//   on a server whose configuration has ramps and an operating point, first
//   with nothing running, then while GoTo's run ramps the outputs and waits
//   for them to settle (checked at the end: "run_under_way" 1). Counters:
//   the read's p50, p99 and max (us) over its iterations.
// ReadsOnly / UnderLoad: eight clients, each a thread with a DeviceProxy of
//   its own, for 10 s. ReadsOnly, the control: all eight read every
//   attribute, one read_attribute at a time. UnderLoad: three such readers,
//   two clients writing set values, one writing Enabled, one switching On
//   and Off, one switching the filament lock. Counters: the reads' and the
//   Offs' latency (p50, p99, max, ms) and counts.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tango.h>

#include "process_cpu.h"
#include "server_process.h"

namespace {

// 8 meter exchanges of 3 + 6 bytes, 4 temperature exchanges of 3 + 5, four
// set values of 6 + 3: 140 bytes of 10 bits at 57600 baud.
constexpr double kTickWireMs = (8 * 9 + 4 * 8 + 4 * 9) * 10.0 / 57600.0 * 1000.0;

double Seconds(const Tango::TimeVal& t) { return t.tv_sec + t.tv_usec * 1e-6 + t.tv_nsec * 1e-9; }

using bench::ServerProcess;

ServerProcess& Server() {
  static ServerProcess server("bench_server");
  return server;
}

void BM_CachedRead(benchmark::State& state) {
  Tango::DeviceProxy& d = Server().proxy();
  for (auto _ : state) {
    Tango::DeviceAttribute v = d.read_attribute("AcceleratorVoltage");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CachedRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ReadAll(benchmark::State& state) {
  Tango::DeviceProxy& d = Server().proxy();
  std::unique_ptr<std::vector<std::string>> names(d.get_attribute_list());
  for (auto _ : state) {
    std::unique_ptr<std::vector<Tango::DeviceAttribute>> v(d.read_attributes(*names));
    benchmark::DoNotOptimize(v);
  }
  state.counters["attributes"] = static_cast<double>(names->size());
}
BENCHMARK(BM_ReadAll)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A server on a copy of the 7405 configuration with ramps, and a point
// that keeps running for minutes: slow ramps up, then a long wait to settle.
ServerProcess& PointsServer() {
  static const std::string folder = [] {
    char name[] = "/tmp/bench_server_points_XXXXXX";
    const char* made = mkdtemp(name);
    const std::string dir = made ? made : "/tmp";
    std::ifstream sample(std::string(M7401_BIN_DIR) + "/7405.ini");
    std::stringstream text;
    text << sample.rdbuf();
    // The first occurrence of a key counts: the rates before the sample.
    std::ofstream(dir + "/7405.ini") << "RampUpFilament 0.01\nRampDownFilament 1\n"
                                        "RampUpAccelerator 100\nRampDownAccelerator 5000\n"
                                     << text.str();
    std::ofstream(dir + "/7405.points")
        << "point Slow\n  set Filament 1.8\n  set Accelerator 20000\n"
           "  enable Filament on\n  enable Accelerator on\n  settle 0.01 600\n  hold 600\nend\n";
    return dir;
  }();
  static ServerProcess server("bench_server", {{"M7401_CONFIG_FILE", folder + "/7405.ini"}});
  return server;
}

void ReadsWhile(benchmark::State& state, bool running) {
  Tango::DeviceProxy& d = PointsServer().proxy();
  d.command_inout("Off");
  if (running) {
    Tango::DeviceData in;
    std::string point = "Slow";
    in << point;
    d.command_inout("GoTo", in);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the ramps under way
  }
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Tango::DeviceAttribute v = d.read_attribute("AcceleratorVoltage");
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(v);
  }
  std::string progress;
  d.read_attribute("OperatingProgress") >> progress;
  state.counters["run_under_way"] = progress.rfind("Slow: step", 0) == 0 ? 1 : 0;
  std::sort(us.begin(), us.end());
  auto at = [&us](double q) {
    return us.empty() ? 0.0 : us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  d.command_inout("Off");
}

void BM_ReadWithoutGoTo(benchmark::State& state) { ReadsWhile(state, false); }
BENCHMARK(BM_ReadWithoutGoTo)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
void BM_ReadDuringGoTo(benchmark::State& state) { ReadsWhile(state, true); }
BENCHMARK(BM_ReadDuringGoTo)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Writes `value` alternately with value+1, one per iteration, and reports
// the mean and the longest write beside the wire time of one tick. With a
// pause before each write (`spread`), writes land at random moments of the
// tick cycle, as a script's occasional writes do.
void SetValueWrites(benchmark::State& state, bool spread) {
  Tango::DeviceProxy& d = Server().proxy();
  std::srand(7);
  double value = 1000, total = 0, longest = 0;
  for (auto _ : state) {
    if (spread) {
      state.PauseTiming();
      std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 100000));
      state.ResumeTiming();
    }
    value = value == 1000 ? 1001 : 1000;
    Tango::DeviceAttribute w("AcceleratorSetpoint", value);
    const auto start = std::chrono::steady_clock::now();
    d.write_attribute(w);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    total += ms;
    longest = std::max(longest, ms);
  }
  state.counters["mean_ms"] = total / static_cast<double>(state.iterations());
  state.counters["max_ms"] = longest;
  state.counters["tick_wire_ms"] = kTickWireMs;
  state.counters["max_to_tick_wire"] = longest / kTickWireMs;
}

void BM_SetValueWrite(benchmark::State& state) { SetValueWrites(state, false); }
BENCHMARK(BM_SetValueWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SetValueWriteAtRandomMoments(benchmark::State& state) { SetValueWrites(state, true); }
BENCHMARK(BM_SetValueWriteAtRandomMoments)->Iterations(200)->UseRealTime()->Unit(
    benchmark::kMillisecond);

class DelayRecorder : public Tango::CallBack {
 public:
  void push_event(Tango::EventData* event) override {
    if (event->err || event->attr_value == nullptr) return;
    if (event->attr_value->get_quality() == Tango::ATTR_INVALID) return;
    const double delay = Seconds(event->reception_date) - Seconds(event->attr_value->get_date());
    std::lock_guard<std::mutex> lock(mutex);
    delays.push_back(delay);
  }
  std::mutex mutex;
  std::vector<double> delays;
};

void BM_EventDelay(benchmark::State& state) {
  Tango::DeviceProxy& d = Server().proxy();
  DelayRecorder recorder;
  Tango::DeviceAttribute low("AcceleratorSetpoint", 2000.0), high("AcceleratorSetpoint", 28000.0);
  d.write_attribute(low);
  Tango::DeviceAttribute on("AcceleratorEnabled", true);
  d.write_attribute(on);
  const int id = d.subscribe_event("AcceleratorVoltage", Tango::CHANGE_EVENT, &recorder);
  bool up = true;
  for (auto _ : state) {
    d.write_attribute(up ? high : low);  // a 1.3 s ramp: an event every tick
    up = !up;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  d.unsubscribe_event(id);
  Tango::DeviceAttribute off("AcceleratorEnabled", false);
  d.write_attribute(off);
  std::lock_guard<std::mutex> lock(recorder.mutex);
  std::vector<double>& v = recorder.delays;
  if (v.size() > 1) v.erase(v.begin());  // the subscription's first value is no tick's
  double sum = 0, worst = 0;
  for (double x : v) {
    sum += x;
    worst = std::max(worst, x);
  }
  state.counters["events"] = static_cast<double>(v.size());
  state.counters["mean_ms"] = v.empty() ? 0 : sum / v.size() * 1000;
  state.counters["max_ms"] = worst * 1000;
}
BENCHMARK(BM_EventDelay)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

using bench::ProcessCpu;

void BM_PollingCpu(benchmark::State& state) {
  const pid_t pid = Server().pid();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double before = ProcessCpu(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpu(pid) - before;
  }
  state.counters["cpu_per_s"] = cpu / wall;
}
BENCHMARK(BM_PollingCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A server whose configuration watches every module for an over-current
// (limits far above what the simulated supply draws) and the discharge
// rate, with its outputs on: the protection runs on every tick.
ServerProcess& TripsServer() {
  static const std::string folder = [] {
    char name[] = "/tmp/bench_server_trips_XXXXXX";
    const char* made = mkdtemp(name);
    const std::string dir = made ? made : "/tmp";
    std::ifstream sample(std::string(M7401_BIN_DIR) + "/7405.ini");
    std::stringstream text;
    text << sample.rdbuf();
    std::ofstream(dir + "/7405.ini")
        << "TripCurrentAccelerator 0.01\nTripCurrentBias 0.01\nTripCurrentFilament 10\n"
           "TripCurrentLens 0.01\nTripDelayAccelerator 100\nMaxDischargesPerMinute 5\n"
        << text.str();
    return dir;
  }();
  static ServerProcess server("bench_server", {{"M7401_CONFIG_FILE", folder + "/7405.ini"}});
  return server;
}

// The server's CPU a second with its outputs on, without and with trips
// configured: watching for trips and discharges costs the tick nothing
// measurable.
void OutputsOnCpu(benchmark::State& state, ServerProcess& server) {
  Tango::DeviceProxy& d = server.proxy();
  Tango::DeviceAttribute set("AcceleratorSetpoint", static_cast<Tango::DevDouble>(5000));
  d.write_attribute(set);
  d.command_inout("On");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const pid_t pid = server.pid();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double before = ProcessCpu(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpu(pid) - before;
  }
  bool tripped = false;
  d.read_attribute("AcceleratorTripped") >> tripped;
  d.command_inout("Off");
  state.counters["cpu_per_s"] = cpu / wall;
  state.counters["tripped"] = tripped ? 1 : 0;
}
void BM_OutputsOnCpu(benchmark::State& state) { OutputsOnCpu(state, Server()); }
BENCHMARK(BM_OutputsOnCpu)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_OutputsOnCpuTripsConfigured(benchmark::State& state) {
  OutputsOnCpu(state, TripsServer());
}
BENCHMARK(BM_OutputsOnCpuTripsConfigured)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Latencies of one kind, from several threads.
struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
  void add(double value) {
    std::lock_guard<std::mutex> lock(mutex);
    ms.push_back(value);
  }
  double quantile(double q) {
    std::lock_guard<std::mutex> lock(mutex);
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  }
};

// Runs the eight clients of `roles` for `seconds` and reports reads and Offs.
void EightClients(benchmark::State& state, const std::vector<std::string>& roles) {
  Server();  // up before the clock starts
  const std::string address = "tango://127.0.0.1:" + std::to_string(Server().port()) +
                              "/test/m7401/1#dbase=no";
  Latencies reads, offs;
  std::atomic<bool> stop{false};
  std::atomic<long> refused{0};
  auto timed = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < roles.size(); ++c) {
      clients.emplace_back([&, role = roles[c], c] {
        Tango::DeviceProxy d(address.c_str());
        d.set_timeout_millis(10000);
        std::unique_ptr<std::vector<std::string>> names(d.get_attribute_list());
        std::srand(static_cast<unsigned>(c));
        for (long i = 0; !stop; ++i) {
          try {
            if (role == "read") {
              for (std::string& name : *names) {
                if (stop) break;
                reads.add(timed([&] { Tango::DeviceAttribute v = d.read_attribute(name); }));
              }
            } else if (role == "setvalues") {
              Tango::DeviceAttribute a("AcceleratorSetpoint", 8000.0 * (std::rand() % 100) / 100);
              Tango::DeviceAttribute b("BiasSetpoint", 500.0 + 15.0 * (std::rand() % 100));
              d.write_attribute(a);
              d.write_attribute(b);
            } else if (role == "enables") {
              static const char* const names[] = {"AcceleratorEnabled", "FilamentEnabled",
                                                  "LensEnabled"};
              Tango::DeviceAttribute e(names[std::rand() % 3], static_cast<bool>(i % 2));
              d.write_attribute(e);
            } else if (role == "onoff") {
              if (i % 2) {
                d.command_inout("On");
              } else {
                offs.add(timed([&] { d.command_inout("Off"); }));
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 50));
            } else if (role == "lock") {
              Tango::DeviceAttribute l("FilamentLock", static_cast<bool>(i % 2));
              d.write_attribute(l);
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          } catch (const Tango::DevFailed&) {
            ++refused;  // an interlock (On, Enabled while a countdown runs)
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    stop = true;
    for (std::thread& t : clients) t.join();
  }
  Tango::DeviceProxy(address.c_str()).command_inout("Off");
  state.counters["reads"] = static_cast<double>(reads.ms.size());
  state.counters["read_p50_ms"] = reads.quantile(0.5);
  state.counters["read_p99_ms"] = reads.quantile(0.99);
  state.counters["read_max_ms"] = reads.quantile(1.0);
  state.counters["offs"] = static_cast<double>(offs.ms.size());
  state.counters["off_p50_ms"] = offs.quantile(0.5);
  state.counters["off_p99_ms"] = offs.quantile(0.99);
  state.counters["off_max_ms"] = offs.quantile(1.0);
  state.counters["refused"] = static_cast<double>(refused);
}

void BM_ReadsOnly(benchmark::State& state) {
  EightClients(state, std::vector<std::string>(8, "read"));
}
BENCHMARK(BM_ReadsOnly)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UnderLoad(benchmark::State& state) {
  EightClients(state, {"read", "read", "read", "setvalues", "setvalues", "enables", "onoff",
                       "lock"});
}
BENCHMARK(BM_UnderLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
