// The operator's guide's pictures of a warm-up: a cold simulated 7405 with
// ramp rates and an operating point "Warm-up", picked in the panel's Go to
// menu and run by the panel's own poll cycle on the virtual clock: the
// Filament ramps to 1.85 A and settles, the Accelerator and the Lens ramp
// up, a hold, then the filament lock. The Trends window shows the whole run
// with a marker for each step; the panel is taken during the Accelerator's
// ramp, its Go to button reading the step under way.
//
// Usage: warm_up_screenshot TRENDS.png [PANEL.png [WIDTH HEIGHT]]
// Run it on a display (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/config.h"
#include "core/supply.h"
#include "goto_front.h"
#include "panel_window.h"
#include "plot_area.h"
#include "recorder.h"
#include "simulated_supply.h"
#include "standby_front.h"
#include "support/static_link.h"
#include "trends_front.h"
#include "trends_window.h"

namespace {

constexpr int kPort = 0;

// The sample configuration with ramp rates before it (the first occurrence
// of a key counts) and the filament lock offered.
constexpr const char* kRamps =
    "RampUpFilament 0.05\nRampDownFilament 0.1\nRampUpAccelerator 1000\n"
    "RampDownAccelerator 2000\nRampUpBias 100\nRampDownBias 200\n"
    "RampUpLens 200\nRampDownLens 400\nACC_FILAMENT_FB 1\n";

constexpr const char* kPoints =
    "point Warm-up\n"
    "  set Filament 1.85\n"
    "  set Bias 800\n"
    "  enable Filament on\n"
    "  enable Bias on\n"
    "  settle 0.01 120\n"
    "  set Accelerator 25000\n"
    "  set Lens 1700\n"
    "  enable Accelerator on\n"
    "  enable Lens on\n"
    "  settle 0.01 120\n"
    "  hold 20\n"
    "  lock on\n"
    "  abort standby\n"
    "end\n"
    "point Cool-down\n"
    "  lock off\n"
    "  set Accelerator 0\n"
    "  settle 0.01 60\n"
    "  set Filament 0\n"
    "  settle 0.01 120\n"
    "end\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TRENDS.png [PANEL.png [WIDTH HEIGHT]]\n", argv[0]);
    return 2;
  }
  setenv("M7401_COM1", "sim", 1);
  QApplication app(argc, argv);
  screenshot::PrivateSettings settings;
  const int width = argc >= 5 ? std::atoi(argv[3]) : 1400;
  const int height = argc >= 5 ? std::atoi(argv[4]) : 860;

  // The configuration and the points beside it, in a folder of their own.
  QTemporaryDir folder;
  const std::string dir = folder.path().toStdString();
  {
    std::ifstream sample(std::string(M7401_BIN_DIR) + "/7405.ini");
    std::stringstream text;
    text << sample.rdbuf();
    std::ofstream(dir + "/7405.ini") << kRamps << text.str();
    std::ofstream(dir + "/7405.points") << kPoints;
  }

  // The filament's hot spot overshoots a little as it warms.
  screenshot::SimulatedSupply simulated(kPort, 7, true);
  sim::VirtualClock& clock = simulated.clock;
  auto advance = [&](long long us) { simulated.advance(us); };

  screenshot::SimPanelWindow window;
  simulated.drive(window, true);
  supply::Supply p(window, supply::testing::StaticLinkApi());
  p.ProgramFolder = dir;
  p.simulated = true;
  p.state.DeviceType = 7405;
  supply::LoadConfiguration(p, 0);
  window.attach(&p);
  panel::trends::qt::TrendsFront trendsButton(window, p);
  panel::qt::StandbyFront standby(window, p);
  panel::qt::GoToFront goTo(window, p);

  const panel::trends::TimeMs start =
      QDateTime(QDate(2024, 5, 13), QTime(7, 45, 0)).toMSecsSinceEpoch();
  const long long clock0 = clock.now_us();
  panel::trends::History history;
  panel::trends::Recorder recorder(history, [&] { return start + (clock.now_us() - clock0) / 1000; });
  p.observers.push_back(&recorder);

  supply::PanelCreate(p);
  window.stopPollTimer();  // the virtual clock drives the ticks
  // A log name of the operator's rather than the scratch folder's, so that
  // the picture is the same at every run.
  window.setText(supply::kLogNameEdit, "/home/operator/740x/gun");
  auto seconds = [&](int s) {
    for (int i = 0; i < s * 10; ++i) {
      supply::PollCycle(p);
      advance(supply::kPollPeriodMs * 1000LL);
    }
  };

  seconds(5);
  // The operator picks Warm-up in the Go to menu.
  QAction* warmUp = nullptr;
  goTo.openMenu();
  for (QAction* a : goTo.menu()->actions())
    if (a->text() == QStringLiteral("Warm-up")) warmUp = a;
  goTo.menu()->hide();
  if (warmUp == nullptr) {
    std::fprintf(stderr, "no Warm-up in the Go to menu: %s\n", p.points.progress.c_str());
    return 1;
  }
  warmUp->trigger();
  bool panelSaved = argc < 3;
  for (int s = 0; s < 150 && p.points.progress.find("reached") == std::string::npos; ++s) {
    seconds(1);
    // The panel while the Accelerator ramps up.
    if (!panelSaved && p.points.stepNumber == 10 && p.poll.AppliedValues[supply::kAccelerator] > 12000) {
      window.show();
      if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the panel was not exposed\n");
      QApplication::processEvents();
      panelSaved = window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG");
      if (!panelSaved) std::fprintf(stderr, "%s NOT SAVED\n", argv[2]);
    }
  }
  const std::string reached = p.points.progress;
  seconds(25);

  panel::trends::qt::TrendsWindow trends(history);
  screenshot::ShowWholeRun(trends, width, height);
  const bool saved = trends.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");

  p.observers.clear();
  supply::ZeroOutputsAndClose(p);
  std::printf("%s: %s; %llu samples, %zu events, %s\n", argv[1], reached.c_str(),
              static_cast<unsigned long long>(history.appendCount()), history.events().size(),
              saved && panelSaved ? "saved" : "NOT SAVED");
  return saved && panelSaved ? 0 : 1;
}
