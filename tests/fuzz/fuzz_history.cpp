// Fuzz target: the history with its CSV export, fed samples and events
// decoded from the input, on small levels so that every ring wraps and the
// coarse level merges.
//
// Input: a sequence of operations. A byte below 224 appends a sample: the
// time advances by 1 + that byte * 37 ms (times never repeat), then a mask
// byte says which of Va, Ia and the Accelerator's enable bit take a value,
// each 8 bytes read as a double (any bits: NaN, infinities, 1e300, ...). A
// byte from 224 adds an event.
//
// Invariants:
//   - a series is present exactly when one of its values was a number of a
//     float's range (the others count as none);
//   - a plot column holds something only where a sample with a value of
//     that series lies within it (give or take a column's rounding), and its
//     minimum is at most its maximum, both finite;
//   - the value read out at any interval is the mean of exactly the values
//     of that series taken in it, within the minimum and maximum;
//   - the export's rows are in strictly increasing time, each with one field
//     per column, empty exactly where the value is none.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "csv_export.h"
#include "fuzz_check.h"
#include "history.h"

using namespace panel::trends;

namespace {

constexpr int kSeries[3] = {kVa, kIa, kEnA};

struct Sample {
  TimeMs t;
  double v[3];  // NaN: none
};

bool Usable(double x) { return std::isfinite(x) && std::fabs(x) <= std::numeric_limits<float>::max(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  History::Limits limits;
  limits.rawCapacity = 40;
  limits.secondCapacity = 16;
  limits.coarseCapacity = 8;
  limits.secondWidth = 1000;
  limits.coarseWidth = 4000;
  limits.tenCapacity = 8;
  limits.tenWidth = 2000;
  limits.eventCapacity = 8;
  History h(limits);
  h.setNominalInterval(100);
  std::vector<Sample> samples;
  TimeMs t = 1'700'000'000'000;
  std::size_t i = 0;
  while (i < size && samples.size() < 300) {
    const std::uint8_t op = data[i++];
    if (op >= 224) {
      h.addEvent(t, Mark(op % 13), op);
      continue;
    }
    t += 1 + TimeMs(op) * 37;
    const std::uint8_t mask = i < size ? data[i++] : 0;
    Sample s{t, {NAN, NAN, NAN}};
    double values[kChannelCount];
    std::fill(std::begin(values), std::end(values), NAN);
    for (int k = 0; k < 3; ++k) {
      if (!(mask & (1 << k))) continue;
      double x = 0;
      const std::size_t n = std::min<std::size_t>(8, size - i);
      std::memcpy(&x, data + i, n);
      i += n;
      values[kSeries[k]] = x;
      s.v[k] = Usable(x) ? x : NAN;
    }
    h.append(t, values);
    samples.push_back(s);
  }
  if (samples.empty()) return 0;

  for (int k = 0; k < 3; ++k) {
    bool any = false;
    for (const Sample& s : samples) any = any || !std::isnan(s.v[k]);
    FUZZ_CHECK(h.present(kSeries[k]) == any, "series %d present %d", k, int(h.present(kSeries[k])));
  }

  // Columns at several resolutions over the whole run.
  const TimeMs t0 = samples.front().t - 500, t1 = samples.back().t + 500;
  for (int n : {1, 7, 64, 900}) {
    std::vector<ColumnStat> cols(std::size_t(n) * 3);
    h.columns(kSeries, 3, t0, t1, n, cols.data());
    const double width = double(t1 - t0) / n;
    for (int k = 0; k < 3; ++k) {
      for (int col = 0; col < n; ++col) {
        const ColumnStat& c = cols[std::size_t(k) * n + col];
        if (!c.any) continue;
        FUZZ_CHECK(c.min <= c.max && std::isfinite(c.min) && std::isfinite(c.max),
                   "column %d of %d, series %d: %g .. %g", col, n, k, c.min, c.max);
        // The column lies between samples no farther apart than the
        // widest interval (an interval spans the times of its samples of
        // every series): never before the first sample or after the last;
        // and a sample of this series lies no farther than an interval away.
        const double a = t0 + (col - 1) * width, b = t0 + (col + 2) * width;
        const double reach = double(h.coarseWidth());
        bool before = false, after = false, near = false;
        for (const Sample& s : samples) {
          before = before || (s.t < b && s.t >= a - reach);
          after = after || (s.t >= a && s.t < b + reach);
          near = near || (s.t >= a - reach && s.t < b + reach && !std::isnan(s.v[k]));
        }
        const bool sampled = before && after;
        FUZZ_CHECK(sampled && near, "column %d of %d, series %d drawn where no sample is", col, n, k);
      }
    }
  }

  // The read-out's intervals: the mean of exactly their own values.
  for (TimeMs res : {TimeMs(1000), h.coarseWidth()}) {
    for (const Sample& at : samples) {
      for (int k = 0; k < 3; ++k) {
        const ValueAt v = h.at(kSeries[k], at.t, res);
        if (!v.valid || v.width == 0) continue;
        double sum = 0, largest = 0;
        long count = 0;
        for (const Sample& s : samples) {
          if (s.t < v.t || s.t >= v.t + v.width || std::isnan(s.v[k])) continue;
          sum += s.v[k];
          largest = std::max(largest, std::fabs(s.v[k]));
          ++count;
        }
        FUZZ_CHECK(count > 0, "a value where series %d has none", k);
        const double mean = sum / double(count);
        FUZZ_CHECK(std::fabs(v.value - mean) <= 1e-5 * largest + 1e-30,
                   "series %d: mean %.9g of %ld values read out as %.9g", k, mean, count, v.value);
        const double slack = 1e-5 * largest + 1e-30;
        FUZZ_CHECK(v.min - slack <= v.value && v.value <= v.max + slack,
                   "series %d: mean %g outside %g .. %g", k, v.value, v.min, v.max);
      }
    }
  }

  // The export.
  std::vector<TimeMs> times;
  std::vector<std::vector<bool>> none;
  h.rows(t0, t1, [&](TimeMs rt, const double* v, bool) {
    FUZZ_CHECK(times.empty() || times.back() < rt, "row at %lld after %lld", (long long)rt,
               (long long)times.back());
    times.push_back(rt);
    std::vector<bool> row;
    for (int c = 0; c < kChannelCount; ++c)
      if (h.present(c)) row.push_back(std::isnan(v[c]));
    none.push_back(row);
  });
  std::ostringstream csv;
  WriteCsv(h, t0, t1, true, csv);
  std::istringstream lines(csv.str());
  std::string line;
  std::getline(lines, line);
  for (std::size_t r = 0; std::getline(lines, line); ++r) {
    FUZZ_CHECK(r < none.size(), "more CSV rows than rows");
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
      fields.push_back(line.substr(from, comma - from));
    fields.push_back(line.substr(from));
    FUZZ_CHECK(fields.size() == none[r].size() + 1, "row %zu: %zu fields", r, fields.size());
    for (std::size_t k = 0; k < none[r].size(); ++k)
      FUZZ_CHECK(fields[k + 1].empty() == none[r][k], "row %zu field %zu \"%s\"", r, k, fields[k + 1].c_str());
  }
  return 0;
}
