#include "recorder.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace panel::trends {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Reading(const std::optional<double>& v, const char* format) {
  if (!v) return "no reading";
  char text[32];
  std::snprintf(text, sizeof text, format, *v);
  return text;
}

// A record for the marker's read-out: its cause, then one short line a
// tick of the module that tripped (the Accelerator for a trip of none):
// offset from the trip's tick, voltage, current, value sent and the bit.
std::vector<std::string> RecordLines(const supply::TripRecord& r) {
  std::vector<std::string> lines{r.cause.reason};
  const int m = r.cause.module >= 0 && r.cause.module < 4 ? r.cause.module : supply::kAccelerator;
  for (int i = 0; i < r.count; ++i) {
    const supply::ProtectedModule& t = r.ticks[i].module[m];
    char head[64];
    std::snprintf(head, sizeof head, "%+3d  %s  ", i - r.before, supply::kModuleName[m]);
    lines.push_back(std::string(head) + "V " + Reading(t.voltage, "%.6g") + "  I " +
                    Reading(t.current, "%.4g") + "  sent " + Reading(t.applied, "%.6g") +
                    (t.enabled ? "  on" : "  off"));
  }
  return lines;
}

}  // namespace

// Both starting points are taken once, at the first call, so a calendar change made later has no
// effect. If the first call gives 1000000 and the steady clock then runs 250 ms, the result is
// 1000250, even if the system time was set back meanwhile.
TimeMs SteadyWallClockMs() {
  using namespace std::chrono;
  static const TimeMs wall0 =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  static const steady_clock::time_point steady0 = steady_clock::now();
  return wall0 + duration_cast<milliseconds>(steady_clock::now() - steady0).count();
}

// A reading whose meter read failed is NaN in the panel's readings (and so
// is every value calculated from it): the history appends no value for it,
// and the plot shows a gap.
void TickValues(const Supply& p, const std::array<bool, 4>& enabled, double* v) {
  const PollReadings& r = p.readings;
  const Settings& s = p.settings;
  const std::array<double, 4>& sent = p.poll.AppliedValues;
  // The Bias and the Filament get their enable bits together.
  const bool biasAndFilament = enabled[kBias] || enabled[kFilament];
  const bool lens = p.state.DeviceType == 7405;
  const bool resistor = s.RESISTOR_CONTROL != 0;
  const bool voltageF = s.VOLTAGE_CONTROL_F != 0;
  const bool passive = s.PASSIVE_BIAS != 0;
  const bool extra = s.EXTRA_PARAMS != 0;

  v[kVa] = r.Va;
  v[kIa] = r.Ia;
  v[kTa] = r.Ta;
  v[kSetA] = sent[kAccelerator];
  v[kEnA] = enabled[kAccelerator] ? 1 : 0;

  v[kVb] = r.Vb;
  v[kIb] = r.Ib;
  v[kTb] = r.Tb;
  v[kSetB] = resistor ? kNaN : sent[kBias];
  v[kSetBR] = resistor ? sent[kBias] : kNaN;
  v[kEnB] = biasAndFilament ? 1 : 0;

  v[kVf] = r.Vf;
  v[kIf] = r.If;
  v[kTf] = r.Tf;
  v[kSetF] = voltageF ? kNaN : sent[kFilament];
  v[kSetFV] = voltageF ? sent[kFilament] : kNaN;
  v[kEnF] = biasAndFilament ? 1 : 0;

  v[kVl] = lens ? r.Vl : kNaN;
  v[kIl] = lens ? r.Il : kNaN;
  v[kTl] = lens ? r.Tl : kNaN;
  v[kSetL] = lens ? sent[kLens] : kNaN;
  v[kEnL] = lens ? (enabled[kLens] ? 1 : 0) : kNaN;

  // The calculated values exactly while the panel shows them: the emitter
  // voltage unless SEPARATED_FEEDBACK hides it (with or without the
  // "Calculated" group), the Wehnelt current with PASSIVE_BIAS.
  v[kVe] = !s.SEPARATED_FEEDBACK ? r.Ve : kNaN;
  v[kIe] = passive ? r.Ie : kNaN;
  v[kPf] = extra ? r.Pf : kNaN;
  v[kRf] = extra ? r.Rf : kNaN;
  v[kTfil] = extra ? r.Tfil : kNaN;

  v[kCorona] = p.poll.CoronaLevel;
}

Recorder::Recorder(History& history, std::function<TimeMs()> clock)
    : history_(history), clock_(std::move(clock)) {
  history_.setNominalInterval(kPollPeriodMs);
}

void Recorder::tickDone(const Supply& p, const std::array<bool, 4>& enabled) {
  double values[kChannelCount];
  TickValues(p, enabled, values);
  history_.append(clock_(), values);
  if (!errorThisTick_) errorRun_ = false;
  errorThisTick_ = false;
  // A trip's record, once the ticks after it are in, joins its marker.
  for (auto it = pendingTrips_.begin(); it != pendingTrips_.end();) {
    const supply::TripRecord* found = nullptr;
    for (const supply::TripRecord& r : p.protection.recorder.records())
      if (r.cause.timeMs == it->causeMs && r.cause.reason == it->reason) found = &r;
    if (found == nullptr || found->complete()) {
      if (found) history_.setTripRecord(it->marked, RecordLines(*found));
      it = pendingTrips_.erase(it);
    } else {
      ++it;
    }
  }
}

void Recorder::event(const Supply& p, SupplyEvent what, int detail) {
  const TimeMs now = clock_();
  switch (what) {
    case SupplyEvent::kConnected: {
      int answered = 0;
      for (int m = 0; m < 4; ++m) answered |= p.state.ModuleConnected[m] ? 1 << m : 0;
      errorRun_ = false;
      history_.addEvent(now, Mark::kConnected, answered);
      return;
    }
    case SupplyEvent::kStopped:
      errorRun_ = false;
      history_.addEvent(now, Mark::kStopped, 0);
      return;
    case SupplyEvent::kConfigReloaded: history_.addEvent(now, Mark::kReloaded, 0); return;
    case SupplyEvent::kEnableOn: history_.addEvent(now, Mark::kEnableOn, detail); return;
    case SupplyEvent::kEnableOff: history_.addEvent(now, Mark::kEnableOff, detail); return;
    case SupplyEvent::kLockOn: history_.addEvent(now, Mark::kLockOn, 0); return;
    case SupplyEvent::kLockOff: history_.addEvent(now, Mark::kLockOff, 0); return;
    case SupplyEvent::kLockSuspended: history_.addEvent(now, Mark::kLockSuspended, detail); return;
    case SupplyEvent::kLockSuspensionEnded:
      history_.addEvent(now, Mark::kLockSuspensionEnded, 0);
      return;
    case SupplyEvent::kAlarmRaised: history_.addEvent(now, Mark::kAlarm, detail); return;
    case SupplyEvent::kAlarmAborted: history_.addEvent(now, Mark::kAlarmClosed, 0); return;
    case SupplyEvent::kOutputsOff: history_.addEvent(now, Mark::kOutputsOff, 0); return;
    case SupplyEvent::kShutdown: history_.addEvent(now, Mark::kShutdown, 0); return;
    case SupplyEvent::kCommError:
      errorThisTick_ = true;
      if (errorRun_ && history_.bumpEvent(runEvent_)) return;
      errorRun_ = true;
      runEvent_ = history_.addEvent(now, Mark::kCommError, detail);
      return;
    case SupplyEvent::kModuleSilent:
    case SupplyEvent::kModuleBack:
      // The readings' gap shows it; a silence that lasts raises the alarm.
      return;
    case SupplyEvent::kWatchdogOff: history_.addEvent(now, Mark::kEnableOff, detail); return;
    case SupplyEvent::kPointStep:
      history_.addEvent(now, Mark::kPointStep, PointStepDetail(detail, p.points.stepCount));
      return;
    case SupplyEvent::kPointEnded: history_.addEvent(now, Mark::kPointEnded, detail); return;
    case SupplyEvent::kInterlock: history_.addEvent(now, Mark::kInterlock, detail); return;
    case SupplyEvent::kTripped: {
      history_.addEvent(now, Mark::kTrip, detail);
      // Its record begins with it (TripSupply), and is complete ten ticks on.
      if (const supply::TripRecord* r = p.protection.recorder.latest())
        pendingTrips_.push_back({history_.events().back().t, r->cause.timeMs, r->cause.reason});
      return;
    }
    case SupplyEvent::kDischarge: history_.addEvent(now, Mark::kDischarge, detail); return;
    case SupplyEvent::kTripsCleared:
      // The connect or the Start that cleared them has its own mark.
      return;
    case SupplyEvent::kPointProgress:
      // The steps are marks; the time left is no event.
      return;
    case SupplyEvent::kFaultFlags:
      // A fired watchdog shows as its enable's mark; the panel reads no flags.
    case SupplyEvent::kSetValue:
    case SupplyEvent::kValueRefused:
      // The set value and the value sent are series of their own.
      return;
  }
}

}  // namespace panel::trends
