// The operator's guide's picture of the Trends window: five minutes of a
// simulated 7405 on the virtual clock, driven through the panel's own poll
// cycle and window, with the Lock engaged against a drifting cathode, a run
// of communication errors, and an over-temperature alarm whose countdown
// turns the outputs off. The picture is the real Trends window with the
// history the poll ticks recorded, its read-out at the moment the lock
// engaged.
//
// Usage: trends_screenshot OUT.png [WIDTH HEIGHT]
// Run it on a display (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/config.h"
#include "line_sim.h"
#include "m7401.h"
#include "core/supply.h"
#include "panel_window.h"
#include "plot_area.h"
#include "recorder.h"
#include "simulated_supply.h"
#include "support/static_link.h"
#include "trends_window.h"

namespace {

constexpr int kPort = 0;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  setenv("M7401_COM1", "sim", 1);
  QApplication app(argc, argv);
  screenshot::PrivateSettings settings;
  const int width = argc >= 4 ? std::atoi(argv[2]) : 1400;
  const int height = argc >= 4 ? std::atoi(argv[3]) : 860;

  screenshot::SimulatedSupply simulated(kPort, 7);
  sim::VirtualClock& clock = simulated.clock;
  sim::Supply* supply = simulated.supply.get();
  auto advance = [&](long long us) { simulated.advance(us); };

  screenshot::SimPanelWindow window;
  simulated.drive(window, false);
  supply::Supply p(window, supply::testing::StaticLinkApi());
  p.ProgramFolder = M7401_BIN_DIR;
  p.simulated = true;
  p.state.DeviceType = 7405;
  supply::LoadConfiguration(p, 0);
  window.attach(&p);

  // The trends' clock: a fixed morning, moved by the virtual clock.
  const panel::trends::TimeMs start =
      QDateTime(QDate(2024, 5, 13), QTime(9, 30, 0)).toMSecsSinceEpoch();
  const long long clock0 = clock.now_us();
  panel::trends::History history;
  panel::trends::Recorder recorder(history, [&] { return start + (clock.now_us() - clock0) / 1000; });
  p.observers.push_back(&recorder);

  supply::ConnectSequence(p);
  auto tick = [&](int n) {
    for (int i = 0; i < n; ++i) {
      supply::PollCycle(p);
      advance(supply::kPollPeriodMs * 1000LL);
      // The alarm window's one-second timer.
      if (p.alarm.windowOpen && (clock.now_us() - clock0) % 1'000'000 == 0) supply::AlarmTimerTick(p);
    }
  };
  auto enable = [&](int module, double value) {
    p.SetValues[module] = value;
    // The operator's click: the box checked, then its command.
    window.setChecked(supply::kEnableBox[module], true);
    supply::PanelCommand(p, supply::kEnableBox[module], false);
  };
  auto seconds = [&](int s) { tick(s * 10); };

  seconds(3);
  enable(supply::kAccelerator, 25000);
  enable(supply::kBias, 800);
  enable(supply::kFilament, 1.85);
  enable(supply::kLens, 1700);
  seconds(57);
  // The cathode loses emission; the lock holds the Accelerator current.
  supply->set_emission_drift(-0.004);
  window.setChecked(3290, true);
  supply::PanelCommand(p, 3290, false);
  const panel::trends::TimeMs lockAt = history.lastTime();
  seconds(90);
  // The Lens module misses its replies for three ticks: its readings have
  // no value there (a gap) and the error field reports the failure. Fewer
  // than five ticks, so it does not count as a module that does not answer.
  supply->queue_reply_fault(sim::ModuleId::Lens, sim::ReplyFault{}, 12);
  seconds(50);
  // The Accelerator module overheats: alarm, countdown, outputs off.
  supply->force_temperature(sim::ModuleId::Accelerator, 61.5);
  seconds(20);
  supply->force_temperature(sim::ModuleId::Accelerator, std::nullopt);
  seconds(30);
  window.setChecked(3290, false);
  supply::PanelCommand(p, 3290, false);
  supply->set_emission_drift(0);
  enable(supply::kAccelerator, 25000);
  enable(supply::kBias, 800);
  enable(supply::kFilament, 1.9);
  enable(supply::kLens, 1700);
  seconds(60);

  panel::trends::qt::TrendsWindow trends(history);
  screenshot::ShowWholeRun(trends, width, height);
  // The read-out where the lock engaged.
  panel::trends::qt::PlotArea* plots = trends.plots();
  const QPoint at(plots->xOf(lockAt) + 1, plots->plotRect(panel::trends::kCurrentPlot).center().y());
  QTest::mouseMove(plots, at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at), plots->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(plots, &move);
  QApplication::processEvents();
  QTest::qWait(200);
  const bool saved = trends.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");

  p.observers.clear();
  M7401_ClosePort(kPort);
  std::printf("%s: %llu samples, %zu events, %s\n", argv[1],
              static_cast<unsigned long long>(history.appendCount()), history.events().size(),
              saved ? "saved" : "NOT SAVED");
  return saved ? 0 : 1;
}
