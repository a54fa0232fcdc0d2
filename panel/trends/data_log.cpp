#include "data_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string_view>

#include "core/supply.h"

namespace panel::trends {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kLongestLine = 1024;
constexpr int kDamagedLinesListed = 5;
constexpr double kMicro = 1e-6;

// The order matters: an index here is compared with tm_wday, where Sunday is 0, and an index into
// kMonth plus 1 is the calendar month.
const char* const kWeekDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Up to N fields of `s` between `sep` (runs of it when skipEmpty); the
// count, or N + 1 when there are more.
template <std::size_t N>
std::size_t Split(std::string_view s, char sep, bool skipEmpty, std::array<std::string_view, N>& out) {
  std::size_t count = 0, i = 0;
  while (i <= s.size()) {
    const std::size_t j = std::min(s.find(sep, i), s.size());
    if (!(skipEmpty && j == i)) {
      if (count == N) return N + 1;
      out[count++] = s.substr(i, j - i);
    }
    i = j + 1;
  }
  return count;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Callers check for digits first. A number too large for int leaves v at 0.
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
  // The sign is already off, so "-nan" and "-inf" come here too. The field counts as well formed
  // and the record is kept, with a gap in that one series.
  if (body == "nan" || body == "inf") {
    out = kNaN;
    return true;
  }
  const std::size_t point = body.find('.');
  if (decimals == 0) {
    if (point != std::string_view::npos || !AllDigits(body)) return false;
  } else {
    // At least one digit must stand before the point, so ".500" is refused. With decimals 3,
    // "3.000" passes and "3.00" does not.
    if (point == std::string_view::npos || !AllDigits(body.substr(0, point))) return false;
    const std::string_view fraction = body.substr(point + 1);
    if (fraction.size() != static_cast<std::size_t>(decimals) || !AllDigits(fraction)) return false;
  }
  // from_chars takes a leading minus but not a plus. s cannot be empty here, because the digit
  // checks above have passed.
  if (s[0] == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

struct TimeCache {
  int year = -1, month = 0, day = 0, hour = 0, minute = 0;
  bool ok = false;
  int weekday = 0;
  TimeMs start = 0;
};
// Forgotten at the start of every file: the time zone may have changed.
thread_local TimeCache theTimeCache;

// Local calendar time to milliseconds; false for a date that does not
// exist or a weekday that does not match it. The minute's start is kept,
// so that mktime runs once per minute of a log, not once per record.
bool LocalTime(int year, int month, int day, int hour, int minute, int second, int weekday,
               TimeMs& out) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  TimeCache& cache = theTimeCache;
  if (cache.year != year || cache.month != month || cache.day != day || cache.hour != hour ||
      cache.minute != minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    cache = {year, month, day, hour, minute,
             // 31 Apr and the like come back as another day
             t != static_cast<std::time_t>(-1) && tm.tm_mday == day && tm.tm_mon == month - 1,
             tm.tm_wday, static_cast<TimeMs>(t) * 1000};
  }
  if (!cache.ok || (weekday >= 0 && cache.weekday != weekday)) return false;
  out = cache.start + TimeMs(second) * 1000;
  return true;
}

bool TwoDigits(std::string_view s) { return s.size() == 2 && AllDigits(s); }

// Checks the shape "hh:mm:ss" only. "24:00:00" passes here and is refused by the range check in
// LocalTime.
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
  std::array<std::string_view, 11> f;
  if (Split(line, ' ', true, f) != 11) return false;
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
  std::array<std::string_view, 8> f;
  if (Split(line, ',', false, f) != 8) return false;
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
  std::array<std::string_view, 2> f;
  if (Split(line, ' ', true, f) != 2) return false;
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
  // Cuts off "COM" and "ms", 5 characters in all: "COM1 1000ms" leaves "1 1000". The port number
  // must be digits but is not kept.
  const std::string_view body = line.substr(3, line.size() - 5);
  const std::size_t sep = body.find_first_of(" ,");
  if (sep == std::string_view::npos || !AllDigits(body.substr(0, sep))) return false;
  std::string_view period = body.substr(sep + 1);
  // A minus sign is accepted because RecordSpacing gives an interval of 0 or less a meaning of its
  // own.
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
  std::array<std::string_view, 3> f;
  const std::size_t n = Split(line, ' ', true, f);
  if (n == 3 && f[0].size() >= 2 && f[0].back() == 'h' && AllDigits(f[0].substr(0, f[0].size() - 1)) &&
      f[1].size() == 3 && f[1].back() == 'm' && f[2].size() == 3 && f[2].back() == 's')
    return true;
  double a, b, c;
  return n == 3 && (f[0][0] == '+' || f[0][0] == '-') && Number(f[0], 2, a) &&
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

// The module a line's text begins with ("Bias over-current ..."), or -1.
int ModuleNamed(std::string_view rest) {
  for (int m = 0; m < 4; ++m) {
    const std::string_view name = supply::kModuleName[m];
    if (rest.substr(0, name.size()) == name &&
        (rest.size() == name.size() || rest[name.size()] == ' ' || rest[name.size()] == ','))
      return m;
  }
  return -1;
}

// A trip's or a discharge's line ("Trip: Bias over-current trip: ...",
// "Discharge: Lens, 3 since the last reset, 1 in the last minute") as a
// marker's kind and its module; the lines of a trip's record ("Trip
// record:", its head line and a line a tick) as none, and not damaged.
bool TripLine(std::string_view line, Mark& mark, int& detail, bool& record) {
  constexpr std::string_view kTrip = "Trip: ", kDischarge = "Discharge: ";
  record = false;
  if (line.substr(0, kTrip.size()) == kTrip) {
    mark = Mark::kTrip;
    detail = ModuleNamed(line.substr(kTrip.size()));
    return true;
  }
  if (line.substr(0, kDischarge.size()) == kDischarge) {
    mark = Mark::kDischarge;
    detail = ModuleNamed(line.substr(kDischarge.size()));
    return detail >= 0;
  }
  const bool tick = line.size() > 2 && (line[0] == '+' || line[0] == '-') &&
                    std::isdigit(static_cast<unsigned char>(line[1])) &&
                    line.find(" set=") != std::string_view::npos;
  record = line == "Trip record:" || line.substr(0, 5) == "trip " || tick;
  return record;
}

// An operating point's line: "Operating point step 3 of 7: <name>" or
// "Operating point ended: <how it ended>", as a marker's kind and detail.
bool PointLine(std::string_view line, Mark& mark, int& detail) {
  constexpr std::string_view kStep = "Operating point step ", kEnded = "Operating point ended: ";
  if (line.substr(0, kEnded.size()) == kEnded) {
    const std::string_view how = line.substr(kEnded.size());
    constexpr std::string_view kReached = " reached";
    mark = Mark::kPointEnded;
    detail = how.size() > kReached.size() && how.substr(how.size() - kReached.size()) == kReached;
    return detail == 1 || how.find(" aborted: ") != std::string_view::npos;
  }
  if (line.substr(0, kStep.size()) != kStep) return false;
  const std::string text(line.substr(kStep.size()));
  int step = 0, count = 0, used = 0;
  if (std::sscanf(text.c_str(), "%d of %d: %n", &step, &count, &used) != 2 || used == 0 ||
      step < 1 || count < step || count >= 1000 || static_cast<std::size_t>(used) >= text.size())
    return false;
  mark = Mark::kPointStep;
  detail = PointStepDetail(step, count);
  return true;
}

// The record spacing that a start line's interval gives: N = ms / 100
// ticks counted and one writing tick, or every tick for N of 0 or less.
TimeMs RecordSpacing(int ms) {
  // The division drops the remainder: 1000 ms is 10 ticks and a spacing of 1100 ms, 150 ms is 1
  // tick and 200 ms, and 99 ms is 0 ticks and 100 ms.
  const int ticks = ms / 100;
  return ticks >= 1 ? TimeMs(ticks + 1) * 100 : 100;
}

struct LogMark {
  TimeMs t;
  Mark kind;
  int detail;
};

// A marker read from a start or alarm line, its time taken from the
// records around it: once for the timed records, once for the numbered
// ones (which of the two the file shows is known only at its end).
struct PendingMark {
  Mark kind;
  int detail;
  TimeMs timed = 0, untimed = 0;
  bool timedKnown = false, untimedKnown = false;
};

// How the records of each kind and the markers fall into place as a file
// is read: a start line takes the time of the record after it; an alarm
// line that of the record before it within its run (the panel writes the
// line after the tick's record), or of the run's first record when the
// run has none yet (an alarm between the start line and the first record),
// never a record of the run before.
struct MarkPlacer {
  std::vector<PendingMark> marks;
  std::size_t waitingTimed = 0, waitingUntimed = 0;  // marks before this wait for a record
  bool runHasTimed = false, runHasUntimed = false;
  TimeMs lastTimed = 0, lastUntimed = 0;
  static constexpr std::size_t kMost = 65536;  // as many as a history keeps

  void start(int ms) {
    add({Mark::kLogStart, ms});
    runHasTimed = runHasUntimed = false;
  }
  void alarm(int kind) { after(Mark::kAlarm, kind); }
  // A line the panel writes after the tick's record: at that record's time.
  void after(Mark kind, int detail) {
    PendingMark m{kind, detail};
    if (runHasTimed) {
      m.timed = lastTimed;
      m.timedKnown = true;
    }
    if (runHasUntimed) {
      m.untimed = lastUntimed;
      m.untimedKnown = true;
    }
    add(m);
  }
  void record(bool timed, TimeMs t) {
    std::size_t& waiting = timed ? waitingTimed : waitingUntimed;
    for (; waiting < marks.size(); ++waiting) {
      PendingMark& m = marks[waiting];
      if (timed && !m.timedKnown) {
        m.timed = t;
        m.timedKnown = true;
      } else if (!timed && !m.untimedKnown) {
        m.untimed = t;
        m.untimedKnown = true;
      }
    }
    (timed ? runHasTimed : runHasUntimed) = true;
    (timed ? lastTimed : lastUntimed) = t;
  }
  void add(const PendingMark& m) {
    if (marks.size() >= 2 * kMost) {
      // The oldest half goes, as a history drops its oldest events.
      marks.erase(marks.begin(), marks.begin() + long(kMost));
      waitingTimed = waitingTimed > kMost ? waitingTimed - kMost : 0;
      waitingUntimed = waitingUntimed > kMost ? waitingUntimed - kMost : 0;
    }
    marks.push_back(m);
  }
  // The markers for the kind of records shown, in time order; those with no
  // record after them take the last record's time.
  void addTo(History& h, bool timed) const {
    std::vector<LogMark> out;
    out.reserve(marks.size());
    for (const PendingMark& m : marks) {
      const bool known = timed ? m.timedKnown : m.untimedKnown;
      const TimeMs t = known ? (timed ? m.timed : m.untimed) : (timed ? lastTimed : lastUntimed);
      out.push_back({t, m.kind, m.detail});
    }
    std::stable_sort(out.begin(), out.end(), [](const LogMark& a, const LogMark& b) { return a.t < b.t; });
    for (const LogMark& m : out) h.addEvent(m.t, m.kind, m.detail);
  }
};

History::Limits LimitsForRecords(long records) {
  History::Limits limits;
  // Every record at full resolution up to half a million (about six days
  // at the default interval); only the log's six series take memory.
  const std::size_t n = std::size_t(std::max(records, 0L));
  limits.rawCapacity = std::clamp<std::size_t>(n, 1000, 500000);
  // A record fills at most one second and one ten-second bucket: a short
  // log needs no day of them.
  limits.secondCapacity = std::clamp<std::size_t>(n, 16, limits.secondCapacity);
  limits.tenCapacity = std::clamp<std::size_t>(n, 16, limits.tenCapacity);
  return limits;
}

void Append(History& h, const LogRecord& r) {
  double v[kChannelCount];
  std::fill(std::begin(v), std::end(v), kNaN);
  v[kVa] = r.Va;
  v[kIa] = r.Ia;
  v[kVb] = r.Vb;
  v[kIb] = r.Ib;
  v[kVf] = r.Vf;
  v[kIf] = r.If;
  h.append(r.t, v);
}

// A record kept to be put in time order: the stamp and six floats.
struct CompactRecord {
  TimeMs t;
  float v[6];
};

// Reads the stream line by line and tells `f` what each line is.
enum class LineKind { kBlank, kRecord, kStart, kAlarm, kPoint, kHeader, kStatistics, kDamaged };

class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in), buffer_(kLongestLine + 2, '\0') {}

  // False at the end of the stream.
  bool next(LineKind& kind, LogRecord& r, int& value) {
    in_.getline(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const std::streamsize got = in_.gcount();
    if (got == 0 && !in_) return false;
    ++line_;
    r = LogRecord{};
    r.line = line_;
    if (in_.fail() && !in_.eof()) {
      // Longer than any line the panel writes: skip to its end.
      in_.clear();
      in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      kind = LineKind::kDamaged;
      return true;
    }
    const std::size_t length = std::strlen(buffer_.data());
    if (length != static_cast<std::size_t>(got) - (in_.eof() ? 0 : 1)) {
      kind = LineKind::kDamaged;  // a NUL byte inside the line
      return true;
    }
    std::string_view line(buffer_.data(), length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // written in text mode elsewhere
    if (line.empty()) {
      kind = LineKind::kBlank;  // the statistics report's blank lines
    } else if (ParseRecord(line, r)) {
      kind = LineKind::kRecord;
    } else if (StartLine(line, value)) {
      kind = LineKind::kStart;
    } else if (AlarmLine(line, value)) {
      kind = LineKind::kAlarm;
    } else if (PointLine(line, pointMark_, value)) {
      kind = LineKind::kPoint;
    } else if (bool record = false; TripLine(line, pointMark_, value, record)) {
      kind = record ? LineKind::kBlank : LineKind::kPoint;
    } else if (line == "WD  Mon MD   Time   Year    Va    Ia       Vb   Ib     Vf     If" ||
               line == "Date,Time,Va,Ia,Vb,Ib,Vf,If") {
      kind = LineKind::kHeader;
    } else if (StatisticsLine(line)) {
      kind = LineKind::kStatistics;
    } else {
      kind = LineKind::kDamaged;
    }
    return true;
  }
  int line() const { return line_; }
  // The kind of mark of the last kPoint line.
  Mark pointMark() const { return pointMark_; }

 private:
  Mark pointMark_ = Mark::kPointStep;
  std::istream& in_;
  std::string buffer_;
  int line_ = 0;
};

// The number of lines, counted quickly, and the stream put back at its start.
long CountLines(std::istream& in) {
  long lines = 0;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    const char* p = block;
    const char* end = block + in.gcount();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)))) != nullptr) {
      ++lines;
      ++p;
    }
  }
  in.clear();
  in.seekg(0);
  return lines + 1;
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

bool ParseRecord(std::string_view line, LogRecord& r) {
  if (Format1(line, r) || Format2(line, r)) return true;
  return Format3(line, r);
}

DataLog ParseDataLog(std::istream& in, const std::string& name, const std::atomic<bool>* cancel) {
  DataLog log;
  log.name = name;
  theTimeCache = TimeCache{};
  const History::Limits limits = LimitsForRecords(CountLines(in));
  auto timedHistory = std::make_unique<History>(limits);
  std::unique_ptr<History> untimedHistory;  // made at the first record without a stamp
  MarkPlacer marks;
  long timed = 0, untimed = 0;
  int startInterval = 0;
  bool anyStart = false;
  TimeMs lastT = 0;

  LineReader reader(in);
  LineKind kind;
  LogRecord r;
  int value = 0;
  while (reader.next(kind, r, value)) {
    if ((reader.line() & 4095) == 0 && Cancelled(cancel)) {
      log.error = "cancelled";
      return log;
    }
    switch (kind) {
      case LineKind::kRecord:
        if (r.format != 3) {
          if (timed > 0 && r.t < lastT && !log.timeGoesBackAt) log.timeGoesBackAt = r.line;
          lastT = r.t;
          ++timed;
          if (!log.timeGoesBackAt) Append(*timedHistory, r);
          marks.record(true, r.t);
        } else {
          ++untimed;
          r.t = TimeMs(untimed) * 1000;
          if (!untimedHistory) untimedHistory = std::make_unique<History>(limits);
          if (timed == 0) Append(*untimedHistory, r);  // of no use once a stamped record came
          marks.record(false, r.t);
        }
        break;
      case LineKind::kStart:
        startInterval = value;
        anyStart = true;
        marks.start(value);
        break;
      case LineKind::kAlarm: marks.alarm(value); break;
      case LineKind::kPoint: marks.after(reader.pointMark(), value); break;
      case LineKind::kStatistics: ++log.statisticsLines; break;
      case LineKind::kDamaged:
        ++log.damagedLines;
        if (static_cast<int>(log.damagedLineNumbers.size()) < kDamagedLinesListed)
          log.damagedLineNumbers.push_back(r.line);
        break;
      case LineKind::kBlank:
      case LineKind::kHeader: break;
    }
  }

  log.timed = timed > 0;
  if (log.timed) {
    log.untimedLeftOut = static_cast<int>(std::min<long>(untimed, std::numeric_limits<int>::max()));
    log.records = timed;
    if (anyStart) log.interval = RecordSpacing(startInterval);
    if (log.timeGoesBackAt) {
      // Read once more, every stamped record kept compact, then in time order.
      in.clear();
      in.seekg(0);
      std::vector<CompactRecord> kept;
      kept.reserve(std::size_t(timed));
      LineReader again(in);
      while (again.next(kind, r, value)) {
        if ((again.line() & 4095) == 0 && Cancelled(cancel)) {
          log.error = "cancelled";
          return log;
        }
        if (kind != LineKind::kRecord || r.format == 3) continue;
        kept.push_back({r.t, {float(r.Va), float(r.Ia), float(r.Vb), float(r.Ib), float(r.Vf), float(r.If)}});
      }
      std::stable_sort(kept.begin(), kept.end(),
                       [](const CompactRecord& a, const CompactRecord& b) { return a.t < b.t; });
      timedHistory = std::make_unique<History>(limits);
      for (const CompactRecord& k : kept) {
        LogRecord x;
        x.t = k.t;
        x.Va = k.v[0], x.Ia = k.v[1], x.Vb = k.v[2], x.Ib = k.v[3], x.Vf = k.v[4], x.If = k.v[5];
        Append(*timedHistory, x);
      }
    }
    log.history = std::move(timedHistory);
  } else if (untimed > 0) {
    log.records = untimed;
    log.history = std::move(untimedHistory);
  }
  if (log.history) {
    log.history->setNominalInterval(log.timed ? (log.interval > 0 ? log.interval : 1000) : 1000);
    marks.addTo(*log.history, log.timed);
    return log;
  }
  if (log.statisticsLines > 0)
    log.error = name + " holds a statistics report and no records to plot.";
  else if (log.damagedLines > 0)
    log.error = name + " is not a data log of the panel: none of its lines is a record.";
  else
    log.error = name + " holds no records.";
  return log;
}

DataLog ReadDataLog(const std::string& path, const std::atomic<bool>* cancel) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    DataLog log;
    log.name = path;
    log.error = "Cannot open " + path + ": " + std::strerror(errno);
    return log;
  }
  return ParseDataLog(in, path, cancel);
}

std::string DataLog::message() const {
  // An error stands alone: it already names the file, and the counts would add nothing when there
  // is no record to show.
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
    // With 7 damaged lines, 5 numbers are listed and the dots stand for the other 2.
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

}  // namespace panel::trends
