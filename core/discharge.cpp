// Discharge detection and counting (discharge.h).
#include "discharge.h"

#include <cmath>
#include <cstdio>

namespace supply {
namespace {

// A current reading older than this is no reading to jump from.
constexpr long long kJumpFromMs = 500;

}  // namespace

DischargeThresholds DischargeThresholdsOf(const Settings& s) {
  DischargeThresholds t;
  t.sagShare = s.DischargeSagShare;
  t.currentShare = s.DischargeCurrentShare;
  t.coronaLevel = s.DischargeCoronaLevel;
  t.coronaSign = s.CORONA_BY_VOLTAGE == 0;
  t.sagSign[kBiasIndex] = s.RESISTOR_CONTROL == 0;
  t.maxPerMinute = s.MaxDischargesPerMinute;
  // Magnitudes, because a negative full scale would make the jump limit negative, and a steady
  // current would then pass as a jump.
  t.currentFullScale = {std::fabs(s.IscaleAccelerator), std::fabs(s.IscaleBias),
                        std::fabs(s.IscaleFilament), std::fabs(s.IscaleLens)};
  const int actions[kProtectedModules] = {s.TripActionAccelerator, s.TripActionBias,
                                          s.TripActionFilament, s.TripActionLens};
  // Only the value 1 ramps down; every other setting switches off.
  for (int m = 0; m < kProtectedModules; ++m)
    t.action[m] = actions[m] == 1 ? TripAction::kRampDown : TripAction::kOff;
  return t;
}

DischargeCounter::DischargeCounter() {
  // The ring is indexed modulo its capacity and never grows, so its full length must exist before
  // the first feed.
  for (Module& m : modules_) m.times.resize(kWindowCapacity);
}

bool DischargeCounter::sign(int m, const ProtectionTick& tick, Module& s) const {
  const ProtectedModule& r = tick.module[m];
  if (r.restarted) return true;
  if (m == kAcceleratorIndex && thresholds_.coronaSign && tick.corona &&
      *tick.corona > thresholds_.coronaLevel)
    return true;
  if (m == kFilamentIndex) return false;
  if (thresholds_.sagSign[m] && r.voltage && s.lastVoltage && r.enabled && s.lastEnabled) {
    const double applied = std::fmin(std::fabs(r.applied), std::fabs(s.lastApplied));
    const double floor = (1.0 - thresholds_.sagShare) * applied;
    const bool sag = applied > 0 && std::fabs(*r.voltage) < floor;
    // The last reading is measured against this tick's floor, not its own. With 1000 applied on
    // both ticks and a share of 0.3 the floor is 700: 950 then 600 is a new sag, 650 then 600 is
    // not.
    const bool lastSag = std::fabs(*s.lastVoltage) < floor;
    if (sag && !lastSag) return true;
    // A sag that goes on is the discharge under way.
    if (sag && s.inDischarge) return true;
  }
  // The age is that of the last current reading; ticks with a voltage alone do not renew it.
  if (r.current && s.lastCurrent && tick.timeMs - s.lastReadingMs <= kJumpFromMs) {
    // Magnitudes again, so polarity does not matter and a falling current gives no sign. At a
    // share of 0.5 and 0.0005 A full scale, the rise must exceed 0.00025 A.
    const double jump = std::fabs(*r.current) - std::fabs(*s.lastCurrent);
    if (jump > thresholds_.currentShare * thresholds_.currentFullScale[m]) return true;
  }
  return false;
}

void DischargeCounter::drop_older_than(Module& s, long long fromMs) const {
  // Times are stored in ascending order, so the first one young enough ends the search. A count
  // exactly 60000 ms old leaves.
  while (s.size > 0 && s.times[s.first] <= fromMs) {
    s.first = (s.first + 1) % kWindowCapacity;
    --s.size;
  }
}

unsigned DischargeCounter::feed(const ProtectionTick& tick) {
  unsigned counted = 0;
  decided_ = 0;
  lastTickMs_ = tick.timeMs;
  for (int m = 0; m < tick.modules && m < kProtectedModules; ++m) {
    Module& s = modules_[m];
    const ProtectedModule& r = tick.module[m];
    const bool any = r.voltage || r.current || r.restarted || (m == kAcceleratorIndex && tick.corona);
    drop_older_than(s, tick.timeMs - kWindowMs);
    if (any) {
      // Must run before the last values are overwritten below, since it compares this tick with
      // them.
      const bool now = sign(m, tick, s);
      if (now && !s.inDischarge) {
        ++s.count;
        counted |= 1u << m;
        // A full ring gives up its oldest time; the total count is unaffected.
        if (s.size == kWindowCapacity) {
          s.first = (s.first + 1) % kWindowCapacity;
          --s.size;
        }
        s.times[(s.first + s.size) % kWindowCapacity] = tick.timeMs;
        ++s.size;
      }
      s.inDischarge = now;
    }
    if (r.voltage) s.lastVoltage = r.voltage;
    if (r.current) {
      s.lastCurrent = r.current;
      s.lastReadingMs = tick.timeMs;
    }
    // Kept in step with readings, so a tick without one leaves the applied value and enable of the
    // last reading in place.
    if (r.voltage || r.current) {
      s.lastApplied = r.applied;
      s.lastEnabled = r.enabled;
    }
    // Strictly above: with a maximum of 5, the sixth discharge in the window trips. The latch
    // keeps later ticks from deciding it again.
    if (!s.tripped && thresholds_.maxPerMinute > 0 && s.size > thresholds_.maxPerMinute) {
      s.tripped = true;
      decided_ |= 1u << m;
      s.trip.kind = TripKind::kDischargeRate;
      s.trip.module = m;
      s.trip.action = thresholds_.action[m];
      s.trip.value = s.size;
      s.trip.limit = thresholds_.maxPerMinute;
      s.trip.timeMs = tick.timeMs;
      char text[160];
      std::snprintf(text, sizeof text, "%s discharge trip: %d discharges in the last minute, "
                    "more than the maximum %g", kProtectedModuleName[m], s.size, thresholds_.maxPerMinute);
      s.trip.reason = text;
    }
  }
  return counted;
}

int DischargeCounter::ratePerMinute(int module) const {
  const Module& s = modules_[module];
  int n = 0;
  // Ages are checked again because feed prunes only the modules its tick carries.
  for (int i = 0; i < s.size; ++i)
    if (s.times[(s.first + i) % kWindowCapacity] > lastTickMs_ - kWindowMs) ++n;
  return n;
}

void DischargeCounter::reset() {
  for (Module& s : modules_) {
    s.count = 0;
    s.first = s.size = 0;
    s.tripped = false;
    s.trip = Trip{};
    // A discharge under way when reset is not counted again.
  }
}

}  // namespace supply
