// Reading a data log that the panel wrote, in any of its three record
// formats, for the trends window to show a past run.
//
// A log file may hold several starts (each with its COM line and header),
// records of more than one format, alarm lines, and a statistics report;
// the report's lines are recognised and left out. A line that is none of
// these, or a record whose fields are not exactly as the panel writes them,
// is a damaged line: it is left out and reported, never shown.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "history.h"

namespace panel::trends {

struct LogRecord {
  TimeMs t = 0;  // format 1 and 2: the stamp (local time); format 3: none
  int format = 0;
  int line = 0;
  // Volts and amperes as the poll tick reads them; NaN where the format has
  // no such field (format 3 has only Va and Ia).
  double Va = 0, Ia = 0, Vb = 0, Ib = 0, Vf = 0, If = 0;
};

struct LogMark {
  TimeMs t = 0;
  Mark kind = Mark::kLogStart;
  int detail = 0;  // the alarm kind, or the start line's interval in ms
};

struct DataLog {
  std::string name;   // the file name, for the messages
  std::string error;  // set when there is nothing to show, and why
  std::vector<LogRecord> records;  // in time order
  std::vector<LogMark> marks;      // in time order
  // False when the records carry no time (format 3 only): they are then
  // numbered, and `t` is the record's number in seconds (1, 2, ...).
  bool timed = true;
  // The spacing of the records from the last start line, 0 when unknown.
  TimeMs interval = 0;
  int statisticsLines = 0;
  int untimedLeftOut = 0;      // format 3 records in a file with time stamps
  int damagedLines = 0;
  std::vector<int> damagedLineNumbers;  // the first few
  int timeGoesBackAt = 0;               // a line whose stamp is before the one before it

  // What the operator should know about the file, "" when nothing.
  std::string message() const;
};

DataLog ParseDataLog(std::istream& in, const std::string& name);
DataLog ReadDataLog(const std::string& path);

// A history sized for the log, filled with its records and markers.
void LoadDataLog(const DataLog& log, History& history);
History::Limits LimitsForLog(const DataLog& log);

}  // namespace panel::trends
