// The Go to button in the row of the Trends and Standby buttons: hidden
// without operating points, shown with them over no control of the template
// that shows and beside the others without overlap, with or without
// Standby; its menu lists the points and runs the one picked; during a run
// it reads the step, its help the whole progress.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "core/snapshot.h"
#include "goto_front.h"
#include "layout.h"
#include "panel_window.h"
#include "standby_front.h"
#include "support/quiet_panel_window.h"
#include "support/recording_link.h"

namespace panel::qt {
namespace {

using supply::testing::RecordingLink;
using TestPanelWindow = supply::testing::QuietPanelWindow;

class GoToButton : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingLink::Get().Reset();
    p = std::make_unique<supply::Supply>(win, RecordingLink::Get().Api());
    p->state.DeviceType = 7403;
    win.attach(p.get());
    // The Trends button where its front puts it (the Trends are a library
    // of their own).
    auto* trends = new QPushButton(QStringLiteral("Trends"), &win);
    trends->setGeometry(win.units().rect(8, 253, 40, 16));
    win.addControl(supply::kTrendsButton, trends);
    standby = std::make_unique<StandbyFront>(win, *p);
    front = std::make_unique<GoToFront>(win, *p);
    supply::PanelCreate(*p);
    win.stopPollTimer();
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
  }
  void TearDown() override {
    front.reset();
    standby.reset();
  }
  void LoadPoints() {
    std::vector<supply::OperatingPoint> points;
    std::string error;
    ASSERT_TRUE(supply::ParseOperatingPoints(
        "point Warm-up\n  hold 30\nend\npoint Cool-down\n  hold 5\nend\n", points, error));
    p->points.points = points;
    p->state.Configured = true;  // as the configuration that brought the points
  }
  // The buttons of the row that show: none over another, none over a
  // control of the template that shows.
  void ExpectTheRowClear() {
    std::vector<QWidget*> row;
    for (int id : {supply::kTrendsButton, supply::kStandbyButton, supply::kGoToButton})
      if (win.control(id)->isVisible()) row.push_back(win.control(id));
    for (QWidget* a : row) {
      for (QWidget* b : row) {
        if (a == b) continue;
        EXPECT_FALSE(a->geometry().intersects(b->geometry()));
      }
      for (const TemplateControl& c : PanelControls()) {
        if (c.hidden) continue;
        EXPECT_FALSE(a->geometry().intersects(win.units().rect(c.x, c.y, c.w, c.h)))
            << "control " << c.id << " " << c.text;
      }
    }
  }

  TestPanelWindow win;
  std::unique_ptr<supply::Supply> p;
  std::unique_ptr<StandbyFront> standby;
  std::unique_ptr<GoToFront> front;
};

TEST_F(GoToButton, ShownOnlyWithPointsAndBesideTrendsAndStandby) {
  const QRect trendsAlone = win.control(supply::kTrendsButton)->geometry();
  front->update();
  EXPECT_FALSE(front->button()->isVisible());
  QTest::keyClick(&win, Qt::Key_G, Qt::ControlModifier);
  EXPECT_FALSE(front->menu()->isVisible());

  LoadPoints();
  for (bool ramps : {false, true}) {
    SCOPED_TRACE(ramps);
    p->settings.RampDownFilament = ramps ? 0.05 : 0;
    standby->update();
    front->update();
    EXPECT_TRUE(front->button()->isVisible());
    EXPECT_EQ(standby->button()->isVisible(), ramps);
    ExpectTheRowClear();
  }
  EXPECT_NE(supply::HelpText(*p, supply::kGoToButton).find("Ctrl+G"), std::string::npos);

  // Without points again, the row is as the Trends and Standby have it.
  p->points.points.clear();
  p->settings.RampDownFilament = 0;
  standby->update();
  front->update();
  EXPECT_FALSE(front->button()->isVisible());
  EXPECT_EQ(win.control(supply::kTrendsButton)->geometry(), trendsAlone);
}

TEST_F(GoToButton, TheMenuRunsThePointPickedAndTheButtonReadsItsStep) {
  LoadPoints();
  front->update();
  QTest::keyClick(&win, Qt::Key_G, Qt::ControlModifier);
  ASSERT_TRUE(front->menu()->isVisible());
  QStringList names;
  for (QAction* a : front->menu()->actions()) names << a->text();
  EXPECT_EQ(names, (QStringList{"Warm-up", "Cool-down"}));
  front->menu()->hide();
  front->menu()->actions()[1]->trigger();
  ASSERT_EQ(p->points.current, "Cool-down") << supply::Interlock(*p);
  supply::StepOperatingPoint(*p);
  EXPECT_EQ(front->button()->text(), QStringLiteral("1/1"));
  EXPECT_EQ(front->button()->toolTip().toStdString(), p->points.progress);
  EXPECT_NE(supply::HelpText(*p, supply::kGoToButton).find("Cool-down: step 1 of 1, hold, 5 s left"),
            std::string::npos);

  // A refusal is a warning with its reason.
  p->points.run = supply::PointRun{};
  supply::OperatorGoTo(*p, "Nowhere");
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_NE(win.warnings[0].find("No operating point Nowhere"), std::string::npos);
}

}  // namespace
}  // namespace panel::qt

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
