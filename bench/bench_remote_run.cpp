// A long run of remote clients on a server without a database: the real
// remote panel (PanelWindow, Qt offscreen, its Tango client) and a plain
// PyTango subscriber (tests/remote/subscriber.py) follow 740x_server -nodb
// over a simulated 7405 for M7401_BENCH_RUN_S seconds (300 by default).
//
// NoDatabaseRun counters: run_s (the run's length), panel_ticks (the
//   server's ticks the panel showed), panel_gap_ms (the longest wait for a
//   tick in the panel), event_errors (error events the panel's Tango client
//   got: a heartbeat that did not come is one), by_reads (1 when the panel
//   had to read instead of following events), subscriber_ticks,
//   subscriber_errors, subscriber_gap_ms (the same for PyTango). A clean run
//   has no error and no gap of more than a few ticks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "follow_on_panel_thread.h"
#include "core/supply.h"
#include "panel_window.h"
#include "core/remote.h"
#include "server_process.h"
#include "tango_remote.h"

namespace {

bench::ServerProcess& Server() {
  static bench::ServerProcess server("bench_remote_run");
  return server;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Pump(double ms) {
  const double end = NowMs() + ms;
  while (NowMs() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

double RunSeconds() {
  const char* text = std::getenv("M7401_BENCH_RUN_S");
  const double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 300;
}

void BM_NoDatabaseRun(benchmark::State& state) {
  const double seconds = RunSeconds();
  const std::string output = "/tmp/bench_remote_run_subscriber.txt";
  const std::string script = M7401_SOURCE_DIR "/tests/remote/subscriber.py";
  const std::string address = Server().address(), length = std::to_string(seconds);
  unsetenv("TANGO_HOST");  // every client here names the server's address
  const pid_t subscriber = fork();
  if (subscriber == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) dup2(out, 1);
    execl("/usr/bin/python3", "python3", script.c_str(), address.c_str(), length.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  panel::qt::PanelWindow window;
  const supply::LinkApi none{};
  supply::Supply p(window, none);
  panel::remote::TangoRemote remote(Server().address());
  panel::remote::FollowOnPanelThread follow(window, p, remote);
  p.remote = &remote;
  window.attach(&p);
  remote.start();
  supply::PanelCreate(p);
  window.show();
  for (int i = 0; i < 200 && !remote.view().known; ++i) Pump(50);

  double start = NowMs(), lastTickAt = start, gap = 0;
  long long lastTick = p.follow.tick, ticks = 0;
  for (auto _ : state) {
    start = lastTickAt = NowMs();
    while (NowMs() < start + seconds * 1000) {
      Pump(10);
      if (p.follow.tick == lastTick) continue;
      const double now = NowMs();
      gap = std::max(gap, now - lastTickAt);
      lastTickAt = now;
      lastTick = p.follow.tick;
      ++ticks;
    }
    gap = std::max(gap, NowMs() - lastTickAt);
  }
  int status = 0;
  const double waitEnd = NowMs() + 30000;
  while (waitpid(subscriber, &status, WNOHANG) != subscriber && NowMs() < waitEnd) Pump(50);
  if (NowMs() >= waitEnd) {
    kill(subscriber, SIGKILL);
    waitpid(subscriber, &status, 0);
  }
  std::ifstream in(output);
  std::string word;
  double subscriberTicks = -1, subscriberErrors = -1, subscriberGap = -1;
  in >> word >> subscriberTicks >> word >> subscriberErrors >> word >> subscriberGap;
  state.counters["run_s"] = (NowMs() - start) / 1000;
  state.counters["panel_ticks"] = static_cast<double>(ticks);
  state.counters["panel_gap_ms"] = gap;
  state.counters["event_errors"] = remote.eventErrors();
  state.counters["by_reads"] = remote.followsByReads() ? 1 : 0;
  state.counters["subscriber_ticks"] = subscriberTicks;
  state.counters["subscriber_errors"] = subscriberErrors;
  state.counters["subscriber_gap_ms"] = subscriberGap * 1000;
}
BENCHMARK(BM_NoDatabaseRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The panel opens no port; none of its ports may name a default device.
  for (int n = 1; n <= 8; ++n)
    setenv(("M7401_COM" + std::to_string(n)).c_str(), "/nonexistent/m7401-bench", 1);
  Server();  // up before Qt's threads exist
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
