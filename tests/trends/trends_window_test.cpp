// The Trends window on the offscreen platform, fed by the panel's own poll
// cycle through the recorder: the series each device type and
// configuration has, a marker where an Enable changed, live mode left by
// zoom and pan and taken up again, no redraws while hidden or minimised,
// the geometry kept between runs, data log windows, and help mode.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "help_popup.h"
#include "core/supply.h"
#include "recorder.h"
#include "support/fake_window.h"
#include "support/operator_input.h"
#include "support/recording_link.h"
#include "trends_window.h"

namespace panel::trends::qt {
namespace {

using supply::testing::FakeWindow;
using supply::testing::ClickBox;
using supply::testing::RecordingLink;

// Monday 4 December 2023, 13:08:05 UTC.
constexpr TimeMs kStart = 1701695285000;

// Settings land in a scratch folder, never in the user's own.
class TrendsWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    settingsDir = new QTemporaryDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
  }
  static void TearDownTestSuite() {
    delete settingsDir;
    settingsDir = nullptr;
  }

  void SetUp() override {
    rec().Reset();
    rec().voltage[0] = {0.5, 0};       // Accelerator 15 kV
    rec().current[0] = {0.2, 0};       // 100 µA
    rec().temperature[0] = {31.5, 0};
    rec().voltage[17] = {0.6, 0};      // Filament 3 V
    rec().current[17] = {0.36, 0};     // 1.8 A
  }

  static RecordingLink& rec() { return RecordingLink::Get(); }

  // A panel of `type` on the recording link, connected, polled `ticks`
  // times 100 ms apart, every tick recorded.
  void Run(int type, int ticks, const std::function<void(int tick)>& during = nullptr) {
    p.state.DeviceType = type;
    ConnectSequence(p);
    for (int i = 0; i < ticks; ++i) {
      if (during) during(i);
      PollCycle(p);
      now += 100;
    }
  }

  static inline QTemporaryDir* settingsDir = nullptr;
  FakeWindow win;
  Supply p{win, rec().Api()};
  TimeMs now = kStart;
  History history;
  Recorder recorder{history, [this] { return now; }};
  void AttachRecorder() { p.observers.push_back(&recorder); }
};

TEST_F(TrendsWindowTest, SeriesPresentPerDeviceTypeAndConfiguration) {
  struct Case {
    int type;
    bool extra, passive, separated;
    std::vector<int> expected;
  };
  const std::vector<int> base = {kVa, kIa, kTa, kSetA, kEnA, kVb, kIb, kTb, kSetB, kEnB,
                                 kVf, kIf, kTf, kSetF, kEnF, kCorona};
  // The emitter voltage follows SEPARATED_FEEDBACK alone, as its readout does.
  auto with = [&base](std::vector<int> more) {
    std::vector<int> all = base;
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end());
    return all;
  };
  const Case cases[] = {
      {7403, false, false, false, with({kVe})},
      {7405, false, false, false, with({kVe, kVl, kIl, kTl, kSetL, kEnL})},
      {7401, true, false, true, with({kPf, kRf, kTfil})},
      {7402, false, true, false, with({kVe, kIe})},
      {7402, false, true, true, with({kIe})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    History h;
    Recorder r(h, [this] { return now; });
    Supply panel(win, rec().Api());
    panel.observers.push_back(&r);
    panel.settings.EXTRA_PARAMS = c.extra;
    panel.settings.PASSIVE_BIAS = c.passive;
    panel.settings.SEPARATED_FEEDBACK = c.separated;
    panel.state.DeviceType = c.type;
    ConnectSequence(panel);
    for (int i = 0; i < 5; ++i, now += 100) PollCycle(panel);

    TrendsWindow w(h);
    w.resize(1000, 700);
    w.plots()->picture();
    EXPECT_EQ(w.plots()->drawnSeries(), c.expected);
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const bool expected = std::count(c.expected.begin(), c.expected.end(), ch) > 0;
      EXPECT_EQ(!w.seriesBox(ch)->isHidden(), expected) << Info(ch).shortName;
    }
    // A switched-off series is not drawn, and the plots rescale without it.
    w.seriesBox(kVa)->setChecked(false);
    w.plots()->picture();
    EXPECT_EQ(std::count(w.plots()->drawnSeries().begin(), w.plots()->drawnSeries().end(), kVa), 0);
  }
}

TEST_F(TrendsWindowTest, AMarkerWhereAnEnableChanged) {
  AttachRecorder();
  const int onTick = 30, offTick = 70;
  Run(7403, 100, [this](int tick) {
    if (tick == onTick) ClickBox(p, kEnableBox[kAccelerator], true);
    if (tick == offTick) ClickBox(p, kEnableBox[kAccelerator], false);
  });
  TrendsWindow w(history);
  w.resize(1000, 700);
  w.plots()->setView(kStart, kStart + 10000);  // 10 s over the plot width
  w.plots()->picture();
  std::vector<DrawnMarker> enables;
  for (const DrawnMarker& m : w.plots()->drawnMarkers())
    if (m.kind == Mark::kEnableOn || m.kind == Mark::kEnableOff) enables.push_back(m);
  ASSERT_EQ(enables.size(), 2u);
  // At the tick that sent the change: on the pixel of its sample.
  EXPECT_EQ(enables[0].kind, Mark::kEnableOn);
  EXPECT_EQ(enables[0].detail, kAccelerator);
  EXPECT_EQ(enables[0].t, kStart + onTick * 100);
  EXPECT_EQ(enables[0].x, w.plots()->xOf(kStart + onTick * 100));
  EXPECT_EQ(enables[0].label, "Acc on");
  EXPECT_EQ(enables[1].t, kStart + offTick * 100);
  EXPECT_EQ(enables[1].label, "Acc off");
  // The sample there carries the enable bit that went out.
  EXPECT_EQ(history.at(kEnA, kStart + onTick * 100, 10).value, 1.0);
  EXPECT_EQ(history.at(kEnA, kStart + onTick * 100 - 100, 10).value, 0.0);
}

// At every height the window can take, down to its least, each plot keeps
// a trace with room for two axis labels, and the corona trace shows above
// the four enable lanes of a 7405.
TEST_F(TrendsWindowTest, EveryPlotKeepsRoomForItsDataAtEveryHeight) {
  AttachRecorder();
  Run(7405, 50);
  TrendsWindow w(history);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const int labels = 2 * QFontMetrics(w.plots()->font()).height();
  const QRgb corona = SeriesColor(kCorona).rgb();
  for (const int height : {1, 456, 532, 800}) {
    SCOPED_TRACE(height);
    w.resize(1200, height);
    QApplication::processEvents();
    EXPECT_GE(w.height(), height);
    const QImage image = w.plots()->picture();
    ASSERT_EQ(w.plots()->shownPlots().size(), std::size_t(kPlotCount));
    for (const int plot : w.plots()->shownPlots()) {
      const QRect trace = w.plots()->traceRect(plot);
      EXPECT_GE(trace.height(), labels) << PlotName(plot);
      EXPECT_TRUE(w.plots()->plotRect(plot).contains(trace)) << PlotName(plot);
    }
    const QRect status = w.plots()->traceRect(kStatusPlot);
    int coronaPixels = 0;
    for (int y = status.top(); y <= status.bottom(); ++y)
      for (int x = status.left(); x <= status.right(); ++x) coronaPixels += image.pixel(x, y) == corona;
    EXPECT_GT(coronaPixels, 0);
  }
}

TEST_F(TrendsWindowTest, ARunOfCommErrorsIsOneMarker) {
  AttachRecorder();
  Run(7403, 60, [this](int tick) {
    // The Filament's temperature, the tick's last meter call, fails on
    // ticks 10..39 and again on 50.
    rec().temperature[17] = {0, (tick >= 10 && tick < 40) || tick == 50 ? -4 : 0};
  });
  std::vector<Event> errors;
  for (const Event& e : history.events())
    if (e.kind == Mark::kCommError) errors.push_back(e);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].count, 30);
  EXPECT_EQ(errors[0].detail, -4);
  EXPECT_EQ(errors[1].count, 1);
  EXPECT_EQ(MarkerText(errors[0]), "Communication error: Cannot read from port (30 ticks)");
}

// The lock suspended while the Accelerator is off is a marker that says
// why, and one where the suspension ends.
TEST_F(TrendsWindowTest, ASuspendedLockIsAMarkerThatSaysWhy) {
  AttachRecorder();
  Run(7403, 60, [this](int tick) {
    if (tick == 0) {
      p.SetValues[supply::kAccelerator] = 15000;
      ClickBox(p, supply::kAcceleratorEnableBox, true);
      ClickBox(p, supply::kFilamentEnableBox, true);
      win.setChecked(supply::kLockBox, true);
      supply::PanelCommand(p, supply::kLockBox, false);
    }
    if (tick == 20) ClickBox(p, supply::kAcceleratorEnableBox, false);
    if (tick == 40) ClickBox(p, supply::kAcceleratorEnableBox, true);
  });
  std::vector<Event> marks;
  for (const Event& e : history.events())
    if (e.kind == Mark::kLockSuspended || e.kind == Mark::kLockSuspensionEnded)
      marks.push_back(e);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].kind, Mark::kLockSuspended);
  EXPECT_EQ(marks[0].t, kStart + 20 * 100);
  EXPECT_EQ(MarkerLabel(marks[0]), "Lock paused");
  EXPECT_EQ(MarkerText(marks[0]), "Filament lock suspended: the Accelerator output is off");
  EXPECT_EQ(marks[1].kind, Mark::kLockSuspensionEnded);
  EXPECT_EQ(marks[1].t, kStart + 40 * 100);
  EXPECT_EQ(MarkerText(marks[1]), "Filament lock no longer suspended");
}

// A trip is a marker of its module, once, and the error field keeps its
// reason over the ticks that follow until Start clears it.
TEST_F(TrendsWindowTest, ATripIsAMarkerAndStaysInTheErrorField) {
  AttachRecorder();
  win.clock = [this] { return now; };  // the trip's delay runs on the host's clock
  p.settings.TripCurrentAccelerator = 50e-6;  // the Accelerator reads 100 uA
  p.settings.TripDelayAccelerator = 300;
  Run(7403, 30, [this](int tick) {
    if (tick == 0) {
      p.SetValues[supply::kAccelerator] = 15000;
      ClickBox(p, supply::kAcceleratorEnableBox, true);
    }
  });
  std::vector<Event> trips;
  for (const Event& e : history.events())
    if (e.kind == Mark::kTrip) trips.push_back(e);
  ASSERT_EQ(trips.size(), 1u);
  EXPECT_EQ(trips[0].t, kStart + 3 * 100);  // 300 ms after the first reading above
  EXPECT_EQ(trips[0].detail, supply::kAccelerator);
  EXPECT_EQ(MarkerLabel(trips[0]), "TRIP Acc");
  EXPECT_EQ(MarkerText(trips[0]), "Trip: Accelerator output off until Reset or Start");
  // Its record joins the marker once the ten ticks after it are in: the
  // cause, then the Accelerator's ticks around it, on before and off after.
  const std::vector<std::string>* record = history.tripRecord(trips[0].t);
  ASSERT_NE(record, nullptr);
  ASSERT_GE(record->size(), 12u);
  EXPECT_EQ(record->front().rfind("Accelerator over-current trip: ", 0), 0u) << record->front();
  EXPECT_EQ(record->back().rfind("+10  Accelerator  V ", 0), 0u) << record->back();
  EXPECT_NE(record->back().find("  off"), std::string::npos) << record->back();
  bool onBefore = false;
  for (const std::string& line : *record)
    onBefore = onBefore || (line.find('-') < 3 && line.find("  on") != std::string::npos);
  EXPECT_TRUE(onBefore) << ::testing::PrintToString(*record);
  EXPECT_EQ(win.text(supply::kErrorField).rfind("Accelerator over-current trip: ", 0), 0u)
      << win.text(supply::kErrorField);
  EXPECT_FALSE(p.outputs.EnableAsked[supply::kAccelerator]);
  supply::ClearTrips(p);
  EXPECT_EQ(win.text(supply::kErrorField), supply::MeterStatusText(0));
}

TEST_F(TrendsWindowTest, ZoomAndPanLeaveLiveModeTheLiveButtonReturns) {
  AttachRecorder();
  Run(7403, 600);  // a minute
  TrendsWindow w(history);
  w.resize(1000, 700);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  PlotArea* plots = w.plots();
  plots->setSpan(30000);
  ASSERT_TRUE(plots->live());
  EXPECT_GE(plots->viewEnd(), history.lastTime());
  EXPECT_EQ(plots->viewEnd() - plots->viewStart(), 30000);

  // A wheel notch over the plots zooms in around the pointer and leaves live mode.
  const QPoint at(plots->xOf(history.lastTime() - 10000), plots->height() / 2);
  QWheelEvent wheel(QPointF(at), QPointF(plots->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(plots, &wheel);
  EXPECT_FALSE(plots->live());
  EXPECT_FALSE(w.liveButton()->isChecked());
  EXPECT_EQ(plots->viewEnd() - plots->viewStart(), 24000);
  // New data no longer moves the view.
  const TimeMs end = plots->viewEnd();
  Run(7403, 50);
  w.plots()->refresh();
  EXPECT_EQ(plots->viewEnd(), end);

  // The Live button follows the newest data again, with the zoomed width.
  QTest::mouseClick(w.liveButton(), Qt::LeftButton);
  EXPECT_TRUE(plots->live());
  EXPECT_TRUE(w.liveButton()->isChecked());
  EXPECT_GE(plots->viewEnd(), history.lastTime());
  EXPECT_EQ(plots->viewEnd() - plots->viewStart(), 24000);

  // Dragging the plots pans them and leaves live mode too; End returns.
  QTest::mousePress(plots, Qt::LeftButton, Qt::NoModifier, QPoint(500, 200));
  QTest::mouseMove(plots, QPoint(600, 200));
  QTest::mouseRelease(plots, Qt::LeftButton, Qt::NoModifier, QPoint(600, 200));
  EXPECT_FALSE(plots->live());
  EXPECT_LT(plots->viewEnd(), history.lastTime());
  QTest::keyClick(plots, Qt::Key_End);
  EXPECT_TRUE(plots->live());
}

TEST_F(TrendsWindowTest, RedrawsOnItsOwnTimerAndNotWhileHiddenOrMinimised) {
  AttachRecorder();
  TrendsWindow w(history);
  EXPECT_FALSE(w.redrawTimerActive());
  Run(7403, 20);
  QTest::qWait(250);
  EXPECT_EQ(w.plots()->redraws(), 0);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_TRUE(w.redrawTimerActive());
  // Ticks every 20 ms, five times the poll rate: the window still draws at
  // most once per 100 ms of its timer (and once when shown).
  QElapsedTimer elapsed;
  elapsed.start();
  const long before = w.plots()->redraws();
  for (int i = 0; i < 25; ++i) {
    PollCycle(p);
    now += 100;
    QTest::qWait(20);
  }
  const long drawn = w.plots()->redraws() - before;
  EXPECT_GE(drawn, 1);
  EXPECT_LE(drawn, elapsed.elapsed() / 100 + 2);
  w.setWindowState(Qt::WindowMinimized);
  QApplication::processEvents();
  EXPECT_FALSE(w.redrawTimerActive());
  w.setWindowState(Qt::WindowNoState);
  w.show();
  QApplication::processEvents();
  EXPECT_TRUE(w.redrawTimerActive());
  w.hide();
  EXPECT_FALSE(w.redrawTimerActive());
  const long hidden = w.plots()->redraws();
  Run(7403, 20);
  QTest::qWait(250);
  EXPECT_EQ(w.plots()->redraws(), hidden);
}

TEST_F(TrendsWindowTest, GeometryIsKeptBetweenRuns) {
  {
    TrendsWindow w(history);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(900, 640);
    QApplication::processEvents();
    w.close();
  }
  TrendsWindow again(history);
  EXPECT_EQ(again.size(), QSize(900, 640));
}

TEST_F(TrendsWindowTest, DataLogWindows) {
  QTemporaryDir dir;
  const QString damaged = dir.filePath(QStringLiteral("run1.log"));
  std::ofstream(damaged.toStdString())
      << "COM1,1000ms\nDate,Time,Va,Ia,Vb,Ib,Vf,If\n"
         "12/04/2023,14:08:05,5000,100.0000,-400,1.250,1.234,2.25000\n"
         "12/04/2023,14:08:06,5001,10#.0000,-400,1.250,1.234,2.25000\n"
         "12/04/2023,14:08:07,5002,100.0000,-400,1.250,1.234,2.25000\n";
  std::unique_ptr<TrendsWindow> w(TrendsWindow::ForLog(damaged, nullptr));
  ASSERT_TRUE(w);
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  EXPECT_NE(w->message().indexOf(QStringLiteral("left out (line 4)")), -1) << w->message().toStdString();
  w->resize(1000, 700);
  w->plots()->picture();
  EXPECT_EQ(w->plots()->drawnSeries(), (std::vector<int>{kVa, kIa, kVb, kIb, kVf, kIf}));
  EXPECT_EQ(w->plots()->shownPlots(), (std::vector<int>{kVoltagePlot, kCurrentPlot, kFilamentPlot}));
  EXPECT_NE(w->status().indexOf(QStringLiteral("run1.log")), -1);

  const QString notALog = dir.filePath(QStringLiteral("notes.txt"));
  std::ofstream(notALog.toStdString()) << "shopping list\n";
  QString error;
  EXPECT_EQ(TrendsWindow::ForLog(notALog, &error), nullptr);
  EXPECT_NE(error.indexOf(QStringLiteral("is not a data log")), -1) << error.toStdString();
}

// A format-2 log of `records` records a second apart.
QString WriteLog(const QTemporaryDir& dir, long records) {
  const QString path = dir.filePath(QStringLiteral("big.log"));
  std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
  std::fputs("COM1,1000ms\n", f);
  for (long i = 0; i < records; ++i) {
    const std::time_t t = kStart / 1000 + i;
    std::tm tm{};
    localtime_r(&t, &tm);
    std::fprintf(f, "%02d/%02d/%04d,%02d:%02d:%02d,%ld,100.0000,-400,1.250,1.234,2.25000\n", tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, 5000 + i % 7);
  }
  std::fclose(f);
  return path;
}

TEST_F(TrendsWindowTest, ALogIsReadWhileTheTimersGoOn) {
  // "Open log..." returns at once; a timer on this thread (as the poll
  // timer) keeps firing while the file is read, and the log's window
  // opens when it is done.
  QTemporaryDir dir;
  const QString path = WriteLog(dir, 300000);
  TrendsWindow w(history);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  int ticks = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&ticks] { ++ticks; });
  poll.start(10);
  QString loaded;
  bool shown = false;
  int ticksWhileReading = 0;
  QObject::connect(&w, &TrendsWindow::logLoaded, [&](const QString& p, bool ok) {
    loaded = p;
    shown = ok;
    ticksWhileReading = ticks;
  });
  w.startLoad(path);
  EXPECT_TRUE(w.loading());
  EXPECT_NE(w.message().indexOf(QStringLiteral("Reading big.log")), -1) << w.message().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 60000));
  // The file takes far longer to read than 30 ms.
  EXPECT_GE(ticksWhileReading, 3);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(w.loading());
  TrendsWindow* opened = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<TrendsWindow*>(top); t && t != &w && t->isVisible()) opened = t;
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(opened->status().indexOf(QStringLiteral("big.log")), -1);
  opened->close();  // deletes itself

  // Closing the Trends window cancels a reading: no window comes.
  loaded.clear();
  w.startLoad(path);
  w.close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.loading(); }, 60000));
  QApplication::processEvents();
  EXPECT_TRUE(loaded.isEmpty());
}

TEST_F(TrendsWindowTest, ALogWithoutTimeStampsCountsRecords) {
  // Format 3: plotted by record number, only the All span, ticks on whole
  // records, and the status line counts the records there are.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("run3.log"));
  std::ofstream out(path.toStdString());
  out << "COM1 1000ms\n";
  for (int i = 0; i < 19; ++i) out << "    " << 5000 + i << ".00  100.000\n";
  out.close();
  std::unique_ptr<TrendsWindow> w(TrendsWindow::ForLog(path, nullptr));
  ASSERT_TRUE(w);
  w->setAttribute(Qt::WA_DeleteOnClose, false);
  w->resize(1000, 700);
  EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("span-60000")), nullptr);
  EXPECT_NE(w->findChild<QPushButton*>(QStringLiteral("span-0")), nullptr);
  EXPECT_NE(w->status().indexOf(QStringLiteral("Records 1 to 19 of 19")), -1) << w->status().toStdString();
  w->plots()->picture();
  for (int first : {1, 3, 9}) {
    w->plots()->setView(first * 1000 - 500, (first + 7) * 1000);
    w->plots()->picture();
    EXPECT_NE(w->status().indexOf(QStringLiteral("Records %1 to %2 of 19").arg(first).arg(first + 7)), -1)
        << w->status().toStdString();
  }
}

TEST_F(TrendsWindowTest, ExportsTheShownRangeAndAll) {
  AttachRecorder();
  Run(7403, 100);
  TrendsWindow w(history);
  w.resize(1000, 700);
  w.plots()->setView(kStart + 2000, kStart + 3000);
  QTemporaryDir dir;
  auto lines = [](const QString& path) {
    std::ifstream in(path.toStdString());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  const QString shown = dir.filePath(QStringLiteral("shown.csv")), all = dir.filePath(QStringLiteral("all.csv"));
  EXPECT_EQ(w.exportCsv(shown, true), QString());
  EXPECT_EQ(lines(shown), 1 + 11);  // the header, the samples from 2.0 s to 3.0 s
  EXPECT_EQ(w.exportCsv(all, false), QString());
  EXPECT_EQ(lines(all), 1 + 100);
  EXPECT_NE(w.exportCsv(dir.filePath(QStringLiteral("no/such/folder.csv")), false), QString());
  const QString png = dir.filePath(QStringLiteral("plots.png"));
  EXPECT_EQ(w.exportPng(png), QString());
  EXPECT_EQ(QImage(png).size(), w.plots()->size());
}

TEST_F(TrendsWindowTest, HelpModeShowsAControlsText) {
  TrendsWindow w(history);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  for (const char* name : {"live", "span-60000", "open", "export", "plots", "series-Va", "status"})
    EXPECT_FALSE(TrendsWindow::HelpText(QString::fromLatin1(name)).isEmpty()) << name;

  const TimeMs span = w.plots()->span();
  auto* oneMinute = w.findChild<QPushButton*>(QStringLiteral("span-60000"));
  ASSERT_NE(oneMinute, nullptr);
  QTest::keyClick(&w, Qt::Key_F1, Qt::ShiftModifier);
  QTest::mouseClick(oneMinute, Qt::LeftButton);
  panel::qt::HelpPopup* shown = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* h = qobject_cast<panel::qt::HelpPopup*>(top); h && h->isVisible()) shown = h;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), QStringLiteral("\n") + TrendsWindow::HelpText(QStringLiteral("span-60000")));
  shown->close();
  // The click asked for help and did not act.
  EXPECT_EQ(w.plots()->span(), span);
  // Out of help mode the button acts again.
  QTest::mouseClick(oneMinute, Qt::LeftButton);
  EXPECT_EQ(w.plots()->span(), 60000);
}

}  // namespace
}  // namespace panel::trends::qt

int main(int argc, char** argv) {
  // Also when the test list is read at build time, outside ctest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
