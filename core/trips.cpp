// Trips and discharges in the tick: the protection units (overcurrent.h,
// discharge.h, trip_record.h) fed with what each polled tick read, and what
// they decide carried out by the model, once for every front. A trip
// latches: its module's output is switched off (or ramped down) within the
// tick that decided it, stays off, and switching it on is refused until
// Reset or the panel's Start clears it.
#include <string>

#include "protection_input.h"
#include "supply.h"

namespace supply {
namespace {

// The modules a trip's action reaches: its own and the one whose enable
// bit goes out with it (the Bias and the Filament), or every module of the
// type for a trip without a module.
std::array<bool, 4> ModulesOfTrip(const Supply& p, const Trip& t) {
  std::array<bool, 4> reached{};
  const int modules = ModuleCount(p.state.DeviceType);
  for (int m = 0; m < modules; ++m) {
    if (t.module < 0) {
      reached[m] = true;
      continue;
    }
    std::array<bool, 4> only{};
    only[t.module] = true;
    reached[m] = m == t.module || EnableBitsFor(p, only)[m];
  }
  return reached;
}

// A data-log line, where the log is asked to run now. A file that cannot be
// written is ignored.
void LogLine(Supply& p, const std::string& line) {
  if (p.log.ask) p.log.ask(p.log);
  if (p.log.on) WriteLog(p, false, "%s\n", line.c_str());
}

// The records this tick completed (their ten ticks after the cause are in)
// written to the data log, one line a tick.
void LogCompletedRecords(Supply& p, int completed) {
  const auto& records = p.protection.recorder.records();
  const int n = static_cast<int>(records.size());
  for (int i = n - completed; i < n; ++i) {
    if (i < 0) continue;
    LogLine(p, "Trip record:\n" + TripRecordText(records[i]));
  }
}

// The same trip: its kind and module, and for an interlock its rule's reason.
bool SameTrip(const Trip& a, const Trip& b) {
  return a.kind == b.kind && a.module == b.module &&
         (a.kind != TripKind::kInterlock || a.reason == b.reason);
}

}  // namespace

void ConfigureProtection(Supply& p) {
  ProtectionState& s = p.protection;
  s.overcurrent.configure(OvercurrentLimits(p.settings));
  s.discharges.configure(DischargeThresholdsOf(p.settings));
  bool active = s.otherTrips || p.settings.MaxDischargesPerMinute > 0;
  for (int m = 0; m < kProtectedModules; ++m)
    active = active || s.overcurrent.limit(m).amperes > 0;
  s.active = active;
}

void ProtectionStep(Supply& p) {
  ProtectionState& s = p.protection;
  if (!s.active || p.remote) return;
  const ProtectionTick tick = ProtectionTickOf(p, s.restartedPending);
  s.restartedPending = 0;
  const int completed = s.recorder.feed(tick);
  if (completed > 0) LogCompletedRecords(p, completed);
  const unsigned overcurrent = s.overcurrent.feed(tick);
  const unsigned discharged = s.discharges.feed(tick);
  const unsigned rate = s.discharges.tripsDecided();
  for (int m = 0; m < tick.modules; ++m) {
    if (!((discharged >> m) & 1u)) continue;
    Notify(p, SupplyEvent::kDischarge, m);
    LogLine(p, FormatText("Discharge: %s, %ld since the last reset, %d in the last minute",
                          kModuleName[m], s.discharges.count(m), s.discharges.ratePerMinute(m)));
  }
  for (int m = 0; m < tick.modules; ++m) {
    if ((overcurrent >> m) & 1u) TripSupply(p, s.overcurrent.trip(m));
    if ((rate >> m) & 1u) TripSupply(p, s.discharges.trip(m));
  }
}

void TripSupply(Supply& p, const Trip& trip) {
  if (p.remote) return;
  ProtectionState& s = p.protection;
  bool known = false;
  for (const Trip& t : s.latched) known = known || SameTrip(t, trip);
  if (!known) {
    s.latched.push_back(trip);
    s.recorder.begin(trip);
    p.state.LastError = trip.reason;
  }

  const std::array<bool, 4> reached = ModulesOfTrip(p, trip);
  for (int m = 0; m < 4; ++m) {
    if (!reached[m]) continue;
    if (trip.action == TripAction::kOff) {
      s.rampingDown[m] = false;
      if (p.outputs.EnableAsked[m]) RequestEnable(p, m, false, Origin::kOperator);
    } else if (trip.action == TripAction::kRampDown && p.outputs.EnableAsked[m]) {
      s.rampingDown[m] = true;
    }
  }
  if (trip.action != TripAction::kRefuse && p.points.run.point >= 0)
    AbortOperatingPoint(p, trip.reason);
  // At once, not at the next tick: between two exchanges or before the
  // tick's send phase, the frames go out here.
  SendChanges(p);
  // The same trip again (an interlock that still holds) acts again, and
  // is told, recorded and logged once.
  if (known) return;

  Notify(p, SupplyEvent::kTripped, trip.module);
  Changed(p, Change::kTrips);
  LogLine(p, "Trip: " + trip.reason);
}

void ClearTrips(Supply& p) {
  ProtectionState& s = p.protection;
  const bool any = !s.latched.empty();
  s.latched.clear();
  s.rampingDown = {};
  s.overcurrent.reset();
  s.discharges.reset();
  if (!any) return;
  Notify(p, SupplyEvent::kTripsCleared);
  Changed(p, Change::kTrips);
}

std::string TripRefusal(const Supply& p, int module) {
  if (module < 0 || module > 3) return {};
  for (const Trip& t : p.protection.latched) {
    if (t.module < 0 || ModulesOfTrip(p, t)[module])
      return t.reason + " (latched until Reset or Start)";
  }
  return {};
}

namespace {

Result Asked(const Supply& p, int module, const std::string& refusal) {
  if (module < 0 || module >= ModuleCount(p.state.DeviceType))
    return Result::Refused(Refusal::kNoSuchModule, "No such module on this device type");
  if (refusal.empty()) return {};
  return Result::Refused(Refusal::kOutsideLimits,
                         std::string(kModuleName[module]) + ": " + refusal);
}

bool OfType(const Supply& p, int module) {
  return module >= 0 && module < ModuleCount(p.state.DeviceType);
}

}  // namespace

Result RequestTripCurrent(Supply& p, int module, double amperes) {
  if (!OfType(p, module)) return Asked(p, module, {});
  return Asked(p, module, p.protection.overcurrent.requestLimit(module, amperes));
}

Result RequestTripDelay(Supply& p, int module, double ms) {
  if (!OfType(p, module)) return Asked(p, module, {});
  if (!(ms >= 0 && ms <= 1e9) || ms != static_cast<double>(static_cast<int>(ms)))
    return Asked(p, module, "a trip delay is a whole number of milliseconds, not " +
                                ExactNumber(ms));
  return Asked(p, module, p.protection.overcurrent.requestDelay(module, static_cast<int>(ms)));
}

Result RequestTripAction(Supply& p, int module, double action) {
  if (!OfType(p, module)) return Asked(p, module, {});
  if (action != 0 && action != 1)
    return Asked(p, module,
                 "a trip action is 0 (off) or 1 (ramp down), not " + ExactNumber(action));
  return Asked(p, module, p.protection.overcurrent.requestAction(
                              module, action == 1 ? TripAction::kRampDown : TripAction::kOff));
}

bool Tripped(const Supply& p, int module) {
  for (const Trip& t : p.protection.latched)
    if (t.module < 0 ? module >= 0 : t.module == module) return true;
  return false;
}

std::string LatestTripReason(const Supply& p) {
  return p.protection.latched.empty() ? std::string() : p.protection.latched.back().reason;
}

void TripRampStep(Supply& p, int module) {
  ProtectionState& s = p.protection;
  if (!s.rampingDown[module]) return;
  if (!p.outputs.EnableAsked[module]) {
    s.rampingDown[module] = false;
    return;
  }
  if (p.poll.AppliedValues[module] != 0) return;
  s.rampingDown[module] = false;
  RequestEnable(p, module, false, Origin::kOperator);
}

}  // namespace supply
