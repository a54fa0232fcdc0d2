// The protection units on the tick, and the discharge detector on a
// simulated hour of quiet running.
//
// Ticks: one hour (36 000 ticks) of a simulated 7405 at an operating point
// (Accelerator 25 kV, Bias 800 V, Filament 1.8 A, Lens 1500 V), polled by the
// model through the library on the virtual clock, line timing off.
// BM_ProtectionTickOf: the model's latest tick turned into the units' input
// (ProtectionTickOf). BM_ProtectionFeed: one tick's input fed to the
// over-current trip (a limit on every module, none reached), the discharge
// counter and the trip recorder, the ticks of the hour in turn.
// BM_QuietHour/<by voltage>/<hours>: that running itself, each tick fed to
// the discharge counter with the configuration's thresholds; "discharges"
// must be 0 ("ticks" is how many were fed). By voltage 0: the corona level
// from the Accelerator's current, 1: from its voltage (CORONA_BY_VOLTAGE);
// an hour of each, and a day from the current.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "core/discharge.h"
#include "core/overcurrent.h"
#include "core/protection_input.h"
#include "core/supply.h"
#include "core/trip_record.h"
#include "line_sim.h"
#include "m7401.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "support/fake_window.h"
#include "support/static_link.h"

namespace {

constexpr int kPort = 2;  // COM3, wired to the simulated supply

// A simulated 7405 at the operating point, polled on the virtual clock.
struct QuietSupply {
  explicit QuietSupply(bool coronaByVoltage = false) {
    m7401::set_line_clock(&clock);
    setenv("M7401_COM3", "sim", 1);
    sim::SupplyOptions options;
    options.device_type = 7405;
    options.line_timing = false;
    options.seed = 5;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
    win.onSleep = [this](int ms) { advance(ms * 1000LL); };
    win.clock = [this] { return clock.now_us() / 1000; };
    p.state.DeviceType = 7405;
    p.state.PortIndex = kPort;
    p.settings.CORONA_BY_VOLTAGE = coronaByVoltage ? 1 : 0;
    supply::ConnectSequence(p);
    const double values[4] = {25000, 800, 1.8, 1500};
    for (int m = 0; m < 4; ++m) supply::RequestSetValue(p, m, values[m], supply::Origin::kOperator);
    for (int m : {supply::kAccelerator, supply::kFilament, supply::kLens})
      supply::RequestEnable(p, m, true, supply::Origin::kOperator);
    for (int i = 0; i < 100; ++i) tick();  // up, and the filament warm
  }
  ~QuietSupply() {
    M7401_ClosePort(kPort);
    m7401::attach_simulated_supply(kPort, nullptr);
    m7401::set_line_clock(nullptr);
  }
  void advance(long long us) {
    clock.advance_us(us);
    supply->advance_to(clock.now_us());
  }
  void tick() {
    supply::PollCycle(p);
    advance(supply::kPollPeriodMs * 1000LL);
  }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
  supply::testing::FakeWindow win;
  supply::Supply p{win, supply::testing::StaticLinkApi()};
};

constexpr int kHourTicks = 36000;

// The hour's ticks as the units see them, made once.
const std::vector<supply::ProtectionTick>& HourOfTicks() {
  static const std::vector<supply::ProtectionTick> ticks = [] {
    QuietSupply s;
    std::vector<supply::ProtectionTick> out;
    out.reserve(kHourTicks);
    for (int i = 0; i < kHourTicks; ++i) {
      s.tick();
      out.push_back(supply::ProtectionTickOf(s.p));
    }
    return out;
  }();
  return ticks;
}

void BM_ProtectionTickOf(benchmark::State& state) {
  QuietSupply s;
  s.tick();
  for (auto _ : state) benchmark::DoNotOptimize(supply::ProtectionTickOf(s.p));
}
BENCHMARK(BM_ProtectionTickOf);

void BM_ProtectionFeed(benchmark::State& state) {
  const std::vector<supply::ProtectionTick>& ticks = HourOfTicks();
  supply::OvercurrentTrip trip;
  trip.configure({supply::OvercurrentLimit{0.0004, 100, supply::TripAction::kOff},
                  {0.0001, 100, supply::TripAction::kOff},
                  {2.1, 100, supply::TripAction::kOff},
                  {0.0001, 100, supply::TripAction::kOff}});
  supply::DischargeCounter counter;
  counter.configure(supply::DischargeThresholdsOf(supply::Settings{}));
  supply::TripRecorder recorder;
  std::size_t i = 0;
  unsigned decided = 0;
  for (auto _ : state) {
    const supply::ProtectionTick& t = ticks[i];
    decided |= trip.feed(t);
    decided |= counter.feed(t);
    recorder.feed(t);
    if (++i == ticks.size()) i = 0;
  }
  benchmark::DoNotOptimize(decided);
  state.counters["trips_or_discharges"] = decided;
}
BENCHMARK(BM_ProtectionFeed);

void BM_QuietHour(benchmark::State& state) {
  long discharges = 0, ticks = 0;
  for (auto _ : state) {
    QuietSupply s(state.range(0) != 0);
    supply::DischargeCounter counter;
    counter.configure(supply::DischargeThresholdsOf(s.p.settings));
    for (long i = 0; i < kHourTicks * state.range(1); ++i) {
      s.tick();
      counter.feed(supply::ProtectionTickOf(s.p));
      ++ticks;
    }
    for (int m = 0; m < 4; ++m) discharges += counter.count(m);
  }
  state.counters["discharges"] = double(discharges);
  state.counters["ticks"] = double(ticks);
}
BENCHMARK(BM_QuietHour)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 24})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
