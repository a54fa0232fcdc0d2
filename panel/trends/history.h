// The history behind the trends: every sample of the last hour at full
// rate, and beyond it the minimum, maximum and mean per interval, so that a
// spike of one sample still shows when the whole run is in view.
//
// Three levels, each fed with every sample:
//   - raw: the last `rawCapacity` samples (one hour at 10 Hz);
//   - seconds: one bucket per second, the last `secondCapacity` of them (a
//     day), the oldest dropped; beside it, for drawing wide views only, one
//     bucket per ten seconds for a day;
//   - coarse: buckets of a minute for the whole run; when it is full,
//     neighbouring buckets merge and the width doubles, so a run of any
//     length fits in the same memory.
// Memory is fixed by the capacities; a series takes its share only from its
// first value on. Samples and events are kept in time order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channels.h"

namespace panel::trends {

// What happened at a point in time, drawn as a marker on the time axis.
enum class Mark : std::uint8_t {
  kConnected,     // the connect sequence ended
  kStopped,       // Stop
  kReloaded,      // the configuration was loaded again
  kEnableOn,      // detail: the module (0 Accelerator .. 3 Lens)
  kEnableOff,
  kLockOn,
  kLockOff,
  kAlarm,         // detail: the alarm kind 1..4 (4: a module does not answer)
  kAlarmClosed,   // the operator closed the alarm window before the end
  kOutputsOff,    // the countdown ended and released every Enable
  kCommError,     // detail: the meter status; count: ticks in the run
  kShutdown,
  kLogStart,      // a data log's start line; detail: the interval in ms
  kLockSuspended,       // the lock makes no step; detail: why (supply::LockSuspension)
  kLockSuspensionEnded, // ... and may step again, or was released
  kPointStep,     // an operating point's step began; detail: step * 1000 + the point's steps
  kPointEnded,    // the run ended; detail: 1 reached, 0 aborted
  kInterlock,     // an interlock of the facility's signals tripped; detail: its rule from 0
  kTrip,          // a trip latched; detail: the module, -1 for none
  kDischarge,     // a module counted a discharge; detail: the module
};

// A kPointStep's detail from its step's number (from 1) and the point's count.
inline int PointStepDetail(int step, int count) { return step * 1000 + count % 1000; }

struct Event {
  TimeMs t = 0;
  Mark kind = Mark::kConnected;
  int detail = 0;
  int count = 1;
};

// The data of one column of a plot.
struct ColumnStat {
  double min = 0, max = 0;
  double first = 0, last = 0;  // the first and last value in the column, in time order
  bool any = false;
  // The column's first value follows the one before it (in an earlier
  // column) after a gap in the data: the trace is not joined across it.
  bool gapBefore = false;
};

// A series' value at a point in time, for the read-out.
struct ValueAt {
  bool valid = false;
  TimeMs t = 0;      // the sample's time, or the interval's start
  TimeMs width = 0;  // 0 for a sample, else the interval's length
  double value = 0;  // the sample, or the interval's mean
  double min = 0, max = 0;
};

class History {
 public:
  struct Limits {
    std::size_t rawCapacity = 36000;     // one hour at 10 Hz
    std::size_t secondCapacity = 86400;  // one day of seconds
    std::size_t coarseCapacity = 4096;
    // Ten-second buckets for a day: only for drawing, so that a wide view
    // of the day walks a tenth of the seconds.
    std::size_t tenCapacity = 8640;
    TimeMs tenWidth = 10000;
    TimeMs secondWidth = 1000;
    TimeMs coarseWidth = 60000;
    std::size_t eventCapacity = 65536;
  };

  History();
  explicit History(const Limits& limits);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // One sample: kChannelCount values, NaN where the series has no value in
  // this sample (an infinite value, or one beyond a float's range, counts as
  // none). A time before the last sample's is taken as the last's.
  void append(TimeMs t, const double* values);
  // Returns the event's number, for bumpEvent.
  std::uint64_t addEvent(TimeMs t, Mark kind, int detail);
  // Counts one more tick into an event still held; false when it is gone.
  bool bumpEvent(std::uint64_t number);

  // The spacing of the samples as they come (the poll period, or a data
  // log's record interval); a longer pause is a gap in the trace.
  void setNominalInterval(TimeMs ms);
  TimeMs gapThreshold() const;

  bool empty() const;
  TimeMs firstTime() const;
  TimeMs lastTime() const;
  // Counts every append, so that a view can tell that something is new.
  std::uint64_t appendCount() const { return appended_; }
  // The series that ever had a value.
  bool present(int channel) const;
  // The oldest time each level still holds (for tests and the read-out).
  TimeMs rawOldest() const;
  TimeMs secondsOldest() const;
  TimeMs coarseWidth() const;

  // [t0, t1) cut into n equal columns; each column gets the minimum and
  // maximum of everything in it, from the finest level that holds that time
  // at a resolution the columns can show.
  // A column covers the times of the samples in it, never the stretch
  // of an interval before its first sample or after its last.
  void columns(int channel, TimeMs t0, TimeMs t1, int n, ColumnStat* out) const;
  // The same for `count` series at once (out: count rows of n columns),
  // each level walked once for all of them.
  void columns(const int* channels, int count, TimeMs t0, TimeMs t1, int n, ColumnStat* out) const;
  // The value at time t: where the full-rate data still holds t and
  // `resolution` is finer than a second, the nearest sample within
  // `resolution` or the sample spacing; else the interval with samples in
  // [t, t + resolution). Invalid where no sample was taken.
  ValueAt at(int channel, TimeMs t, TimeMs resolution) const;
  // Every row of [t0, t1] at the finest level that holds it, oldest first:
  // samples as they were, older intervals as their means at the middle of
  // their samples (`aggregated` set).
  void rows(TimeMs t0, TimeMs t1,
            const std::function<void(TimeMs t, const double* values, bool aggregated)>& f) const;

  const std::deque<Event>& events() const { return events_; }

  // A trip's record for the read-out at its marker (the trip marked at
  // `t`): one line a tick around it. The last kTripRecordsKept are kept.
  static constexpr std::size_t kTripRecordsKept = 32;
  void setTripRecord(TimeMs t, std::vector<std::string> lines);
  // The record of the trip marked at `t`, or nullptr.
  const std::vector<std::string>* tripRecord(TimeMs t) const;

  // Bytes held for samples and intervals: what the capacities allow for the
  // series present so far.
  std::size_t memoryBytes() const;
  // The bound when every series is present.
  static std::size_t memoryBound(const Limits& limits);

  class Level;

 private:
  Limits limits_;
  std::unique_ptr<Level> raw_, seconds_, tens_, coarse_;
  bool present_[kChannelCount] = {};
  std::uint64_t appended_ = 0;
  TimeMs first_ = 0, last_ = 0;
  TimeMs nominal_ = 100;
  std::deque<Event> events_;
  std::uint64_t firstEventNumber_ = 0;
  std::deque<std::pair<TimeMs, std::vector<std::string>>> tripRecords_;
};

}  // namespace panel::trends
