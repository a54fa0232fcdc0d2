// The data log: an observer of the supply that writes the polled ticks'
// readings to "<base><COM number>.log" in one of three record formats
// (LOGMODE 1..3), or keeps a running statistic of the Accelerator voltage
// and rewrites a summary report into the same file (LOG_STATISTIC), and
// appends the model's own lines (alarms, operating points' steps) between
// them. Every supply has one (Supply::log); it runs while it is asked to:
// the dialog asks it from "Log to file" and its two edits (`ask`), a front
// without a dialog sets `on`, `name` and `intervalTicks` itself.
#pragma once

#include <array>
#include <cstdarg>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "observer.h"

namespace supply {

struct PollReadings;

// The statistics of the Accelerator voltage since the log started.
struct LogStatistics {
  bool active = false;
  std::time_t start = 0;
  double average = 0, minimum = 0, maximum = 0;
  double width = 0.1;
  std::array<int, 21> count{};
  std::array<double, 21> label{};
};

class DataLog : public SupplyObserver {
 public:
  // What the data log is asked: on, the file's base name and the record
  // interval in ticks (the name and the interval are taken when it starts;
  // without them the ones in force stay). A front sets them, or `ask` does
  // each time the log is due: the dialog takes them from "Log to file" and
  // its two edits.
  bool on = false;
  std::optional<std::string> name;
  std::optional<int> intervalTicks;
  std::function<void(DataLog&)> ask;
  // The name and the interval in force since the log started.
  std::string LogBaseName;
  int LogIntervalTicks = 10;
  bool LogRestart = true;
  int LogTickCount = 0;
  LogStatistics stats;
  bool warningOpen = false;  // the "Cannot open file" box is on screen

  // After every polled tick: the statistics, then the record step, with the
  // tick's readings (p.readings).
  void tickDone(const Supply& p, const std::array<bool, 4>& asked) override;
  // The two steps of a tick with readings `r`: the statistics count the
  // Accelerator voltage, then the log starts, ends, or writes its record
  // when the interval has passed.
  void countStatistics(const Supply& p, const PollReadings& r);
  void step(const Supply& p, const PollReadings& r);
  // A line of the model's own (an alarm, an operating point's step, a trip):
  // appended while the log is asked to run now; a file that cannot be
  // written is ignored. Returns whether the line was written.
  bool line(const Supply& p, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // printf into the file in force, appended or (truncate) written anew, with
  // a decimal point whatever the locale; -1 when it cannot be opened.
  int write(const Supply& p, bool truncate, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  int writeV(const Supply& p, bool truncate, const char* format, va_list args);
  // "<base><COM number>.log".
  std::string fileName(const Supply& p) const;

 private:
  void takeAsked();
  void startStatistics(const Supply& p, const PollReadings& r);
  void startPlain(const Supply& p, const char* comLine, const char* header);
  void start(const Supply& p, const PollReadings& r);
  void writeReport(const Supply& p, long long elapsed);
  void writeRecord(const Supply& p, const PollReadings& r);
};

}  // namespace supply
