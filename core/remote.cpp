// A panel on a remote supply: the model follows what the supply's holder
// publishes and tells its views, and the operator's requests go to it.
//
// Each poll tick takes the holder's latest view. A new tick of the holder
// brings its readings: the meters, the calculated values, the log, the
// statistics and the observers (the Trends) take them as the local poll
// cycle's. Set values, enables, the lock and the alarm countdown follow the
// holder at every tick, except where the operator's own request is still on
// its way: the newer value the operator gave stands until the holder has
// answered it. Nothing here talks to a line.
#include <algorithm>
#include <cmath>
#include <string>

#include "config.h"
#include "supply.h"
#include "remote.h"

namespace supply {
namespace {

// A module's link as the holder's view says; no readings while the holder
// answers but its ticks do not come.
ModuleLink LinkOf(const Supply& p, const RemoteView& v, int module) {
  const ModuleSnapshot& m = v.supply.modules[module];
  if (!v.reachable || !v.known) return ModuleLink::kNoComm;
  // A connect under way after a stop (the holder's Reset) shows as a local
  // panel's Start after Stop does.
  if (v.supply.connecting) return ModuleLink::kConnecting;
  if (v.supply.stopped) return ModuleLink::kStopped;
  if (!m.connected) return ModuleLink::kNoComm;
  if (p.follow.stale) return ModuleLink::kNoReadings;
  return m.answering ? ModuleLink::kConnected : ModuleLink::kNoAnswer;
}

void FollowLinks(Supply& p, const RemoteView& v) {
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m) SetModuleLink(p, m, LinkOf(p, v, m));
}

// The holder's problem, while there is one.
void TakeProblem(Supply& p, const std::string& problem) {
  if (problem == p.follow.problem) return;
  p.follow.problem = problem;
  Changed(p, Change::kProblem);
}

// Whether a value's text by `format` fits in `chars` characters: a value
// the holder gives that its field cannot hold is no reading (a field keeps
// its width, whatever a holder sends).
bool Fits(const char* format, double value, std::size_t chars) {
  return std::isfinite(value) && FormatText(format, value).size() <= chars;
}

// Drops what no field could show; the meters' and calculated values' texts
// are at most 10 characters, a temperature's 6.
void DropUnshowable(PollReadings& r) {
  constexpr std::size_t kField = 10, kTemperatureField = 6;
  double* values[4][3] = {{&r.Va, &r.Ia, &r.Ta},
                          {&r.Vb, &r.Ib, &r.Tb},
                          {&r.Vf, &r.If, &r.Tf},
                          {&r.Vl, &r.Il, &r.Tl}};
  for (int m = 0; m < 4; ++m) {
    const bool filament = m == kFilament;
    const double v = *values[m][kVoltage], i = *values[m][kCurrent];
    const bool fits[3] = {Fits(filament ? "%5.3lf" : "%9.3lf", v, kField),
                          filament ? Fits("%5.3lf", i, kField)
                                   : Fits("%9.3lf", i * 1000000, kField),
                          Fits("%4.1lf", *values[m][kTemperature], kTemperatureField)};
    for (int q = 0; q < 3; ++q) {
      if (fits[q]) continue;
      *values[m][q] = kNoValue;
      r.valid[m][q] = false;
    }
  }
}

void DropUnshowableCalculated(PollReadings& r) {
  constexpr std::size_t kField = 10;
  if (!Fits("%9.3lf", r.Ve, kField)) r.Ve = kNoValue;
  if (!Fits("%9.3lf", r.Ie * 1000000, kField)) r.Ie = kNoValue;
  if (!Fits("%5.3lf", r.Pf, kField)) r.Pf = kNoValue;
  if (!Fits("%5.3lf", r.Rf, kField)) r.Rf = kNoValue;
  if (!Fits("%4.0lf", r.Tfil, kField)) r.Tfil = kNoValue;
}

// A reading of the view, or none when the holder's read gave none.
double Reading(double value, bool valid) { return valid ? value : kNoValue; }

PollReadings ReadingsOf(const Supply& p, const RemoteView& v) {
  PollReadings r;
  const bool polled = v.reachable && v.known && v.supply.readingsValid && !p.follow.stale;
  double* values[4][3] = {{&r.Va, &r.Ia, &r.Ta},
                          {&r.Vb, &r.Ib, &r.Tb},
                          {&r.Vf, &r.If, &r.Tf},
                          {&r.Vl, &r.Il, &r.Tl}};
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& mod = v.supply.modules[m];
    const bool present = polled && m < ModuleCount(p.state.DeviceType) && mod.answering;
    r.valid[m] = {present && mod.voltageValid, present && mod.currentValid,
                  present && mod.temperatureValid};
    *values[m][kVoltage] = Reading(mod.voltage, r.valid[m][kVoltage]);
    *values[m][kCurrent] = Reading(mod.current, r.valid[m][kCurrent]);
    *values[m][kTemperature] = Reading(mod.temperature, r.valid[m][kTemperature]);
  }
  DropUnshowable(r);
  DeriveReadings(p.settings, r);
  DropUnshowableCalculated(r);
  r.timeMs = p.host.clockMs();
  return r;
}

// The holder's configuration, device type and connection: taken and told
// to the views when any changed.
void FollowConnection(Supply& p, const RemoteView& v) {
  RemoteFollow& f = p.follow;
  LinkState& st = p.state;
  std::array<bool, 4> connected{};
  std::array<int, 4> firmware{};
  for (int m = 0; m < 4; ++m) {
    connected[m] = v.supply.modules[m].connected;
    firmware[m] = v.supply.modules[m].firmware;
  }
  const int type = v.supply.deviceType;
  if (v.configuration == f.configuration && type == f.deviceType &&
      connected == st.ModuleConnected && firmware == st.Firmware) {
    f.configured = !f.configuration.empty();
    return;
  }
  if (v.configuration != f.configuration) {
    Settings settings = p.settings;
    const std::string refused = SettingsFromText(v.configuration, settings);
    if (!refused.empty())
      WarnLater(p, "The supply's configuration as its server gives it: " + refused);
    p.settings = settings;
    f.configuration = v.configuration;
  }
  if (type >= 7401 && type <= 7405 && type != st.DeviceType) {
    st.DeviceType = type;
    Changed(p, Change::kDeviceType, st.PreviousDeviceType);
    st.PreviousDeviceType = type;
    Changed(p, Change::kTypeChoice);
  }
  f.deviceType = type;
  f.configured = !f.configuration.empty();
  st.ModuleConnected = connected;
  st.Firmware = firmware;
  DeriveRanges(p);
  TellConnection(p);
}

// Set values, enables and the lock as the holder has them, unless the
// operator's request for them is still on its way.
void FollowOutputs(Supply& p, const RemoteView& v) {
  RemoteSupply& remote = *p.remote;
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& mod = v.supply.modules[m];
    if (!mod.present) continue;
    const bool waiting =
        remote.pending(RemoteRequest::kSetValue, m) ||
        (m == kFilament && remote.pending(RemoteRequest::kLock, -1));
    if (!waiting && !Fits(kSetValueFormat[m], mod.setValue, 10)) {
      // Not known: the edit shows no number and the controls ask nothing.
      p.follow.setKnown[m] = false;
      Changed(p, Change::kSetValueUnknown, m);
    } else if (!waiting && (mod.setValue != p.SetValues[m] || !p.follow.setKnown[m])) {
      p.follow.setKnown[m] = true;
      p.SetValues[m] = mod.setValue;
      Changed(p, Change::kSetValue, m);
      Notify(p, SupplyEvent::kSetValue, m);
    }
    if (!remote.pending(RemoteRequest::kEnable, m) && mod.delivers != p.outputs.EnableAsked[m] &&
        !(m == kBias && p.settings.PASSIVE_BIAS)) {
      p.outputs.EnableAsked[m] = mod.delivers;
      Changed(p, Change::kEnable, m);
    }
  }
  LockState& lock = p.lock;
  lock.LockReferenceCurrent = v.supply.lockReference;
  if (!remote.pending(RemoteRequest::kLock, -1) && v.supply.filamentLock != lock.LockChecked) {
    lock.LockChecked = lock.LockEngaged = v.supply.filamentLock;
    Changed(p, Change::kLock);
    Notify(p, lock.LockChecked ? SupplyEvent::kLockOn : SupplyEvent::kLockOff);
  }
  // The holder's lock paused, shown and told as a local one (the reason
  // from the holder's words; words this panel does not know still pause it).
  LockSuspension why = LockSuspension::kNone;
  if (lock.LockChecked && !v.supply.lockSuspension.empty()) {
    why = LockSuspension::kAcceleratorNotDelivering;
    for (LockSuspension s : {LockSuspension::kAcceleratorOff, LockSuspension::kModuleSilent,
                             LockSuspension::kCountdown, LockSuspension::kNoAcceleratorReading,
                             LockSuspension::kAcceleratorNotDelivering})
      if (v.supply.lockSuspension == LockSuspensionText(s)) why = s;
  }
  SetLockSuspension(p, why);
  p.outputs.EnableBits = EnableBitsFor(p, p.outputs.EnableAsked);
}

// The holder's new tick: its readings and the values it applies go
// through the tick's own finish, as a tick on the line.
void TakeHolderTick(Supply& p, const RemoteView& v) {
  const PollReadings r = ReadingsOf(p, v);
  const int alarm = v.supply.coolantAlarm ? 1 : 0;
  p.poll.AlarmInput = alarm;
  Changed(p, Change::kAlarmInput);
  UpdateCorona(p, r);
  p.poll.LastAcceleratorCurrent = r.Ia;
  for (int m = 0; m < 4; ++m) {
    ModuleHealth& h = p.health[m];
    const bool answering = v.supply.modules[m].answering;
    if (answering != h.answering && m < ModuleCount(p.state.DeviceType))
      Notify(p, answering ? SupplyEvent::kModuleBack : SupplyEvent::kModuleSilent, m);
    h.answering = answering;
    if (r.hasReading(m)) h.lastReadingMs = r.timeMs;
  }
  TakeReadings(p, r, v.supply.meterStatus);

  const std::array<bool, 4> asked = p.outputs.EnableAsked;
  // While the holder ramps a module, the value it applies (moving toward
  // the set value); else the value its set value and enables apply.
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& held = v.supply.modules[m];
    p.poll.AppliedValues[m] = m >= ModuleCount(p.state.DeviceType) ? 0.0
                              : held.ramping && std::isfinite(held.applied)
                                  ? held.applied
                                  : AppliedValue(p, m, asked);
  }
  FinishTick(p, r, asked);
}

// The holder cannot be reached: the lamps say so and no meter shows a
// number, so that nothing old reads as current; the error field says why
// once a try has failed, also before the holder was ever reached.
void ShowLost(Supply& p, const RemoteView& v) {
  if (!v.problem.empty()) TakeProblem(p, v.problem);
  if (!p.follow.shown && (v.problem.empty() || p.follow.tick == -2)) return;
  p.follow.shown = false;
  p.follow.tick = -2;  // shown as lost
  p.follow.stale = false;
  FollowLinks(p, v);
  p.readings = ReadingsOf(p, v);  // the holder lost: no reading has a value
  Changed(p, Change::kReadings);
  for (ModuleHealth& h : p.health) h.answering = false;
  Notify(p, SupplyEvent::kCommError, -1);
}

// The holder answers but no new tick came for a few of its periods: its
// readings are not coming. No number is shown until a tick comes again.
void CheckStale(Supply& p, const RemoteView& v) {
  RemoteFollow& f = p.follow;
  const long long now = p.host.clockMs();
  if (v.tick != f.tick) {
    if (f.tick >= 0 && v.tick > f.tick && v.tickTakenUs > f.tickTakenUs && f.tickTakenUs > 0)
      f.tickPeriodUs = (v.tickTakenUs - f.tickTakenUs) / (v.tick - f.tick);
    f.tickTakenUs = v.tickTakenUs;
    f.tickSeenMs = now;
    f.stale = false;
    return;
  }
  // While the holder connects or its port is closed no tick is due.
  if (v.supply.connecting || v.supply.stopped) {
    f.tickSeenMs = now;
    f.stale = false;
    return;
  }
  if (f.stale || f.tickSeenMs < 0) return;
  long long limit = kRemoteStaleTicks * f.tickPeriodUs / 1000;
  if (f.tickPeriodUs <= 0) limit = kRemoteStaleMaxMs;
  limit = std::min(std::max(limit, kRemoteStaleMinMs), kRemoteStaleMaxMs);
  if (now - f.tickSeenMs <= limit) return;
  f.stale = true;
  p.readings = ReadingsOf(p, v);  // stale: no reading has a value
  Changed(p, Change::kReadings);
  Notify(p, SupplyEvent::kCommError, -1);
}

}  // namespace

std::string HolderTrip(const Snapshot& s) {
  bool tripped = false;
  for (const ModuleSnapshot& m : s.modules) tripped = tripped || (m.present && m.tripped);
  if (!tripped) return {};
  // The record's head line: "trip <kind> <Module> at <ms> ms: <reason>".
  const std::string head = s.lastTrip.substr(0, s.lastTrip.find('\n'));
  const std::size_t at = head.find(" ms: ");
  if (at == std::string::npos) return "Tripped: Start resets it";
  std::string reason = head.substr(at + 5);
  const std::size_t waiting = reason.rfind(" (");
  if (waiting != std::string::npos && reason.find("so far)", waiting) != std::string::npos)
    reason.erase(waiting);
  return reason;
}

bool RemoteMayAsk(const Supply& p, int module) {
  if (p.remote == nullptr) return true;
  // A request made while the holder is away is refused by the source,
  // which tells the operator: it is never kept for later.
  if (p.follow.readOnly || !p.follow.configured) return false;
  return module < 0 || (module < 4 && p.follow.setKnown[module]);
}

void OperatorSetValue(Supply& p, int module) {
  Notify(p, SupplyEvent::kSetValue, module);
  // Nothing that is not a finite number is ever asked.
  if (p.remote && RemoteMayAsk(p, module) && std::isfinite(p.SetValues[module]))
    p.remote->setValue(module, p.SetValues[module]);
}

void RemoteConnect(Supply& p) {
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    SetModuleLink(p, m, ModuleLink::kConnecting);
  // No set value is the holder's yet, and the holder keeps its own port.
  Changed(p, Change::kRemoteConnect);
  p.follow = RemoteFollow{};
  p.points.heldTaken = false;
  FollowHolder(p);
}

namespace {

// The holder's interlocks, one rule a line: a rule whose line reads tripped
// or latched now and did not before is told as a trip of the panel's own.
void FollowInterlocks(Supply& p, const std::string& state) {
  auto Lines = [](const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  };
  auto Tripped = [](const std::string& line) {
    const std::size_t colon = line.find(": ");
    return colon != std::string::npos && (line.compare(colon + 2, 7, "tripped") == 0 ||
                                          line.compare(colon + 2, 7, "latched") == 0);
  };
  if (state == p.follow.interlockState) return;
  const std::vector<std::string> before = Lines(p.follow.interlockState), now = Lines(state);
  p.follow.interlockState = state;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (Tripped(now[i]) && !(i < before.size() && Tripped(before[i])))
      Notify(p, SupplyEvent::kInterlock, static_cast<int>(i));
}

}  // namespace

void FollowHolder(Supply& p) {
  RemoteSupply& remote = *p.remote;
  for (const std::string& reason : remote.refusals()) WarnLater(p, reason);
  const RemoteView v = remote.view();
  if (v.reachable && v.readOnly != p.follow.readOnly) {
    // A user who may only read sees every value and moves nothing.
    p.follow.readOnly = v.readOnly;
    Changed(p, Change::kReadOnly);
  }
  if (!v.reachable || !v.known) {
    ShowLost(p, v);
    p.points.heldTaken = false;  // the holder's run as it is when it is back
    return;
  }
  if (p.follow.tick == -2) p.follow.tick = -1;  // back: its first tick is new
  FollowConnection(p, v);
  FollowOutputs(p, v);
  FollowOperatingPoint(p, v.supply.operatingPoints, v.supply.operatingPoint,
                       v.supply.operatingProgress);
  FollowInterlocks(p, v.supply.interlockState);
  CheckStale(p, v);
  FollowLinks(p, v);
  TakeProblem(p, p.follow.stale        ? "Readings not coming"
                 : !p.follow.configured ? "No configuration from the server"
                                        : HolderTrip(v.supply));
  p.follow.shown = true;
  if (v.tick != p.follow.tick) {
    p.follow.tick = v.tick;
    TakeHolderTick(p, v);
  }
  if (!remote.pending(RemoteRequest::kAbortCountdown, -1)) {
    bool anyOn = false;
    for (bool on : p.outputs.EnableAsked) anyOn = anyOn || on;
    FollowRemoteAlarm(p, v.supply.alarmText, v.supply.alarmCountdown, anyOn);
  }
}

}  // namespace supply
