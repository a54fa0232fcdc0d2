// The Qt panel window on the offscreen platform: controls by id, operator
// input through real widget events, and the host services the logic uses.
#include <csignal>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

#include "alarm_window.h"
#include "boxes.h"
#include "help_popup.h"
#include "layout.h"
#include "panel_window.h"
#include "shutdown_signals.h"
#include "support/quiet_panel_window.h"
#include "support/recording_link.h"
#include "updown.h"

namespace panel::qt {
namespace {

using supply::testing::RecordingLink;

// The panel window with the connect sequence's pause skipped and warnings
// recorded instead of shown.
using TestPanelWindow = supply::testing::QuietPanelWindow;

// Each test gets its own window and supply, already connected as a simulated 7405, with polling
// stopped and the record of link calls emptied. A count of link calls in a test therefore covers
// what that test did and nothing of the connection made in SetUp.
class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is one object shared by all tests, so what an earlier test left in it has to go
    // before this supply starts to use it.
    rec().Reset();
    p = std::make_unique<Supply>(win, rec().Api());
    // The type and the simulated flag are set before PanelCreate, which builds up the panel's
    // state from them: the 7405 button is the one shown, and the caption gets its "(simulated
    // supply)" ending.
    p->state.DeviceType = 7405;
    p->simulated = true;
    win.attach(p.get());
    // Runs the whole connect sequence against the recorder, so the port has been opened once by
    // the time a test starts.
    PanelCreate(*p);
    win.stopPollTimer();  // the tests look at the set values, not the traffic
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    // Drops the calls of the connect sequence. Without this the test that expects one OpenPort
    // after a reload would count two, and the one that expects no calls at all would fail.
    rec().Clear();
  }
  void TearDown() override {
    // A test may end, or fail half way, with the alarm window still up. It is closed here, while
    // the panel and the supply both still exist.
    if (win.alarmWindow()) win.closeAlarmWindow();
  }

  static RecordingLink& rec() { return RecordingLink::Get(); }
  QWidget* w(int id) { return win.control(id); }
  // Gives null for an id that is not a slider, so pass it trackbar ids only; the callers use the
  // result without a check.
  QSlider* slider(int id) { return qobject_cast<QSlider*>(w(id)); }
  int calls(const std::string& fn) { return static_cast<int>(rec().Calls(fn).size()); }

  // The centre of a slider's thumb, in the slider's coordinates.
  static QPoint HandleCentre(QSlider* s) {
    // QSlider keeps its own filling of this option protected, so it is copied here by hand. The
    // style works out the thumb's rectangle from the range and the current position, so call this
    // again after the position has changed.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.tickPosition = s->tickPosition();
    opt.tickInterval = s->tickInterval();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
  }

  // A wheel turn over `target`, delivered to the panel's window as the
  // platform delivers it, so that it reaches the widget under the pointer.
  void Wheel(QWidget* target, int delta) {
    // The same point is needed in three coordinate systems: the target's own, the panel's for the
    // window event, and the screen's. The target must be a child of the panel, and the panel must
    // have been shown, or there is no window handle to send to.
    const QPoint local = target->rect().center();
    const QPoint inWindow = target->mapTo(&win, local);
    QWheelEvent event(QPointF(inWindow), QPointF(target->mapToGlobal(local)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(win.windowHandle(), &event);
  }

  // Declared before the supply, which holds a reference to it: members are destroyed in reverse
  // order, so the supply goes first and never outlives its window.
  TestPanelWindow win;
  std::unique_ptr<Supply> p;
};

TEST_F(PanelWindowTest, BuildsEveryControlOfThePanelWithItsId) {
  // The ids of the panel's control tables, written out independently of the
  // layout that builds them.
  std::vector<int> ids = {100,  500,  501,  502,  503,  505,  1000, 1001, 1002, 1003, 1004,
                          1005, 1006, 1035, 1036, 1037, 1038, 1040, 1050, 1060, 1090, 2900,
                          3400, 3320, 3330, 3310, 3340, 3300, 6000, 1210, 1220, 1200, 8000,
                          3065, 3060, 3290, 3540, 3530, 3550, 3510, 3500, 3520};
  // One row for each module: the group box first, then the nine controls in it. The closing 0 is
  // no id, and the loop below skips it.
  const int roles[][11] = {
      {10000, 3260, 3230, 3220, 3280, 3270, 3250, 3240, 3210, 3200, 0},
      {10010, 3160, 3130, 3120, 3180, 3170, 3150, 3140, 3110, 3100, 0},
      {10020, 3070, 3030, 3020, 3090, 3080, 3050, 3040, 3010, 3000, 0},
      {10030, 4260, 4230, 4220, 4280, 4270, 4250, 4240, 4210, 4200, 0},
  };
  for (const auto& row : roles)
    for (int id : row)
      if (id) ids.push_back(id);
  for (int id : ids) {
    SCOPED_TRACE(id);
    ASSERT_NE(w(id), nullptr);
    // The object name is the id in decimal, so control 1040 is named "1040".
    EXPECT_EQ(w(id)->objectName(), QString::number(id));
  }
  EXPECT_EQ(win.windowTitle(), "  740x Control Panel (simulated supply)");
}

// Looks at the panel after creation, so some texts differ from the template's: the log period 1220
// reads "1000" here, while the untouched window of the template test has "100000".
TEST_F(PanelWindowTest, ControlsHaveTheirKindAndInitialText) {
  struct Case {
    int id;
    const char* className;
    const char* text;
  };
  const Case cases[] = {
      {505, "QPushButton", "7405"},   {1003, "QRadioButton", "COM4"},
      {1040, "QPushButton", "Stop"},  {8000, "QPushButton", "CLOSE"},
      {3290, "QPushButton", "Lock"},  {3270, "QPushButton", "Enable"},
      {1200, "QPushButton", "Log to file"}, {10020, "QGroupBox", "Filament"},
      {3330, "QLabel", "Emitter Voltage"},  {3340, "QLabel", "Wehnelt Current"},
      {3220, "panel::qt::Trackbar", ""},          {3400, "QProgressBar", ""},
      {1220, "QLineEdit", "1000"},    {3240, "panel::qt::UpDown", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The meta-object gives the class actually built, with its namespace, so a plain QSlider in
    // place of the panel's own Trackbar would fail here although it is a slider too.
    EXPECT_STREQ(w(c.id)->metaObject()->className(), c.className);
    EXPECT_EQ(win.text(c.id), c.text);
  }
  // Push-like check boxes and type buttons hold their state.
  for (int id : {505, 3270, 3290, 1200}) {
    EXPECT_TRUE(qobject_cast<QPushButton*>(w(id))->isCheckable()) << id;
  }
  // The set value cannot be typed in; the tests further down change it by the thumb, the wheel and
  // the arrows.
  EXPECT_TRUE(qobject_cast<QLineEdit*>(w(3250))->isReadOnly());
  EXPECT_FALSE(qobject_cast<QProgressBar*>(w(3230))->isTextVisible());
  EXPECT_EQ(slider(3220)->focusPolicy(), Qt::ClickFocus);  // no tab stop
  // Only the current type's button is shown; the Use boxes never are.
  EXPECT_TRUE(win.isVisible(505));
  for (int id : {500, 501, 502, 503, 3280, 3180, 3090, 4280}) EXPECT_FALSE(win.isVisible(id)) << id;
}

// The panel as built, before the logic has touched it: every control of
// the template with its kind, initial text and hidden state, written out
// independently of the layout table that builds them.
TEST(PanelTemplateTest, EveryControlHasItsKindInitialTextAndState) {
  // No supply is attached and the window is never shown, so what is read here comes from the
  // constructor alone.
  PanelWindow bare;
  // The kinds are split by what the switch below checks, not by widget class. A kValue is a QLabel
  // with centred text in a sunken frame, a kCheckPush is a push button that stays down, and a
  // kReadOnly is a line edit that takes no typing.
  enum Kind { kLabel, kValue, kPush, kCheckPush, kRadio, kGroup, kBar, kTrack, kEdit, kReadOnly, kArrows };
  struct Case {
    int id;
    Kind kind;
    // Null means that the text is not compared in the common part; the radio buttons use it, as
    // their text is worked out from the id.
    const char* text;
    bool hidden;
  };
  std::vector<Case> cases = {
      {100, kLabel, "", false},          {500, kCheckPush, "7401", false},
      {501, kCheckPush, "7402", false},  {502, kCheckPush, "7403", false},
      {503, kCheckPush, "7404", false},  {505, kCheckPush, "7405", false},
      {1035, kValue, "", false},         {1036, kValue, "", false},
      {1037, kValue, "", false},         {1038, kValue, "", false},
      {1040, kPush, "Stop", false},      {1050, kPush, "Start", false},
      {1060, kValue, "", false},         {1090, kValue, "", false},
      {2900, kValue, "", false},         {3400, kBar, "", false},
      {3320, kGroup, "Calculated", false}, {3330, kLabel, "Emitter Voltage", false},
      {3310, kValue, "", false},         {3340, kLabel, "Wehnelt Current", false},
      {3300, kValue, "", false},         {6000, kLabel, "", true},
      {1210, kEdit, "74xx", false},      {1220, kEdit, "100000", false},
      {1200, kCheckPush, "Log to file", true}, {8000, kPush, "CLOSE", false},
      {3065, kGroup, "Voltage to set", false}, {3060, kGroup, "Current to set", false},
      {3290, kCheckPush, "Lock", false}, {3540, kLabel, "R", false},
      {3530, kLabel, "P", false},        {3550, kLabel, "T", false},
      {3510, kValue, "", false},         {3500, kValue, "", false},
      {3520, kValue, "", false},
  };
  // Seven ports with consecutive ids, 1000 to 1006. Their captions are checked in the kRadio case.
  for (int i = 0; i < 7; ++i) cases.push_back({1000 + i, kRadio, nullptr, false});
  struct Module {
    int group;
    const char* name;
    int sent, bar, trackbar, use, enable, edit, updown, vmeter, imeter;
  };
  const Module modules[] = {
      {10000, "Accelerator", 3260, 3230, 3220, 3280, 3270, 3250, 3240, 3210, 3200},
      {10010, "Bias", 3160, 3130, 3120, 3180, 3170, 3150, 3140, 3110, 3100},
      {10020, "Filament", 3070, 3030, 3020, 3090, 3080, 3050, 3040, 3010, 3000},
      {10030, "Lens", 4260, 4230, 4220, 4280, 4270, 4250, 4240, 4210, 4200},
  };
  // The four modules have the same ten controls and differ in ids and caption only. To add a
  // control to every module, extend the struct, each row and this list together.
  for (const Module& m : modules) {
    cases.insert(cases.end(), {{m.group, kGroup, m.name, false},
                               {m.sent, kValue, "", false},
                               {m.bar, kBar, "", false},
                               {m.trackbar, kTrack, "", false},
                               {m.use, kCheckPush, "Use", true},
                               {m.enable, kCheckPush, "Enable", false},
                               {m.edit, kReadOnly, "0", false},
                               {m.updown, kArrows, "", false},
                               {m.vmeter, kValue, "", false},
                               {m.imeter, kValue, "", false}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QWidget* w = bare.control(c.id);
    ASSERT_NE(w, nullptr);
    if (c.text) {
      EXPECT_EQ(bare.text(c.id), c.text);
    }
    // isHidden() tells whether the control itself was hidden. isVisible() would be false for every
    // control here, because the window around them is not on screen.
    EXPECT_EQ(w->isHidden(), c.hidden);
    auto* label = qobject_cast<QLabel*>(w);
    auto* push = qobject_cast<QPushButton*>(w);
    auto* edit = qobject_cast<QLineEdit*>(w);
    switch (c.kind) {
      case kLabel:
        ASSERT_NE(label, nullptr);
        // Works both ways: the logo must be sunken, and every other plain label must not be.
        EXPECT_EQ(label->frameShadow() == QFrame::Sunken, c.id == 100);  // the logo is framed
        break;
      case kValue:
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
        break;
      case kPush:
      case kCheckPush:
        ASSERT_NE(push, nullptr);
        EXPECT_EQ(push->isCheckable(), c.kind == kCheckPush);
        EXPECT_FALSE(push->autoDefault());  // Enter never clicks it
        break;
      case kRadio:
        ASSERT_NE(qobject_cast<QRadioButton*>(w), nullptr);
        // The port number is the id less 999: 1000 gives COM1 and 1006 gives COM7.
        EXPECT_EQ(bare.text(c.id), "COM" + std::to_string(c.id - 999));
        break;
      case kGroup: ASSERT_NE(qobject_cast<QGroupBox*>(w), nullptr); break;
      case kBar: ASSERT_NE(qobject_cast<QProgressBar*>(w), nullptr); break;
      case kTrack: {
        auto* slider = qobject_cast<QSlider*>(w);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        EXPECT_NE(slider->tickPosition(), QSlider::NoTicks);
        // A bit test, since focus policies are combined flags: ClickFocus passes, while
        // StrongFocus, which contains the tab bit, fails.
        EXPECT_FALSE(slider->focusPolicy() & Qt::TabFocus);
        break;
      }
      case kEdit:
      case kReadOnly:
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->isReadOnly(), c.kind == kReadOnly);
        break;
      case kArrows:
        ASSERT_NE(qobject_cast<UpDown*>(w), nullptr);
        // A click on the arrows must leave the focus where it was.
        EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
        break;
    }
  }
  // The coolant lamp's label is hidden with it.
  for (QLabel* l : bare.findChildren<QLabel*>())
    if (l->text() == "Coolant level") {
      EXPECT_TRUE(l->isHidden());
    }
}

// The rectangles that the template fixes, in dialog units, and the panel's
// own size and caption.
TEST(PanelTemplateTest, TemplateRectanglesAndWindow) {
  PanelWindow bare;
  // Expected places are converted with the window's own units, so the numbers below stay in dialog
  // units and hold whatever the pixel size of the font.
  const DialogUnits& du = bare.units();
  // The frames of the left column are looked up by caption here. An unknown caption gives null,
  // which the assertion in the loop reports under the name of the case.
  auto group = [&](const char* caption) -> QWidget* {
    for (QGroupBox* g : bare.findChildren<QGroupBox*>())
      if (g->title() == caption) return g;
    return nullptr;
  };
  struct Case {
    const char* what;
    QWidget* widget;
    int x, y, w, h;
  };
  const Case cases[] = {
      {"logo", bare.control(100), 9, 3, 28, 10},
      {"7401", bare.control(500), 42, 3, 18, 10},
      {"7402", bare.control(501), 60, 3, 18, 10},
      {"7403", bare.control(502), 78, 3, 18, 10},
      {"7404", bare.control(503), 96, 3, 18, 10},
      {"7405", bare.control(505), 114, 3, 18, 10},
      {"Connection", group("Connection"), 8, 17, 125, 86},
      {"Internal Data", group("Internal Data"), 8, 106, 125, 42},
      {"Status", group("Status"), 8, 148, 125, 31},
      {"Corona detector", group("Corona detector"), 8, 179, 125, 26},
      {"Calculated", bare.control(3320), 8, 205, 125, 43},
      {"Accelerator", bare.control(10000), 137, 2, 270, 77},
      {"Bias", bare.control(10010), 137, 79, 270, 79},
      {"Filament", bare.control(10020), 137, 158, 270, 90},
      {"Lens", bare.control(10030), 137, 274, 270, 77},
      {"coolant lamp", bare.control(6000), 55, 254, 14, 13},
      {"log name", bare.control(1210), 106, 255, 146, 12},
      {"log period", bare.control(1220), 293, 255, 28, 12},
      {"Log to file", bare.control(1200), 326, 255, 38, 12},
      {"CLOSE", bare.control(8000), 373, 253, 34, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.widget, nullptr);
    EXPECT_EQ(c.widget->geometry(), du.rect(c.x, c.y, c.w, c.h));
  }
  // Every other control with an id: the left column's, then each module
  // group's, placed from the group's top left corner.
  struct Placed {
    int id, x, y, w, h;
  };
  std::vector<Placed> placed = {
      {1040, 56, 83, 34, 14},  {1050, 92, 83, 34, 14},  {1060, 56, 116, 73, 12},
      {1090, 56, 130, 73, 12}, {2900, 38, 160, 90, 12}, {3400, 14, 190, 114, 9},
      {3330, 14, 218, 56, 9},  {3310, 72, 216, 56, 12}, {3340, 14, 232, 56, 9},
      {3300, 72, 230, 56, 12},
  };
  // The radio buttons stand 10 units apart and the status fields beside them 13. The last radio
  // button starts at 27 + 60 = 87 and ends at 97, still inside the Connection frame, which ends at
  // 17 + 86 = 103.
  for (int i = 0; i < 7; ++i) placed.push_back({1000 + i, 15, 27 + 10 * i, 36, 10});
  for (int i = 0; i < 4; ++i) placed.push_back({1035 + i, 71, 27 + 13 * i, 55, 12});
  struct Group {
    // Only the top edge is stored for a group, because all four share the left edge at 137.
    int y, sent, enable, edit, updown, use, bar, trackbar, vmeter, imeter;
  };
  const Group groups[] = {
      {2, 3260, 3270, 3250, 3240, 3280, 3230, 3220, 3210, 3200},
      {79, 3160, 3170, 3150, 3140, 3180, 3130, 3120, 3110, 3100},
      {158, 3070, 3080, 3050, 3040, 3090, 3030, 3020, 3010, 3000},
      {274, 4260, 4270, 4250, 4240, 4280, 4230, 4220, 4210, 4200},
  };
  // Turns places relative to a group into places on the panel. The edit of Bias, at 178, 14 in its
  // group, comes to 137 + 178 = 315 and 79 + 14 = 93.
  auto inGroup = [&](int y, std::vector<Placed> relative) {
    for (Placed r : relative) placed.push_back({r.id, 137 + r.x, y + r.y, r.w, r.h});
  };
  for (const Group& g : groups) {
    inGroup(g.y, {{g.sent, 106, 16, 58, 12},
                  {g.enable, 8, 13, 38, 14},
                  {g.edit, 178, 14, 36, 12},
                  {g.updown, 214, 14, 10, 12},
                  {g.use, 228, 13, 34, 14},
                  {g.bar, 8, 35, 254, 5},
                  {g.trackbar, 4, 41, 262, 16},
                  {g.vmeter, 55, 59, 58, 12},
                  {g.imeter, 165, 59, 58, 12}});
  }
  // From here on come the controls that a single group has. The frames 3065 and 3060 surround the
  // sent value of their group: it spans 106 to 164 across and 16 to 28 down, inside 98 to 172 and
  // 6 to 32.
  inGroup(79, {{3065, 98, 6, 74, 26}});
  inGroup(158, {{3060, 98, 6, 74, 26}});
  inGroup(2, {{3290, 228, 58, 34, 14}});
  inGroup(158, {{3540, 8, 76, 8, 9},
                {3510, 18, 74, 50, 12},
                {3530, 76, 76, 8, 9},
                {3500, 86, 74, 50, 12},
                {3550, 144, 76, 8, 9},
                {3520, 154, 74, 50, 12}});
  for (const Placed& c : placed) {
    SCOPED_TRACE(c.id);
    ASSERT_NE(bare.control(c.id), nullptr);
    EXPECT_EQ(bare.control(c.id)->geometry(), du.rect(c.x, c.y, c.w, c.h));
  }
  // 418 x 272 dialog units, not resizable; the Lens group lies below.
  EXPECT_EQ(bare.size(), QSize(du.x(418), du.y(272)));
  // Equal limits are what keeps the user from resizing the panel. Code that enlarges it must raise
  // the maximum too, as Qt cuts a plain resize() down to it.
  EXPECT_EQ(bare.minimumSize(), bare.maximumSize());
  // The Lens group starts at 274 units, just below the panel's height of 272, so it is there but
  // out of sight until a click on a type button enlarges the panel.
  EXPECT_GT(bare.control(10030)->geometry().top(), bare.height());
  EXPECT_EQ(bare.windowTitle(), "  740x Control Panel");
  const Qt::WindowFlags flags = bare.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowContextHelpButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

// At creation the panel is on screen, where creation put it, before the
// connect sequence makes its first exchange, and no tick runs in between.
TEST(PanelCreationTest, ThePanelIsOnScreenBeforeTheConnectSequenceOpensThePort) {
  // The fixture is not used here, because its SetUp has run PanelCreate before a test could put
  // its hook in place.
  RecordingLink& rec = RecordingLink::Get();
  rec.Reset();
  TestPanelWindow win;
  Supply p(win, RecordingLink::Api());
  p.state.DeviceType = 7403;
  win.attach(&p);
  bool onScreenAtOpen = false;
  QPoint placeAtOpen;
  // Called by the recorder during each link call, which lets the test look at the window in the
  // middle of the connect sequence. Only the opening of the port is of interest.
  rec.onCall = [&](const supply::testing::RecordedCall& call) {
    if (call.fn != "OpenPort") return;
    // Visible alone means that show() was called; exposed means that the platform has put the
    // window on screen.
    onScreenAtOpen = win.isVisible() && win.windowHandle()->isExposed();
    placeAtOpen = win.pos();
  };
  PanelCreate(p);
  // The hook refers to local variables of this test while the recorder lives on, so it has to be
  // removed before they go.
  rec.onCall = nullptr;
  win.stopPollTimer();
  EXPECT_TRUE(onScreenAtOpen);
  EXPECT_EQ(placeAtOpen, QPoint(50, 50));
  // A tick would have read the alarm input, so an empty list shows that none ran during creation.
  EXPECT_TRUE(rec.Calls("GetAlarm").empty());
  // Shows that the sequence went on to its end after the port was opened.
  EXPECT_EQ(win.text(1035), "Connected");
}

// A click on a module's Enable button holds it pressed, and the next tick
// applies the module's set value with its enable bit; a second click
// releases it and the tick after sends zero with the bit clear.
TEST_F(PanelWindowTest, EnableClickTurnsTheOutputOnAndOff) {
  // Set directly, without a trackbar, so that only the Enable button decides whether the value
  // goes out.
  p->SetValues[0] = 1234;
  // Finds the first SetValue sent to the accelerator's address since the record was last cleared.
  // A tick may write to several modules, so the address has to be compared.
  auto sentToAccelerator = [this] {
    for (const auto& call : rec().Calls("SetValue")) {
      if (call.module == kModuleAddress[kAccelerator]) return call;
    }
    return supply::testing::RecordedCall{};
  };
  QTest::mouseClick(w(3270), Qt::LeftButton);
  EXPECT_TRUE(win.isChecked(3270));
  // The timer is stopped, so the tick is run by hand. The click changes only the button; it is
  // this call that sends.
  PollCycle(*p);
  EXPECT_EQ(win.text(3260), "1234");
  EXPECT_EQ(sentToAccelerator().arg, 1);
  EXPECT_GT(sentToAccelerator().value, 0.0);

  // Needed because the search returns the first match: without it the checks below would see the
  // call from the first tick again.
  rec().Clear();
  QTest::mouseClick(w(3270), Qt::LeftButton);
  EXPECT_FALSE(win.isChecked(3270));
  PollCycle(*p);
  EXPECT_EQ(win.text(3260), "0");
  EXPECT_EQ(sentToAccelerator().arg, 0);
  EXPECT_EQ(sentToAccelerator().value, 0.0);
}

TEST_F(PanelWindowTest, StopClickReachesTheLogic) {
  QTest::mouseClick(w(1040), Qt::LeftButton);
  for (int id : {1035, 1036, 1037, 1038}) EXPECT_EQ(win.text(id), "stop") << id;
  EXPECT_EQ(calls("ClosePort"), 1);
}

TEST_F(PanelWindowTest, CtrlClickOnCloseReloadsInsteadOfShuttingDown) {
  QTest::mouseClick(w(8000), Qt::LeftButton, Qt::ControlModifier);
  // No ClosePort tells the reload from a shutdown, which would have closed the port, as the next
  // test shows.
  EXPECT_EQ(calls("ClosePort"), 0);
  EXPECT_EQ(calls("OpenPort"), 1);  // the connect sequence ran again
  EXPECT_TRUE(win.QWidget::isVisible());
}

TEST_F(PanelWindowTest, TitleBarCloseShutsDownAndKeepsTheWindow) {
  // close() sends the same close event as the button in the title bar. The window is still visible
  // afterwards, so the event was answered with a shutdown of the supply and then refused.
  win.close();
  EXPECT_TRUE(win.QWidget::isVisible());
  EXPECT_EQ(calls("ClosePort"), 1);
  // Four connected modules were zeroed and disabled.
  EXPECT_EQ(calls("SetValue"), 4);
}

TEST_F(PanelWindowTest, TerminationSignalRunsTheShutdown) {
  // Has to be in place before the signal is raised, since the default action of SIGTERM would end
  // the test program.
  ShutdownSignals handler([this] { Shutdown(*p); });
  std::raise(SIGTERM);
  // Waits with the event loop running, because the shutdown need not have happened by the time
  // raise() returns.
  QTRY_COMPARE(calls("ClosePort"), 1);
}

TEST_F(PanelWindowTest, EnterAndEscapeDoNothing) {
  // The focus is on Stop, a button that Enter would press if it were an automatic default. Any
  // action would show as a link call.
  w(1040)->setFocus();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(w(1040), key);
  }
  EXPECT_TRUE(win.QWidget::isVisible());
  EXPECT_TRUE(rec().calls.empty());
}

TEST_F(PanelWindowTest, TypeClickEnlargesThePanelToShowTheLens) {
  // The supply is a 7405 already, so it is the click itself that enlarges the panel, not a change
  // of type.
  const int lensBottom = w(10030)->geometry().bottom();
  EXPECT_LT(win.height(), lensBottom);
  QTest::mouseClick(w(505), Qt::LeftButton);
  EXPECT_GT(win.height(), lensBottom);
  EXPECT_TRUE(win.isChecked(505));
}

TEST_F(PanelWindowTest, DraggingAThumbChangesTheValueAndHoldsItAtTheLimit) {
  // Filament: 100 positions of 0.05 A; an upper limit between positions
  // 44 and 45.
  p->settings.MaximumFilamentSet = 2.23;
  QSlider* s = slider(3020);
  // The sums below rest on this: 5 A over 100 positions makes 0.05 A each.
  ASSERT_EQ(s->maximum(), 100);
  const QPoint start = HandleCentre(s);
  QTest::mousePress(s, Qt::LeftButton, {}, start);
  // A fifth of the width lies near position 20, or 1.0 A. The exact position depends on the
  // style's thumb and margins, so it is read back and the expected value worked out from it.
  QTest::mouseMove(s, QPoint(s->width() / 5, start.y()));
  // Stops the test if the press missed the thumb, as the moves would then prove nothing.
  ASSERT_TRUE(s->isSliderDown());
  const int dragged = s->sliderPosition();
  EXPECT_GT(dragged, 0);
  EXPECT_DOUBLE_EQ(p->SetValues[kFilament], dragged * 5.0 / 100);
  EXPECT_EQ(win.text(3050), FormatText("%6.3f", dragged * 5.0 / 100));

  // Past the limit the value stays at it and the thumb is pushed back while
  // the drag goes on.
  QTest::mouseMove(s, QPoint(s->width() - 2, start.y()));
  EXPECT_DOUBLE_EQ(p->SetValues[kFilament], 2.23);
  // 2.23 A is 2.23 / 0.05 = 44.6 positions, so the thumb rests on 44 while the value keeps its
  // full precision.
  EXPECT_EQ(s->sliderPosition(), 44);
  EXPECT_EQ(win.text(3050), " 2.230");
  // A second move past the limit checks that the pushed-back thumb is not read as a new value:
  // position 44 alone would mean 2.20 A.
  QTest::mouseMove(s, QPoint(s->width() - 12, start.y()));
  EXPECT_DOUBLE_EQ(p->SetValues[kFilament], 2.23);
  EXPECT_EQ(s->sliderPosition(), 44);
  QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(s->width() - 12, start.y()));
  EXPECT_DOUBLE_EQ(p->SetValues[kFilament], 2.23);
  // value() is the position taken over at the release, sliderPosition() the one during the drag;
  // both must end at 44, with the set value still at the limit.
  EXPECT_EQ(s->value(), 44);
}

TEST_F(PanelWindowTest, ClickInTheChannelLeavesTheValueAndMovesTheFocus) {
  QSlider* s = slider(3220);
  const double before = p->SetValues[kAccelerator];
  const int position = s->value();
  // Near the right end at the thumb's height, which is in the channel because the thumb stands at
  // the left for a value near zero.
  QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 3, HandleCentre(s).y()));
  EXPECT_EQ(p->SetValues[kAccelerator], before);
  EXPECT_EQ(s->value(), position);
  EXPECT_EQ(s->sliderPosition(), position);
  // The trackbar does not keep the focus after a click; it passes to the progress bar 3400.
  EXPECT_EQ(QApplication::focusWidget(), w(3400));
}

// Only the left button on the thumb grabs it. A press anywhere else, or
// with another button (the style's "jump to the pointer" button among
// them), followed by a move of the pointer leaves the value alone.
TEST_F(PanelWindowTest, OnlyALeftDragOfTheThumbChangesTheValue) {
  struct Case {
    const char* name;
    Qt::MouseButton button;
    bool onThumb;
    bool changes;
  };
  const Case cases[] = {
      {"left on the thumb", Qt::LeftButton, true, true},
      {"left in the channel", Qt::LeftButton, false, false},
      {"middle in the channel", Qt::MiddleButton, false, false},
      {"middle on the thumb", Qt::MiddleButton, true, false},
      {"right in the channel", Qt::RightButton, false, false},
  };
  QSlider* s = slider(3220);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case moves the value, so each round puts back both the value and the thumb. The
    // thumb must be back before its centre is asked for.
    p->SetValues[kAccelerator] = 0;
    win.setPosition(3220, 0);
    const QPoint start = c.onThumb ? HandleCentre(s) : QPoint(s->width() / 2, HandleCentre(s).y());
    const QPoint end = start + QPoint(s->width() / 4, 0);
    QTest::mousePress(s, c.button, {}, start);
    // Built by hand to state which button is held during the move. The event's own button is none,
    // as in any move event in Qt.
    QMouseEvent move(QEvent::MouseMove, QPointF(end), QPointF(s->mapToGlobal(end)), Qt::NoButton,
                     c.button, Qt::NoModifier);
    QApplication::sendEvent(s, &move);
    QTest::mouseRelease(s, c.button, {}, end);
    EXPECT_EQ(p->SetValues[kAccelerator] != 0, c.changes);
    // Whether or not the value changed, the thumb must stand where that value belongs.
    EXPECT_EQ(s->value(), SliderPosition(*p, kAccelerator, p->SetValues[kAccelerator]));
    EXPECT_FALSE(s->isSliderDown());
  }
}

TEST_F(PanelWindowTest, ArrowKeysOnATrackbarLeaveTheValue) {
  QSlider* s = slider(3120);
  s->setFocus();
  const double before = p->SetValues[kBias];
  const int position = s->value();
  // A plain QSlider would move by its single step on this key.
  QTest::keyClick(s, Qt::Key_Right);
  EXPECT_EQ(p->SetValues[kBias], before);
  EXPECT_EQ(s->value(), position);
  EXPECT_EQ(QApplication::focusWidget(), w(3400));
}

TEST_F(PanelWindowTest, WheelStepsTheModuleUnderThePointerOncePerEvent) {
  // Bias starts at its lower limit of 500 V and steps by 0.1 V.
  struct Case {
    // The id of the control under the pointer. The module is found from there, so any control in
    // the Bias group must give the same step.
    int over;
    int delta;
    double expected;
  };
  const Case cases[] = {
      {3120, 120, 500.1},   // over the trackbar: the slider does not act itself
      {3120, 240, 500.1},   // one step whatever the size of the turn
      {3150, 120, 500.1},   // over the edit
      {3110, 120, 500.1},   // over a meter
      {10010, 120, 500.1},  // over the group's own frame
      {3120, -120, 500.0},  // down at the lower limit stays there
      {3120, 0, 500.0},     // no turn, no step
      {1060, 120, 500.0},   // outside the module groups
      {8000, 120, 500.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over);
    SCOPED_TRACE(c.delta);
    p->SetValues[kBias] = 500.0;
    win.setPosition(3120, SliderPosition(*p, kBias, 500.0));
    // Gives the focus a known place, so that the last check of the round can tell whether a
    // control took the wheel and moved it.
    w(1040)->setFocus();
    Wheel(w(c.over), c.delta);
    // Compared with a tolerance, as 0.1 has no exact binary form. The step down from 500.0 would
    // give 499.9, and the lower limit brings it back to 500.0.
    EXPECT_NEAR(p->SetValues[kBias], c.expected, 1e-9);
    EXPECT_EQ(slider(3120)->value(), SliderPosition(*p, kBias, p->SetValues[kBias]));
    // No control took the wheel for itself (a trackbar would have moved
    // the focus away after its own step).
    EXPECT_EQ(QApplication::focusWidget(), w(1040));
  }
}

TEST_F(PanelWindowTest, WheelOverTheAcceleratorTrackbarStepsIt) {
  // 5 V a step; the slider alone would have moved a whole position.
  Wheel(w(3220), 120);
  EXPECT_EQ(p->SetValues[kAccelerator], 5.0);
  // The edit shows the number right-aligned in six characters.
  EXPECT_EQ(win.text(3250), "     5");
  // One step of 5 V is less than one position of this trackbar, so the value changes while the
  // thumb stays at 0.
  EXPECT_EQ(slider(3220)->value(), 0);
}

TEST_F(PanelWindowTest, UpDownClickStepsOnce) {
  QWidget* arrows = w(3240);
  // Two pixels from the top and from the bottom, so the points are well inside their halves
  // however the widget divides its height.
  const QPoint upper(arrows->width() / 2, 2), lower(arrows->width() / 2, arrows->height() - 2);
  QTest::mouseClick(arrows, Qt::LeftButton, {}, upper);
  EXPECT_EQ(p->SetValues[kAccelerator], 5.0);
  QTest::mouseClick(arrows, Qt::LeftButton, {}, upper);
  EXPECT_EQ(p->SetValues[kAccelerator], 10.0);
  QTest::mouseClick(arrows, Qt::LeftButton, {}, lower);
  EXPECT_EQ(p->SetValues[kAccelerator], 5.0);
  EXPECT_EQ(win.text(3250), "     5");
}

TEST_F(PanelWindowTest, HelpModeClickShowsTheControlsTextInsteadOfActing) {
  QTest::keyClick(&win, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(DialogOf(*p)->contextHelpArmed);
  ASSERT_TRUE(win.inHelpMode());
  QTest::mouseClick(w(1040), Qt::LeftButton);
  EXPECT_FALSE(win.inHelpMode());
  EXPECT_FALSE(DialogOf(*p)->contextHelpArmed);
  EXPECT_EQ(calls("ClosePort"), 0);  // Stop did not act
  ASSERT_NE(win.helpPopup(), nullptr);
  EXPECT_EQ(win.helpPopup()->text(), "\nStop connection.");
  EXPECT_TRUE(win.helpPopup()->isVisible());
  // Any key closes it.
  QTest::keyClick(win.helpPopup(), Qt::Key_A);
  // The popup goes away through the event loop, so the test waits until the window no longer
  // reports one.
  QTRY_COMPARE(win.helpPopup(), nullptr);
}

TEST_F(PanelWindowTest, HelpModeOnALabelWithoutIdShowsNothing) {
  win.enterHelpMode();
  QLabel* label = nullptr;
  for (QLabel* l : win.findChildren<QLabel*>())
    if (l->text() == "Firmware Rev") label = l;
  ASSERT_NE(label, nullptr);
  QTest::mouseClick(label, Qt::LeftButton);
  // The click uses up the request for help even though there is no text to show.
  EXPECT_FALSE(DialogOf(*p)->contextHelpArmed);
  EXPECT_EQ(win.helpPopup(), nullptr);
}

TEST_F(PanelWindowTest, EscapeCancelsHelpModeAndLeavesItArmed) {
  win.enterHelpMode();
  QTest::keyClick(&win, Qt::Key_Escape);
  EXPECT_FALSE(win.inHelpMode());
  // Help mode and the armed request are two separate states: Escape ends the first only. That is
  // why the F1 below gives the text of the focused control and not the general one.
  EXPECT_TRUE(DialogOf(*p)->contextHelpArmed);
  // The next F1 is answered like a help-mode click on the focused control.
  w(1050)->setFocus();
  QTest::keyClick(w(1050), Qt::Key_F1);
  ASSERT_NE(win.helpPopup(), nullptr);
  EXPECT_EQ(win.helpPopup()->text(), "\nRestart connection.");
}

TEST_F(PanelWindowTest, HelpTextIsMeasuredWrappedAtTheTemplateWidth) {
  const Size one = win.measureHelpText("Stop connection.");
  const Size two = win.measureHelpText("\nStop connection.");
  EXPECT_GT(one.height, 0);
  // The leading line break counts as a line of its own: it doubles the height and leaves the width
  // alone.
  EXPECT_EQ(two.height, 2 * one.height);
  EXPECT_EQ(two.width, one.width);
  const Size wrapped = win.measureHelpText(std::string(60, 'x') + " " + std::string(60, 'y') +
                                           " " + std::string(10, 'z'));
  // Word wrap breaks at spaces only, and a word of 60 letters may be wider than the 180 units. The
  // allowance of 20 base widths leaves room for one such word on a line, but not for two.
  EXPECT_LE(wrapped.width, win.units().x(180) + win.units().base().width() * 20);
  EXPECT_GE(wrapped.height, 2 * one.height);
}

TEST_F(PanelWindowTest, AlarmWindowCountsDownAndClosesOnClose) {
  // Enabled beforehand, so that the last check can show that CLOSE leaves the output switched on.
  win.setChecked(3270, true);
  ASSERT_TRUE(ShowAlarm(*p, 3));
  AlarmWindow* alarm = win.alarmWindow();
  ASSERT_NE(alarm, nullptr);
  EXPECT_TRUE(alarm->isVisible());
  EXPECT_EQ(alarm->windowTitle(), "Alarm");
  EXPECT_TRUE(alarm->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(alarm->message(),
            "Coolant level has reached critical point.\nAll outputs will be turned off after 9 "
            "seonds.");
  // Waiting runs the event loop, which the window's countdown needs in order to move from 9 to 8.
  QTRY_VERIFY_WITH_TIMEOUT(alarm->message().contains("after 8 "), 3000);
  // Escape does nothing; CLOSE ends it and leaves the Enable boxes.
  QTest::keyClick(alarm, Qt::Key_Escape);
  EXPECT_TRUE(alarm->isVisible());
  QTest::mouseClick(alarm->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(alarm->isVisible());
  // The supply has its own record of the open window, which must follow the window itself.
  EXPECT_FALSE(p->alarm.windowOpen);
  EXPECT_TRUE(win.isChecked(3270));
}

// The whole alarm window, title bar and borders included, is centred on the
// pointer, and kept inside the screen.
TEST(AlarmWindowTest, CentresItsWholeWindowOnThePointer) {
  const QFont font = DialogUnits::PanelFont();
  const DialogUnits units(font);
  AlarmWindow alarm(font, units);
  // Left, top, right and bottom. The frame is given here rather than taken from the platform, so
  // the whole window is 3 + 3 = 6 wider and 24 + 3 = 27 higher than its contents.
  const QMargins frame(3, 24, 3, 3);
  const QSize whole(alarm.width() + 6, alarm.height() + 27);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The corner cases are built from left plus width, because QRect's right() is one less than
  // that. At the top left, centring would put the window off the screen, so it is moved to the
  // corner.
  struct Case {
    QPoint pointer, expected;
  } cases[] = {
      {screen.center(), screen.center() - QPoint(whole.width() / 2, whole.height() / 2)},
      {screen.bottomRight(), QPoint(screen.left() + screen.width() - whole.width(),
                                    screen.top() + screen.height() - whole.height())},
      {screen.topLeft(), screen.topLeft()},
  };
  for (const Case& c : cases) {
    QCursor::setPos(c.pointer);
    ASSERT_EQ(QCursor::pos(), c.pointer) << "the platform does not move the pointer";
    alarm.openWindow(frame);
    // For a top-level window pos() is the corner of the frame, so it can be compared with places
    // worked out for the whole window.
    EXPECT_EQ(alarm.pos(), c.expected);
    alarm.closeWindow();
  }
}

TEST_F(PanelWindowTest, EnterOnTheAlarmWindowIsClose) {
  ASSERT_TRUE(ShowAlarm(*p, 1));
  // Unlike the panel, where Enter does nothing, this window takes it as its CLOSE button.
  QTest::keyClick(win.alarmWindow(), Qt::Key_Return);
  // Closing only hides the window; the object stays and can be asked for its state.
  EXPECT_FALSE(win.alarmWindow()->isVisible());
  EXPECT_FALSE(p->alarm.windowOpen);
}

TEST_F(PanelWindowTest, LampShowsTheImageOfTheAlarmInput) {
  auto* lamp = qobject_cast<QLabel*>(w(6000));
  // True stands for the alarm, shown in red, and false for the normal state, shown in green.
  win.setLampImage(6000, true);
  const QImage red = lamp->pixmap().toImage();
  win.setLampImage(6000, false);
  const QImage green = lamp->pixmap().toImage();
  // Checked first, because a null image has no pixels to read.
  ASSERT_FALSE(red.isNull());
  // The middle of the lamp is sampled, away from its edge and background.
  const QPoint middle(red.width() / 2, red.height() / 2);
  EXPECT_GT(qRed(red.pixel(middle)), qGreen(red.pixel(middle)));
  EXPECT_GT(qGreen(green.pixel(middle)), qRed(green.pixel(middle)));
}

TEST(WarningBoxTest, LaterBoxDoesNotBlockAndReportsItsClose) {
  // The callback refers to this variable, so the box has to be closed before the test ends, as the
  // click below does.
  bool closed = false;
  ShowWarningBoxLater("Cannot open file: /nowhere/74xx1.log", [&] { closed = true; });
  QMessageBox* box = nullptr;
  // The call returns no box, so it is looked for among the visible top-level windows.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(top); b && b->isVisible()) box = b;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "740x_control");
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->text(), "Cannot open file: /nowhere/74xx1.log");
  // The panel must stay usable while the warning is up.
  EXPECT_FALSE(box->isModal());
  EXPECT_FALSE(closed);
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  // The click is handled before mouseClick returns, so the callback has run without any waiting.
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace panel::qt

int main(int argc, char** argv) {
  // Also when the test list is read at build time, outside ctest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Has to exist before the first widget is built. The platform is chosen above because this
  // constructor reads it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Runs while the application is alive; as a local of main it ends before static objects such as
  // the shared recorder.
  return RUN_ALL_TESTS();
}
