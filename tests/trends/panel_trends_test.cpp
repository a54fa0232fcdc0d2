// The trends in the panel: the "Trends" button in the free space below the
// calculated values with its help text, Ctrl+T, the recorder on the poll
// tick from the first connect, and the --trends command-line option.
#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "help_popup.h"
#include "layout.h"
#include "core/supply.h"
#include "panel_window.h"
#include "core/startup.h"
#include "support/recording_link.h"
#include "trends_front.h"
#include "trends_window.h"

namespace panel::trends::qt {
namespace {

using supply::testing::RecordingLink;

// Drives a real panel window over a recording link instead of hardware, then checks what the
// trends front adds to it. The fixture wires window, supply and front together and lets the panel
// connect, after which tests act through clicks, keys and explicit poll cycles. Results are read
// back from the front's window and history. Placement beside the panel and command-line parsing
// are checked as plain functions, from tables of cases, without the fixture.
class TestPanelWindow : public panel::qt::PanelWindow {
 public:
  // Delays the panel asks for return at once, so the tests spend no real time on them.
  void sleepMs(int) override {}
};

// Members are destroyed in reverse order, so win, which both others refer to, has to stay declared
// first.
class PanelTrends : public ::testing::Test {
 protected:
  void SetUp() override {
    // The link is one object shared by all tests; without the reset, state from an earlier test
    // would carry over.
    RecordingLink::Get().Reset();
    p = std::make_unique<Supply>(win, RecordingLink::Get().Api());
    p->state.DeviceType = 7403;
    win.attach(p.get());
    // Has to exist before PanelCreate: the history is expected to begin with the connect mark,
    // which a later observer would miss.
    front = std::make_unique<TrendsFront>(win, *p);
    PanelCreate(*p);
    // From here ticks come only from explicit PollCycle calls, which keeps the append counts
    // exact.
    win.stopPollTimer();
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
  }
  // Lets go of the front while the window and supply it uses still exist. A test may already have
  // reset it; a second reset does nothing.
  void TearDown() override { front.reset(); }

  TestPanelWindow win;
  std::unique_ptr<Supply> p;
  std::unique_ptr<TrendsFront> front;
};

TEST_F(PanelTrends, TheButtonSitsInTheFreeSpaceBelowTheCalculatedValues) {
  QWidget* button = win.control(kTrendsButtonId);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button, front->button());
  EXPECT_EQ(front->button()->text(), QStringLiteral("Trends"));
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(win.controlIdOf(button), kTrendsButtonId);
  // No template control has its id, and it covers no control that shows.
  for (const panel::qt::TemplateControl& c : panel::qt::PanelControls()) {
    EXPECT_NE(c.id, kTrendsButtonId);
    if (c.hidden) continue;
    EXPECT_FALSE(button->geometry().intersects(win.units().rect(c.x, c.y, c.w, c.h)))
        << "control " << c.id << " " << c.text;
  }
  const QRect calculated = win.control(3320)->geometry();
  // QRect::bottom() is the last row inside the rectangle, so strictly greater means the two share
  // no row.
  EXPECT_GT(button->geometry().top(), calculated.bottom());
  EXPECT_EQ(button->geometry().left(), calculated.left());
}

TEST_F(PanelTrends, HelpModeShowsTheButtonsText) {
  const std::string text = HelpText(*p, kTrendsButtonId);
  EXPECT_NE(text.find("Trends"), std::string::npos);
  EXPECT_NE(text.find("Ctrl+T"), std::string::npos);
  win.enterHelpMode();
  // Outside help mode this same click opens the Trends window, so the null window below shows that
  // the click was intercepted.
  QTest::mouseClick(front->button(), Qt::LeftButton);
  ASSERT_NE(win.helpPopup(), nullptr);
  EXPECT_EQ(win.helpPopup()->text().toStdString(), "\n" + text);
  win.helpPopup()->close();
  EXPECT_EQ(front->window(), nullptr);  // asked for help, did not open
}

TEST_F(PanelTrends, ButtonAndCtrlTOpenTheWindow) {
  QTest::keyClick(&win, Qt::Key_T, Qt::ControlModifier);
  ASSERT_NE(front->window(), nullptr);
  EXPECT_TRUE(front->window()->isVisible());
  // Closing only hides the window: the front still returns it, and the next click shows it again.
  front->window()->close();
  EXPECT_FALSE(front->window()->isVisible());
  QTest::mouseClick(front->button(), Qt::LeftButton);
  EXPECT_TRUE(front->window()->isVisible());
  EXPECT_TRUE(front->window()->redrawTimerActive());
  // It leaves the panel's CLOSE clear (the offscreen screen is small).
  QWidget* close = win.control(kCloseButton);
  // The button's own geometry is relative to its parent, so it is mapped to screen coordinates to
  // compare with a top-level frame.
  const QRect closeRect(close->mapToGlobal(QPoint(0, 0)), close->size());
  EXPECT_FALSE(front->window()->frameGeometry().intersects(closeRect))
      << front->window()->frameGeometry().x() << "," << front->window()->frameGeometry().y();
}

TEST(TrendsPlace, ClearOfThePanelOrOfItsBottomRow) {
  const QSize wanted(1200, 800), least(640, 420);
  const QRect panel(0, 0, 620, 560), bottomRow(0, 520, 620, 40);
  struct Case {
    const char* what;
    QRect panel, bottomRow, available, expected;
  };
  // A place must offer at least 640 x 420 and is capped at 1200 x 800. At 1024 x 768, 404 pixels
  // remain beside the panel and 180 below, both too few, so the window covers the panel down to
  // row 520, where the bottom row starts. In the last case, 1200 x 724 below beats the 660-wide
  // strip beside.
  const Case cases[] = {
      {"wide screen: right of the panel", panel, bottomRow, QRect(0, 0, 1920, 1040), QRect(620, 0, 1200, 800)},
      {"1280 x 800: right, narrower", panel, bottomRow, QRect(0, 0, 1280, 770), QRect(620, 0, 660, 770)},
      {"panel at the right edge: left of it", panel.translated(1300, 0), bottomRow.translated(1300, 0),
       QRect(0, 0, 1920, 1040), QRect(100, 0, 1200, 800)},
      {"1024 x 768: above the bottom row", panel, bottomRow, QRect(0, 0, 1024, 740), QRect(0, 0, 1024, 520)},
      {"a wide panel: below it", QRect(0, 0, 1100, 560), QRect(0, 520, 1100, 40),
       QRect(0, 0, 1280, 1000), QRect(0, 560, 1200, 440)},
      {"a wide and tall panel: above its bottom row", QRect(0, 0, 1100, 700), QRect(0, 660, 1100, 40),
       QRect(0, 0, 1280, 1000), QRect(80, 0, 1200, 660)},
      // The panel as it opens on 1280 x 1024: too little room beside it.
      {"1280 x 1024: below the panel", QRect(50, 50, 732, 442), QRect(50, 455, 732, 37),
       QRect(0, 0, 1280, 1024), QRect(50, 492, 1200, 532)},
      {"the panel low on the screen: above it", QRect(50, 500, 732, 442), QRect(50, 905, 732, 37),
       QRect(0, 0, 1280, 1024), QRect(50, 0, 1200, 500)},
      // Where both are clear, the larger place.
      {"below is larger than beside", QRect(0, 0, 620, 300), QRect(0, 260, 620, 40),
       QRect(0, 0, 1280, 1024), QRect(0, 300, 1200, 724)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect at = PlaceBesidePanel(wanted, least, c.panel, c.bottomRow, c.available);
    EXPECT_EQ(at, c.expected) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
    EXPECT_TRUE(c.available.contains(at));
    // Holds even where the window has to overlap the rest of the panel.
    EXPECT_FALSE(at.intersects(c.bottomRow));
  }
}

TEST_F(PanelTrends, EveryPolledTickIsRecordedFromTheFirstConnect) {
  // An assertion, not an expectation, because front() on an empty container is undefined.
  ASSERT_FALSE(front->history().events().empty());
  EXPECT_EQ(front->history().events().front().kind, Mark::kConnected);
  for (int i = 0; i < 5; ++i) PollCycle(*p);
  EXPECT_EQ(front->history().appendCount(), 5u);
  PanelCommand(*p, 1040, false);  // Stop: nothing polled, nothing recorded
  PollCycle(*p);
  EXPECT_EQ(front->history().appendCount(), 5u);
  EXPECT_EQ(front->history().events().back().kind, Mark::kStopped);
  // Destroying the front must also take its recorder off the supply's observer list, or the next
  // poll would call a dead object.
  front.reset();
  EXPECT_TRUE(p->observers.empty());
}

TEST(TrendsOption, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    bool error;
  };
  // An error doesn't clear the file: with a stray argument after it, or another option before it,
  // run1.log is still reported.
  const Case cases[] = {
      {{"--trends", "run1.log"}, "run1.log", false},
      {{"--trends=/logs/run 2.log"}, "/logs/run 2.log", false},
      {{"--trends"}, "", true},
      {{"--trends="}, "", true},
      {{"--trends", "run1.log", "7403"}, "run1.log", true},
      {{"--simulate", "--trends", "run1.log"}, "run1.log", true},
      // Qt's own options reach the first reading of the command line.
      {{"--trends", "run1.log", "-platform", "offscreen"}, "run1.log", false},
  };
  for (const Case& c : cases) {
    // The first entry stands for the program name; the rest point into c.args, which outlives the
    // call.
    std::vector<char*> argv = {const_cast<char*>("740x_test")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    const CommandLine line = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.trendsFile, c.file) << c.args[0];
    EXPECT_EQ(!line.error.empty(), c.error) << c.args[0] << ": " << line.error;
  }
  EXPECT_NE(UsageText().find("--trends FILE"), std::string::npos);
}

}  // namespace
}  // namespace panel::trends::qt

int main(int argc, char** argv) {
  // Also when the test list is read at build time, outside ctest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform is chosen during construction, so the variable has to be set earlier.
  QApplication app(argc, argv);
  // The Trends window's settings land in a scratch folder.
  QTemporaryDir settings;
  // Affects only QSettings objects created afterwards, hence before any test runs.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
