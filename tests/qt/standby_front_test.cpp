// The Standby button beside the Trends button: hidden while the
// configuration has no ramp, shown with one, over no control that shows; a
// click and Ctrl+B ask the model for Standby.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "layout.h"
#include "core/supply.h"
#include "panel_window.h"
#include "standby_front.h"
#include "support/quiet_panel_window.h"
#include "support/recording_link.h"

namespace panel::qt {
namespace {

using supply::testing::RecordingLink;
using TestPanelWindow = supply::testing::QuietPanelWindow;

class StandbyButton : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingLink::Get().Reset();
    p = std::make_unique<supply::Supply>(win, RecordingLink::Get().Api());
    p->state.DeviceType = 7403;
    win.attach(p.get());
    front = std::make_unique<StandbyFront>(win, *p);
    supply::PanelCreate(*p);
    win.stopPollTimer();
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
  }
  void TearDown() override { front.reset(); }

  TestPanelWindow win;
  std::unique_ptr<supply::Supply> p;
  std::unique_ptr<StandbyFront> front;
};

TEST_F(StandbyButton, ShownOnlyWithARampAndOverNoControlThatShows) {
  EXPECT_FALSE(front->button()->isVisible());
  QTest::keyClick(&win, Qt::Key_B, Qt::ControlModifier);
  p->outputs.EnableAsked[supply::kAccelerator] = true;
  QTest::keyClick(&win, Qt::Key_B, Qt::ControlModifier);
  EXPECT_FALSE(p->ramps.standby);  // no Standby offered without a ramp

  p->settings.RampDownFilament = 0.05;
  front->update();
  QWidget* button = win.control(supply::kStandbyButton);
  ASSERT_EQ(button, front->button());
  EXPECT_TRUE(button->isVisible());
  for (const TemplateControl& c : PanelControls()) {
    EXPECT_NE(c.id, supply::kStandbyButton);
    if (c.hidden) continue;
    EXPECT_FALSE(button->geometry().intersects(win.units().rect(c.x, c.y, c.w, c.h)))
        << "control " << c.id << " " << c.text;
  }
  EXPECT_NE(supply::HelpText(*p, supply::kStandbyButton).find("Standby"), std::string::npos);

  QTest::mouseClick(front->button(), Qt::LeftButton);
  EXPECT_TRUE(p->ramps.standby);
  p->ramps.standby = false;
  QTest::keyClick(&win, Qt::Key_B, Qt::ControlModifier);
  EXPECT_TRUE(p->ramps.standby);
}

}  // namespace
}  // namespace panel::qt

int main(int argc, char** argv) {
  // Also when the test list is read at build time, outside ctest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
