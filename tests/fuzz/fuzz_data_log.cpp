// Fuzz target: the data-log reader on arbitrary file contents, and the CSV
// export of what it read.
//
// Invariants:
//   - a log with a history has no error, one without has one;
//   - the history holds exactly the records counted, and its events (the
//     start and alarm lines) are in time order;
//   - every value read is a finite number or no value (never infinite);
//   - the export's rows are in time order, each with one field per column
//     of the header, a field empty exactly where the value is none, else a
//     number that reads back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "csv_export.h"
#include "data_log.h"
#include "fuzz_check.h"

using namespace panel::trends;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool zone = [] {
    setenv("TZ", "UTC0", 1);
    tzset();
    return true;
  }();
  (void)zone;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const DataLog log = ParseDataLog(in, "fuzz.log");
  FUZZ_CHECK((log.history != nullptr) == log.error.empty(), "error \"%s\"", log.error.c_str());
  if (!log.history) return 0;
  const History& h = *log.history;
  FUZZ_CHECK(h.appendCount() == std::uint64_t(log.records), "%llu appended, %ld records",
             (unsigned long long)h.appendCount(), log.records);
  for (std::size_t i = 1; i < h.events().size(); ++i)
    FUZZ_CHECK(h.events()[i - 1].t <= h.events()[i].t, "event %zu before the one before it", i);

  std::vector<std::vector<double>> rows;
  std::vector<TimeMs> times;
  h.rows(h.firstTime(), h.lastTime(), [&](TimeMs t, const double* v, bool) {
    FUZZ_CHECK(times.empty() || times.back() <= t, "row at %lld after %lld", (long long)t,
               (long long)times.back());
    times.push_back(t);
    std::vector<double> row;
    for (int c = 0; c < kChannelCount; ++c) {
      FUZZ_CHECK(!std::isinf(v[c]), "an infinite value in series %d", c);
      if (h.present(c)) row.push_back(v[c] * Info(c).scale);
    }
    rows.push_back(row);
  });

  std::ostringstream csv;
  const long written = WriteCsv(h, h.firstTime(), h.lastTime(), log.timed, csv);
  FUZZ_CHECK(written == long(rows.size()), "%ld rows written, %zu expected", written, rows.size());
  std::istringstream lines(csv.str());
  std::string line;
  std::getline(lines, line);  // the header
  for (std::size_t r = 0; std::getline(lines, line); ++r) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
      fields.push_back(line.substr(from, comma - from));
    fields.push_back(line.substr(from));
    FUZZ_CHECK(fields.size() == rows[r].size() + 1, "row %zu has %zu fields", r, fields.size());
    for (std::size_t k = 0; k < rows[r].size(); ++k) {
      const std::string& f = fields[k + 1];
      FUZZ_CHECK(f.empty() == std::isnan(rows[r][k]), "row %zu field %zu \"%s\"", r, k, f.c_str());
      if (f.empty()) continue;
      char* end = nullptr;
      const double back = std::strtod(f.c_str(), &end);
      FUZZ_CHECK(end == f.c_str() + f.size() && std::isfinite(back), "row %zu field \"%s\"", r, f.c_str());
    }
  }
  return 0;
}
