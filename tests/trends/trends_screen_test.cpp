// The Trends window opened from the panel on a 1280 x 1024 screen (the
// offscreen platform given that screen): it goes below the panel, clear of
// it and on the screen, and its plots, the corona trace's too, have room.
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "core/supply.h"
#include "panel_window.h"
#include "support/recording_link.h"
#include "trends_front.h"
#include "trends_window.h"

namespace panel::trends::qt {
namespace {

using supply::testing::RecordingLink;

class TestPanelWindow : public panel::qt::PanelWindow {
 public:
  void sleepMs(int) override {}
};

TEST(TrendsOnAScreen, BelowThePanelOn1280x1024) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 1024));
  RecordingLink::Get().Reset();
  TestPanelWindow win;
  Supply p(win, RecordingLink::Get().Api());
  p.state.DeviceType = 7405;
  win.attach(&p);
  TrendsFront front(win, p);
  PanelCreate(p);
  win.stopPollTimer();
  win.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
  for (int i = 0; i < 20; ++i) PollCycle(p);

  QTest::keyClick(&win, Qt::Key_T, Qt::ControlModifier);
  TrendsWindow* w = front.window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  const QRect panel = win.frameGeometry(), trends = w->frameGeometry();
  SCOPED_TRACE(QStringLiteral("panel %1,%2 %3x%4, trends %5,%6 %7x%8")
                   .arg(panel.x()).arg(panel.y()).arg(panel.width()).arg(panel.height())
                   .arg(trends.x()).arg(trends.y()).arg(trends.width()).arg(trends.height())
                   .toStdString());
  EXPECT_FALSE(trends.intersects(panel));
  EXPECT_GT(trends.top(), panel.bottom());
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(trends));
  EXPECT_GE(trends.height(), 420);
  w->plots()->picture();
  const int labels = 2 * QFontMetrics(w->plots()->font()).height();
  for (const int plot : w->plots()->shownPlots())
    EXPECT_GE(w->plots()->traceRect(plot).height(), labels) << PlotName(plot);
  EXPECT_EQ(w->plots()->shownPlots().back(), kStatusPlot);
}

}  // namespace
}  // namespace panel::trends::qt

int main(int argc, char** argv) {
  // One screen of 1280 x 1024, whatever the platform asked for.
  QTemporaryDir scratch;
  const QString config = scratch.filePath(QStringLiteral("screen.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280, "height": 1024,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  file.close();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
  QApplication app(argc, argv);
  // The Trends window's settings land in the scratch folder.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
