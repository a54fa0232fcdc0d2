// The data log and its statistics (log.h).
//
// Every number is written with a decimal point and every time stamp with
// English day and month names, whatever locale the program runs under. A
// reading without a value (its meter read failed) is written as printf
// writes a NaN, "nan", in its field's width: the record keeps its fields
// and separators.
#include <locale.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "log.h"

#include "supply.h"

namespace supply {

namespace {

constexpr int kSecondsPerHour = 3600;

const char* const kWeekDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonth[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Switches the calling thread to the "C" locale for its lifetime, so that
// printf-style formatting writes a decimal point whatever the program's
// locale says.
class CNumericScope {
 public:
  CNumericScope() {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    previous_ = c_locale ? uselocale(c_locale) : locale_t(0);
  }
  ~CNumericScope() {
    if (previous_) uselocale(previous_);
  }
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

 private:
  locale_t previous_;
};

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// "Mon Dec 04 14:08:05 2023": 24 characters, English names.
std::string TimeStamp(std::time_t t) {
  const std::tm tm = LocalTime(t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %s %02d %02d:%02d:%02d %4d",
                kWeekDay[(tm.tm_wday % 7 + 7) % 7], kMonth[(tm.tm_mon % 12 + 12) % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buffer;
}

// A field's number; a reading without a value is written as "nan" (never
// "-nan", whatever sign the calculation left on it).
double Field(double x) { return std::isnan(x) ? kNoValue : x; }

}  // namespace

std::string DataLog::fileName(const Supply& p) const {
  return LogBaseName + std::to_string(p.state.PortIndex + 1) + ".log";
}

int DataLog::writeV(const Supply& p, bool truncate, const char* format, va_list args) {
  std::FILE* file = std::fopen(fileName(p).c_str(), truncate ? "w" : "a");
  if (!file) return -1;
  {
    CNumericScope c_numbers;
    std::vfprintf(file, format, args);
  }
  std::fclose(file);
  return 0;
}

int DataLog::write(const Supply& p, bool truncate, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = writeV(p, truncate, format, args);
  va_end(args);
  return result;
}

int WriteLog(const Supply& p, bool truncate, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = p.log.writeV(p, truncate, format, args);
  va_end(args);
  return result;
}

bool DataLog::line(const Supply& p, const char* format, ...) {
  if (ask) ask(*this);
  if (!on) return false;
  va_list args;
  va_start(args, format);
  const int result = writeV(p, false, format, args);
  va_end(args);
  return result == 0;
}

// The name and the interval asked, in force from the start.
void DataLog::takeAsked() {
  if (name) LogBaseName = *name;
  if (intervalTicks) LogIntervalTicks = *intervalTicks;
}

void DataLog::startStatistics(const Supply& p, const PollReadings& r) {
  LogStatistics& s = stats;
  s.width = 0.1 * p.settings.LOG_STATISTIC_SCALE;
  for (int i = 0; i < 21; ++i) {
    s.count[i] = 0;
    s.label[i] = (i - 10) * s.width;
  }
  write(p, true, "started...\n");
  s.start = p.now();
  // Without an Accelerator voltage the first one that comes starts them.
  s.average = s.minimum = s.maximum = r.Va;
  s.active = true;
  LogRestart = false;
}

// Appends the COM line and, when the file took it, the header of format 1
// or 2. A file that cannot be opened is reported once; the start waits until
// the operator has closed that warning and is then tried again.
void DataLog::startPlain(const Supply& p, const char* comLine, const char* header) {
  if (write(p, false, comLine, p.state.PortIndex + 1, LogIntervalTicks * 100) == -1) {
    warningOpen = true;
    WarnLater(p,
              FormatText("Cannot open file: %s%d.log", LogBaseName.c_str(),
                         p.state.PortIndex + 1),
              [this] { warningOpen = false; });
    return;
  }
  write(p, false, "%s", header);
  LogRestart = false;
}

void DataLog::start(const Supply& p, const PollReadings& r) {
  takeAsked();
  if (p.settings.LOG_STATISTIC) {
    startStatistics(p, r);
  } else if (p.settings.LOGMODE == 1) {
    startPlain(p, "COM%d %dms\n",
               "WD  Mon MD   Time   Year    Va    Ia       Vb   Ib     Vf     If\n");
  } else if (p.settings.LOGMODE == 2) {
    startPlain(p, "COM%d,%dms\n", "Date,Time,Va,Ia,Vb,Ib,Vf,If\n");
  } else if (p.settings.LOGMODE == 3) {
    LogRestart = false;
  }
  // Any other format writes nothing and starts again on the next tick.
}

// Rewrites the file with the report over everything since the start.
void DataLog::writeReport(const Supply& p, long long elapsed) {
  const LogStatistics& s = stats;
  write(p, true, "%dh %02dm %02ds\n\n", static_cast<int>(elapsed / kSecondsPerHour),
        static_cast<int>(elapsed % kSecondsPerHour / 60), static_cast<int>(elapsed % 60));
  write(p, false, "avr %9.3f  min %9.3f  max %9.3f\n\n", s.average, s.minimum, s.maximum);
  write(p, false, "   dV     events    e/h\n");
  for (int i = 20; i >= 0; --i)
    write(p, false, "%+6.2f %7d %7.0f\n", s.label[i], s.count[i],
          s.count[i] * static_cast<double>(kSecondsPerHour) / static_cast<double>(elapsed));
}

void DataLog::writeRecord(const Supply& p, const PollReadings& r) {
  const std::time_t now = p.now();
  const double Va = Field(r.Va), Ia = Field(r.Ia * 1000000), Vb = Field(r.Vb),
               Ib = Field(r.Ib * 1000000), Vf = Field(r.Vf), If = Field(r.If);
  if (p.settings.LOG_STATISTIC) {
    const long long elapsed = static_cast<long long>(now) - stats.start;
    if (elapsed > 0) writeReport(p, elapsed);
  } else if (p.settings.LOGMODE == 1) {
    write(p, false, "%s %6.0f %6.1f %6.0f %6.1f %6.3f %6.3f\n", TimeStamp(now).c_str(), Va, Ia,
          Vb, Ib, Vf, If);
  } else if (p.settings.LOGMODE == 2) {
    const std::tm tm = LocalTime(now);
    write(p, false, "%02d/%02d/%4d,%02d:%02d:%02d,%.0f,%.4f,%.0f,%.3f,%.3f,%.5f\n",
          tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, Va, Ia,
          Vb, Ib, Vf, If);
  } else if (p.settings.LOGMODE == 3) {
    write(p, false, "%8.2f %8.3f\n", Va, Ia);
  }
}

void DataLog::tickDone(const Supply& p, const std::array<bool, 4>& asked) {
  (void)asked;
  countStatistics(p, p.readings);
  step(p, p.readings);
}

void DataLog::countStatistics(const Supply& p, const PollReadings& r) {
  LogStatistics& s = stats;
  // A tick without an Accelerator voltage counts nothing.
  if (!s.active || std::isnan(r.Va)) return;
  if (std::isnan(s.average)) s.average = s.minimum = s.maximum = r.Va;
  const double d = r.Va - s.average;
  s.average += 0.001 * d;
  if (r.Va < s.minimum) s.minimum = r.Va;
  if (r.Va > s.maximum) s.maximum = r.Va;
  // Bin 10 spans -w < d < w; bins 0 and 20 take everything at or beyond ten
  // widths. The limit is applied before the conversion to an integer, so
  // that a deviation of any size (or a zero width) lands in an end bin
  // rather than overflowing; 0/0 (no deviation, zero width) counts as bin 10.
  const double w = 0.1 * p.settings.LOG_STATISTIC_SCALE;
  double bin = std::trunc(d / w) + 10;
  if (std::isnan(bin)) bin = 10;
  if (bin < 0) bin = 0;
  if (bin > 20) bin = 20;
  ++s.count[static_cast<int>(bin)];
}

void DataLog::step(const Supply& p, const PollReadings& r) {
  // Asked on, it starts; asked off, it ends.
  if (ask) ask(*this);
  if (!on) {
    LogTickCount = 0;
    LogRestart = true;
    stats.active = false;
    return;
  }
  if (LogRestart) {
    if (!warningOpen) start(p, r);
    LogTickCount = 0;
    return;
  }
  if (LogTickCount < LogIntervalTicks) {
    ++LogTickCount;
    return;
  }
  writeRecord(p, r);
  LogTickCount = 0;
}

}  // namespace supply
