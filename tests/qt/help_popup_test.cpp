// Help tips on the Qt panel window (offscreen): help mode by Shift+F1, the
// click on a control, F1, and the popup's closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "help_popup.h"
#include "layout.h"
#include "core/supply.h"
#include "panel_window.h"

namespace panel {
namespace {

int closePortCalls = 0;
int CountClosePort(int) {
  ++closePortCalls;
  return 0;
}

// Lets the event loop run until `done` holds or a second has passed.
template <typename F>
bool WaitUntil(F done) {
  for (int i = 0; i < 100 && !done(); ++i) QTest::qWait(10);
  return done();
}

class HelpPopupTest : public ::testing::Test {
 protected:
  HelpPopupTest() {
    LinkApi api;
    api.ClosePort = CountClosePort;  // Stop, should a click get through
    p = std::make_unique<Supply>(w, api);
    p->state.DeviceType = 7401;
    p->ConfigPath = "/opt/740x/7401.ini";
    w.attach(p.get());
    w.move(20, 20);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    closePortCalls = 0;
  }

  // Left click at the centre of `widget`; returns the global point.
  QPoint ClickOn(QWidget* widget) {
    const QPoint local = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, local);
    return widget->mapToGlobal(local);
  }

  QWidget* LabelWithoutId() {
    for (QWidget* child : w.findChildren<QWidget*>())
      if (w.controlIdOf(child) == qt::kNoId && child->isVisible()) return child;
    return nullptr;
  }

  qt::PanelWindow w;
  std::unique_ptr<Supply> p;
};

TEST_F(HelpPopupTest, ShiftF1ThenClickOpensThePopupWithTheControlsTextAndAKeyClosesIt) {
  QTest::keyClick(&w, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(DialogOf(*p)->contextHelpArmed);
  EXPECT_TRUE(w.inHelpMode());

  const QPoint at = ClickOn(w.control(1040));  // Stop
  EXPECT_FALSE(DialogOf(*p)->contextHelpArmed);
  EXPECT_FALSE(w.inHelpMode());
  // The click asked for help; it did not stop the link.
  EXPECT_EQ(closePortCalls, 0);
  EXPECT_FALSE(p->state.LinkStopped);

  QPointer<qt::HelpPopup> popup = w.helpPopup();
  ASSERT_TRUE(popup);
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->text(), QStringLiteral("\nStop connection."));
  // Opened just left of and above the click, sized to the text.
  EXPECT_EQ(popup->geometry().topLeft(), at - QPoint(10, 2));
  const Size measured = w.measureHelpText("\nStop connection.");
  EXPECT_EQ(popup->width(), measured.width + 60);
  EXPECT_EQ(popup->height(), measured.height + 20);

  QTest::keyClick(popup.data(), Qt::Key_Space);
  EXPECT_TRUE(WaitUntil([&] { return !popup || !popup->isVisible(); }));
}

TEST_F(HelpPopupTest, HelpModeClickOnALabelWithoutIdShowsNothingAndDisarms) {
  QWidget* label = LabelWithoutId();
  ASSERT_NE(label, nullptr);
  QTest::keyClick(&w, Qt::Key_F1, Qt::ShiftModifier);
  ClickOn(label);
  EXPECT_FALSE(DialogOf(*p)->contextHelpArmed);
  EXPECT_EQ(w.helpPopup(), nullptr);
}

TEST_F(HelpPopupTest, F1ShowsTheGeneralTextWithTheConfigurationFile) {
  QTest::keyClick(&w, Qt::Key_F1);
  QPointer<qt::HelpPopup> popup = w.helpPopup();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->text().toStdString(), "\n" + HelpText(*p, 110));
  EXPECT_TRUE(popup->text().contains(QStringLiteral("Configuration file: /opt/740x/7401.ini")));
  QTest::mouseClick(popup.data(), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return !popup || !popup->isVisible(); }));
}

TEST_F(HelpPopupTest, PollingGoesOnWhileThePopupIsOpen) {
  static int alarmReads = 0;
  alarmReads = 0;
  p->link.GetAlarm = [](int) { return ++alarmReads, 0; };
  p->link.GetVoltage = [](int, int, int* status) { return *status = 0, 0.0; };
  p->link.GetCurrent = [](int, int, int* status) { return *status = 0, 0.0; };
  p->link.GetTempearture = [](int, int, int* status) { return *status = 0, 25.0; };
  p->link.SetValue = [](int, int, double, int) { return 0; };
  p->state.ModuleConnected = {true, true, true, false};
  w.startPollTimer(kPollPeriodMs);

  QTest::keyClick(&w, Qt::Key_F1, Qt::ShiftModifier);
  ClickOn(w.control(3270));  // Accelerator Enable
  QPointer<qt::HelpPopup> popup = w.helpPopup();
  ASSERT_TRUE(popup);
  const int before = alarmReads;
  EXPECT_TRUE(WaitUntil([&] { return alarmReads >= before + 3; }));
  EXPECT_TRUE(popup && popup->isVisible());
  w.stopPollTimer();
}

TEST_F(HelpPopupTest, EscapeCancelsHelpModeButLeavesTheRequestArmed) {
  QTest::keyClick(&w, Qt::Key_F1, Qt::ShiftModifier);
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.inHelpMode());
  EXPECT_TRUE(DialogOf(*p)->contextHelpArmed);
  EXPECT_EQ(w.helpPopup(), nullptr);
  // A click after the cancelled mode acts on the control as usual.
  ClickOn(w.control(1040));
  EXPECT_EQ(closePortCalls, 1);
  EXPECT_TRUE(DialogOf(*p)->contextHelpArmed);
}

}  // namespace
}  // namespace panel

// The application lives for the whole run, and ends before the statics.
int main(int argc, char** argv) {
  // Also when the test list is read at build time, outside ctest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
