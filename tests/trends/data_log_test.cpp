// The data-log reader on what the panel's own log writer puts into a file
// (all three formats, a statistics report, alarm lines, several starts),
// and on damaged files: a damaged line is left out and named, never shown.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data_log.h"
#include "core/supply.h"
#include "support/fake_window.h"
#include "core_names.h"

namespace panel::trends {
namespace {

namespace fs = std::filesystem;

// Monday 4 December 2023, 13:08:05 UTC; 14:08:05 in the zone set below.
constexpr std::time_t kMonday = 1701695285;

DataLog Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseDataLog(in, "run1.log");
}

// The history's marks are these, in order.
struct ExpectedMark {
  Mark kind;
  int detail;
  TimeMs t;
};
void ExpectMarks(const History& history, const std::vector<ExpectedMark>& expected) {
  const auto& e = history.events();
  ASSERT_EQ(e.size(), expected.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].kind, expected[i].kind);
    EXPECT_EQ(e[i].detail, expected[i].detail);
    EXPECT_EQ(e[i].t, expected[i].t);
  }
}

// The records as the history holds them: time and the six values.
struct Row {
  TimeMs t;
  double Va, Ia, Vb, Ib, Vf, If;
};
std::vector<Row> Rows(const DataLog& log) {
  std::vector<Row> rows;
  if (!log.history) return rows;
  log.history->rows(log.history->firstTime(), log.history->lastTime(), [&](TimeMs t, const double* v, bool) {
    rows.push_back({t, v[kVa], v[kIa], v[kVb], v[kIb], v[kVf], v[kIf]});
  });
  return rows;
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
      p.log.countStatistics(p, r);
      p.log.step(p, r);
      ++ticks;
      ++clock;
    }
  }
  void Restart() {
    win.setChecked(1200, false);
    p.log.step(p, r);
    win.setChecked(1200, true);
  }

  std::string dir;
  std::time_t clock = kMonday;
  int ticks = 0;
  supply::testing::FakeWindow win;
  LinkApi api;
  Supply p{win, api};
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
    ASSERT_EQ(log.records, 4);
    const std::vector<Row> rows = Rows(log);
    ASSERT_EQ(rows.size(), 4u);
    const Row& r2 = rows[1];  // written on tick 4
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

    const History& h = *log.history;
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
  ASSERT_EQ(log.records, 3);
  const std::vector<Row> rows = Rows(log);
  const auto& marks = log.history->events();
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].kind, Mark::kLogStart);
  EXPECT_EQ(marks[0].t, rows[0].t);
  EXPECT_EQ(marks[1].kind, Mark::kAlarm);
  EXPECT_EQ(marks[1].detail, 2);
  EXPECT_EQ(marks[1].t, rows[1].t);  // the record before the line

  // A file with only the report has nothing to plot, and says so.
  std::ofstream(path(), std::ios::trunc) << "started...\n";
  p.settings.LOG_STATISTIC = 1;
  Restart();
  Ticks(3);
  const DataLog report = ReadDataLog(path());
  EXPECT_EQ(report.records, 0);
  EXPECT_EQ(report.history, nullptr);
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
  const std::vector<Row> rows = Rows(log);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Va, 5000);  // line 3
  EXPECT_EQ(rows[1].Va, 5001);  // line 9
  EXPECT_EQ(log.damagedLines, 6);
  EXPECT_EQ(log.message(),
            "run1.log:\n6 lines are not records as the panel writes them and are left out "
            "(lines 4, 5, 6, 7, 8, ...).");
}

TEST(DataLog, AFileThatIsNoLogSaysSo) {
  const DataLog binary = Parse(std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0", 12) + std::string(3000, 'x'));
  EXPECT_EQ(binary.history, nullptr);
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
  const std::vector<Row> rows = Rows(log);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(log.untimedLeftOut, 1);
  EXPECT_EQ(log.interval, 1100);
  // Shown in time order, and the operator is told.
  EXPECT_EQ(rows[0].Va, 5001);
  EXPECT_EQ(log.timeGoesBackAt, 5);
  EXPECT_EQ(log.message(),
            "run1.log:\n1 record of format 3 carries no time stamp and is left out.\n"
            "The time stamps go back at line 5; the records are shown in time order.");
}

TEST(DataLog, AnAlarmBeforeARunsFirstRecordBelongsToThatRun) {
  // The panel writes an alarm line when the alarm window closes; one that
  // closes after a new start line and before that run's first record
  // belongs to the new run, an hour after the run before.
  setenv("TZ", "UTC0", 1);
  tzset();
  const DataLog log = Parse(
      "COM1 1000ms\n"
      "Mon Dec 04 14:08:05 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "Mon Dec 04 14:08:06 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "COM1 1000ms\n"
      "Alarm message sent: acc_temp\n"
      "Mon Dec 04 15:08:11 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "Alarm message sent: level\n"
      "Mon Dec 04 15:08:12 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "COM1 1000ms\n"
      "Alarm message sent: hv_temp\n");  // a run without records, at the end
  ASSERT_EQ(log.error, "");
  const TimeMs second = 1701702491000;  // 15:08:11
  ExpectMarks(*log.history, {{Mark::kLogStart, 1000, 1701698885000},
                             {Mark::kLogStart, 1000, second},
                             {Mark::kAlarm, 1, second},
                             {Mark::kAlarm, 3, second},
                             {Mark::kLogStart, 1000, second + 1000},
                             {Mark::kAlarm, 2, second + 1000}});
}

// An operating point's lines are markers at the record before them; a line
// that only looks like one is left out as damaged.
TEST(DataLog, OperatingPointLinesAreMarkers) {
  const DataLog log = Parse(
      "COM1 1000ms\n"
      "Mon Dec 04 14:08:05 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "Operating point step 1 of 7: Warm-up\n"
      "Operating point step 2 of 7: Warm up: slow\n"
      "Mon Dec 04 14:08:06 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "Operating point ended: Warm-up reached\n"
      "Operating point ended: Warm-up aborted: an alarm countdown runs\n"
      "Operating point step 8 of 7: Warm-up\n"
      "Operating point step 1 of 7:\n"
      "Operating point ended: Warm-up\n");
  ASSERT_EQ(log.error, "");
  EXPECT_EQ(log.damagedLines, 3);
  const TimeMs first = 1701698885000;  // 14:08:05
  ExpectMarks(*log.history, {{Mark::kLogStart, 1000, first},
                             {Mark::kPointStep, PointStepDetail(1, 7), first},
                             {Mark::kPointStep, PointStepDetail(2, 7), first},
                             {Mark::kPointEnded, 1, first + 1000},
                             {Mark::kPointEnded, 0, first + 1000}});
}

// A trip's and a discharge's lines are markers of their module; the lines
// of a trip's record are neither records nor damaged.
TEST(DataLog, TripAndDischargeLinesAreMarkersAndARecordIsNoDamage) {
  const DataLog log = Parse(
      "COM1 1000ms\n"
      "Mon Dec 04 14:08:05 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "Discharge: Lens, 3 since the last reset, 1 in the last minute\n"
      "Trip: Bias over-current trip: 0.0003 A above the limit 0.0001 A for 0 ms\n"
      "Mon Dec 04 14:08:06 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "Trip record:\n"
      "trip over-current Bias at 5000 ms: Bias over-current trip: 0.0003 A\n"
      "-1 4900 Accelerator set=5000 applied=5000 on=1 V=5000 I=nan T=30\n"
      "+0 5000 Accelerator set=5000 applied=5000 on=1 V=5000 I=0.0001 T=30\n"
      "Discharge: Cathode, 1 since the last reset\n");
  ASSERT_EQ(log.error, "");
  EXPECT_EQ(log.damagedLines, 1);  // no such module
  const TimeMs first = 1701698885000;  // 14:08:05
  ExpectMarks(*log.history, {{Mark::kLogStart, 1000, first},
                             {Mark::kDischarge, 3, first},
                             {Mark::kTrip, 1, first}});
}

TEST(DataLog, AFieldWithoutValueIsNoValue) {
  // A failed reading is written as "nan" (or "-nan"); it is no value, in
  // the plots and in the export, never a 0.
  setenv("TZ", "UTC0", 1);
  tzset();
  const DataLog log = Parse(
      "Mon Dec 04 14:08:05 2023    nan  100.0   -400   -nan  1.234  2.250\n"
      "12/04/2023,14:08:06,5000,nan,-400,1.250,nan,2.25000\n");
  ASSERT_EQ(log.error, "");
  EXPECT_EQ(log.damagedLines, 0);
  const std::vector<Row> rows = Rows(log);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(std::isnan(rows[0].Va));
  EXPECT_TRUE(std::isnan(rows[0].Ib));
  EXPECT_EQ(rows[0].Vb, -400);
  EXPECT_TRUE(std::isnan(rows[1].Ia));
  EXPECT_TRUE(std::isnan(rows[1].Vf));
  EXPECT_EQ(rows[1].Va, 5000);
}

TEST(DataLog, ABigLogTakesTheHistorysMemoryNotTheFiles) {
  // 520 000 records at a second: more than the history keeps at full
  // resolution. The oldest are intervals; the reading can be cancelled.
  setenv("TZ", "UTC0", 1);
  tzset();
  std::string text = "COM1,1000ms\n";
  text.reserve(520000 * 60);
  char line[96];
  for (long i = 0; i < 520000; ++i) {
    const std::time_t t = kMonday + i;
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::snprintf(line, sizeof line, "%02d/%02d/%04d,%02d:%02d:%02d,%ld,100.0000,-400,1.250,1.234,2.25000\n",
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, 5000 + i % 7);
    text += line;
  }
  const DataLog log = Parse(text);
  ASSERT_EQ(log.error, "");
  EXPECT_EQ(log.records, 520000);
  const History& h = *log.history;
  EXPECT_EQ(h.appendCount(), 520000u);
  EXPECT_EQ(h.firstTime(), kMonday * 1000LL);
  EXPECT_EQ(h.rawOldest(), (kMonday + 20000) * 1000LL);
  // Half a million samples of six series, a day of seconds, the coarse intervals.
  EXPECT_LT(h.memoryBytes(), 40u * 1000 * 1000);

  std::atomic<bool> cancel{true};
  std::istringstream in(text);
  const DataLog cancelled = ParseDataLog(in, "run1.log", &cancel);
  EXPECT_EQ(cancelled.error, "cancelled");
  EXPECT_EQ(cancelled.history, nullptr);
}

}  // namespace
}  // namespace panel::trends
