// Over-current trips (overcurrent.h).
#include "overcurrent.h"

#include <cmath>
#include <cstdio>

namespace supply {
namespace {


// The stricter of two actions: off before ramp down.
TripAction Stricter(TripAction a, TripAction b) {
  return a == TripAction::kOff || b == TripAction::kOff ? TripAction::kOff : TripAction::kRampDown;
}

std::string Amperes(double a) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g A", a);
  return text;
}

}  // namespace

const char* TripKindWord(TripKind kind) {
  switch (kind) {
    case TripKind::kOverCurrent: return "over-current";
    case TripKind::kDischargeRate: return "discharges";
    case TripKind::kInterlock: return "interlock";
    case TripKind::kAlarmEnd: return "alarm";
  }
  return "";
}

std::array<OvercurrentLimit, kProtectedModules> OvercurrentLimits(const Settings& s) {
  const auto limit = [](double amperes, int delay, int action) {
    // Any configured action other than 1 becomes off, so an unexpected number falls to the
    // stricter action.
    return OvercurrentLimit{amperes, delay, action == 1 ? TripAction::kRampDown : TripAction::kOff};
  };
  return {limit(s.TripCurrentAccelerator, s.TripDelayAccelerator, s.TripActionAccelerator),
          limit(s.TripCurrentBias, s.TripDelayBias, s.TripActionBias),
          limit(s.TripCurrentFilament, s.TripDelayFilament, s.TripActionFilament),
          limit(s.TripCurrentLens, s.TripDelayLens, s.TripActionLens)};
}

void OvercurrentTrip::configure(const std::array<OvercurrentLimit, kProtectedModules>& configured) {
  // Replaces only the configuration's half: what was asked, running waits and latched trips all
  // stay.
  configured_ = configured;
}

OvercurrentLimit OvercurrentTrip::limit(int module) const {
  if (!validModule(module)) return {};
  const OvercurrentLimit& c = configured_[module];
  const OvercurrentLimit& a = asked_[module];
  OvercurrentLimit in;
  // Zero or less means that side sets no limit, so the other side's is taken; a plain minimum
  // would let 0 win and disable the trip. Configured 0.5 with asked 0 gives 0.5, configured 0 with
  // asked 0.2 gives 0.2, and 0.5 with 0.2 gives 0.2.
  in.amperes = c.amperes <= 0 ? a.amperes : a.amperes <= 0 ? c.amperes : std::fmin(c.amperes, a.amperes);
  in.delayMs = a.delayMs < 0 ? c.delayMs : std::min(c.delayMs, a.delayMs);
  // The asked action starts as ramp down, which never overrides, so the configured action stands
  // until off is asked.
  in.action = Stricter(c.action, a.action);
  return in;
}

std::string OvercurrentTrip::requestLimit(int module, double amperes) {
  if (!validModule(module)) return "no such module";
  // NaN has to be caught by isfinite: it would pass both this comparison and the one with the
  // limit in force.
  if (!std::isfinite(amperes) || amperes <= 0)
    return "a current limit is a number above 0 A";
  const double in = limit(module).amperes;
  // Compared with the limit in force, not the configured one, so an earlier ask cannot be
  // loosened: after 0.2 A, asking 0.3 A is refused even if 0.5 A is configured. With no limit in
  // force, any positive value is taken.
  if (in > 0 && amperes > in)
    return std::string(kProtectedModuleName[module]) + ": the limit in force is " + Amperes(in) +
           "; only a lower one may be asked";
  asked_[module].amperes = amperes;
  return {};
}

std::string OvercurrentTrip::requestDelay(int module, int delayMs) {
  if (!validModule(module)) return "no such module";
  if (delayMs < 0) return "a trip delay is 0 ms or more";
  const int in = limit(module).delayMs;
  if (delayMs > in)
    return std::string(kProtectedModuleName[module]) + ": the trip delay in force is " + std::to_string(in) +
           " ms; only a shorter one may be asked";
  asked_[module].delayMs = delayMs;
  return {};
}

std::string OvercurrentTrip::requestAction(int module, TripAction action) {
  if (!validModule(module)) return "no such module";
  if (action != TripAction::kOff && action != TripAction::kRampDown)
    return "a trip's action is off or ramp down";
  if (action == TripAction::kRampDown && limit(module).action == TripAction::kOff)
    return std::string(kProtectedModuleName[module]) + ": a trip switches the output off; ramping down instead "
           "may not be asked";
  asked_[module].action = Stricter(asked_[module].action, action);
  return {};
}

unsigned OvercurrentTrip::feed(const ProtectionTick& tick) {
  unsigned decided = 0;
  for (int m = 0; m < tick.modules && m < kProtectedModules; ++m) {
    Module& s = modules_[m];
    const std::optional<double>& reading = tick.module[m].current;
    // A latched module is skipped, so its record keeps the reading that tripped it.
    if (s.state == State::kTripped || !reading || !std::isfinite(*reading)) continue;
    const OvercurrentLimit in = limit(m);
    // A reading exactly at the limit ends the wait, as does having no limit.
    if (in.amperes <= 0 || !(std::fabs(*reading) > in.amperes)) {
      s.state = State::kClear;
      continue;
    }
    if (s.state == State::kClear) {
      s.state = State::kTripping;
      s.sinceMs = tick.timeMs;
    }
    // With a delay of 300 ms and the first reading above at 1000, a tick at 1200 still waits and
    // one at 1300 trips.
    if (tick.timeMs - s.sinceMs < in.delayMs) continue;
    s.state = State::kTripped;
    s.trip.kind = TripKind::kOverCurrent;
    s.trip.module = m;
    s.trip.action = in.action;
    // The reading keeps its sign here, though its magnitude was compared.
    s.trip.value = *reading;
    s.trip.limit = in.amperes;
    s.trip.timeMs = tick.timeMs;
    s.trip.reason = std::string(kProtectedModuleName[m]) + " over-current trip: " + Amperes(*reading) +
                    " above the limit " + Amperes(in.amperes) + " for " +
                    std::to_string(tick.timeMs - s.sinceMs) + " ms";
    decided |= 1u << m;
  }
  return decided;
}

bool OvercurrentTrip::anyTripped() const {
  for (const Module& m : modules_)
    if (m.state == State::kTripped) return true;
  return false;
}

void OvercurrentTrip::reset() {
  // Limits already asked stay in force. A current still above its limit starts a new wait at the
  // next feed.
  for (Module& m : modules_) m = Module{};
}

}  // namespace supply
