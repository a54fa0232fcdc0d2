// Alarm detection and the alarm window on the in-memory window: the
// eleven-tick rule, the kinds and their log words, the countdown, CLOSE,
// and a second alarm while the window is open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/supply.h"
#include "support/fake_window.h"
#include "support/operator_input.h"

namespace supply {
namespace {

namespace fs = std::filesystem;
using testing::ClickBox;

// These four boxes are what the end of the countdown clears. Detection does not look at them here,
// because the tests pass it the separate `enabled` array.
constexpr int kEnableIds[4] = {3270, 3170, 3080, 4270};

// `kind` counts from 1 and picks `first[kind - 1]`, so only 1 to 3 are valid. The tests compare
// the whole text, so a change of wording has to be made here as well.
std::string Message(int kind, int seconds) {
  static const char* const first[3] = {
      "Accelerator module temperature has reached critical point.\n",
      "HV module temperature has reached critical point.\n",
      "Coolant level has reached critical point.\n"};
  return std::string(first[kind - 1]) + "All outputs will be turned off after " +
         std::to_string(seconds) + " seonds.";
}

// Drives detection and the window's timer by hand: `Detect` stands for poll ticks,
// `AlarmTimerTick` for the countdown's seconds, and neither moves the other.
class AlarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/m7401_alarm_XXXXXX";
    dir = mkdtemp(pattern);
    p.log.LogBaseName = dir + "/alarm";
    p.settings.ShutdownTemp = 60.0;
    // All four start checked, so that finding them clear later shows that the countdown cleared
    // them.
    for (int id : kEnableIds) ClickBox(p, id, true);
  }
  void TearDown() override { fs::remove_all(dir); }

  void Detect(int n = 1) {
    for (int i = 0; i < n; ++i) DetectAlarm(p, r, enabled);
  }
  // A file that does not exist also reads as "", so an empty result means that nothing has been
  // logged yet.
  std::string Log() const {
    std::ifstream in(dir + "/alarm1.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool EnablesChecked() const {
    for (int id : kEnableIds)
      if (!win.isChecked(id)) return false;
    return true;
  }
  // Not the opposite of `EnablesChecked`: with some boxes on and some off, both return false.
  bool EnablesCleared() const {
    for (int id : kEnableIds)
      if (win.isChecked(id)) return false;
    return true;
  }

  std::string dir;
  // `win` and `api` stay above `p`, since members are built in the order of declaration and `p` is
  // built from them.
  testing::FakeWindow win;
  LinkApi api;
  Supply p{win, api};
  PollReadings r;
  // One enabled output is enough for every module's temperature to count; the tests raise
  // filament, bias and lens alarms with only the first entry set.
  std::array<bool, 4> enabled{true, false, false, false};
};

TEST_F(AlarmTest, ConditionRaisesOnTheEleventhTickWithItsKindAndLogWord) {
  // The limit itself counts as hot (60.0 against 60.0). When several conditions hold, the
  // accelerator comes before the other modules (65 and 70 give kind 1), and a hot module before
  // the coolant (62 with the input on gives kind 2).
  struct Case {
    const char* name;
    double Ta, Tb, Tf, Tl;
    int use_level, input;
    int kind;
    const char* word;
  } cases[] = {
      {"accelerator at the limit", 60.0, 0, 0, 0, 0, 0, 1, "acc_temp"},
      {"filament", 0, 0, 75.0, 0, 0, 0, 2, "hv_temp"},
      {"bias", 0, 60.0, 0, 0, 0, 0, 2, "hv_temp"},
      {"lens", 0, 0, 0, 61.0, 0, 0, 2, "hv_temp"},
      {"accelerator and filament", 65.0, 0, 70.0, 0, 0, 0, 1, "acc_temp"},
      {"coolant level", 0, 0, 0, 0, 1, 1, 3, "level"},
      {"hot and coolant", 0, 62.0, 0, 0, 1, 1, 2, "hv_temp"},
  };
  win.setChecked(1200, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir + "/alarm1.log");
    // Assigning a new window drops the counts of the last case and its boxes too, so the log box
    // has to be checked again.
    win = testing::FakeWindow();
    win.setChecked(1200, true);
    p.alarm = AlarmState();
    r = PollReadings();
    r.Ta = c.Ta, r.Tb = c.Tb, r.Tf = c.Tf, r.Tl = c.Tl;
    p.settings.UseLevelShutdown = c.use_level;
    p.poll.AlarmInput = c.input;

    Detect(10);
    EXPECT_EQ(win.alarmOpens, 0);
    EXPECT_EQ(win.beeps, 0);
    Detect();
    EXPECT_EQ(win.alarmOpens, 1);
    EXPECT_TRUE(win.alarmOpen);
    EXPECT_EQ(win.beeps, 1);
    EXPECT_EQ(p.alarm.kind, c.kind);
    EXPECT_EQ(win.alarmText, Message(c.kind, 9));
    // Raising starts the count again from 0, so a condition that persists needs eleven more ticks
    // to raise again.
    EXPECT_EQ(p.alarm.AlarmTicks, 0);
    // The line of the cycle that opened the window waits for it to close.
    EXPECT_EQ(Log(), "");
    AlarmCloseCommand(p);
    EXPECT_EQ(Log(), std::string("Alarm message sent: ") + c.word + "\n");
  }
}

TEST_F(AlarmTest, OneCleanTickStartsTheCountAfresh) {
  r.Ta = 80.0;
  Detect(10);
  // Just under the limit of 60.0. Ten hot ticks are lost here; had they been kept, the next hot
  // tick would have raised the alarm.
  r.Ta = 59.9;
  Detect();
  EXPECT_EQ(p.alarm.AlarmTicks, 0);
  r.Ta = 80.0;
  Detect(10);
  EXPECT_EQ(win.alarmOpens, 0);
  Detect();
  EXPECT_EQ(win.alarmOpens, 1);
}

TEST_F(AlarmTest, AllOutputsDisabledRaiseNothingAndResetTheCount) {
  r.Ta = r.Tb = r.Tf = r.Tl = 90.0;
  p.settings.UseLevelShutdown = 1;
  p.poll.AlarmInput = 1;
  Detect(5);
  // Disabling everything drops the five ticks already counted; it does not merely hold them.
  enabled = {false, false, false, false};
  Detect(30);
  EXPECT_EQ(p.alarm.AlarmTicks, 0);
  EXPECT_EQ(win.alarmOpens, 0);
  // Any one of the four boxes is enough to watch.
  enabled = {false, false, false, true};
  Detect(11);
  EXPECT_EQ(win.alarmOpens, 1);
}

TEST_F(AlarmTest, CoolantInputCountsOnlyWithUseLevelShutdown) {
  p.poll.AlarmInput = 1;
  p.settings.UseLevelShutdown = 0;
  Detect(40);
  EXPECT_EQ(win.alarmOpens, 0);
  p.settings.UseLevelShutdown = 1;
  Detect(11);
  EXPECT_EQ(win.alarmOpens, 1);
  EXPECT_EQ(p.alarm.kind, 3);
}

TEST_F(AlarmTest, CountdownShowsNineToOneThenClearsEveryEnableBoxAndCloses) {
  win.setChecked(1200, true);
  r.Tf = 70.0;
  Detect(11);
  // The window opened at 9, so eight timer ticks bring it to 1. The ninth clears the boxes and
  // closes without a text of its own, which leaves nine texts.
  for (int i = 0; i < 8; ++i) AlarmTimerTick(p);
  EXPECT_TRUE(win.alarmOpen);
  EXPECT_TRUE(EnablesChecked());
  AlarmTimerTick(p);
  EXPECT_FALSE(win.alarmOpen);
  EXPECT_FALSE(p.alarm.windowOpen);
  EXPECT_TRUE(EnablesCleared());
  ASSERT_EQ(win.alarmTexts.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(win.alarmTexts[i], Message(2, 9 - i));
  EXPECT_EQ(Log(), "Alarm message sent: hv_temp\n");
  // Ticks after the close change nothing.
  ClickBox(p, 3270, true);
  // The box was checked again first, so a late tick that repeated the end of the countdown would
  // show by clearing it.
  AlarmTimerTick(p);
  EXPECT_TRUE(win.isChecked(3270));
  EXPECT_EQ(win.alarmTexts.size(), 9u);
}

TEST_F(AlarmTest, CloseAtAnyMomentLeavesTheEnableBoxes) {
  // Runs from 0 to 7 ticks, as the ninth would end the countdown. Opening writes one text and each
  // tick another, so closing after 3 ticks leaves 4.
  for (int ticks_before_close = 0; ticks_before_close < 9 - 1; ++ticks_before_close) {
    p.alarm = AlarmState();
    win.alarmTexts.clear();
    r.Ta = 70.0;
    Detect(11);
    ASSERT_TRUE(win.alarmOpen);
    for (int i = 0; i < ticks_before_close; ++i) AlarmTimerTick(p);
    AlarmCloseCommand(p);
    EXPECT_FALSE(win.alarmOpen);
    for (int i = 0; i < 12; ++i) AlarmTimerTick(p);
    EXPECT_TRUE(EnablesChecked()) << ticks_before_close;
    EXPECT_EQ(win.alarmTexts.size(), static_cast<size_t>(ticks_before_close + 1));
  }
}

TEST_F(AlarmTest, SecondAlarmWhileOpenNeitherBeepsNorTouchesTheCountAndLogsAtOnce) {
  win.setChecked(1200, true);
  r.Ta = 70.0;
  Detect(11);
  AlarmTimerTick(p);
  AlarmTimerTick(p);
  ASSERT_EQ(win.alarmText, Message(1, 7));
  // The accelerator has to cool, or it would take precedence and the second alarm would be of the
  // first kind again.
  r.Ta = 0;
  r.Tf = 70.0;  // the second one is of another kind
  Detect(11);
  EXPECT_EQ(win.beeps, 1);
  EXPECT_EQ(win.alarmOpens, 1);
  EXPECT_EQ(p.alarm.counter, 7);
  EXPECT_EQ(p.alarm.kind, 1);
  EXPECT_EQ(win.alarmText, Message(1, 7));
  // The second alarm's line is written while the first one's still waits for the window to close,
  // so the log holds them in reverse order.
  EXPECT_EQ(Log(), "Alarm message sent: hv_temp\n");
  AlarmCloseCommand(p);
  EXPECT_EQ(Log(), "Alarm message sent: hv_temp\nAlarm message sent: acc_temp\n");
  // With the window closed a persisting condition raises again.
  Detect(11);
  EXPECT_EQ(win.beeps, 2);
  EXPECT_EQ(win.alarmOpens, 2);
}

// What counts is the log box at the moment of closing, not at the raise. The first half closes by
// command, the second by letting the countdown run out.
TEST_F(AlarmTest, PendingLineFollowsTheLogBoxWhenTheWindowCloses) {
  r.Ta = 70.0;
  win.setChecked(1200, false);
  Detect(11);
  win.setChecked(1200, true);
  AlarmCloseCommand(p);
  EXPECT_EQ(Log(), "Alarm message sent: acc_temp\n");

  fs::remove(dir + "/alarm1.log");
  Detect(11);
  win.setChecked(1200, false);
  for (int i = 0; i < 9; ++i) AlarmTimerTick(p);
  EXPECT_FALSE(win.alarmOpen);
  EXPECT_FALSE(fs::exists(dir + "/alarm1.log"));
}

TEST_F(AlarmTest, AnUnwritableLogIsIgnored) {
  // The folder `missing` is never created, so the log cannot be opened; closing must still work,
  // and without a warning.
  p.log.LogBaseName = dir + "/missing/alarm";
  win.setChecked(1200, true);
  r.Ta = 70.0;
  Detect(11);
  AlarmCloseCommand(p);
  EXPECT_TRUE(win.warnings.empty());
  EXPECT_FALSE(win.alarmOpen);
}

}  // namespace
}  // namespace supply
