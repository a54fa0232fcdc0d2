// The data-log reader on what the panel's own log writer puts into a file
// (all three formats, a statistics report, alarm lines, several starts),
// and on damaged files: a damaged line is left out and named, never shown.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data_log.h"
#include "panel.h"
#include "support/fake_window.h"

namespace panel::trends {
namespace {

namespace fs = std::filesystem;

// Monday 4 December 2023, 13:08:05 UTC; 14:08:05 in the zone set below.
constexpr std::time_t kMonday = 1701695285;

DataLog Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseDataLog(in, "run1.log");
}

class DataLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "XXX-1", 1);  // one hour east of UTC
    tzset();
    char pattern[] = "/tmp/m7401_trends_log_XXXXXX";
    dir = mkdtemp(pattern);
    win.setText(1210, dir + "/run");
    win.setText(1220, "100");  // a record every second tick
    win.setChecked(1200, true);
    p.now = [this] { return clock; };
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path() const { return dir + "/run1.log"; }
  // Ticks of the panel's statistics and log steps, a second apart, with
  // Va rising by 1 V per tick.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      r.Va = 5000 + ticks;
      r.Ia = (100 + 0.5 * ticks) * 1e-6;
      r.Vb = -400;
      r.Ib = 1.25e-6;
      r.Vf = 1.234;
      r.If = 2.25;
      StatisticsStep(p, r);
      LogStep(p, r);
      ++ticks;
      ++clock;
    }
  }
  void Restart() {
    win.setChecked(1200, false);
    LogStep(p, r);
    win.setChecked(1200, true);
  }

  std::string dir;
  std::time_t clock = kMonday;
  int ticks = 0;
  testing::FakeWindow win;
  LinkApi api;
  Panel p{win, api};
  PollReadings r;
};

TEST_F(DataLogTest, ReadsEachFormatThePanelWrites) {
  struct Case {
    int mode;
    bool timed;
    bool bias;  // the format has the Bias and Filament fields
  };
  for (const Case c : {Case{1, true, true}, Case{2, true, true}, Case{3, false, false}}) {
    SCOPED_TRACE(c.mode);
    fs::remove(path());
    p.settings.LOGMODE = c.mode;
    Restart();
    ticks = 0;
    clock = kMonday;
    Ticks(9);  // the start, then records on ticks 2, 4, 6 and 8
    const DataLog log = ReadDataLog(path());
    ASSERT_EQ(log.error, "");
    EXPECT_EQ(log.message(), "");
    EXPECT_EQ(log.timed, c.timed);
    ASSERT_EQ(log.records.size(), 4u);
    const LogRecord& r2 = log.records[1];  // written on tick 4
    EXPECT_EQ(r2.format, c.mode);
    EXPECT_NEAR(r2.Va, 5004, 1e-9);
    EXPECT_NEAR(r2.Ia, 102e-6, 1e-12);
    if (c.timed) {
      EXPECT_EQ(r2.t, (kMonday + 4) * 1000LL);
      EXPECT_EQ(log.interval, 200);  // 100 ms: one tick counted, one writing
    } else {
      EXPECT_EQ(r2.t, 2000);  // the second record
    }
    EXPECT_EQ(std::isnan(r2.Vb), !c.bias);
    if (c.bias) {
      EXPECT_NEAR(r2.Vb, -400, 1e-9);
      EXPECT_NEAR(r2.Ib, 1.25e-6, 0.051e-6);  // format 1 writes one decimal of µA
      EXPECT_NEAR(r2.Vf, 1.234, 1e-12);
      EXPECT_NEAR(r2.If, 2.25, 1e-12);
    }

    History h(LimitsForLog(log));
    LoadDataLog(log, h);
    EXPECT_TRUE(h.present(kVa));
    EXPECT_EQ(h.present(kVb), c.bias);
    EXPECT_FALSE(h.present(kTa));
    EXPECT_EQ(h.appendCount(), 4u);
  }
}

TEST_F(DataLogTest, SkipsTheStatisticsReportAndMarksAlarmsAndStarts) {
  // A statistics run, then the configuration changed to records: the file
  // holds the report, then the start and records of format 1, then an alarm.
  p.settings.LOG_STATISTIC = 1;
  Restart();
  Ticks(5);
  p.settings.LOG_STATISTIC = 0;
  p.settings.LOGMODE = 1;
  Restart();
  Ticks(5);
  WriteLog(p, false, "Alarm message sent: %s\n", "hv_temp");
  Ticks(2);

  const DataLog log = ReadDataLog(path());
  ASSERT_EQ(log.error, "");
  EXPECT_EQ(log.damagedLines, 0);
  EXPECT_EQ(log.statisticsLines, 1 + 1 + 1 + 21);  // elapsed, avr, column heads, classes
  ASSERT_EQ(log.records.size(), 3u);
  ASSERT_EQ(log.marks.size(), 2u);
  EXPECT_EQ(log.marks[0].kind, Mark::kLogStart);
  EXPECT_EQ(log.marks[0].t, log.records[0].t);
  EXPECT_EQ(log.marks[1].kind, Mark::kAlarm);
  EXPECT_EQ(log.marks[1].detail, 2);
  EXPECT_EQ(log.marks[1].t, log.records[1].t);  // the record before the line

  // A file with only the report has nothing to plot, and says so.
  std::ofstream(path(), std::ios::trunc) << "started...\n";
  p.settings.LOG_STATISTIC = 1;
  Restart();
  Ticks(3);
  const DataLog report = ReadDataLog(path());
  EXPECT_TRUE(report.records.empty());
  EXPECT_NE(report.error.find("statistics report"), std::string::npos) << report.error;
}

TEST(DataLog, DamagedLinesAreLeftOutAndNamed) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const std::string good = "Mon Dec 04 14:08:05 2023   5000  100.0   -400    1.2  1.234  2.250\n";
  const char nul[] = "Mon Dec 04 14:08:09 2023   5\0\0\0  100.0   -400    1.2  1.234  2.250\n";
  const std::string text =
      "COM1 1000ms\n"
      "WD  Mon MD   Time   Year    Va    Ia       Vb   Ib     Vf     If\n" + good +
      "Mon Dec 04 14:08:06 2023   5000  100.0   -400    1.2  1.234  2.2\n"     // cut short
      "Tue Dec 04 14:08:07 2023   5000  100.0   -400    1.2  1.234  2.250\n"   // wrong weekday
      "Mon Dec 04 14:08:08 2023   5000  1#0.0   -400    1.2  1.234  2.250\n"   // a flipped byte
      + std::string(nul, sizeof nul - 1) +
      "12/04/2023,14:08:10,5000,100.0000,-400,1.250,1.234\n"                  // a field missing
      "Mon Dec 04 14:08:11 2023   5001  100.0   -400    1.2  1.234  2.250\n"
      "Mon Dec 04 14:08:12 2023   50";                                       // the write broke off
  const DataLog log = Parse(text);
  ASSERT_EQ(log.error, "");
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0].line, 3);
  EXPECT_EQ(log.records[1].line, 9);
  EXPECT_EQ(log.damagedLines, 6);
  EXPECT_EQ(log.message(),
            "run1.log:\n6 lines are not records as the panel writes them and are left out "
            "(lines 4, 5, 6, 7, 8, ...).");
}

TEST(DataLog, AFileThatIsNoLogSaysSo) {
  const DataLog binary = Parse(std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0", 12) + std::string(3000, 'x'));
  EXPECT_TRUE(binary.records.empty());
  EXPECT_EQ(binary.error, "run1.log is not a data log of the panel: none of its lines is a record.");
  EXPECT_EQ(Parse("").error, "run1.log holds no records.");
  const DataLog missing = ReadDataLog("/nonexistent/run1.log");
  EXPECT_EQ(missing.error, "Cannot open /nonexistent/run1.log: No such file or directory");
}

TEST(DataLog, UntimedRecordsBesideTimedOnesAreLeftOut) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const DataLog log = Parse(
      "COM1,1000ms\nDate,Time,Va,Ia,Vb,Ib,Vf,If\n"
      "12/04/2023,14:08:05,5000,100.0000,-400,1.250,1.234,2.25000\n"
      " 5000.00  100.000\n"
      "12/04/2023,14:08:04,5001,100.0000,-400,1.250,1.234,2.25000\r\n");
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.untimedLeftOut, 1);
  EXPECT_EQ(log.interval, 1100);
  // Shown in time order, and the operator is told.
  EXPECT_EQ(log.records[0].Va, 5001);
  EXPECT_EQ(log.timeGoesBackAt, 5);
  EXPECT_EQ(log.message(),
            "run1.log:\n1 record of format 3 carries no time stamp and is left out.\n"
            "The time stamps go back at line 5; the records are shown in time order.");
}

}  // namespace
}  // namespace panel::trends
