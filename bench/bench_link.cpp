// The library's cost on the simulated line.
//
// Exchange: one version request and reply with line timing off, so only the
// library's and the simulated line's own work is measured.
// PollTick: one full 7405 poll tick (alarm input, twelve meter reads, four
// set values) with line timing on at 57600 baud on the real clock, beside
// the wire-time limit of its bytes (10 bits a byte). The counter
// "ratio_to_wire" is the tick's time over that limit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "line_sim.h"
#include "m7401.h"
#include "sim/supply.h"

namespace {

constexpr int kPort = 4;  // COM5

void open_sim(bool timing) {
  sim::SupplyOptions options;
  options.line_timing = timing;
  m7401::attach_simulated_supply(kPort, std::make_shared<sim::Supply>(options));
  setenv("M7401_COM5", "sim", 1);
  M7401_ClosePort(kPort);
  if (M7401_OpenPort(kPort, 57600) != 0) std::abort();
}

void BM_Exchange(benchmark::State& state) {
  open_sim(false);
  for (auto _ : state) benchmark::DoNotOptimize(M7401_GetVersion(kPort, M7401_ACCELERATOR));
  M7401_ClosePort(kPort);
}
BENCHMARK(BM_Exchange);

void BM_PollTick(benchmark::State& state) {
  open_sim(true);
  const int modules[] = {M7401_BIAS, M7401_ACCELERATOR, M7401_FILAMENT, M7401_LENS};
  int status = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(M7401_GetAlarm(kPort));
    for (int m : modules) {
      benchmark::DoNotOptimize(M7401_GetVoltage(kPort, m, &status));
      benchmark::DoNotOptimize(M7401_GetCurrent(kPort, m, &status));
      benchmark::DoNotOptimize(M7401_GetTempearture(kPort, m, &status));
    }
    for (int m : modules) M7401_SetValue(kPort, m, 0.0, 0);
  }
  // Bytes on the wire: 8 meter exchanges of 3 + 6, 4 temperature exchanges
  // of 3 + 5, 4 set values of 6 + 3.
  constexpr double kBytes = 8 * 9 + 4 * 8 + 4 * 9;
  constexpr double kWireSeconds = kBytes * 10.0 / 57600.0;
  state.counters["wire_ms"] = kWireSeconds * 1e3;
  state.counters["ratio_to_wire"] = benchmark::Counter(
      double(state.iterations()) * kWireSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  M7401_ClosePort(kPort);
}
BENCHMARK(BM_PollTick)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
