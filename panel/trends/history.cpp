#include "history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace panel::trends {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
// of that width (minimum, maximum and mean of the samples in it), the
// newest one still open. A full ring drops its oldest element, or (merge)
// joins neighbours into buckets of twice the width.
class History::Level {
 public:
  Level(std::size_t capacity, TimeMs width, bool merge)
      : cap_(std::max<std::size_t>(capacity, 2)), width_(width), merge_(merge),
        starts_(new TimeMs[cap_]) {
    if (width_ > 0) counts_.reset(new std::uint32_t[cap_]);
    std::fill(std::begin(open_.mn), std::end(open_.mn), kNaN);
    std::fill(std::begin(open_.mx), std::end(open_.mx), kNaN);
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
    }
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

  // The first element that reaches past t.
  std::size_t firstEndingAfter(TimeMs t) const {
    std::size_t lo = 0, hi = size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      const bool before = raw() ? start(mid) < t : end(mid) <= t;
      if (before) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  std::size_t bytes() const {
    std::size_t perElement = sizeof(TimeMs) + (raw() ? 0 : sizeof(std::uint32_t));
    for (int c = 0; c < kChannelCount; ++c) {
      if (raw() ? bool(val_[c]) : bool(mn_[c])) perElement += raw() ? sizeof(double) : 3 * sizeof(float);
    }
    return cap_ * perElement;
  }

  static std::size_t bound(std::size_t capacity, bool rawLevel) {
    return capacity * (sizeof(TimeMs) + (rawLevel ? kChannelCount * sizeof(double)
                                                   : sizeof(std::uint32_t) + kChannelCount * 3 * sizeof(float)));
  }

 private:
  struct Open {
    TimeMs key = 0, start = 0;
    std::uint32_t n = 0;
    double sum[kChannelCount] = {};
    double mn[kChannelCount];
    double mx[kChannelCount];
    std::uint32_t cnt[kChannelCount] = {};
  };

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
    counts_[slot] = open_.n;
    for (int c = 0; c < kChannelCount; ++c) {
      const bool any = open_.cnt[c] > 0;
      if (!mn_[c]) {
        if (!any) continue;
        mn_[c].reset(new float[cap_]);
        mx_[c].reset(new float[cap_]);
        av_[c].reset(new float[cap_]);
        from_[c] = number;
      }
      mn_[c][slot] = static_cast<float>(open_.mn[c]);
      mx_[c][slot] = static_cast<float>(open_.mx[c]);
      av_[c][slot] = any ? static_cast<float>(open_.sum[c] / open_.cnt[c]) : static_cast<float>(kNaN);
    }
    open_ = Open{};
    std::fill(std::begin(open_.mn), std::end(open_.mn), kNaN);
    std::fill(std::begin(open_.mx), std::end(open_.mx), kNaN);
  }

  // Doubles the width until the closed buckets fill at most half the ring.
  // The open bucket is aligned to the new width; a closed bucket that now
  // falls into its interval joins it.
  void mergeAll() {
    struct Row {
      TimeMs start;
      std::uint32_t n;
      float mn[kChannelCount], mx[kChannelCount], av[kChannelCount];
    };
    std::vector<Row> rows(size_);
    for (std::size_t i = 0; i < size_; ++i) {
      Row& r = rows[i];
      r.start = start(i);
      r.n = counts_[pos(i)];
      for (int c = 0; c < kChannelCount; ++c) {
        r.mn[c] = static_cast<float>(min(c, i));
        r.mx[c] = static_cast<float>(max(c, i));
        r.av[c] = static_cast<float>(mean(c, i));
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
            if (std::isnan(into.av[c])) {
              into.av[c] = r.av[c];
            } else if (!std::isnan(r.av[c])) {
              into.av[c] = static_cast<float>((double(into.av[c]) * into.n + double(r.av[c]) * r.n) /
                                              (double(into.n) + r.n));
            }
          }
          into.n += r.n;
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
        if (std::isnan(r.av[c])) continue;
        open_.sum[c] += double(r.av[c]) * r.n;
        open_.cnt[c] += r.n;
        open_.mn[c] = NanMin(open_.mn[c], r.mn[c]);
        open_.mx[c] = NanMax(open_.mx[c], r.mx[c]);
      }
      open_.n += r.n;
      rows.pop_back();
    }

    total_ = rows.size();
    size_ = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      starts_[i] = rows[i].start;
      counts_[i] = rows[i].n;
      for (int c = 0; c < kChannelCount; ++c) {
        if (!mn_[c]) continue;
        mn_[c][i] = rows[i].mn[c];
        mx_[c][i] = rows[i].mx[c];
        av_[c][i] = rows[i].av[c];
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
  std::unique_ptr<double[]> val_[kChannelCount];
  std::unique_ptr<float[]> mn_[kChannelCount], mx_[kChannelCount], av_[kChannelCount];
  std::uint64_t from_[kChannelCount] = {};
  Open open_;
};

namespace {

using Level = History::Level;

// Adds the elements of `level` that lie in [a, b) to the columns of
// [t0, t1); `prevEnd` carries the end of the last value across calls, for
// the gaps.
struct ColumnFill {
  TimeMs t0, t1;
  int n;
  ColumnStat* out;
  TimeMs gap;
  bool havePrev = false;
  TimeMs prevEnd = 0;

  // Integer arithmetic: (t - t0) * n stays far inside 64 bits for any
  // view of a run (n is a few thousand columns, t - t0 below a year).
  int column(TimeMs t) const {
    if (t <= t0) return 0;
    if (t >= t1) return n - 1;
    return static_cast<int>((t - t0) * n / (t1 - t0));
  }

  void add(const Level& level, int c, TimeMs a, TimeMs b) {
    if (a >= b) return;
    const std::size_t size = level.size();
    for (std::size_t i = level.firstEndingAfter(a); i < size; ++i) {
      const TimeMs s = level.start(i);
      if (s >= b) break;
      const double mn = level.min(c, i);
      if (std::isnan(mn)) {
        havePrev = false;  // no value: the trace breaks here
        continue;
      }
      const double mx = level.max(c, i), av = level.mean(c, i);
      const TimeMs e = level.raw() ? s : level.end(i);
      const int c0 = column(std::max(s, a));
      const int c1 = level.raw() ? c0 : column(std::min(e, b) - 1);
      if (!out[c0].any && (!havePrev || s - prevEnd > gap)) out[c0].gapBefore = true;
      for (int k = c0; k <= c1; ++k) {
        ColumnStat& col = out[k];
        if (!col.any) {
          col.any = true;
          col.min = mn;
          col.max = mx;
          col.first = av;
        } else {
          col.min = std::min(col.min, mn);
          col.max = std::max(col.max, mx);
        }
        col.last = av;
      }
      havePrev = true;
      prevEnd = e;
    }
  }
};

}  // namespace

History::History() : History(Limits{}) {}

History::History(const Limits& limits)
    : limits_(limits),
      raw_(std::make_unique<Level>(limits.rawCapacity, 0, false)),
      seconds_(std::make_unique<Level>(limits.secondCapacity, limits.secondWidth, false)),
      coarse_(std::make_unique<Level>(limits.coarseCapacity, limits.coarseWidth, true)) {}

History::~History() = default;

void History::append(TimeMs t, const double* given) {
  // A value that is not finite (a calibration that divides by zero) has no
  // place on an axis: it counts as no value.
  double values[kChannelCount];
  for (int c = 0; c < kChannelCount; ++c) values[c] = std::isfinite(given[c]) ? given[c] : kNaN;
  if (appended_ > 0 && t < last_) t = last_;
  if (appended_ == 0) first_ = t;
  last_ = t;
  raw_->add(t, values);
  seconds_->add(t, values);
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
  for (int k = 0; k < n; ++k) out[k] = ColumnStat{};
  if (n <= 0 || t1 <= t0 || empty()) return;
  ColumnFill fill{t0, t1, n, out, gapThreshold()};
  const double columnMs = double(t1 - t0) / n;
  const bool useRaw = columnMs < double(seconds_->width());
  const bool useSeconds = columnMs < double(coarse_->width());
  // Each time from the finest level that holds it and may be used.
  const TimeMs rawFrom = useRaw ? rawOldest() : t1;
  const TimeMs secondsFrom = useSeconds ? std::min(secondsOldest(), rawFrom) : rawFrom;
  fill.add(*coarse_, channel, t0, std::min(t1, secondsFrom));
  fill.add(*seconds_, channel, std::max(t0, secondsFrom), std::min(t1, rawFrom));
  fill.add(*raw_, channel, std::max(t0, rawFrom), t1);
}

ValueAt History::at(int channel, TimeMs t, TimeMs resolution) const {
  ValueAt v;
  if (empty()) return v;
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
  const std::size_t i = level.firstEndingAfter(t);
  if (i >= level.size() || level.start(i) > t) return v;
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
  // whole run, else at its oldest time rounded up to the coarser level's
  // interval, so that no sample is written twice or lost.
  constexpr TimeMs kAlways = std::numeric_limits<TimeMs>::min();
  auto ceilTo = [](TimeMs t, TimeMs w) { return -FloorDiv(-t, w) * w; };
  const TimeMs rawCut = raw_->dropped() ? ceilTo(rawOldest(), seconds_->width()) : kAlways;
  const TimeMs secondsCut =
      std::min(seconds_->dropped() ? ceilTo(secondsOldest(), coarse_->width()) : kAlways, rawCut);
  double values[kChannelCount];
  auto buckets = [&](const Level& level, TimeMs from, TimeMs to) {
    for (std::size_t i = 0; i < level.size(); ++i) {
      const TimeMs s = level.start(i);
      if (s < from) continue;
      if (s >= to) break;
      const TimeMs mid = s + level.width() / 2;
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
  return raw_->bytes() + seconds_->bytes() + coarse_->bytes();
}

std::size_t History::memoryBound(const Limits& limits) {
  return Level::bound(limits.rawCapacity, true) + Level::bound(limits.secondCapacity, false) +
         Level::bound(limits.coarseCapacity, false);
}

}  // namespace panel::trends
