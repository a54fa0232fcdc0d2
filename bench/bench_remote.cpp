// The panel on a remote supply (740x_test --tango), against 740x_server on
// loopback whose COM1 is a simulated 7405 with line timing on at 57600 baud.
// The panel is the real one (PanelWindow, Qt offscreen) with its Tango
// client, driven from this program's event loop as the program's is.
//
// SetValueToWire: from the operator's set value in the panel (made on the
//   panel's thread at a random moment of the server's tick cycle) to the
//   Accelerator's set value frame on the wire that carries it (6 bytes, 06
//   first, with a count other than the frame before it; the meter reads and
//   fault-flag reads to the Accelerator are not it): the simulated supply's
//   trace, whose times are CLOCK_MONOTONIC like steady_clock's. "limit_ms"
//   = 100 + 20 ms, one tick plus what the way there adds; "over_limit"
//   counts the samples above it.
// TickToDisplay: from the server's publication of a tick (the time stamp of
//   its PolledTicks value, the tick's last event) to the panel's dialog
//   showing that tick's readings ("limit_ms" = 50).
// Counters: p50_ms, p99_ms, max_ms over the samples ("samples").
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/supply.h"
#include "panel_window.h"
#include "core/remote.h"
#include "server_process.h"
#include "follow_on_panel_thread.h"
#include "tango_remote.h"

namespace {

const std::string& TracePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/bench_remote_XXXXXX";
    const char* made = mkdtemp(folder);
    return std::string(made ? made : "/tmp") + "/trace.txt";
  }();
  return path;
}

bench::ServerProcess& Server() {
  static bench::ServerProcess server("bench_remote", {{"M7401_SIM_TRACE", TracePath()}});
  return server;
}

double NowMonotonicMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long NowCalendarUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Pump(double ms) {
  const double end = NowMonotonicMs() + ms;
  while (NowMonotonicMs() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// A remote panel wired as the program wires it.
struct RemotePanel : supply::SupplyObserver {
  panel::qt::PanelWindow window;
  supply::LinkApi none{};
  supply::Supply p{window, none};
  panel::remote::TangoRemote remote{Server().address()};
  panel::remote::FollowOnPanelThread follow{window, p, remote};
  std::vector<double> displayMs;  // publication of a tick to its display

  RemotePanel() {
    p.remote = &remote;
    p.observers.push_back(this);
    window.attach(&p);
    remote.start();
    supply::PanelCreate(p);
    window.show();
    for (int i = 0; i < 200 && !remote.view().known; ++i) Pump(50);
  }
  // After the dialog showed a tick's readings.
  void tickDone(const supply::Supply&, const std::array<bool, 4>&) override {
    const supply::RemoteView v = remote.view();
    if (v.tick == p.follow.tick && v.tickTakenUs > 0)
      displayMs.push_back((NowCalendarUs() - v.tickTakenUs) / 1000.0);
  }
};

void Report(benchmark::State& state, std::vector<double> ms, double limit) {
  if (ms.empty()) {
    state.SkipWithError("no samples");
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters["samples"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
  state.counters["limit_ms"] = limit;
  state.counters["over_limit"] =
      static_cast<double>(std::count_if(ms.begin(), ms.end(), [&](double v) { return v > limit; }));
}

// Whether a traced request is a set value frame: 6 bytes, 06 first.
bool SetValueFrame(const std::string& hex) { return hex.size() == 12 && hex.compare(0, 2, "06") == 0; }

// Reads the trace from where the last call stopped; returns the Accelerator's
// set value frames (time, frame) it found.
struct TraceReader {
  std::ifstream in{TracePath()};
  std::vector<std::pair<double, std::string>> next() {
    std::vector<std::pair<double, std::string>> found;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      double ms = 0;
      std::string port, kind, address, frame;
      if (!(words >> ms >> port >> kind >> address >> frame)) continue;
      if (kind == "request" && address == "0" && SetValueFrame(frame)) found.emplace_back(ms, frame);
    }
    in.clear();  // at its end: the next call goes on from here
    return found;
  }
};

void BM_SetValueToWire(benchmark::State& state) {
  RemotePanel panel;
  panel.window.setChecked(supply::kAcceleratorEnableBox, true);
  supply::PanelCommand(panel.p, supply::kAcceleratorEnableBox, false);
  Pump(1000);
  TraceReader trace;
  std::string last;
  for (const auto& r : trace.next()) last = r.second;
  std::mt19937 random(7);
  std::vector<double> ms;
  double value = 1000;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      Pump(std::uniform_real_distribution<double>(0, 100)(random));
      for (const auto& r : trace.next()) last = r.second;
      value = value == 1000 ? 1005 : 1000;
      const double asked = NowMonotonicMs();
      supply::SetSetValue(panel.p, supply::kAccelerator, value);
      double seen = -1;
      while (seen < 0 && NowMonotonicMs() < asked + 2000) {
        Pump(1);
        for (const auto& r : trace.next()) {
          if (seen < 0 && r.first >= asked && r.second != last) seen = r.first;
          last = r.second;
        }
      }
      if (seen >= 0) ms.push_back(seen - asked);
    }
  }
  panel.window.setChecked(supply::kAcceleratorEnableBox, false);
  supply::PanelCommand(panel.p, supply::kAcceleratorEnableBox, false);
  Pump(500);
  Report(state, ms, supply::kPollPeriodMs + 20.0);
}
BENCHMARK(BM_SetValueToWire)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TickToDisplay(benchmark::State& state) {
  RemotePanel panel;
  panel.displayMs.clear();
  for (auto _ : state) Pump(10000);
  Report(state, panel.displayMs, 50.0);
}
BENCHMARK(BM_TickToDisplay)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The panel opens no port; none of its ports may name a default device.
  for (int n = 1; n <= 8; ++n)
    setenv(("M7401_COM" + std::to_string(n)).c_str(), "/nonexistent/m7401-bench", 1);
  Server();  // up before the clock starts, and forked before Qt's threads exist
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
