// Reading a data log that the panel wrote, in any of its three record
// formats, for the trends window to show a past run.
//
// A log file may hold several starts (each with its COM line and header),
// records of more than one format, alarm lines, and a statistics report;
// the report's lines are recognised and left out. A line that is none of
// these, or a record whose fields are not exactly as the panel writes them,
// is a damaged line: it is left out and reported, never shown.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>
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
  // no such field (format 3 has only Va and Ia) or the field holds no value
  // ("nan", as the panel writes a reading that failed).
  double Va = 0, Ia = 0, Vb = 0, Ib = 0, Vf = 0, If = 0;
};

// A data log read into a history of its own. The records stream into the
// history as they are read, so memory is the history's, not the file's
// (the history keeps up to half a million records at full resolution and
// the rest as intervals); only a file whose time stamps go back is read a
// second time, its records kept in a compact form to be put in time order.
struct DataLog {
  std::string name;   // the file name, for the messages
  std::string error;  // set when there is nothing to show, and why
  // The records and the markers (start and alarm lines); null with `error`.
  std::unique_ptr<History> history;
  // False when the records carry no time (format 3 only): they are then
  // numbered, and a record's time is its number in seconds (1, 2, ...).
  bool timed = true;
  long records = 0;  // the records shown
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

// Reads a log. `cancel`, when given, is looked at every few thousand lines;
// once set, the reading stops with the error "cancelled".
DataLog ParseDataLog(std::istream& in, const std::string& name,
                     const std::atomic<bool>* cancel = nullptr);
DataLog ReadDataLog(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// One line as a record of format 1, 2 or 3; false when it is none.
bool ParseRecord(std::string_view line, LogRecord& r);

}  // namespace panel::trends
