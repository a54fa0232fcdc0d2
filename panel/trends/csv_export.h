// The trends as CSV: a time column and one column per series with its unit
// in the header, numbers with a decimal point whatever the locale, so that
// pandas and spreadsheets read the file as it is.
#pragma once

#include <ostream>
#include <string>

#include "history.h"

namespace panel::trends {

// ISO 8601 local time with milliseconds and the offset from UTC:
// "2024-03-05T14:08:05.250+01:00".
std::string IsoTime(TimeMs t);

// "time" (or "record" for a log without time stamps), then "Va [V]",
// "Ia [uA]", ... for every series the history holds.
std::string CsvHeader(const History& history, bool timed);

// One row per sample in [t0, t1]; older intervals as one row of their means
// at the interval's middle. `timed` false: the first column is the record
// number. Returns the rows written.
long WriteCsv(const History& history, TimeMs t0, TimeMs t1, bool timed, std::ostream& out);

// The same into a file; returns "" or what went wrong.
std::string WriteCsvFile(const History& history, TimeMs t0, TimeMs t1, bool timed,
                         const std::string& path);

}  // namespace panel::trends
