// The data log and the statistics report: file names, the start, the
// record rhythm, the three record formats byte for byte, the report, and
// the warning for a file that cannot be opened.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/supply.h"
#include "support/comma_locale.h"
#include "support/fake_window.h"

namespace supply {
namespace {

namespace fs = std::filesystem;

// Monday 4 December 2023, 13:08:05 UTC; 14:08:05 in the zone set below.
constexpr std::time_t kMonday = 1701695285;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One hour east of UTC, no daylight saving: local time differs from UTC.
    setenv("TZ", "XXX-1", 1);
    tzset();
    char pattern[] = "/tmp/m7401_log_XXXXXX";
    dir = mkdtemp(pattern);
    win.setText(1210, dir + "/run");
    win.setText(1220, "1000");
    win.setChecked(1200, true);
    p.now = [this] { return clock; };
    p.settings.LOGMODE = 1;
    r.Va = 12345.6;
    r.Ia = 98.76e-6;
    r.Vb = -432.1;
    r.Ib = 1.23e-6;
    r.Vf = 1.2346;
    r.If = 2.5;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string File(int com = 1) const {
    std::ifstream in(dir + "/run" + std::to_string(com) + ".log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool FileExists(int com = 1) const {
    return fs::exists(dir + "/run" + std::to_string(com) + ".log");
  }
  // One tick's end of the poll cycle: statistics, then the log.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      p.log.countStatistics(p, r);
      p.log.step(p, r);
    }
  }
  static int Lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }

  std::string dir;
  std::time_t clock = kMonday;
  testing::FakeWindow win;
  LinkApi api;
  Supply p{win, api};
  PollReadings r;
};

const char kHeader1[] = "WD  Mon MD   Time   Year    Va    Ia       Vb   Ib     Vf     If\n";
const char kRecord1[] = "Mon Dec 04 14:08:05 2023  12346   98.8   -432    1.2  1.235  2.500\n";

TEST_F(LogTest, FormatOneWritesComLineHeaderThenARecordEveryElevenTicks) {
  Tick();  // the start
  EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1);
  Tick(10);
  EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1);
  Tick();
  EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1 + kRecord1);
  Tick(11);
  EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1 + kRecord1 + kRecord1);
}

// The tick's end tells the data log as it tells every observer, whatever
// observers a front has put in (or taken out of) p.observers: a record at
// the same tick as the steps above write it.
TEST_F(LogTest, EveryTicksEndRunsTheLogAsAnObserver) {
  p.observers.clear();
  for (int tick = 0; tick < 12; ++tick) {
    TakeReadings(p, r, 0);
    FinishTick(p, r, {});
    if (tick == 10) EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1);
  }
  EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1 + kRecord1);
}

TEST_F(LogTest, FormatTwoWritesItsComLineHeaderAndCommaRecords) {
  p.settings.LOGMODE = 2;
  win.setText(1220, "0");
  Tick(2);
  EXPECT_EQ(File(),
            "COM1,0ms\n"
            "Date,Time,Va,Ia,Vb,Ib,Vf,If\n"
            "12/04/2023,14:08:05,12346,98.7600,-432,1.230,1.235,2.50000\n");
}

TEST_F(LogTest, FormatThreeWritesBareLinesWithoutComLineOrHeader) {
  p.settings.LOGMODE = 3;
  win.setText(1220, "50");
  Tick(3);
  EXPECT_EQ(File(), "12345.60   98.760\n12345.60   98.760\n");
}

TEST_F(LogTest, TimeStampIsLocalTimeWithPaddedDayOfMonth) {
  clock = kMonday + 10 * 3600;  // 00:08:05 local on Tuesday the 5th
  p.settings.LOGMODE = 1;
  win.setText(1220, "0");
  Tick(2);
  EXPECT_NE(File().find("\nTue Dec 05 00:08:05 2023 "), std::string::npos) << File();
}

// With N = edit / 100 a record is written every N + 1 ticks; N <= 0 writes
// on every tick.
TEST_F(LogTest, RecordRhythmFollowsTheIntervalEdit) {
  struct Case {
    const char* edit;
    int ticks_after_start;
    int records;
  } cases[] = {
      {"1000", 21, 1}, {"1000", 22, 2}, {"250", 9, 3}, {"299", 8, 2},
      {"50", 7, 7},    {"0", 4, 4},     {"-300", 5, 5},
  };
  p.settings.LOGMODE = 3;
  for (const Case& c : cases) {
    fs::remove(dir + "/run1.log");
    win.setChecked(1200, false);
    Tick();
    win.setChecked(1200, true);
    win.setText(1220, c.edit);
    Tick(1 + c.ticks_after_start);
    EXPECT_EQ(Lines(File()), c.records) << c.edit << " after " << c.ticks_after_start;
  }
}

TEST_F(LogTest, ComLineShowsTheTruncatedInterval) {
  win.setText(1220, "50");
  Tick();
  EXPECT_EQ(File().substr(0, 9), "COM1 0ms\n");
  EXPECT_EQ(p.log.LogIntervalTicks, 0);
}

TEST_F(LogTest, IntervalEditWithoutANumberKeepsThePreviousInterval) {
  p.log.LogIntervalTicks = 7;
  win.setText(1220, "fast");
  Tick();
  EXPECT_EQ(p.log.LogIntervalTicks, 7);
  EXPECT_EQ(File().substr(0, 12), "COM1 700ms\nW");
  win.setChecked(1200, false);
  Tick();
  win.setChecked(1200, true);
  win.setText(1220, "1050");
  Tick();
  EXPECT_EQ(p.log.LogIntervalTicks, 10);
}

// The whole text of the edit is the name, a folder with a space in it
// included; the blanks around it are left out.
TEST_F(LogTest, BaseNameIsTheWholeTextAndCarriesTheComNumber) {
  fs::create_directories(dir + "/Jane Doe");
  win.setText(1210, "  " + dir + "/Jane Doe/run A \t");
  p.state.PortIndex = 1;
  Tick();
  EXPECT_EQ(p.log.LogBaseName, dir + "/Jane Doe/run A");
  EXPECT_FALSE(fs::exists(dir + "/Jane2.log"));
  std::ifstream in(dir + "/Jane Doe/run A2.log");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "COM2 1000ms");
}

TEST_F(LogTest, ALongBaseNameIsKeptWhole) {
  const std::string long_name = dir + "/" + std::string(250, 'x');
  win.setText(1210, long_name);
  Tick();
  EXPECT_EQ(p.log.LogBaseName, long_name);
}

// A reading without a value is written as "nan" in its field: the record
// keeps its width, its fields and its separators in every format.
TEST_F(LogTest, AReadingWithoutAValueIsWrittenAsNanInItsField) {
  r.Va = kNoValue;
  r.Ia = kNoValue;
  struct Case {
    int mode;
    const char* interval;
    int ticks;
    std::string record;
  } cases[] = {
      {1, "0", 2, "Mon Dec 04 14:08:05 2023    nan    nan   -432    1.2  1.235  2.500\n"},
      {2, "0", 2, "12/04/2023,14:08:05,nan,nan,-432,1.230,1.235,2.50000\n"},
      {3, "0", 2, "     nan      nan\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove(dir + "/run1.log");
    win.setChecked(1200, false);
    Tick();
    win.setChecked(1200, true);
    p.settings.LOGMODE = c.mode;
    win.setText(1220, c.interval);
    Tick(c.ticks);
    const std::string file = File();
    ASSERT_GE(file.size(), c.record.size());
    EXPECT_EQ(file.substr(file.size() - c.record.size()), c.record);
  }
}

TEST_F(LogTest, EmptyNameEditKeepsThePreviousName) {
  Tick();
  win.setChecked(1200, false);
  Tick();
  win.setChecked(1200, true);
  win.setText(1210, "   ");
  Tick();
  EXPECT_EQ(p.log.LogBaseName, dir + "/run");
  EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1 + "COM1 1000ms\n" + kHeader1);
}

// Format 0 (box hidden) and unknown formats write nothing and re-read the
// edits on every tick, never leaving the start.
TEST_F(LogTest, OtherFormatsWriteNothingAndKeepStarting) {
  for (int mode : {0, 4, -1}) {
    p.settings.LOGMODE = mode;
    win.setText(1220, "300");
    Tick(3);
    win.setText(1220, "500");
    Tick();
    EXPECT_FALSE(FileExists()) << mode;
    EXPECT_TRUE(p.log.LogRestart) << mode;
    EXPECT_EQ(p.log.LogIntervalTicks, 5) << mode;
  }
}

TEST_F(LogTest, UncheckedBoxWritesNothingAndRecheckingAppendsANewStart) {
  win.setChecked(1200, false);
  Tick(30);
  EXPECT_FALSE(FileExists());
  win.setChecked(1200, true);
  Tick(5);
  win.setChecked(1200, false);
  Tick();
  EXPECT_TRUE(p.log.LogRestart);
  EXPECT_EQ(p.log.LogTickCount, 0);
  win.setChecked(1200, true);
  Tick(11);
  EXPECT_EQ(File(), std::string("COM1 1000ms\n") + kHeader1 + "COM1 1000ms\n" + kHeader1);
  Tick();
  EXPECT_EQ(Lines(File()), 5);
}

TEST_F(LogTest, UnopenableFileWarnsOnceAndRetriesAfterTheWarningCloses) {
  win.setText(1210, dir + "/missing/run");
  Tick();
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(win.warnings[0], "Cannot open file: " + dir + "/missing/run1.log");
  EXPECT_TRUE(p.log.warningOpen);
  Tick(20);
  EXPECT_EQ(win.warnings.size(), 1u);
  EXPECT_TRUE(p.log.LogRestart);

  win.closeWarning();
  EXPECT_FALSE(p.log.warningOpen);
  Tick(3);  // still failing: one new warning, no more
  EXPECT_EQ(win.warnings.size(), 2u);

  fs::create_directory(dir + "/missing");
  win.closeWarning();
  Tick();
  EXPECT_EQ(win.warnings.size(), 2u);
  EXPECT_FALSE(p.log.LogRestart);
  std::ifstream in(dir + "/missing/run1.log");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "COM1 1000ms");
}

TEST_F(LogTest, WriteLogTruncatesOrAppendsAndReportsAnUnopenableFile) {
  p.log.LogBaseName = dir + "/w";
  EXPECT_EQ(WriteLog(p, false, "a %d\n", 1), 0);
  EXPECT_EQ(WriteLog(p, false, "b %.2f\n", 2.5), 0);
  std::ifstream in1(dir + "/w1.log");
  std::stringstream s1;
  s1 << in1.rdbuf();
  EXPECT_EQ(s1.str(), "a 1\nb 2.50\n");
  EXPECT_EQ(WriteLog(p, true, "c\n"), 0);
  std::ifstream in2(dir + "/w1.log");
  std::stringstream s2;
  s2 << in2.rdbuf();
  EXPECT_EQ(s2.str(), "c\n");
  p.log.LogBaseName = dir + "/none/w";
  EXPECT_EQ(WriteLog(p, false, "x\n"), -1);
}

// A locale with a decimal comma must not reach the file.
TEST_F(LogTest, NumbersKeepADecimalPointUnderACommaLocale) {
  {
    testing_support::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    win.setText(1220, "0");
    Tick(2);
    p.settings.LOGMODE = 2;
    win.setChecked(1200, false);
    Tick();
    win.setChecked(1200, true);
    Tick(2);
    p.settings.LOGMODE = 3;
    win.setChecked(1200, false);
    Tick();
    win.setChecked(1200, true);
    Tick(2);
  }
  EXPECT_EQ(File(), std::string("COM1 0ms\n") + kHeader1 + kRecord1 +
                        "COM1,0ms\n"
                        "Date,Time,Va,Ia,Vb,Ib,Vf,If\n"
                        "12/04/2023,14:08:05,12346,98.7600,-432,1.230,1.235,2.50000\n"
                        "12345.60   98.760\n");
}

// --- statistics -------------------------------------------------------------

class StatisticsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    p.settings.LOG_STATISTIC = 1;
    p.settings.LOG_STATISTIC_SCALE = 1.0;
    win.setText(1220, "500");  // a report every sixth tick
    r.Va = 100.0;
  }
};

// Six readings after the start, chosen to show that bins truncate toward
// zero (d = -0.05 is bin 10, d = -0.15 bin 9) and that far deviations land
// in the end bins.
TEST_F(StatisticsTest, ReportHoldsAverageExtremesAndBinsRewrittenAtEachRecord) {
  Tick();  // start: Va = 100 is average, minimum and maximum
  EXPECT_EQ(File(), "started...\n");
  clock += 3725;  // 1 h 2 min 5 s later
  for (double va : {100.05, 100.25, 99.85, 105.0, 95.0, 99.95}) {
    r.Va = va;
    Tick();
  }
  EXPECT_EQ(File(),
            "1h 02m 05s\n\n"
            "avr   100.000  min    95.000  max   105.000\n\n"
            "   dV     events    e/h\n"
            " +1.00       1       1\n"
            " +0.90       0       0\n"
            " +0.80       0       0\n"
            " +0.70       0       0\n"
            " +0.60       0       0\n"
            " +0.50       0       0\n"
            " +0.40       0       0\n"
            " +0.30       0       0\n"
            " +0.20       1       1\n"
            " +0.10       0       0\n"
            " +0.00       2       2\n"
            " -0.10       1       1\n"
            " -0.20       0       0\n"
            " -0.30       0       0\n"
            " -0.40       0       0\n"
            " -0.50       0       0\n"
            " -0.60       0       0\n"
            " -0.70       0       0\n"
            " -0.80       0       0\n"
            " -0.90       0       0\n"
            " -1.00       1       1\n");
  EXPECT_NEAR(p.log.stats.average, 100.000094206, 1e-8);

  // The next report replaces this one and covers the whole run.
  clock = kMonday + 36000;
  r.Va = 100.0;
  Tick(6);
  const std::string report = File();
  EXPECT_EQ(report.substr(0, 14), "10h 00m 00s\n\na");
  EXPECT_NE(report.find("\n +0.00       8       1\n"), std::string::npos) << report;
  EXPECT_EQ(Lines(report), 26);
}

// Ticks without an Accelerator voltage count nothing; a start without one
// takes the first voltage that comes.
TEST_F(StatisticsTest, ReadingsWithoutAValueAreSkipped) {
  r.Va = kNoValue;
  Tick(3);
  EXPECT_EQ(p.log.stats.count, (std::array<int, 21>{}));
  r.Va = 100.0;
  Tick();
  r.Va = kNoValue;
  Tick();
  EXPECT_EQ(p.log.stats.count[10], 1);
  EXPECT_EQ(p.log.stats.average, 100.0);
  EXPECT_EQ(p.log.stats.minimum, 100.0);
  EXPECT_EQ(p.log.stats.maximum, 100.0);
}

TEST_F(StatisticsTest, NoReportWhileNoTimeHasPassed) {
  Tick(7);
  EXPECT_EQ(File(), "started...\n");
  EXPECT_EQ(p.log.LogTickCount, 0);
  EXPECT_EQ(p.log.stats.count[10], 6);
}

// The labels follow the scale of the start, also in a report written after
// the scale has changed.
TEST_F(StatisticsTest, LabelsFollowTheScale) {
  p.settings.LOG_STATISTIC_SCALE = 2.5;
  Tick();
  p.settings.LOG_STATISTIC_SCALE = 1.0;
  clock += 60;
  Tick(6);
  const std::string report = File();
  EXPECT_NE(report.find("   dV     events    e/h\n +2.50       0       0\n +2.25 "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n +0.25       0       0\n +0.00       6     360\n -0.25 "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n -2.50       0       0\n"), std::string::npos) << report;
}

// One reading after a start at Va = 100: the bin takes the scale's value of
// that tick (the labels keep the start's), and a deviation of any size, or a
// zero width, lands in a bin instead of overflowing the conversion.
TEST_F(StatisticsTest, BinUsesTheCurrentScaleAndStaysInRange) {
  struct Case {
    double scale_at_start, scale_now, va;
    int bin;
  } cases[] = {
      {1, 1, 100.55, 15},  {1, 10, 100.55, 10}, {10, 1, 99.75, 8},
      {1, 1, 1e12, 20},    {1, 1, -1e12, 0},    {1, 1e-300, 100.5, 20},
      {0, 0, 100.5, 20},   {0, 0, 99.5, 0},     {0, 0, 100, 10},
  };
  for (const Case& c : cases) {
    win.setChecked(1200, false);
    Tick();
    win.setChecked(1200, true);
    r.Va = 100.0;
    p.settings.LOG_STATISTIC_SCALE = c.scale_at_start;
    Tick();
    p.settings.LOG_STATISTIC_SCALE = c.scale_now;
    r.Va = c.va;
    Tick();
    std::array<int, 21> expected{};
    expected[c.bin] = 1;
    EXPECT_EQ(p.log.stats.count, expected) << c.scale_at_start << " " << c.scale_now << " " << c.va;
    EXPECT_DOUBLE_EQ(p.log.stats.label[20], 10 * 0.1 * c.scale_at_start);
  }
}

TEST_F(StatisticsTest, RecheckingRestartsFromZeroWithANewStartTime) {
  Tick();
  r.Va = 200.0;
  Tick(3);
  win.setChecked(1200, false);
  Tick();
  EXPECT_FALSE(p.log.stats.active);
  clock += 100;
  win.setChecked(1200, true);
  Tick();
  EXPECT_EQ(File(), "started...\n");
  EXPECT_EQ(p.log.stats.start, kMonday + 100);
  EXPECT_EQ(p.log.stats.average, 200.0);
  EXPECT_EQ(p.log.stats.minimum, 200.0);
  for (int count : p.log.stats.count) EXPECT_EQ(count, 0);
  clock += 1;
  Tick(6);
  EXPECT_EQ(File().substr(0, 11), "0h 00m 01s\n");
}

// The data log has its own on, name and interval: a supply without a
// dialog (a server) keeps one as its front asks it, and the dialog's
// controls (checked and named in SetUp) have no say in it.
TEST_F(LogTest, WithoutADialogTheLogRunsAsItsFrontAsksIt) {
  Supply q{static_cast<Host&>(win), api};
  q.now = [this] { return clock; };
  q.settings.LOGMODE = 1;
  q.log.countStatistics(q, r);
  q.log.step(q, r);
  EXPECT_FALSE(FileExists());
  q.log.on = true;
  q.log.name = dir + "/server";
  q.log.intervalTicks = 2;
  for (int tick = 0; tick < 4; ++tick) q.log.step(q, r);
  std::ifstream in(dir + "/server1.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), std::string("COM1 200ms\n") + kHeader1 + kRecord1);
  EXPECT_FALSE(FileExists());
  q.log.on = false;
  q.log.step(q, r);
  EXPECT_TRUE(q.log.LogRestart);
}

}  // namespace
}  // namespace supply
