#include "history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace panel::trends {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest magnitude an interval's float holds.
constexpr double kLargest = std::numeric_limits<float>::max();

TimeMs FloorDiv(TimeMs a, TimeMs b) {
  TimeMs q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

double NanMin(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double NanMax(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

// One level of the history: a ring of elements in time order. Width 0
// holds samples as they came; a width above 0 holds one bucket per interval
// of that width (minimum, maximum and mean of the samples in it, and the
// times of its first and last sample), the newest one still open. A full
// ring drops its oldest element, or (merge) joins neighbours into buckets
// of twice the width.
class History::Level {
 public:
  Level(std::size_t capacity, TimeMs width, bool merge)
      : cap_(std::max<std::size_t>(capacity, 2)), width_(width), merge_(merge),
        starts_(new TimeMs[cap_]) {
    if (width_ > 0) {
      counts_.reset(new std::uint32_t[cap_]);
      firsts_.reset(new TimeMs[cap_]);
      lasts_.reset(new TimeMs[cap_]);
    }
    clearOpen();
  }

  bool raw() const { return width_ == 0; }
  TimeMs width() const { return width_; }
  // Whether the ring has let go of its oldest elements.
  bool dropped() const { return total_ > size_; }

  void add(TimeMs t, const double* v) {
    if (raw()) {
      pushSample(t, v);
      return;
    }
    TimeMs key = FloorDiv(t, width_);
    if (open_.n > 0 && key != open_.key) {
      if (size_ == cap_ && merge_) {
        mergeAll();
        key = FloorDiv(t, width_);
      }
      if (key != open_.key) pushOpen();
    }
    if (open_.n == 0) {
      open_.key = key;
      open_.start = key * width_;
      open_.first = t;
    }
    open_.last = t;
    ++open_.n;
    for (int c = 0; c < kChannelCount; ++c) {
      const double x = v[c];
      if (std::isnan(x)) continue;
      open_.sum[c] += x;
      ++open_.cnt[c];
      open_.mn[c] = NanMin(open_.mn[c], x);
      open_.mx[c] = NanMax(open_.mx[c], x);
    }
  }

  // Elements: the closed ones, then the open bucket if it holds anything.
  std::size_t size() const { return size_ + (open_.n > 0 ? 1 : 0); }
  TimeMs start(std::size_t i) const { return i < size_ ? starts_[pos(i)] : open_.start; }
  TimeMs end(std::size_t i) const { return start(i) + width_; }
  // The times of the element's first and last sample.
  TimeMs first(std::size_t i) const {
    if (raw()) return start(i);
    return i < size_ ? firsts_[pos(i)] : open_.first;
  }
  TimeMs last(std::size_t i) const {
    if (raw()) return start(i);
    return i < size_ ? lasts_[pos(i)] : open_.last;
  }
  std::uint32_t count(std::size_t i) const {
    if (raw()) return 1;
    return i < size_ ? counts_[pos(i)] : open_.n;
  }
  double mean(int c, std::size_t i) const {
    if (i >= size_) return open_.cnt[c] ? open_.sum[c] / open_.cnt[c] : kNaN;
    if (!valid(c, i)) return kNaN;
    return raw() ? val_[c][pos(i)] : av_[c][pos(i)];
  }
  double min(int c, std::size_t i) const {
    if (i >= size_) return open_.mn[c];
    if (!valid(c, i)) return kNaN;
    return raw() ? val_[c][pos(i)] : mn_[c][pos(i)];
  }
  double max(int c, std::size_t i) const {
    if (i >= size_) return open_.mx[c];
    if (!valid(c, i)) return kNaN;
    return raw() ? val_[c][pos(i)] : mx_[c][pos(i)];
  }

  // The first element whose samples reach t or later.
  std::size_t firstEndingAfter(TimeMs t) const { return firstWith(&Level::last, t); }

  // The first element whose first sample is at t or later.
  std::size_t firstStartingAt(TimeMs t) const { return firstWith(&Level::first, t); }

  // The first element whose time by `time` (first or last) is t or later;
  // those times rise with the element index.
  std::size_t firstWith(TimeMs (Level::*time)(std::size_t) const, TimeMs t) const {
    std::size_t lo = 0, hi = size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if ((this->*time)(mid) < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  std::size_t closed() const { return size_; }

  // Calls f(slot, count, firstIndex) for the closed elements [i0, i1) as
  // runs of consecutive slots (at most two: the ring wraps once).
  template <typename F>
  void slots(std::size_t i0, std::size_t i1, F&& f) const {
    i1 = std::min(i1, size_);
    while (i0 < i1) {
      const std::size_t p = pos(i0);
      const std::size_t n = std::min(i1 - i0, cap_ - p);
      f(p, n, i0);
      i0 += n;
    }
  }
  const TimeMs* firstsData() const { return raw() ? starts_.get() : firsts_.get(); }
  const TimeMs* lastsData() const { return raw() ? starts_.get() : lasts_.get(); }
  // A series' arrays (raw: the samples in `mn`, `mx` and `av` alike), null
  // while the series had no value; `validFrom` is the first element index
  // with a value.
  struct Arrays {
    const float* mn = nullptr;
    const float* mx = nullptr;
    const float* av = nullptr;
    const double* val = nullptr;
    std::size_t validFrom = 0;
  };
  Arrays arrays(int c) const {
    Arrays a;
    if (raw() ? !val_[c] : !mn_[c]) {
      a.validFrom = size_;
      return a;
    }
    a.val = val_[c].get();
    a.mn = mn_[c].get();
    a.mx = mx_[c].get();
    a.av = av_[c].get();
    const std::uint64_t oldest = total_ - size_;
    a.validFrom = from_[c] > oldest ? std::size_t(from_[c] - oldest) : 0;
    return a;
  }

  std::size_t bytes() const {
    std::size_t perElement = elementBytes();
    for (int c = 0; c < kChannelCount; ++c) {
      if (raw() ? bool(val_[c]) : bool(mn_[c])) perElement += seriesBytes();
    }
    return cap_ * perElement;
  }

  static std::size_t bound(std::size_t capacity, TimeMs width, bool merge) {
    const Level shape(1, width, merge);
    return capacity * (shape.elementBytes() + kChannelCount * shape.seriesBytes());
  }

 private:
  struct Open {
    TimeMs key = 0, start = 0, first = 0, last = 0;
    std::uint32_t n = 0;
    double sum[kChannelCount] = {};
    double mn[kChannelCount];
    double mx[kChannelCount];
    std::uint32_t cnt[kChannelCount] = {};
  };

  std::size_t elementBytes() const {
    return sizeof(TimeMs) + (raw() ? 0 : sizeof(std::uint32_t) + 2 * sizeof(TimeMs));
  }
  std::size_t seriesBytes() const {
    if (raw()) return sizeof(double);
    return 3 * sizeof(float) + (merge_ ? sizeof(std::uint32_t) : 0);
  }

  void clearOpen() {
    open_ = Open{};
    std::fill(std::begin(open_.mn), std::end(open_.mn), kNaN);
    std::fill(std::begin(open_.mx), std::end(open_.mx), kNaN);
  }

  // Element i's slot; elements are numbered from the oldest still held.
  std::size_t pos(std::size_t i) const { return (total_ - size_ + i) % cap_; }
  // A series' arrays hold values only from the element at which they were
  // made; before that the series had none.
  bool valid(int c, std::size_t i) const {
    if (raw() ? !val_[c] : !mn_[c]) return false;
    return total_ - size_ + i >= from_[c];
  }

  // Takes the next slot, dropping the oldest element when the ring is full.
  std::size_t nextSlot() {
    const std::size_t slot = total_ % cap_;
    ++total_;
    if (size_ < cap_) ++size_;
    return slot;
  }

  void pushSample(TimeMs t, const double* v) {
    const std::uint64_t number = total_;
    const std::size_t slot = nextSlot();
    starts_[slot] = t;
    for (int c = 0; c < kChannelCount; ++c) {
      if (!val_[c]) {
        if (std::isnan(v[c])) continue;
        val_[c].reset(new double[cap_]);
        from_[c] = number;
      }
      val_[c][slot] = v[c];
    }
  }

  void pushOpen() {
    const std::uint64_t number = total_;
    const std::size_t slot = nextSlot();
    starts_[slot] = open_.start;
    firsts_[slot] = open_.first;
    lasts_[slot] = open_.last;
    counts_[slot] = open_.n;
    for (int c = 0; c < kChannelCount; ++c) {
      const bool any = open_.cnt[c] > 0;
      if (!mn_[c]) {
        if (!any) continue;
        mn_[c].reset(new float[cap_]);
        mx_[c].reset(new float[cap_]);
        av_[c].reset(new float[cap_]);
        if (merge_) cnt_[c].reset(new std::uint32_t[cap_]);
        from_[c] = number;
      }
      mn_[c][slot] = static_cast<float>(open_.mn[c]);
      mx_[c][slot] = static_cast<float>(open_.mx[c]);
      av_[c][slot] = any ? static_cast<float>(open_.sum[c] / open_.cnt[c]) : static_cast<float>(kNaN);
      if (merge_) cnt_[c][slot] = open_.cnt[c];
    }
    clearOpen();
  }

  // The values of series c in closed element i that a merge needs.
  std::uint32_t seriesCount(int c, std::size_t i) const {
    return valid(c, i) && cnt_[c] ? cnt_[c][pos(i)] : 0;
  }

  // Doubles the width until the closed buckets fill at most half the ring.
  // The open bucket is aligned to the new width; a closed bucket that now
  // falls into its interval joins it. A series' mean is weighted by its own
  // values in each bucket, not by every sample of the bucket.
  void mergeAll() {
    struct Row {
      TimeMs start, first, last;
      std::uint32_t n;
      float mn[kChannelCount], mx[kChannelCount], av[kChannelCount];
      std::uint32_t cnt[kChannelCount];
    };
    std::vector<Row> rows(size_);
    for (std::size_t i = 0; i < size_; ++i) {
      Row& r = rows[i];
      r.start = start(i);
      r.first = first(i);
      r.last = last(i);
      r.n = counts_[pos(i)];
      for (int c = 0; c < kChannelCount; ++c) {
        r.mn[c] = static_cast<float>(min(c, i));
        r.mx[c] = static_cast<float>(max(c, i));
        r.av[c] = static_cast<float>(mean(c, i));
        r.cnt[c] = std::isnan(r.av[c]) ? 0 : seriesCount(c, i);
      }
    }
    do {
      width_ *= 2;
      std::size_t out = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        Row r = rows[i];
        r.start = FloorDiv(r.start, width_) * width_;
        if (out > 0 && rows[out - 1].start == r.start) {
          Row& into = rows[out - 1];
          for (int c = 0; c < kChannelCount; ++c) {
            into.mn[c] = static_cast<float>(NanMin(into.mn[c], r.mn[c]));
            into.mx[c] = static_cast<float>(NanMax(into.mx[c], r.mx[c]));
            if (r.cnt[c] == 0) continue;
            if (into.cnt[c] == 0) {
              into.av[c] = r.av[c];
            } else {
              into.av[c] = static_cast<float>((double(into.av[c]) * into.cnt[c] + double(r.av[c]) * r.cnt[c]) /
                                              (double(into.cnt[c]) + r.cnt[c]));
            }
            into.cnt[c] += r.cnt[c];
          }
          into.n += r.n;
          into.last = r.last;
        } else {
          rows[out++] = r;
        }
      }
      rows.resize(out);
    } while (rows.size() > cap_ / 2);

    open_.key = FloorDiv(open_.start, width_);
    open_.start = open_.key * width_;
    if (!rows.empty() && rows.back().start == open_.start) {
      const Row& r = rows.back();
      for (int c = 0; c < kChannelCount; ++c) {
        if (r.cnt[c] == 0) continue;
        open_.sum[c] += double(r.av[c]) * r.cnt[c];
        open_.cnt[c] += r.cnt[c];
        open_.mn[c] = NanMin(open_.mn[c], r.mn[c]);
        open_.mx[c] = NanMax(open_.mx[c], r.mx[c]);
      }
      open_.n += r.n;
      open_.first = r.first;
      rows.pop_back();
    }

    total_ = rows.size();
    size_ = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      starts_[i] = rows[i].start;
      firsts_[i] = rows[i].first;
      lasts_[i] = rows[i].last;
      counts_[i] = rows[i].n;
      for (int c = 0; c < kChannelCount; ++c) {
        if (!mn_[c]) continue;
        mn_[c][i] = rows[i].mn[c];
        mx_[c][i] = rows[i].mx[c];
        av_[c][i] = rows[i].av[c];
        cnt_[c][i] = rows[i].cnt[c];
      }
    }
    for (int c = 0; c < kChannelCount; ++c) from_[c] = 0;
  }

  std::size_t cap_;
  TimeMs width_;
  bool merge_;
  std::uint64_t total_ = 0;  // elements ever closed (since the last merge)
  std::size_t size_ = 0;     // closed elements held
  std::unique_ptr<TimeMs[]> starts_;
  std::unique_ptr<std::uint32_t[]> counts_;
  std::unique_ptr<TimeMs[]> firsts_, lasts_;
  std::unique_ptr<double[]> val_[kChannelCount];
  std::unique_ptr<float[]> mn_[kChannelCount], mx_[kChannelCount], av_[kChannelCount];
  std::unique_ptr<std::uint32_t[]> cnt_[kChannelCount];  // a merging level's values per series
  std::uint64_t from_[kChannelCount] = {};
  Open open_;
};

namespace {

using Level = History::Level;

// Fills the columns of [t0, t1) for several series at once from the
// elements of each level that lie in [a, b). An element covers the columns
// from its first to its last sample, never the stretch of its interval
// without samples. `prevEnd` carries the last value's time across levels,
// for the gaps.
class ColumnFill {
 public:
  ColumnFill(TimeMs t0, TimeMs t1, int n, const int* channels, int count, ColumnStat* out, TimeMs gap)
      : t0_(t0), t1_(t1), n_(n), channels_(channels), count_(count), out_(out), gap_(gap),
        perMs_(double(n) / double(t1 - t0)), prev_(std::size_t(count)) {}

  void add(const Level& level, TimeMs a, TimeMs b) {
    if (a >= b) return;
    const std::size_t i0 = level.firstEndingAfter(a);
    const std::size_t i1 = level.firstStartingAt(b);
    if (i1 <= i0) return;
    // Each element's columns, once for every series.
    cols_.resize(2 * (i1 - i0));
    firsts_.resize(i1 - i0);
    lasts_.resize(i1 - i0);
    auto place = [&](std::size_t k, TimeMs f, TimeMs l) {
      firsts_[k] = f;
      lasts_[k] = l;
      cols_[2 * k] = column(std::max(f, a));
      cols_[2 * k + 1] = column(std::min(l, b - 1));
    };
    const TimeMs* fs = level.firstsData();
    const TimeMs* ls = level.lastsData();
    level.slots(i0, i1, [&](std::size_t slot, std::size_t n, std::size_t first) {
      for (std::size_t j = 0; j < n; ++j) place(first + j - i0, fs[slot + j], ls[slot + j]);
    });
    for (std::size_t i = std::max(i0, level.closed()); i < i1; ++i) place(i - i0, level.first(i), level.last(i));
    // The runs of elements that lie within one column each: runEnd_[k] is
    // one past the last element of the run that element k begins.
    const std::size_t m = i1 - i0;
    runEnd_.resize(m);
    for (std::size_t k = m; k-- > 0;) {
      const bool one = cols_[2 * k] == cols_[2 * k + 1];
      runEnd_[k] = one && k + 1 < m && cols_[2 * k + 2] == cols_[2 * k] && cols_[2 * k + 3] == cols_[2 * k]
                       ? runEnd_[k + 1]
                       : k + 1;
    }
    for (int s = 0; s < count_; ++s) fillSeries(level, s, i0, i1);
  }

 private:
  struct Prev {
    bool have = false;
    TimeMs end = 0;
  };

  int column(TimeMs t) const {
    if (t <= t0_) return 0;
    if (t >= t1_) return n_ - 1;
    return std::min(n_ - 1, static_cast<int>(double(t - t0_) * perMs_));
  }

  void put(ColumnStat* out, Prev& prev, std::size_t k, double mn, double mx, double av) {
    const int c0 = cols_[2 * k], c1 = cols_[2 * k + 1];
    if (!out[c0].any && (!prev.have || firsts_[k] - prev.end > gap_)) out[c0].gapBefore = true;
    for (int col = c0; col <= c1; ++col) {
      ColumnStat& s = out[col];
      if (!s.any) {
        s.any = true;
        s.min = mn;
        s.max = mx;
        s.first = av;
      } else {
        if (mn < s.min) s.min = mn;
        if (mx > s.max) s.max = mx;
      }
      s.last = av;
    }
    prev.have = true;
    prev.end = lasts_[k];
  }

  // The elements [k, e) of one run (their values from mn, mx and av on),
  // all in column s, which already has a value: only the extremes, the
  // last value and the trace's end change. An element without a value
  // (NaN) adds nothing; as the run's last one it breaks the trace.
  template <typename T>
  void fold(ColumnStat& s, Prev& prev, std::size_t k, std::size_t e, const T* mn, const T* mx,
            const T* av) {
    double lo = s.min, hi = s.max;
    for (std::size_t j = 0; j < e - k; ++j) {
      const double a = mn[j], b = mx[j];
      // A comparison with no value (NaN) is false: it is skipped.
      lo = a < lo ? a : lo;
      hi = b > hi ? b : hi;
    }
    s.min = lo;
    s.max = hi;
    // The trace goes on from the run's last element, or breaks there when
    // it has no value; the column's last value is its last one with a value.
    std::size_t j = e - k;
    while (j > 0 && std::isnan(double(av[j - 1]))) --j;
    if (j > 0) s.last = av[j - 1];
    prev.have = j == e - k;
    if (prev.have) prev.end = lasts_[e - 1];
  }

  void fillSeries(const Level& level, int s, std::size_t i0, std::size_t i1) {
    const int c = channels_[s];
    ColumnStat* out = out_ + std::size_t(s) * n_;
    Prev& prev = prev_[s];
    const Level::Arrays arr = level.arrays(c);
    // Closed elements straight from the arrays, the open bucket alone.
    level.slots(i0, i1, [&](std::size_t slot, std::size_t n, std::size_t first) {
      std::size_t j = 0;
      if (first < arr.validFrom) {
        // No value before the series' arrays begin: the trace breaks.
        prev.have = false;
        j = std::min(n, arr.validFrom - first);
      }
      while (j < n) {
        const std::size_t k = first + j - i0;
        const std::size_t e = std::min(runEnd_[k], k + (n - j));  // the run, within these slots
        // Elements one by one until the run's column has a value, then the
        // rest of the run folded in at once.
        for (; j < n && first + j - i0 < e; ++j) {
          const std::size_t kk = first + j - i0;
          double mn, mx, av;
          if (arr.val) {
            mn = mx = av = arr.val[slot + j];
          } else {
            mn = arr.mn[slot + j];
            mx = arr.mx[slot + j];
            av = arr.av[slot + j];
          }
          if (std::isnan(mn)) {
            prev.have = false;  // no value: the trace breaks here
            continue;
          }
          put(out, prev, kk, mn, mx, av);
          ++j;
          break;
        }
        const std::size_t kk = first + j - i0;
        if (kk < e) {
          ColumnStat& col = out[cols_[2 * kk]];
          const std::size_t p = slot + j;
          if (arr.val) fold(col, prev, kk, e, arr.val + p, arr.val + p, arr.val + p);
          else fold(col, prev, kk, e, arr.mn + p, arr.mx + p, arr.av + p);
          j += e - kk;
        }
      }
    });
    for (std::size_t i = std::max(i0, level.closed()); i < i1; ++i) {
      const double mn = level.min(c, i);
      if (std::isnan(mn)) {
        prev.have = false;
        continue;
      }
      put(out, prev, i - i0, mn, level.max(c, i), level.mean(c, i));
    }
  }

  TimeMs t0_, t1_;
  int n_;
  const int* channels_;
  int count_;
  ColumnStat* out_;
  TimeMs gap_;
  double perMs_;
  std::vector<Prev> prev_;
  std::vector<int> cols_;
  std::vector<std::size_t> runEnd_;
  std::vector<TimeMs> firsts_, lasts_;
};

}  // namespace

History::History() : History(Limits{}) {}

History::History(const Limits& limits)
    : limits_(limits),
      raw_(std::make_unique<Level>(limits.rawCapacity, 0, false)),
      seconds_(std::make_unique<Level>(limits.secondCapacity, limits.secondWidth, false)),
      tens_(std::make_unique<Level>(limits.tenCapacity, limits.tenWidth, false)),
      coarse_(std::make_unique<Level>(limits.coarseCapacity, limits.coarseWidth, true)) {}

History::~History() = default;

void History::append(TimeMs t, const double* given) {
  // A value that is not finite (a calibration that divides by zero), or
  // beyond what an interval's float can hold, has no place on an axis: it
  // counts as no value, at every level alike.
  double values[kChannelCount];
  for (int c = 0; c < kChannelCount; ++c)
    values[c] = std::isfinite(given[c]) && std::fabs(given[c]) <= kLargest ? given[c] : kNaN;
  if (appended_ > 0 && t < last_) t = last_;
  if (appended_ == 0) first_ = t;
  last_ = t;
  raw_->add(t, values);
  seconds_->add(t, values);
  tens_->add(t, values);
  coarse_->add(t, values);
  for (int c = 0; c < kChannelCount; ++c) {
    if (!std::isnan(values[c])) present_[c] = true;
  }
  ++appended_;
}

std::uint64_t History::addEvent(TimeMs t, Mark kind, int detail) {
  if (!events_.empty() && t < events_.back().t) t = events_.back().t;
  if (events_.size() >= std::max<std::size_t>(limits_.eventCapacity, 1)) {
    events_.pop_front();
    ++firstEventNumber_;
  }
  events_.push_back(Event{t, kind, detail, 1});
  return firstEventNumber_ + events_.size() - 1;
}

void History::setTripRecord(TimeMs t, std::vector<std::string> lines) {
  if (tripRecords_.size() >= kTripRecordsKept) tripRecords_.pop_front();
  tripRecords_.emplace_back(t, std::move(lines));
}

const std::vector<std::string>* History::tripRecord(TimeMs t) const {
  for (auto it = tripRecords_.rbegin(); it != tripRecords_.rend(); ++it)
    if (it->first == t) return &it->second;
  return nullptr;
}

bool History::bumpEvent(std::uint64_t number) {
  if (number < firstEventNumber_ || number - firstEventNumber_ >= events_.size()) return false;
  ++events_[number - firstEventNumber_].count;
  return true;
}

void History::setNominalInterval(TimeMs ms) { nominal_ = std::max<TimeMs>(ms, 1); }

TimeMs History::gapThreshold() const { return std::max<TimeMs>(1000, 5 * nominal_); }

bool History::empty() const { return appended_ == 0; }

TimeMs History::firstTime() const { return first_; }

TimeMs History::lastTime() const { return last_; }

bool History::present(int channel) const { return present_[channel]; }

TimeMs History::rawOldest() const { return raw_->size() ? raw_->start(0) : 0; }

TimeMs History::secondsOldest() const { return seconds_->size() ? seconds_->start(0) : 0; }

TimeMs History::coarseWidth() const { return coarse_->width(); }

void History::columns(int channel, TimeMs t0, TimeMs t1, int n, ColumnStat* out) const {
  columns(&channel, 1, t0, t1, n, out);
}

void History::columns(const int* channels, int count, TimeMs t0, TimeMs t1, int n,
                      ColumnStat* out) const {
  if (n <= 0 || count <= 0) return;
  for (std::size_t k = 0; k < std::size_t(n) * std::size_t(count); ++k) out[k] = ColumnStat{};
  if (t1 <= t0 || empty()) return;
  ColumnFill fill(t0, t1, n, channels, count, out, gapThreshold());
  const double columnMs = double(t1 - t0) / n;
  const bool useRaw = columnMs < double(seconds_->width());
  // Ten-second buckets from five seconds a column: a bucket then spans at
  // most two columns, and a view of hours walks a tenth of the seconds.
  const bool useSeconds = 2 * columnMs < double(tens_->width());
  const bool useTens = columnMs < double(coarse_->width());
  // Each time from the finest level that holds it and may be used.
  const TimeMs rawFrom = useRaw ? rawOldest() : t1;
  const TimeMs secondsFrom = useSeconds ? std::min(secondsOldest(), rawFrom) : rawFrom;
  const TimeMs tensFrom =
      useTens && tens_->size() ? std::min(tens_->start(0), secondsFrom) : secondsFrom;
  fill.add(*coarse_, t0, std::min(t1, tensFrom));
  fill.add(*tens_, std::max(t0, tensFrom), std::min(t1, secondsFrom));
  fill.add(*seconds_, std::max(t0, secondsFrom), std::min(t1, rawFrom));
  fill.add(*raw_, std::max(t0, rawFrom), t1);
}

ValueAt History::at(int channel, TimeMs t, TimeMs resolution) const {
  ValueAt v;
  if (empty()) return v;
  resolution = std::max<TimeMs>(resolution, 1);
  if (resolution < seconds_->width() && raw_->size() && t >= rawOldest() - resolution) {
    const std::size_t i = raw_->firstEndingAfter(t);
    std::size_t best = raw_->size();
    TimeMs bestDistance = std::max(resolution, nominal_) + 1;
    for (std::size_t j : {i == 0 ? raw_->size() : i - 1, i}) {
      if (j >= raw_->size()) continue;
      const TimeMs d = std::llabs(raw_->start(j) - t);
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    if (best < raw_->size() && !std::isnan(raw_->mean(channel, best))) {
      v.valid = true;
      v.t = raw_->start(best);
      v.value = v.min = v.max = raw_->mean(channel, best);
    }
    return v;
  }
  const Level& level =
      (resolution < coarse_->width() && seconds_->size() && t >= secondsOldest()) ? *seconds_ : *coarse_;
  // The interval whose samples lie within [t, t + resolution): the pixel
  // column at t. Nothing where no sample was taken.
  const std::size_t i = level.firstEndingAfter(t);
  if (i >= level.size() || level.first(i) >= t + resolution) return v;
  const double mean = level.mean(channel, i);
  if (std::isnan(mean)) return v;
  v.valid = true;
  v.t = level.start(i);
  v.width = level.width();
  v.value = mean;
  v.min = level.min(channel, i);
  v.max = level.max(channel, i);
  return v;
}

void History::rows(TimeMs t0, TimeMs t1,
                   const std::function<void(TimeMs, const double*, bool)>& f) const {
  if (empty() || t1 < t0) return;
  // Where a finer level takes over: from the start while it holds the
  // whole run, else at its oldest time rounded up to a whole interval of
  // the level written before it, so that no sample is written twice or
  // lost. Where the seconds do not reach back that far (a log of more
  // samples than a day of seconds), the coarse intervals lead straight to
  // the full-rate samples.
  constexpr TimeMs kAlways = std::numeric_limits<TimeMs>::min();
  auto ceilTo = [](TimeMs t, TimeMs w) { return -FloorDiv(-t, w) * w; };
  TimeMs rawCut = kAlways, secondsCut = kAlways;
  if (raw_->dropped()) {
    const TimeMs bySeconds = ceilTo(rawOldest(), seconds_->width());
    const TimeMs secondsFrom = seconds_->dropped() ? ceilTo(secondsOldest(), coarse_->width()) : kAlways;
    if (secondsFrom <= bySeconds) {
      rawCut = bySeconds;
      secondsCut = secondsFrom;
    } else {
      rawCut = secondsCut = ceilTo(rawOldest(), coarse_->width());
    }
  }
  double values[kChannelCount];
  auto buckets = [&](const Level& level, TimeMs from, TimeMs to) {
    for (std::size_t i = 0; i < level.size(); ++i) {
      const TimeMs s = level.start(i);
      if (s < from) continue;
      if (s >= to) break;
      // Stamped at the middle of its samples, never where none was taken.
      const TimeMs mid = level.first(i) + (level.last(i) - level.first(i)) / 2;
      if (mid < t0 || mid > t1) continue;
      for (int c = 0; c < kChannelCount; ++c) values[c] = level.mean(c, i);
      f(mid, values, true);
    }
  };
  buckets(*coarse_, kAlways, secondsCut);
  buckets(*seconds_, secondsCut, rawCut);
  for (std::size_t i = raw_->firstEndingAfter(std::max(t0, rawCut)); i < raw_->size(); ++i) {
    const TimeMs s = raw_->start(i);
    if (s > t1) break;
    for (int c = 0; c < kChannelCount; ++c) values[c] = raw_->mean(c, i);
    f(s, values, false);
  }
}

std::size_t History::memoryBytes() const {
  return raw_->bytes() + seconds_->bytes() + tens_->bytes() + coarse_->bytes();
}

std::size_t History::memoryBound(const Limits& limits) {
  return Level::bound(limits.rawCapacity, 0, false) +
         Level::bound(limits.secondCapacity, limits.secondWidth, false) +
         Level::bound(limits.tenCapacity, limits.tenWidth, false) +
         Level::bound(limits.coarseCapacity, limits.coarseWidth, true);
}

}  // namespace panel::trends
