// The trends' costs.
//
// A simulated day: the panel's own poll cycle on a simulated 7405 on the
// virtual clock for 24 hours (864 000 ticks, every output enabled, the
// Lens switched every half hour, an hour of communication errors now and
// then, one over-temperature alarm), each tick recorded into the history
// by the recorder, as in the program. Built once, then:
//
// TickAppend: what the tick pays for the trends, the recorder's tickDone
//   (values gathered and appended to every level), in a loop; and over the
//   simulated day each tick's tickDone in this thread's CPU time: median,
//   99.9th percentile, maximum and the count of ticks above 20 us.
// HistoryMemory: the history's bytes after the day, and the growth of the
//   process's resident memory while the day was recorded.
// WeekMemory: two weeks of ticks into a fresh history; the resident memory
//   after an hour, a day, two days, a week and two weeks (it stops growing
//   once the day of seconds and the coarse ring are full) beside the
//   history's bound.
// Columns: the history's share of a redraw, every series' min/max per pixel
//   column for the last hour, 8 h and 24 h at 1472 and 3392 columns, and
//   at 0.99 and 4.99 s a column over 3392.
// RedrawSpans: one redraw's CPU time for every span button (1 min .. 24 h,
//   All) at window widths of 1280, 1920 and 3840 px; the budget is 15 ms.
//   RedrawZoomSpans: the same for zooms of 12 h and 18 h; RedrawPerColumn:
//   for zooms just below 1, 2, 5 and 60 s a pixel column (a level of the
//   history at its costliest: the most elements a column).
// LoadLog: "Open log..." on a 100 MB format-1 log (1.5 million records):
//   the time to read it into its history and the rise of the peak resident
//   memory.
// Redraw/3600 and /86400: one redraw of the Trends window's plots (the
//   window at 1600 x 1000, every series of the 7405 shown) with the last
//   hour and the whole day in view.
// RedrawQtCharts/3600 and /86400 (where Qt Charts is installed): the same
//   plots drawn by Qt Charts, fed with the same min/max per pixel column,
//   the cheapest data Qt Charts can be given for the same picture.
// PollingCpu/0, /1 and /2: the panel on its own 100 ms timer with line
//   timing on (as bench_panel's PollingCpu), without the Trends window, and
//   with it open and live with an hour (/1) or a minute (/2) in view, an
//   hour of history behind it; "cpu_per_s" is the process's CPU seconds per
//   second of polling, "redraws_per_s" the window's redraws (live, it
//   draws when the newest readings are worth a pixel column: every tick
//   with a minute in view, every few seconds with an hour).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "core/config.h"
#include "data_log.h"
#include "line_sim.h"
#include "m7401.h"
#include "core/supply.h"
#include "panel_window.h"
#include "recorder.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "support/fake_window.h"
#include "support/static_link.h"
#include "trends_front.h"
#include "trends_window.h"

#ifdef M7401_WITH_QT_CHARTS
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#endif

namespace {

using panel::trends::History;
using panel::trends::TimeMs;
namespace trends = panel::trends;

constexpr TimeMs kHourMs = 3600 * 1000;
constexpr int kDayTicks = 24 * 3600 * 10;

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_trends";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new QApplication(argc, argv);
    static QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    return a;
  }();
  return *app;
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The simulated day, recorded once.
struct Day {
  History history;
  long residentGrowth = 0;
  std::vector<double> appendUs;  // every append's time
  TimeMs start = 0;

  Day() {
    sim::VirtualClock clock(1'000'000);
    m7401::set_line_clock(&clock);
    sim::SupplyOptions options;
    options.device_type = 7405;
    options.line_timing = false;
    auto supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(0, supply);
    setenv("M7401_COM1", "sim", 1);
    auto advance = [&](long long us) {
      clock.advance_us(us);
      supply->advance_to(clock.now_us());
    };
    supply::testing::FakeWindow win;
    win.onSleep = [&](int ms) { advance(ms * 1000LL); };
    supply::Supply p(win, supply::testing::StaticLinkApi());
    p.state.DeviceType = 7405;
    p.settings.EXTRA_PARAMS = 1;
    start = 1'715'585'400'000;  // a Monday morning
    const long long clock0 = clock.now_us();
    trends::Recorder recorder(history, [&] { return start + (clock.now_us() - clock0) / 1000; });
    // The events reach the recorder as in the program; its tickDone is
    // called and timed apart from the poll cycle.
    struct EventsOnly : supply::SupplyObserver {
      trends::Recorder* to;
      void event(const supply::Supply& p, supply::SupplyEvent what, int detail) override {
        to->event(p, what, detail);
      }
    } events;
    events.to = &recorder;
    p.observers.push_back(&events);
    appendUs.reserve(kDayTicks);

    const long before = ResidentBytes();
    supply::ConnectSequence(p);
    const double values[4] = {25000, 800, 1.85, 1700};
    for (int m = 0; m < 4; ++m) {
      p.SetValues[m] = values[m];
      win.setChecked(supply::kEnableBox[m], true);
    }
    for (int tick = 0; tick < kDayTicks; ++tick) {
      if (tick % 18000 == 9000) win.setChecked(supply::kEnableBox[supply::kLens], tick % 36000 != 9000);
      if (tick % 36000 == 20000) supply->queue_reply_fault(sim::ModuleId::Lens, sim::ReplyFault{}, 30);
      if (tick == kDayTicks / 2) supply->force_temperature(sim::ModuleId::Accelerator, 61);
      if (tick == kDayTicks / 2 + 300) {
        supply->force_temperature(sim::ModuleId::Accelerator, std::nullopt);
        for (int m = 0; m < 4; ++m) win.setChecked(supply::kEnableBox[m], true);
      }
      // The poll cycle, then the recorder's tickDone timed alone (CPU time
      // of this thread: the machine's other work does not count).
      supply::PollCycle(p);
      std::array<bool, 4> enabled;
      for (int m = 0; m < 4; ++m) enabled[m] = win.isChecked(supply::kEnableBox[m]);
      timespec a{}, b{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
      if (supply::PollGateOpen(p)) recorder.tickDone(p, enabled);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
      appendUs.push_back((b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) * 1e-3);
      if (p.alarm.windowOpen && tick % 10 == 0) supply::AlarmTimerTick(p);
      advance(supply::kPollPeriodMs * 1000LL);
    }
    residentGrowth = ResidentBytes() - before;
    p.observers.clear();
    M7401_ClosePort(0);
    m7401::attach_simulated_supply(0, nullptr);
    m7401::set_line_clock(nullptr);
  }
};

Day& TheDay() {
  static Day* day = new Day;
  return *day;
}

void BM_TickAppend(benchmark::State& state) {
  // A panel state as a 7405 tick leaves it, appended again and again to a
  // history of its own (every level fills, wraps and merges on the way).
  supply::testing::FakeWindow win;
  supply::Supply p(win, supply::testing::StaticLinkApi());
  p.state.DeviceType = 7405;
  p.settings.EXTRA_PARAMS = 1;
  p.readings = {25000, 2e-4, 33, 800, 4e-6, 30, 4.3, 1.85, 32, 1700, 2e-6, 28, 25000, 2e-4, 8, 2.3, 2030};
  p.poll.AppliedValues = {25000, 800, 1.85, 1700};
  History history;
  TimeMs now = 0;
  trends::Recorder recorder(history, [&now] { return now; });
  const std::array<bool, 4> enabled = {true, true, true, true};
  for (auto _ : state) {
    now += 100;
    p.readings.Va += 0.01;
    recorder.tickDone(p, enabled);
  }
  auto tail = [&state](std::vector<double> us, const char* prefix) {
    std::sort(us.begin(), us.end());
    const std::string name(prefix);
    state.counters[name + "_median_us"] = us[us.size() / 2];
    state.counters[name + "_p999_us"] = us[us.size() * 999 / 1000];
    state.counters[name + "_max_us"] = us.back();
    state.counters[name + "_over_20us"] = double(us.end() - std::upper_bound(us.begin(), us.end(), 20.0));
  };
  // A day of ticks into a fresh history, each timed alone (this thread's
  // CPU time), the arrays' first touches included.
  History fresh;
  trends::Recorder freshRecorder(fresh, [&now] { return now; });
  std::vector<double> us, empty;
  us.reserve(kDayTicks);
  empty.reserve(kDayTicks);
  long maxFaults = 0;
  for (int i = 0; i < kDayTicks; ++i) {
    now += 100;
    p.readings.Va += 0.01;
    rusage r0{}, r1{};
    getrusage(RUSAGE_THREAD, &r0);
    timespec a{}, b{}, c{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    freshRecorder.tickDone(p, enabled);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
    getrusage(RUSAGE_THREAD, &r1);
    if (i >= 600) maxFaults = std::max(maxFaults, r1.ru_minflt - r0.ru_minflt);
    us.push_back((b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) * 1e-3);
    empty.push_back((c.tv_sec - b.tv_sec) * 1e6 + (c.tv_nsec - b.tv_nsec) * 1e-3);
  }
  tail(us, "alone");
  // The clock's own reading of an empty stretch: what the machine adds.
  tail(empty, "clock");
  // Page faults of a tick's first touches of the history's memory, after
  // the first minute (in which every array is touched for the first time).
  state.counters["alone_max_faults"] = double(maxFaults);
  // The same in the simulated day, each right after its poll cycle.
  tail(TheDay().appendUs, "day");
}
BENCHMARK(BM_TickAppend)->Unit(benchmark::kMicrosecond);

void BM_HistoryMemory(benchmark::State& state) {
  Day& day = TheDay();
  for (auto _ : state) benchmark::DoNotOptimize(day.history.memoryBytes());
  state.counters["history_MB"] = double(day.history.memoryBytes()) / 1e6;
  state.counters["bound_MB"] = double(History::memoryBound(History::Limits{})) / 1e6;
  state.counters["resident_growth_MB"] = double(day.residentGrowth) / 1e6;
  state.counters["samples"] = double(day.history.appendCount());
  state.counters["events"] = double(day.history.events().size());
}
BENCHMARK(BM_HistoryMemory)->Iterations(1);

// The history's share of a redraw: the columns of every series present for
// the last `span` seconds of the day over `columns` pixel columns.
void BM_Columns(benchmark::State& state) {
  const History& h = TheDay().history;
  std::vector<int> series;
  for (int c = 0; c < trends::kChannelCount; ++c)
    if (h.present(c)) series.push_back(c);
  const int n = int(state.range(1));
  std::vector<trends::ColumnStat> cols(series.size() * std::size_t(n));
  const TimeMs t1 = h.lastTime(), t0 = t1 - state.range(0) * 1000;
  for (auto _ : state) h.columns(series.data(), int(series.size()), t0, t1, n, cols.data());
  state.counters["series"] = double(series.size());
}
BENCHMARK(BM_Columns)
    ->ArgsProduct({{3600, 8 * 3600, 24 * 3600}, {1472, 3392}})
    // 0.99 and 4.99 s a column over 3392 columns: the most samples, and
    // the most seconds, a column walks.
    ->Args({3358, 3392})
    ->Args({16926, 3392})
    ->Unit(benchmark::kMillisecond);

// A format-1 data log of about 100 MB: a start line and a record a second
// for 17.4 days (1.5 million records), written once.
const std::string& BigLog() {
  static const std::string path = [] {
    static QTemporaryDir dir;
    const std::string p = dir.filePath(QStringLiteral("big.log")).toStdString();
    std::FILE* f = std::fopen(p.c_str(), "w");
    std::fputs("COM1 1000ms\nWD  Mon MD   Time   Year    Va    Ia       Vb   Ib     Vf     If\n", f);
    const std::time_t t0 = 1701695285;
    for (long i = 0; i < 1'500'000; ++i) {
      const std::time_t t = t0 + i;
      std::tm tm{};
      localtime_r(&t, &tm);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &tm);
      std::fprintf(f, "%s %6.0f %6.1f %6.0f %6.1f %6.3f %6.3f\n", stamp, 5000.0 + i % 100, 100.0,
                   800.0, 2.0, 3.0, 1.7);
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

// The peak resident memory since the last reset (VmHWM), and its reset.
long PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  return 0;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// "Open log..." on the 100 MB log: the time to read it into a history, and
// how far the process's peak resident memory rose above what it held before.
void BM_LoadLog(benchmark::State& state) {
  const std::string& path = BigLog();
  double seconds = 0, peak = 0;
  std::size_t held = 0;
  for (auto _ : state) {
    ResetPeakResident();
    const long before = ResidentBytes();
    QElapsedTimer elapsed;
    elapsed.start();
    const trends::DataLog log = trends::ReadDataLog(path);
    seconds += elapsed.nsecsElapsed() * 1e-9;
    peak = std::max(peak, double(PeakResidentBytes() - before));
    held = log.history ? log.history->memoryBytes() : 0;
  }
  state.counters["load_s"] = seconds / double(state.iterations());
  state.counters["peak_growth_MB"] = peak / 1e6;
  state.counters["history_MB"] = double(held) / 1e6;
}
BENCHMARK(BM_LoadLog)->Unit(benchmark::kSecond)->Iterations(1);

// A week of ticks (every series present, 10 a second) into a fresh
// history: the process's resident memory above what it held before, after
// an hour, a day, two days and the week. It grows while the levels fill
// (the full-rate hour, the day of seconds) and stops there: the week ends
// within the history's bound.
void BM_WeekMemory(benchmark::State& state) {
  for (auto _ : state) {
    const long before = ResidentBytes();
    auto history = std::make_unique<History>();
    double v[trends::kChannelCount];
    const TimeMs start = 1'715'585'400'000;
    constexpr long kHourTicks = 36000;
    long tick = 0;
    auto runTo = [&](long ticks) {
      for (; tick < ticks; ++tick) {
        for (int c = 0; c < trends::kChannelCount; ++c) v[c] = 100.0 * c + (tick % 977) * 0.01;
        history->append(start + tick * 100, v);
      }
      return double(ResidentBytes() - before) / 1e6;
    };
    state.counters["rss_1h_MB"] = runTo(kHourTicks);
    state.counters["rss_1d_MB"] = runTo(24 * kHourTicks);
    state.counters["rss_2d_MB"] = runTo(48 * kHourTicks);
    state.counters["rss_7d_MB"] = runTo(7 * 24 * kHourTicks);
    state.counters["rss_14d_MB"] = runTo(14 * 24 * kHourTicks);
    state.counters["history_MB"] = double(history->memoryBytes()) / 1e6;
    state.counters["bound_MB"] = double(History::memoryBound(History::Limits{})) / 1e6;
    state.counters["coarse_width_s"] = double(history->coarseWidth()) / 1000;
  }
}
BENCHMARK(BM_WeekMemory)->Unit(benchmark::kSecond)->Iterations(1);

// The Trends window at 1600 x 1000 on the day, live, the given span in view.
struct Window {
  explicit Window(TimeMs span) : app(App()), window(TheDay().history) {
    window.resize(1600, 1000);
    window.show();
    QApplication::processEvents();
    window.plots()->setSpan(span);
  }
  QApplication& app;
  trends::qt::TrendsWindow window;
};

void BM_Redraw(benchmark::State& state) {
  Window w(state.range(0) * 1000);
  QImage image;
  for (auto _ : state) w.window.plots()->render(image);
  state.counters["width"] = image.width();
  state.counters["height"] = image.height();
}
BENCHMARK(BM_Redraw)->Arg(3600)->Arg(86400)->Unit(benchmark::kMillisecond);

// One redraw's CPU time ("cpu_ms", this thread) at a window width of
// `width` px, live at the end of the day, the span `span` gives for the
// plot's width in columns (0: All).
template <typename Span>
void RedrawAt(benchmark::State& state, int width, Span span) {
  Window w(kHourMs);
  w.window.resize(width, 1000);
  QApplication::processEvents();
  QImage image;
  w.window.plots()->render(image);  // the layout, for the plot's width
  const int columns = w.window.plots()->plotRect(trends::kVoltagePlot).width();
  w.window.plots()->setSpan(span(columns));
  double cpu = 0;
  long n = 0;
  for (auto _ : state) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    w.window.plots()->render(image);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    cpu += (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) * 1e-6;
    ++n;
  }
  const trends::qt::PlotArea* plots = w.window.plots();
  state.counters["cpu_ms"] = cpu / double(n);
  state.counters["plot_px"] = columns;
  state.counters["ms_per_px"] = double(plots->viewEnd() - plots->viewStart()) / columns;
}

// Every span button (1 min, 10 min, 1 h, 8 h, 24 h, All) at window widths
// of 1280, 1920 and 3840 px, live at the end of the day, against the
// budget of 15 ms.
void BM_RedrawSpans(benchmark::State& state) {
  RedrawAt(state, int(state.range(1)), [&](int) { return TimeMs(state.range(0)) * 1000; });
}
BENCHMARK(BM_RedrawSpans)
    ->ArgsProduct({{60, 600, 3600, 8 * 3600, 24 * 3600, 0}, {1280, 1920, 3840}})
    ->Unit(benchmark::kMillisecond);

// Zooms between the buttons, at the same widths: spans of 12 h and 18 h.
void BM_RedrawZoomSpans(benchmark::State& state) {
  RedrawAt(state, int(state.range(1)), [&](int) { return TimeMs(state.range(0)) * 1000; });
}
BENCHMARK(BM_RedrawZoomSpans)
    ->ArgsProduct({{12 * 3600, 18 * 3600}, {1280, 1920, 3840}})
    ->Unit(benchmark::kMillisecond);

// Zooms just below where the history changes the level it draws from, the
// costliest view of each level: the first argument is the milliseconds a
// pixel column covers (the span is that times the plot's width).
void BM_RedrawPerColumn(benchmark::State& state) {
  RedrawAt(state, int(state.range(1)), [&](int columns) { return TimeMs(state.range(0)) * columns; });
}
BENCHMARK(BM_RedrawPerColumn)
    ->ArgsProduct({{990, 1990, 4990, 59990}, {1280, 1920, 3840}})
    ->Unit(benchmark::kMillisecond);

#ifdef M7401_WITH_QT_CHARTS
void BM_RedrawQtCharts(benchmark::State& state) {
  Window w(state.range(0) * 1000);
  trends::qt::PlotArea* plots = w.window.plots();
  plots->picture();  // the layout and the series the window shows
  const History& history = TheDay().history;
  const int columns = plots->plotRect(trends::kVoltagePlot).width();

  QWidget top;
  top.resize(plots->size());
  auto* layout = new QVBoxLayout(&top);
  layout->setContentsMargins(0, 0, 0, 0);
  std::vector<std::pair<int, QLineSeries*>> series;
  for (int plot : plots->shownPlots()) {
    auto* chart = new QChart;
    chart->legend()->hide();
    auto* x = new QValueAxis;
    auto* left = new QValueAxis;
    auto* right = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(left, Qt::AlignLeft);
    chart->addAxis(right, Qt::AlignRight);
    for (int c : plots->drawnSeries()) {
      if (trends::Info(c).plot != plot) continue;
      auto* s = new QLineSeries;
      s->setColor(trends::qt::SeriesColor(c));
      chart->addSeries(s);
      s->attachAxis(x);
      s->attachAxis(trends::Info(c).axis == trends::Axis::kRight ? right : left);
      series.emplace_back(c, s);
    }
    auto* view = new QChartView(chart);
    layout->addWidget(view, plot == trends::kTemperaturePlot || plot == trends::kStatusPlot ? 2 : 3);
  }
  top.show();
  QApplication::processEvents();

  std::vector<trends::ColumnStat> cols(columns);
  QImage image(top.size(), QImage::Format_RGB32);
  for (auto _ : state) {
    const TimeMs t0 = plots->viewStart(), t1 = plots->viewEnd();
    for (auto& [c, s] : series) {
      history.columns(c, t0, t1, columns, cols.data());
      QList<QPointF> points;
      points.reserve(2 * columns);
      double lo = INFINITY, hi = -INFINITY;
      for (int k = 0; k < columns; ++k) {
        if (!cols[k].any) continue;
        points.append(QPointF(k, cols[k].min));
        points.append(QPointF(k, cols[k].max));
        lo = std::min(lo, cols[k].min);
        hi = std::max(hi, cols[k].max);
      }
      s->replace(points);
      auto axes = s->attachedAxes();
      axes[0]->setRange(0, columns);
      if (lo <= hi) axes[1]->setRange(lo, hi);
    }
    QPainter painter(&image);
    top.render(&painter);
  }
  state.counters["series"] = double(series.size());
}
BENCHMARK(BM_RedrawQtCharts)->Arg(3600)->Arg(86400)->Unit(benchmark::kMillisecond);
#endif

// The panel on a simulated 7405 with line timing at 57600 baud on the real
// clock, every output on, its poll timer running; with the Trends window
// open and live, an hour of history before the run in view.
void BM_PollingCpu(benchmark::State& state) {
  App();
  const bool withTrends = state.range(0) != 0;
  // The day uses port 0 on its own clock: record it before the panel opens
  // the port.
  if (withTrends) TheDay();
  sim::SupplyOptions options;
  options.line_timing = true;
  auto supply = std::make_shared<sim::Supply>(options);
  m7401::attach_simulated_supply(0, supply);
  setenv("M7401_COM1", "sim", 1);
  panel::qt::PanelWindow window;
  auto p = std::make_unique<supply::Supply>(window, supply::testing::StaticLinkApi());
  p->state.DeviceType = 7405;
  p->settings.EXTRA_PARAMS = 1;
  window.attach(p.get());
  std::unique_ptr<trends::qt::TrendsFront> front;
  if (withTrends) front = std::make_unique<trends::qt::TrendsFront>(window, *p);
  supply::PanelCreate(*p);
  window.stopPollTimer();
  const double values[4] = {8000, 1600, 0.4, 1700};
  for (int m = 0; m < 4; ++m) {
    p->SetValues[m] = values[m];
    window.setChecked(supply::kEnableBox[m], true);
  }
  window.show();
  if (front) {
    // An hour of history before now, from the day's last hour.
    const History& day = TheDay().history;
    const TimeMs now = trends::SteadyWallClockMs();
    const TimeMs shift = now - day.lastTime() - 100;
    day.rows(day.lastTime() - kHourMs, day.lastTime(), [&](TimeMs t, const double* v, bool) {
      front->history().append(t + shift, v);
    });
    front->open();
    front->window()->resize(1600, 1000);
    front->window()->plots()->setSpan(state.range(0) == 1 ? kHourMs : 60 * 1000);
    QWindow* handle = front->window()->windowHandle();
    for (int i = 0; i < 100 && !(handle && handle->isExposed()); ++i) {
      QApplication::processEvents();
      handle = front->window()->windowHandle();
    }
  }
  QApplication::processEvents();
  const long redraws0 = front ? front->window()->plots()->redraws() : 0;

  auto requests = [&supply] {
    int n = 0;
    for (auto m : {sim::ModuleId::Accelerator, sim::ModuleId::Bias, sim::ModuleId::Filament,
                   sim::ModuleId::Lens})
      n += supply->module(m).requests;
    return n;
  };
  const int requests0 = requests();
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    QElapsedTimer elapsed;
    const double cpu0 = ProcessCpuSeconds();
    elapsed.start();
    window.startPollTimer(supply::kPollPeriodMs);
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    window.stopPollTimer();
    cpu += ProcessCpuSeconds() - cpu0;
    wall += elapsed.nsecsElapsed() * 1e-9;
  }
  state.counters["cpu_per_s"] = cpu / wall;
  state.counters["ticks_per_s"] = double(requests() - requests0) / 16 / wall;
  if (front) state.counters["redraws_per_s"] = double(front->window()->plots()->redraws() - redraws0) / wall;
  front.reset();
  M7401_ClosePort(0);
  m7401::attach_simulated_supply(0, nullptr);
}
BENCHMARK(BM_PollingCpu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
