/*
 * Turns a stretch of a History into CSV text. WriteCsvFile opens the file and hands the stream to
 * WriteCsv, which writes the header and then one line for each row the history passes to its
 * callback. Header and rows both skip the channels the history does not hold, by the same test in
 * the same order, so the columns line up.
 */
#include "csv_export.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace panel::trends {
namespace {

// Rounds down where plain division rounds toward zero, so times before 1970 keep milliseconds of 0
// to 999: -1 ms gives second -1 and 999 ms, not second 0 and -1 ms.
TimeMs FloorDiv(TimeMs a, TimeMs b) {
  TimeMs q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

// Fixed-point with `decimals` digits, the C locale's way regardless of the
// program's locale; an empty field for no value, and no "-0.000".
void AppendNumber(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) return;
  char buffer[400];  // the longest double in fixed notation, with its decimals
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return;
  std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
  out.append(text);
}

// A record log's times are its record numbers times 1000: 3000 is written as "3", a time between
// two records such as 2500 as "2.500".
void AppendRecordNumber(std::string& out, TimeMs t) {
  if (t % 1000 == 0) {
    out += std::to_string(t / 1000);
  } else {
    AppendNumber(out, double(t) / 1000, 3);
  }
}

}  // namespace

std::string IsoTime(TimeMs t) {
  const std::time_t seconds = static_cast<std::time_t>(FloorDiv(t, 1000));
  const int ms = static_cast<int>(t - TimeMs(seconds) * 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  // Seconds east of UTC; the sign is printed apart, so -12600 becomes "-03:30".
  const long offset = tm.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms,
                offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  return buffer;
}

std::string CsvHeader(const History& history, bool timed) {
  std::string header = timed ? "time" : "record";
  for (int c = 0; c < kChannelCount; ++c) {
    if (!history.present(c)) continue;
    header += ',';
    header += Info(c).shortName;
    header += " [";
    header += Info(c).csvUnit;
    header += ']';
  }
  header += '\n';
  return header;
}

long WriteCsv(const History& history, TimeMs t0, TimeMs t1, bool timed, std::ostream& out) {
  out << CsvHeader(history, timed);
  long rows = 0;
  std::string line;
  history.rows(t0, t1, [&](TimeMs t, const double* values, bool) {
    line.clear();
    if (timed)
      line += IsoTime(t);
    else
      AppendRecordNumber(line, t);
    for (int c = 0; c < kChannelCount; ++c) {
      if (!history.present(c)) continue;
      line += ',';
      // A missing value stays NaN through the scaling and leaves its field empty after the comma.
      AppendNumber(line, values[c] * Info(c).scale, Info(c).csvDecimals);
    }
    line += '\n';
    out << line;
    ++rows;
  });
  return rows;
}

std::string WriteCsvFile(const History& history, TimeMs t0, TimeMs t1, bool timed,
                         const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "Cannot write " + path + ": " + std::strerror(errno);
  WriteCsv(history, t0, t1, timed, out);
  // Closing flushes what is still buffered, so a write that fails only then is caught by the test
  // below.
  out.close();
  if (!out) return "Cannot write " + path + ": " + std::strerror(errno);
  return {};
}

}  // namespace panel::trends
