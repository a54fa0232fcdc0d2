// The record of a trip: the ticks around it (protection.h).
//
// The recorder keeps the last kTicksBefore ticks fed. A trip begins a record
// on the tick that decided it (the last tick fed): the kTicksBefore ticks
// before it, that tick, and the kTicksAfter ticks fed after it, with the
// cause. The last kRecordsKept records are kept, newest last; an earlier one
// goes when a newer begins beyond that. Fixed memory: nothing is allocated
// per tick.
#pragma once

#include <array>
#include <deque>
#include <string>

#include "protection.h"

namespace supply {

struct TripRecord {
  static constexpr int kTicksBefore = 10;
  static constexpr int kTicksAfter = 10;
  Trip cause;
  // Ticks in order of time: `before` of them before the cause's tick, then
  // that tick (index `before`), then the ticks after it so far.
  std::array<ProtectionTick, kTicksBefore + 1 + kTicksAfter> ticks{};
  int before = 0;  // ticks before the cause's (fewer when the run is younger)
  int count = 0;   // ticks held
  // All kTicksAfter ticks after the cause are in.
  bool complete() const { return count == before + 1 + kTicksAfter; }
};

class TripRecorder {
 public:
  static constexpr int kRecordsKept = 8;

  // Every tick, before the trips it decided are begun. Returns how many
  // records this tick completed (the newest of records()).
  int feed(const ProtectionTick& tick);
  // A trip decided on the last tick fed: a record begins.
  void begin(const Trip& cause);

  const std::deque<TripRecord>& records() const { return records_; }
  // The newest record, or nullptr.
  const TripRecord* latest() const { return records_.empty() ? nullptr : &records_.back(); }
  void clear() { records_.clear(); }

 private:
  std::array<ProtectionTick, TripRecord::kTicksBefore + 1> ring_{};
  int ringNext_ = 0, ringSize_ = 0;
  std::deque<TripRecord> records_;
};

// A record as text, one line a tick, for the data log and the LastTrip
// attribute: a head line with the cause, then for each tick its offset from
// the cause's tick ("+0" marks it), its time (ms) and per module of the type
// its set value, value applied, enable bit and readings; a reading never
// taken reads "nan", as in the data log. A record still waiting for ticks
// says how many it has.
//
//   trip over-current Accelerator at 12345 ms: <reason>
//   -10 12245 Accelerator set=25000 applied=25000 on=1 V=24999.8 I=0.000125 T=31.2 Bias ...
std::string TripRecordText(const TripRecord& record);

}  // namespace supply
