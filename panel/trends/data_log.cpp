#include "data_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string_view>

namespace panel::trends {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kLongestLine = 1024;
constexpr int kDamagedLinesListed = 5;
constexpr double kMicro = 1e-6;

const char* const kWeekDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::vector<std::string_view> Split(std::string_view s, char sep, bool skipEmpty) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= s.size()) {
    const std::size_t j = std::min(s.find(sep, i), s.size());
    if (!(skipEmpty && j == i)) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int ToInt(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// A number as printf writes it with `decimals` digits after the point:
// an optional sign, digits, and the point with exactly that many digits
// (none and no point for 0). printf's words for a value that is not a
// number are taken as no value.
bool Number(std::string_view s, int decimals, double& out) {
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (body == "nan" || body == "inf") {
    out = kNaN;
    return true;
  }
  const std::size_t point = body.find('.');
  if (decimals == 0) {
    if (point != std::string_view::npos || !AllDigits(body)) return false;
  } else {
    if (point == std::string_view::npos || !AllDigits(body.substr(0, point))) return false;
    const std::string_view fraction = body.substr(point + 1);
    if (fraction.size() != static_cast<std::size_t>(decimals) || !AllDigits(fraction)) return false;
  }
  if (s[0] == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Local calendar time to milliseconds; false for a date that does not
// exist or a weekday that does not match it.
bool LocalTime(int year, int month, int day, int hour, int minute, int second, int weekday,
               TimeMs& out) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  if (tm.tm_mday != day || tm.tm_mon != month - 1) return false;  // 31 Apr and the like
  if (weekday >= 0 && tm.tm_wday != weekday) return false;
  out = static_cast<TimeMs>(t) * 1000;
  return true;
}

bool TwoDigits(std::string_view s) { return s.size() == 2 && AllDigits(s); }

bool ClockTime(std::string_view s, int& h, int& m, int& sec) {
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  if (!TwoDigits(s.substr(0, 2)) || !TwoDigits(s.substr(3, 2)) || !TwoDigits(s.substr(6, 2)))
    return false;
  h = ToInt(s.substr(0, 2));
  m = ToInt(s.substr(3, 2));
  sec = ToInt(s.substr(6, 2));
  return true;
}

int IndexOf(const char* const* names, int n, std::string_view s) {
  for (int i = 0; i < n; ++i)
    if (s == names[i]) return i;
  return -1;
}

// "Mon Dec 04 14:08:05 2023   5000  100.0    800    2.0  3.000  1.700"
bool Format1(std::string_view line, LogRecord& r) {
  const auto f = Split(line, ' ', true);
  if (f.size() != 11) return false;
  const int wd = IndexOf(kWeekDay, 7, f[0]);
  const int mon = IndexOf(kMonth, 12, f[1]);
  int h, m, s;
  if (wd < 0 || mon < 0 || !TwoDigits(f[2]) || !ClockTime(f[3], h, m, s) || f[4].size() != 4 ||
      !AllDigits(f[4]))
    return false;
  if (!LocalTime(ToInt(f[4]), mon + 1, ToInt(f[2]), h, m, s, wd, r.t)) return false;
  double ia, ib;
  if (!Number(f[5], 0, r.Va) || !Number(f[6], 1, ia) || !Number(f[7], 0, r.Vb) ||
      !Number(f[8], 1, ib) || !Number(f[9], 3, r.Vf) || !Number(f[10], 3, r.If))
    return false;
  r.Ia = ia * kMicro;
  r.Ib = ib * kMicro;
  r.format = 1;
  return true;
}

// "12/04/2023,14:08:05,5000,100.0000,800,2.000,3.000,1.70000"
bool Format2(std::string_view line, LogRecord& r) {
  const auto f = Split(line, ',', false);
  if (f.size() != 8) return false;
  const std::string_view date = f[0];
  if (date.size() != 10 || date[2] != '/' || date[5] != '/' || !TwoDigits(date.substr(0, 2)) ||
      !TwoDigits(date.substr(3, 2)) || !AllDigits(date.substr(6, 4)))
    return false;
  int h, m, s;
  if (!ClockTime(f[1], h, m, s)) return false;
  if (!LocalTime(ToInt(date.substr(6, 4)), ToInt(date.substr(0, 2)), ToInt(date.substr(3, 2)), h, m,
                 s, -1, r.t))
    return false;
  double ia, ib;
  if (!Number(f[2], 0, r.Va) || !Number(f[3], 4, ia) || !Number(f[4], 0, r.Vb) ||
      !Number(f[5], 3, ib) || !Number(f[6], 3, r.Vf) || !Number(f[7], 5, r.If))
    return false;
  r.Ia = ia * kMicro;
  r.Ib = ib * kMicro;
  r.format = 2;
  return true;
}

// "    5000.00  100.000": Va and Ia only, no time.
bool Format3(std::string_view line, LogRecord& r) {
  const auto f = Split(line, ' ', true);
  if (f.size() != 2) return false;
  double ia;
  if (!Number(f[0], 2, r.Va) || !Number(f[1], 3, ia)) return false;
  r.Ia = ia * kMicro;
  r.Vb = r.Ib = r.Vf = r.If = kNaN;
  r.format = 3;
  return true;
}

// "COM1 1000ms" (format 1) or "COM1,1000ms" (format 2): a start.
bool StartLine(std::string_view line, int& ms) {
  if (line.size() < 7 || line.substr(0, 3) != "COM" || line.substr(line.size() - 2) != "ms")
    return false;
  const std::string_view body = line.substr(3, line.size() - 5);
  const std::size_t sep = body.find_first_of(" ,");
  if (sep == std::string_view::npos || !AllDigits(body.substr(0, sep))) return false;
  std::string_view period = body.substr(sep + 1);
  const bool negative = !period.empty() && period[0] == '-';
  if (negative) period.remove_prefix(1);
  if (!AllDigits(period)) return false;
  ms = ToInt(period) * (negative ? -1 : 1);
  return true;
}

// The statistics report: "started...", "0h 05m 00s",
// "avr  5000.000  min ...", "   dV     events    e/h" and the 21 class
// lines "+1.00       0       0".
bool StatisticsLine(std::string_view line) {
  if (line == "started..." || line == "   dV     events    e/h") return true;
  if (line.substr(0, 4) == "avr " && line.find("  min ") != std::string_view::npos &&
      line.find("  max ") != std::string_view::npos)
    return true;
  const auto f = Split(line, ' ', true);
  if (f.size() == 3 && f[0].size() >= 2 && f[0].back() == 'h' && AllDigits(f[0].substr(0, f[0].size() - 1)) &&
      f[1].size() == 3 && f[1].back() == 'm' && f[2].size() == 3 && f[2].back() == 's')
    return true;
  double a, b, c;
  return f.size() == 3 && (f[0][0] == '+' || f[0][0] == '-') && Number(f[0], 2, a) &&
         Number(f[1], 0, b) && Number(f[2], 0, c);
}

bool AlarmLine(std::string_view line, int& kind) {
  constexpr std::string_view kPrefix = "Alarm message sent: ";
  if (line.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view word = line.substr(kPrefix.size());
  kind = word == "acc_temp"    ? 1
         : word == "hv_temp"   ? 2
         : word == "level"     ? 3
         : word == "no_answer" ? 4
                               : 0;
  return kind != 0;
}

// The record spacing that a start line's interval gives: N = ms / 100
// ticks counted and one writing tick, or every tick for N of 0 or less.
TimeMs RecordSpacing(int ms) {
  const int ticks = ms / 100;
  return ticks >= 1 ? TimeMs(ticks + 1) * 100 : 100;
}

// A mark found at a line between records: its place in the file's record
// order, its time taken once the records are known.
struct PendingMark {
  std::size_t timedBefore, untimedBefore;  // records read before the line
  bool before;  // an alarm line belongs to the record before it
  Mark kind;
  int detail;
};

}  // namespace

DataLog ParseDataLog(std::istream& in, const std::string& name) {
  DataLog log;
  log.name = name;
  std::vector<LogRecord> timed, untimed;
  std::vector<PendingMark> pending;
  int lineNumber = 0;
  int startInterval = 0;
  bool anyStart = false;

  std::string buffer(kLongestLine + 2, '\0');
  auto damaged = [&](int line) {
    ++log.damagedLines;
    if (static_cast<int>(log.damagedLineNumbers.size()) < kDamagedLinesListed)
      log.damagedLineNumbers.push_back(line);
  };
  while (true) {
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got == 0 && !in) break;
    ++lineNumber;
    if (in.fail() && !in.eof()) {
      // Longer than any line the panel writes: skip to its end.
      in.clear();
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      damaged(lineNumber);
      continue;
    }
    std::size_t length = std::strlen(buffer.data());
    if (length != static_cast<std::size_t>(got) - (in.eof() ? 0 : 1)) {
      // A NUL byte inside the line.
      damaged(lineNumber);
      if (in.eof()) break;
      continue;
    }
    std::string_view line(buffer.data(), length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // written in text mode elsewhere

    LogRecord r;
    r.line = lineNumber;
    int value = 0;
    if (line.empty()) {
      // The statistics report's blank lines.
    } else if (Format1(line, r) || Format2(line, r)) {
      timed.push_back(r);
    } else if (Format3(line, r)) {
      untimed.push_back(r);
    } else if (StartLine(line, value)) {
      startInterval = value;
      anyStart = true;
      pending.push_back({timed.size(), untimed.size(), false, Mark::kLogStart, value});
    } else if (AlarmLine(line, value)) {
      pending.push_back({timed.size(), untimed.size(), true, Mark::kAlarm, value});
    } else if (line == "WD  Mon MD   Time   Year    Va    Ia       Vb   Ib     Vf     If" ||
               line == "Date,Time,Va,Ia,Vb,Ib,Vf,If") {
      // A header.
    } else if (StatisticsLine(line)) {
      ++log.statisticsLines;
    } else {
      damaged(lineNumber);
    }
    if (in.eof()) break;
  }

  log.timed = !timed.empty();
  std::vector<LogRecord>& records = log.timed ? timed : untimed;
  if (log.timed) {
    log.untimedLeftOut = static_cast<int>(untimed.size());
  } else {
    for (std::size_t i = 0; i < untimed.size(); ++i) untimed[i].t = TimeMs(i + 1) * 1000;
  }
  if (anyStart && log.timed) log.interval = RecordSpacing(startInterval);

  // A mark takes the time of the record before it (an alarm line follows
  // the tick it belongs to) or after it (a start line precedes its records).
  for (const PendingMark& m : pending) {
    if (records.empty()) break;
    const std::size_t next = log.timed ? m.timedBefore : m.untimedBefore;
    std::size_t at;
    if (m.before)
      at = next > 0 ? next - 1 : 0;
    else
      at = next < records.size() ? next : records.size() - 1;
    log.marks.push_back({records[at].t, m.kind, m.detail});
  }

  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records[i].t < records[i - 1].t) {
      log.timeGoesBackAt = records[i].line;
      break;
    }
  }
  if (log.timeGoesBackAt) {
    std::stable_sort(records.begin(), records.end(),
                     [](const LogRecord& a, const LogRecord& b) { return a.t < b.t; });
    std::stable_sort(log.marks.begin(), log.marks.end(),
                     [](const LogMark& a, const LogMark& b) { return a.t < b.t; });
  }
  log.records = std::move(records);

  if (log.records.empty()) {
    if (log.statisticsLines > 0)
      log.error = name + " holds a statistics report and no records to plot.";
    else if (log.damagedLines > 0)
      log.error = name + " is not a data log of the panel: none of its lines is a record.";
    else
      log.error = name + " holds no records.";
  }
  return log;
}

DataLog ReadDataLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    DataLog log;
    log.name = path;
    log.error = "Cannot open " + path + ": " + std::strerror(errno);
    return log;
  }
  return ParseDataLog(in, path);
}

std::string DataLog::message() const {
  if (!error.empty()) return error;
  std::string text;
  if (damagedLines > 0) {
    text += std::to_string(damagedLines) +
            (damagedLines == 1 ? " line is not a record as the panel writes it"
                               : " lines are not records as the panel writes them") +
            " and " + (damagedLines == 1 ? "is" : "are") + " left out (line";
    text += damagedLineNumbers.size() == 1 ? " " : "s ";
    for (std::size_t i = 0; i < damagedLineNumbers.size(); ++i) {
      if (i) text += ", ";
      text += std::to_string(damagedLineNumbers[i]);
    }
    if (damagedLines > static_cast<int>(damagedLineNumbers.size())) text += ", ...";
    text += ").";
  }
  if (untimedLeftOut > 0) {
    if (!text.empty()) text += "\n";
    text += std::to_string(untimedLeftOut) +
            (untimedLeftOut == 1 ? " record of format 3 carries no time stamp and is left out."
                                 : " records of format 3 carry no time stamp and are left out.");
  }
  if (timeGoesBackAt > 0) {
    if (!text.empty()) text += "\n";
    text += "The time stamps go back at line " + std::to_string(timeGoesBackAt) +
            "; the records are shown in time order.";
  }
  if (!text.empty()) text = name + ":\n" + text;
  return text;
}

History::Limits LimitsForLog(const DataLog& log) {
  History::Limits limits;
  // Every record at full resolution up to half a million (about six days
  // at the default interval); only the log's six series take memory.
  limits.rawCapacity = std::clamp<std::size_t>(log.records.size(), 1000, 500000);
  return limits;
}

void LoadDataLog(const DataLog& log, History& history) {
  history.setNominalInterval(log.timed ? (log.interval > 0 ? log.interval : 1000) : 1000);
  double v[kChannelCount];
  std::size_t mark = 0;
  for (const LogRecord& r : log.records) {
    while (mark < log.marks.size() && log.marks[mark].t <= r.t) {
      history.addEvent(log.marks[mark].t, log.marks[mark].kind, log.marks[mark].detail);
      ++mark;
    }
    std::fill(std::begin(v), std::end(v), kNaN);
    v[kVa] = r.Va;
    v[kIa] = r.Ia;
    v[kVb] = r.Vb;
    v[kIb] = r.Ib;
    v[kVf] = r.Vf;
    v[kIf] = r.If;
    history.append(r.t, v);
  }
  for (; mark < log.marks.size(); ++mark)
    history.addEvent(log.marks[mark].t, log.marks[mark].kind, log.marks[mark].detail);
}

}  // namespace panel::trends
