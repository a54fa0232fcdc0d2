// The panel's own poll tick on the simulated 7405, Qt window included.
//
// The panel runs on the offscreen platform with its real window, linked to
// the library's port wired to a simulated 7405 with line timing on at the
// panel's 57600 baud on the real clock, every output enabled.
//
// PanelTick: one poll cycle (its sixteen exchanges, every readout and set
// value written into the window) and the repaint it causes, beside the
// wire-time limit of the tick's bytes (10 bits a byte). The counter
// "ratio_to_wire" is the tick's wall time over that limit;
// "requests_per_tick" confirms what went over the line.
// PanelTickRamping/1: the same with every output's enable asked through the
// model and a ramp running on every module (rates slow enough that none
// ends during the run; "ramping" is the share of ticks that sent a ramp's
// step); /0 the same enables without ramps, its baseline.
// PollingCpu: the panel left to its own 100 ms poll timer in the event
// loop; "cpu_per_s" is the process's CPU seconds per second of polling
// (the simulated supply's share included, as it runs in the process).
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "line_sim.h"
#include "m7401.h"
#include "core/supply.h"
#include "panel_window.h"
#include "sim/supply.h"
#include "support/static_link.h"

namespace {

constexpr int kPort = 0;  // COM1, the port the panel opens first
// 8 meter exchanges of 3 + 6 bytes, 4 temperature exchanges of 3 + 5, four
// set values of 6 + 3; the alarm input is a modem line and costs none.
constexpr double kTickBytes = 8 * 9 + 4 * 8 + 4 * 9;
constexpr double kTickWireSeconds = kTickBytes * 10.0 / 57600.0;

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_panel";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A connected panel on a simulated 7405 with every output on; with `ramps`,
// every module ramps toward its set value at a slow rate.
struct PanelOnSim {
  explicit PanelOnSim(bool ramps = false, bool askEnables = false) {
    sim::SupplyOptions options;
    options.line_timing = true;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
    setenv("M7401_COM1", "sim", 1);
    p = std::make_unique<supply::Supply>(window, supply::testing::StaticLinkApi());
    p->state.DeviceType = 7405;
    p->simulated = true;
    window.attach(p.get());
    PanelCreate(*p);  // the connect sequence, with its real pauses
    window.stopPollTimer();
    if (!p->state.ModuleConnected[supply::kLens]) std::abort();
    if (ramps) {
      supply::Settings& s = p->settings;
      s.RampUpAccelerator = s.RampUpBias = s.RampUpLens = 1;
      s.RampUpFilament = 1e-4;
      s.RampDownAccelerator = s.RampDownBias = s.RampDownLens = 1;
      s.RampDownFilament = 1e-4;
    }
    const double values[4] = {8000, 1600, 0.4, 1700};
    for (int m = 0; m < 4; ++m) {
      p->SetValues[m] = values[m];
      window.setChecked(supply::kEnableBox[m], true);
      if (askEnables) supply::RequestEnable(*p, m, true, supply::Origin::kOperator);
    }
    window.show();
    QApplication::processEvents();
  }
  ~PanelOnSim() {
    window.stopPollTimer();
    M7401_ClosePort(kPort);
    m7401::attach_simulated_supply(kPort, nullptr);
  }
  int Requests() const {
    int n = 0;
    for (auto m : {sim::ModuleId::Accelerator, sim::ModuleId::Bias, sim::ModuleId::Filament,
                   sim::ModuleId::Lens}) {
      n += supply->module(m).requests;
    }
    return n;
  }

  QApplication& app = App();  // before any widget
  std::shared_ptr<sim::Supply> supply;
  panel::qt::PanelWindow window;
  std::unique_ptr<supply::Supply> p;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_PanelTick(benchmark::State& state) {
  PanelOnSim panel;
  const int before = panel.Requests();
  for (auto _ : state) {
    supply::PollCycle(*panel.p);
    QApplication::processEvents();  // the repaint of what the tick changed
  }
  state.counters["requests_per_tick"] =
      double(panel.Requests() - before) / double(state.iterations());
  state.counters["wire_ms"] = kTickWireSeconds * 1e3;
  state.counters["ratio_to_wire"] =
      benchmark::Counter(double(state.iterations()) * kTickWireSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PanelTick)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_PanelTick with a trip limit on every module (none reached) and a
// maximum discharge rate: the tick feeds the protection units and trips
// nothing. Against BM_PanelTick, what watching costs a tick.
void BM_PanelTickTripsConfigured(benchmark::State& state) {
  PanelOnSim panel;
  supply::Settings& s = panel.p->settings;
  s.TripCurrentAccelerator = s.TripCurrentBias = s.TripCurrentLens = 450e-6;
  s.TripCurrentFilament = 4.5;
  s.TripDelayAccelerator = s.TripDelayBias = s.TripDelayFilament = s.TripDelayLens = 100;
  s.MaxDischargesPerMinute = 10;
  supply::ConfigureProtection(*panel.p);
  const int before = panel.Requests();
  for (auto _ : state) {
    supply::PollCycle(*panel.p);
    QApplication::processEvents();
  }
  if (!panel.p->protection.latched.empty()) state.SkipWithError("a trip was decided");
  state.counters["requests_per_tick"] =
      double(panel.Requests() - before) / double(state.iterations());
  state.counters["wire_ms"] = kTickWireSeconds * 1e3;
}
BENCHMARK(BM_PanelTickTripsConfigured)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanelTickRamping(benchmark::State& state) {
  PanelOnSim panel(state.range(0) != 0, true);
  const int before = panel.Requests();
  long long ramping = 0;
  for (auto _ : state) {
    supply::PollCycle(*panel.p);
    QApplication::processEvents();
    ramping += supply::AnyRamping(*panel.p) ? 1 : 0;
  }
  state.counters["requests_per_tick"] =
      double(panel.Requests() - before) / double(state.iterations());
  state.counters["ramping"] = double(ramping) / double(state.iterations());
  state.counters["wire_ms"] = kTickWireSeconds * 1e3;
  state.counters["ratio_to_wire"] =
      benchmark::Counter(double(state.iterations()) * kTickWireSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PanelTickRamping)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PollingCpu(benchmark::State& state) {
  PanelOnSim panel;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    QElapsedTimer elapsed;
    const double cpu0 = ProcessCpuSeconds();
    elapsed.start();
    panel.window.startPollTimer(supply::kPollPeriodMs);
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    panel.window.stopPollTimer();
    cpu += ProcessCpuSeconds() - cpu0;
    wall += elapsed.nsecsElapsed() * 1e-9;
  }
  state.counters["cpu_per_s"] = cpu / wall;
}
BENCHMARK(BM_PollingCpu)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
