// The trends' history: which level holds which time, min/max per interval
// so that a single-sample spike survives zooming out and merging, gaps,
// rows for the export, and the fixed memory bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "history.h"

namespace panel::trends {
namespace {

constexpr TimeMs kStart = 1'700'000'000'000;  // a whole minute
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Small levels, so that the tests cross every boundary quickly: 50 samples
// at full rate, 20 seconds, 8 coarse buckets of 10 s.
History::Limits SmallLimits() {
  History::Limits l;
  l.rawCapacity = 50;
  l.secondCapacity = 20;
  l.coarseCapacity = 8;
  l.secondWidth = 1000;
  l.coarseWidth = 10000;
  l.eventCapacity = 4;
  return l;
}

void Append(History& h, TimeMs t, double va, double ia = kNaN) {
  double v[kChannelCount];
  std::fill(std::begin(v), std::end(v), kNaN);
  v[kVa] = va;
  v[kIa] = ia;
  h.append(t, v);
}

// `seconds` of samples 100 ms apart, Va = 1 except one spike.
void Feed(History& h, int seconds, TimeMs spikeAt = -1, double spike = 0) {
  for (TimeMs t = kStart; t < kStart + seconds * 1000LL; t += 100)
    Append(h, t, t == spikeAt ? spike : 1.0);
}

std::vector<ColumnStat> Columns(const History& h, int channel, TimeMs t0, TimeMs t1, int n) {
  std::vector<ColumnStat> out(n);
  h.columns(channel, t0, t1, n, out.data());
  return out;
}

TEST(History, EachLevelHoldsItsRange) {
  History h(SmallLimits());
  Feed(h, 30);  // 300 samples
  EXPECT_EQ(h.firstTime(), kStart);
  EXPECT_EQ(h.lastTime(), kStart + 29900);
  EXPECT_EQ(h.rawOldest(), kStart + 29900 - 49 * 100);  // the last 50 samples
  EXPECT_EQ(h.secondsOldest(), kStart + 9000);         // 20 closed seconds and the open one
  EXPECT_EQ(h.appendCount(), 300u);
  EXPECT_TRUE(h.present(kVa));
  EXPECT_FALSE(h.present(kIa));
}

TEST(History, ASingleSampleSpikeShowsAtEveryZoom) {
  // A spike in the first second: long gone from the full-rate level and
  // from the seconds, held only as a coarse bucket's maximum. The coarse
  // level has merged several times by the end (8 buckets for 200 s).
  History h(SmallLimits());
  const TimeMs spikeAt = kStart + 700;
  Feed(h, 200, spikeAt, 50.0);
  EXPECT_GT(h.coarseWidth(), 10000);

  for (int n : {1, 7, 100, 5000}) {
    SCOPED_TRACE(n);
    const auto cols = Columns(h, kVa, kStart, kStart + 200000, n);
    double top = -1;
    for (const ColumnStat& c : cols)
      if (c.any) top = std::max(top, c.max);
    EXPECT_DOUBLE_EQ(top, 50.0);
  }
  // The read-out of that time gives the interval's mean, minimum and maximum.
  const ValueAt v = h.at(kVa, spikeAt, 60000);
  ASSERT_TRUE(v.valid);
  EXPECT_DOUBLE_EQ(v.max, 50.0);
  EXPECT_DOUBLE_EQ(v.min, 1.0);
  EXPECT_GT(v.value, 1.0);
  EXPECT_LT(v.value, 50.0);
  EXPECT_GT(v.width, 0);
}

TEST(History, FullRateWhereItIsHeld) {
  History h(SmallLimits());
  Feed(h, 30, kStart + 29500, 7.0);
  // Zoomed in on the last two seconds: 10 ms columns, the samples as they are.
  const auto cols = Columns(h, kVa, kStart + 28000, kStart + 30000, 200);
  int withData = 0;
  for (const ColumnStat& c : cols) withData += c.any;
  EXPECT_EQ(withData, 20);
  EXPECT_DOUBLE_EQ(cols[150].max, 7.0);
  EXPECT_DOUBLE_EQ(cols[150].min, 7.0);
  const ValueAt v = h.at(kVa, kStart + 29520, 10);
  ASSERT_TRUE(v.valid);
  EXPECT_EQ(v.t, kStart + 29500);
  EXPECT_EQ(v.width, 0);
  EXPECT_DOUBLE_EQ(v.value, 7.0);
}

TEST(History, APauseIsAGapAndTheNormalSpacingIsNot) {
  History h(SmallLimits());
  h.setNominalInterval(100);
  for (TimeMs t = kStart; t < kStart + 2000; t += 100) Append(h, t, 1);
  for (TimeMs t = kStart + 4000; t < kStart + 5000; t += 100) Append(h, t, 2);
  const auto cols = Columns(h, kVa, kStart, kStart + 5000, 50);  // 100 ms columns
  int gaps = 0;
  for (int k = 0; k < 50; ++k) {
    if (!cols[k].any) continue;
    if (cols[k].gapBefore) {
      ++gaps;
      EXPECT_TRUE(k == 0 || k == 40) << k;
    }
  }
  EXPECT_EQ(gaps, 2);  // the first value, and the one after the pause
}

TEST(History, ASeriesWithoutValueBreaksTheTraceAndIsAbsentBefore) {
  History h(SmallLimits());
  const double inf = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 30; ++i) Append(h, kStart + i * 100, 1.0, i < 5 ? kNaN : i < 10 ? inf : 2e-6);
  EXPECT_TRUE(h.present(kIa));
  const auto cols = Columns(h, kIa, kStart, kStart + 3000, 30);
  for (int k = 0; k < 10; ++k) EXPECT_FALSE(cols[k].any) << k;
  EXPECT_TRUE(cols[10].any);
  EXPECT_TRUE(cols[10].gapBefore);
  EXPECT_FALSE(h.at(kIa, kStart + 500, 10).valid);
}

TEST(History, ManyValuesAColumnKeepTheirExtremesLastValueAndHoles) {
  // 40 s of samples 100 ms apart, Ia with holes (single samples, and runs
  // of 1.2 s that empty whole seconds) and scattered extremes, drawn with
  // several samples or seconds a column. Each column must hold what a plain
  // walk over the level's elements gives: an element (a sample, or a
  // second's bucket) covers the columns of its first to its last sample.
  History::Limits l;
  l.rawCapacity = 1000;
  l.secondCapacity = 1000;
  History h(l);
  std::vector<TimeMs> ts;
  std::vector<double> vs;
  for (int i = 0; i < 400; ++i) {
    const bool hole = i % 37 >= 3 && i % 37 < 15 ? i % 74 < 37 : i % 11 == 5;
    const double v = hole ? kNaN : double((i * 7919) % 101) - 50;
    ts.push_back(kStart + i * 100);
    vs.push_back(v);
    Append(h, ts.back(), 1.0, v);
  }
  struct Element {
    TimeMs first, last;
    bool any;
    double mn, mx, av;
  };
  const TimeMs t0 = kStart + 50, t1 = kStart + 40050;
  // Columns of 0.8 s and 0.4 s (samples), 4 s (whole seconds) and 1.08 s
  // (seconds across two columns).
  for (int n : {50, 100, 10, 37}) {
    SCOPED_TRACE(n);
    const bool raw = double(t1 - t0) / n < 1000;
    std::vector<Element> elements;
    for (std::size_t i = 0; i < ts.size(); ++i) {
      const bool value = !std::isnan(vs[i]);
      if (raw || elements.empty() || ts[i] / 1000 != elements.back().first / 1000) {
        elements.push_back({ts[i], ts[i], false, 0, 0, 0});
      }
      Element& e = elements.back();
      e.last = ts[i];
      if (!value) continue;
      e.mn = e.any ? std::min(e.mn, vs[i]) : vs[i];
      e.mx = e.any ? std::max(e.mx, vs[i]) : vs[i];
      e.av += vs[i];  // a sum, divided below
      e.any = true;
    }
    std::vector<ColumnStat> want(n);
    bool have = false;
    auto column = [&](TimeMs t) { return int(std::clamp<TimeMs>((t - t0) * n / (t1 - t0), 0, n - 1)); };
    for (Element& e : elements) {
      if (e.last < t0 || e.first >= t1) continue;
      if (!e.any) {
        have = false;
        continue;
      }
      if (!raw) {
        int count = 0;
        for (std::size_t i = 0; i < ts.size(); ++i) count += ts[i] / 1000 == e.first / 1000 && !std::isnan(vs[i]);
        e.av = double(float(e.av / count));
        e.mn = double(float(e.mn));
        e.mx = double(float(e.mx));
      }
      const int c0 = column(std::max(e.first, t0)), c1 = column(std::min(e.last, t1 - 1));
      if (!want[c0].any && !have) want[c0].gapBefore = true;
      for (int c = c0; c <= c1; ++c) {
        ColumnStat& w = want[c];
        if (!w.any) w.first = e.av, w.min = e.mn, w.max = e.mx;
        w.any = true;
        w.min = std::min(w.min, e.mn);
        w.max = std::max(w.max, e.mx);
        w.last = e.av;
      }
      have = true;
    }
    const auto cols = Columns(h, kIa, t0, t1, n);
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(cols[k].any, want[k].any);
      if (!want[k].any) continue;
      EXPECT_DOUBLE_EQ(cols[k].min, want[k].min);
      EXPECT_DOUBLE_EQ(cols[k].max, want[k].max);
      EXPECT_FLOAT_EQ(cols[k].first, want[k].first);  // the open second: a double mean
      EXPECT_FLOAT_EQ(cols[k].last, want[k].last);
      EXPECT_EQ(cols[k].gapBefore, want[k].gapBefore);
    }
  }
}

TEST(History, RowsCoverTheRunOnceInTimeOrder) {
  History h(SmallLimits());
  Feed(h, 100);
  std::vector<TimeMs> times;
  int samples = 0, intervals = 0;
  h.rows(kStart, kStart + 100000, [&](TimeMs t, const double* v, bool aggregated) {
    times.push_back(t);
    (aggregated ? intervals : samples)++;
    EXPECT_DOUBLE_EQ(v[kVa], 1.0);
    EXPECT_TRUE(std::isnan(v[kIa]));
  });
  for (std::size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]);
  // The full-rate samples from the first whole second they cover, the
  // seconds before that back to the first whole coarse bucket, the coarse
  // buckets before.
  const TimeMs rawCut = (h.rawOldest() + 999) / 1000 * 1000;
  EXPECT_EQ(samples, (kStart + 99900 - rawCut) / 100 + 1);
  EXPECT_GT(intervals, 0);
  // The first interval stamped at the middle of its samples.
  EXPECT_EQ(times.front(), kStart + (h.coarseWidth() - 100) / 2);
  EXPECT_EQ(times.back(), kStart + 99900);
}

TEST(History, NothingWhereNoSampleWasTaken) {
  // The run starts 46 s into a minute, pauses for 30 s (Stop) and goes on;
  // whatever level draws it, the columns before the first sample and in
  // the pause are empty, and the read-out has no value there.
  History::Limits l = SmallLimits();
  l.coarseWidth = 60000;
  History h(l);
  h.setNominalInterval(100);
  const TimeMs first = kStart + 46000, pauseFrom = kStart + 100000, pauseTo = kStart + 130000;
  for (TimeMs t = first; t < kStart + 200000; t += 100)
    if (t < pauseFrom || t >= pauseTo) Append(h, t, 1.0);
  struct View {
    int n;  // columns over [kStart, kStart + 200 s): 0.2 s (full rate), 2 s (seconds), 100 s (coarse)
  };
  for (int n : {1000, 100, 2}) {
    SCOPED_TRACE(n);
    const auto cols = Columns(h, kVa, kStart, kStart + 200000, n);
    const TimeMs columnMs = 200000 / n;
    for (int k = 0; k < n; ++k) {
      const TimeMs a = kStart + k * columnMs, b = a + columnMs;
      const bool sampled = b > first && !(a >= pauseFrom && b <= pauseTo);
      EXPECT_EQ(cols[k].any, sampled) << k;
    }
    const TimeMs resolution = columnMs;
    EXPECT_FALSE(h.at(kVa, kStart + 10000, std::min<TimeMs>(resolution, 30000)).valid);
    if (n > 2) {
      EXPECT_FALSE(h.at(kVa, pauseFrom + 12000, resolution).valid);
    }
    EXPECT_TRUE(h.at(kVa, first + 1000, resolution).valid);
  }
  // The export's intervals are stamped where samples were taken.
  h.rows(kStart, kStart + 200000, [&](TimeMs t, const double*, bool) {
    EXPECT_GE(t, first);
    EXPECT_FALSE(t >= pauseFrom && t < pauseTo) << t - kStart;
  });
}

TEST(History, AMergedMeanIsWeightedByTheSeriesOwnValues) {
  // Ia has a value in one sample of the first 10 s bucket (100) and in
  // every sample of the second (0); the merged 20 s bucket's mean is
  // (100 + 10 * 0) / 11 of those values, not weighted by all 200 samples.
  History h(SmallLimits());
  for (int i = 0; i < 100; ++i) Append(h, kStart + i * 100, 1.0, i == 0 ? 100.0 : kNaN);
  for (int i = 100; i < 200; ++i) Append(h, kStart + i * 100, 1.0, i % 10 == 0 ? 0.0 : kNaN);
  for (TimeMs t = kStart + 20000; t < kStart + 200000; t += 100) Append(h, t, 1.0);  // merges
  ASSERT_GE(h.coarseWidth(), 20000);
  const ValueAt v = h.at(kIa, kStart + 5000, h.coarseWidth());
  ASSERT_TRUE(v.valid);
  EXPECT_NEAR(v.value, 100.0 / 11, 1e-4);
  EXPECT_EQ(v.min, 0.0);
  EXPECT_EQ(v.max, 100.0);
}

TEST(History, ValuesBeyondAFloatAreNoValue) {
  History h(SmallLimits());
  const double big = double(3.0e38f);  // within a float's range
  for (int i = 0; i < 300; ++i) Append(h, kStart + i * 100, i % 2 ? big : -big, i == 7 ? 1e39 : 1e60);
  EXPECT_FALSE(h.present(kIa));
  for (TimeMs res : {TimeMs(10), TimeMs(2000), TimeMs(60000)}) {
    const ValueAt v = h.at(kVa, kStart + 500, res);
    ASSERT_TRUE(v.valid) << res;
    EXPECT_TRUE(std::isfinite(v.value) && std::isfinite(v.min) && std::isfinite(v.max)) << res;
  }
  const auto cols = Columns(h, kVa, kStart, kStart + 30000, 3);
  EXPECT_EQ(cols[0].max, big);
  EXPECT_EQ(cols[0].min, -big);
}

TEST(History, RowsOfALogLongerThanTheSecondsLevel) {
  // More samples at full rate than the seconds level holds seconds (a long
  // data log): coarse intervals lead straight to the samples, each sample
  // written once, in time order.
  History::Limits l = SmallLimits();
  l.rawCapacity = 100;  // 100 s at one sample a second
  l.secondCapacity = 20;
  History h(l);
  h.setNominalInterval(1000);
  for (int i = 0; i < 1000; ++i) Append(h, kStart + 500 + i * 1000LL, 1.0);
  std::vector<TimeMs> times;
  TimeMs firstSample = 0;
  h.rows(kStart, kStart + 2000000, [&](TimeMs t, const double* v, bool aggregated) {
    if (!aggregated && firstSample == 0) firstSample = t;
    if (aggregated) {
      EXPECT_EQ(firstSample, 0) << "an interval after the samples";
    }
    EXPECT_DOUBLE_EQ(v[kVa], 1.0);
    times.push_back(t);
  });
  for (std::size_t i = 1; i < times.size(); ++i) ASSERT_LT(times[i - 1], times[i]) << i;
  // The samples start at a whole coarse interval.
  EXPECT_EQ((firstSample - 500) % h.coarseWidth(), 0);
  EXPECT_GE(firstSample, h.rawOldest());
}

TEST(History, MemoryIsFixedByTheCapacities) {
  History h(SmallLimits());
  TimeMs t = kStart;
  for (; t < kStart + 30000; t += 100) Append(h, t, 1.0);
  const std::size_t early = h.memoryBytes();
  for (; t < kStart + 3600000; t += 100) Append(h, t, 1.0);
  EXPECT_EQ(h.memoryBytes(), early);
  // Only the series that had values take memory.
  EXPECT_LT(early, History::memoryBound(SmallLimits()) / 4);
  // The default levels: an hour at 10 Hz, a day of seconds, the coarse
  // buckets, with every series present.
  EXPECT_LE(History::memoryBound(History::Limits{}), 50u * 1000 * 1000);
}

TEST(History, EventsAreBoundedAndCountable) {
  History h(SmallLimits());
  const auto first = h.addEvent(kStart, Mark::kCommError, -4);
  EXPECT_TRUE(h.bumpEvent(first));
  EXPECT_EQ(h.events().front().count, 2);
  for (int i = 1; i <= 4; ++i) h.addEvent(kStart + i, Mark::kEnableOn, i % 4);
  EXPECT_EQ(h.events().size(), 4u);
  EXPECT_FALSE(h.bumpEvent(first));  // dropped as the oldest
  EXPECT_EQ(h.events().front().t, kStart + 1);
}

}  // namespace
}  // namespace panel::trends
