// The record of a trip (trip_record.h).
#include "trip_record.h"

#include <cmath>
#include <cstdio>

namespace supply {
namespace {


// A value by `format`; no value (NaN of either sign) reads "nan".
void Append(std::string& out, const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, std::isnan(value) ? NAN : value);
  out += text;
}

double Or(const std::optional<double>& v) { return v ? *v : NAN; }

}  // namespace

int TripRecorder::feed(const ProtectionTick& tick) {
  int completed = 0;
  for (TripRecord& r : records_) {
    // Records can overlap, since a trip may begin while an earlier one still waits for ticks, so
    // each open one takes this tick. Skipping complete ones keeps `count` within the array and
    // counts each completion once.
    if (r.complete()) continue;
    r.ticks[r.count++] = tick;
    if (r.complete()) ++completed;
  }
  ring_[ringNext_] = tick;
  ringNext_ = (ringNext_ + 1) % static_cast<int>(ring_.size());
  if (ringSize_ < static_cast<int>(ring_.size())) ++ringSize_;
  return completed;
}

void TripRecorder::begin(const Trip& cause) {
  // The oldest record goes even if it is still waiting for ticks.
  if (static_cast<int>(records_.size()) == kRecordsKept) records_.pop_front();
  records_.emplace_back();
  TripRecord& r = records_.back();
  r.cause = cause;
  // The ring's oldest first; its newest is the cause's tick.
  const int n = static_cast<int>(ring_.size());
  // Adding n keeps the dividend from going negative: with 11 slots, all filled, and ringNext_ 4, 4
  // - 11 + 11 gives slot 4, the next to be overwritten and so the oldest.
  const int first = (ringNext_ - ringSize_ + n) % n;
  for (int i = 0; i < ringSize_; ++i) r.ticks[i] = ring_[(first + i) % n];
  r.count = ringSize_;
  // With nothing fed yet, before and count are both 0, so the next tick fed takes index 0 and
  // reads as "+0".
  r.before = ringSize_ > 0 ? ringSize_ - 1 : 0;
}

std::string TripRecordText(const TripRecord& record) {
  const Trip& c = record.cause;
  std::string out = "trip ";
  out += TripKindWord(c.kind);
  if (c.module >= 0 && c.module < kProtectedModules) {
    out += ' ';
    out += kProtectedModuleName[c.module];
  }
  out += " at " + std::to_string(c.timeMs) + " ms: " + c.reason;
  // With before 10 and count 14, this says 3 of 10; the clamp covers a record begun on an empty
  // ring, where the difference is -1.
  if (!record.complete())
    out += " (" + std::to_string(record.count - record.before - 1 > 0 ? record.count - record.before - 1 : 0) +
           " of " + std::to_string(TripRecord::kTicksAfter) + " ticks after it so far)";
  out += '\n';
  for (int i = 0; i < record.count; ++i) {
    const ProtectionTick& t = record.ticks[i];
    char head[48];
    std::snprintf(head, sizeof head, "%+d %lld", i - record.before, t.timeMs);
    out += head;
    for (int m = 0; m < t.modules && m < kProtectedModules; ++m) {
      const ProtectedModule& pm = t.module[m];
      out += ' ';
      out += kProtectedModuleName[m];
      Append(out, " set=%.10g", pm.setValue);
      Append(out, " applied=%.10g", pm.applied);
      out += pm.enabled ? " on=1" : " on=0";
      Append(out, " V=%.6g", Or(pm.voltage));
      Append(out, " I=%.6g", Or(pm.current));
      Append(out, " T=%.4g", Or(pm.temperature));
    }
    // Unlike a module's readings, an absent corona value is left out, not written as "nan".
    if (t.corona) Append(out, " corona=%.4g", *t.corona);
    out += '\n';
  }
  return out;
}

}  // namespace supply
