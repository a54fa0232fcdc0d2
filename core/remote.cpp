// A panel on a remote supply: the dialog shows what the supply's holder
// publishes, and the operator's controls become requests to it.
//
// Each poll tick takes the holder's latest view. A new tick of the holder
// brings its readings: the meters, the calculated values, the log, the
// statistics and the observers (the Trends) take them as the local poll
// cycle's. Set values, enables, the lock and the alarm countdown follow the
// holder at every tick, except where the operator's own request is still on
// its way: the newer value the operator gave stands until the holder has
// answered it. Nothing here talks to a line.
#include <cmath>
#include <string>

#include "config.h"
#include "panel.h"
#include "remote.h"

namespace supply {
namespace {

// The lamp of a module as the holder's view says.
const char* LampText(const RemoteView& v, int module) {
  const ModuleSnapshot& m = v.supply.modules[module];
  if (!v.reachable || !v.known) return "no comm";
  if (v.supply.stopped) return "stop";
  if (v.supply.connecting) return "connecting";
  if (!m.connected) return "no comm";
  return m.answering ? "Connected" : "no answer";
}

void ShowLampsOf(Panel& p, const RemoteView& v) {
  if (p.dialog == nullptr) return;
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    p.dialog->setText(kConnectionLamp[m], LampText(v, m));
}

// A reading of the view, or none when the holder's read gave none.
double Reading(double value, bool valid) { return valid ? value : kNoValue; }

PollReadings ReadingsOf(const Panel& p, const RemoteView& v) {
  PollReadings r;
  const bool polled = v.reachable && v.known && v.supply.readingsValid;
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
  DeriveReadings(p.settings, r);
  r.timeMs = p.host.clockMs();
  return r;
}

// The holder's configuration, device type and connection: the dialog is
// rebuilt for them when any changed.
void FollowConnection(Panel& p, const RemoteView& v) {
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
      connected == st.ModuleConnected && firmware == st.Firmware)
    return;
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
    FitPanelToType(p);
    st.PreviousDeviceType = type;
    ShowTypeButtons(p);
  }
  f.deviceType = type;
  st.ModuleConnected = connected;
  st.Firmware = firmware;
  DeriveRanges(p);
  ShowConnection(p);
}

// Set values, enables and the lock as the holder has them, unless the
// operator's request for them is still on its way.
void FollowOutputs(Panel& p, const RemoteView& v) {
  RemoteSupply& remote = *p.remote;
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& mod = v.supply.modules[m];
    if (!mod.present) continue;
    if (!remote.pending(RemoteRequest::kSetValue, m) && mod.setpoint != p.SetValues[m] &&
        !(m == kFilament && remote.pending(RemoteRequest::kLock, -1))) {
      p.SetValues[m] = mod.setpoint;
      ShowSetValue(p, m);
      ShowThumb(p, m);
      Notify(p, PanelEvent::kSetValue, m);
    }
    if (!remote.pending(RemoteRequest::kEnable, m) && mod.enabled != p.outputs.EnableAsked[m] &&
        !(m == kBias && p.settings.PASSIVE_BIAS)) {
      p.outputs.EnableAsked[m] = mod.enabled;
      ShowEnable(p, m);
    }
  }
  LockState& lock = p.lock;
  lock.LockReferenceCurrent = v.supply.lockReference;
  if (!remote.pending(RemoteRequest::kLock, -1) && v.supply.filamentLock != lock.LockChecked) {
    lock.LockChecked = lock.LockEngaged = v.supply.filamentLock;
    if (p.dialog) p.dialog->setChecked(kLockBox, lock.LockChecked);
    Notify(p, lock.LockChecked ? PanelEvent::kLockOn : PanelEvent::kLockOff);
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

// The holder's new tick: its readings shown, logged and handed on as a
// local tick's.
void FollowTick(Panel& p, const RemoteView& v) {
  const PollReadings r = ReadingsOf(p, v);
  const int alarm = v.supply.coolantAlarm ? 1 : 0;
  p.poll.AlarmInput = alarm;
  ShowCoolantLamp(p, alarm);
  UpdateCorona(p, r);
  p.poll.LastAcceleratorCurrent = r.Ia;
  ShowReadings(p, r);
  for (int m = 0; m < 4; ++m) {
    ModuleHealth& h = p.health[m];
    const bool answering = v.supply.modules[m].answering;
    if (answering != h.answering && m < ModuleCount(p.state.DeviceType))
      Notify(p, answering ? PanelEvent::kModuleBack : PanelEvent::kModuleSilent, m);
    h.answering = answering;
    if (r.hasReading(m)) h.lastReadingMs = r.timeMs;
  }
  p.readings = r;

  p.poll.MeterStatus = v.supply.meterStatus;
  ShowErrorStatus(p);
  if (p.poll.MeterStatus != 0) Notify(p, PanelEvent::kCommError, p.poll.MeterStatus);

  const std::array<bool, 4> enabled = p.outputs.EnableAsked;
  for (int m = 0; m < 4; ++m)
    p.poll.AppliedValues[m] =
        m < ModuleCount(p.state.DeviceType) ? AppliedValue(p, m, enabled) : 0.0;
  ShowAppliedValues(p);
  NotifyEnableChanges(p, enabled);
  StatisticsStep(p, r);
  LogStep(p, r);
  for (PanelObserver* o : p.observers) o->tickDone(p, enabled);
}

// The holder cannot be reached: the lamps say so and no meter shows a
// number, so that nothing old reads as current.
void ShowLost(Panel& p, const RemoteView& v) {
  if (!p.follow.shown) return;
  p.follow.shown = false;
  p.follow.tick = -1;
  ShowLampsOf(p, v);
  const PollReadings none = ReadingsOf(p, v);  // the holder lost: no reading has a value
  ShowReadings(p, none);
  p.readings = none;
  for (ModuleHealth& h : p.health) h.answering = false;
  Notify(p, PanelEvent::kCommError, -1);
}

}  // namespace

void OperatorSetValue(Panel& p, int module) {
  Notify(p, PanelEvent::kSetValue, module);
  if (p.remote) p.remote->setValue(module, p.SetValues[module]);
}

void RemoteConnect(Panel& p) {
  if (Window* d = p.dialog) {
    for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
      d->setText(kConnectionLamp[m], "connecting");
    // The holder keeps its own port: the panel chooses none.
    for (int i = 0; i < kComButtons; ++i) d->setEnabled(kFirstComButton + i, false);
  }
  p.follow = RemoteFollow{};
  RemoteTick(p);
}

void RemoteTick(Panel& p) {
  RemoteSupply& remote = *p.remote;
  for (const std::string& reason : remote.refusals()) WarnLater(p, reason);
  const RemoteView v = remote.view();
  if (p.dialog && v.reachable && v.readOnly != p.follow.readOnly) {
    // A user who may only read sees every value and moves nothing.
    p.follow.readOnly = v.readOnly;
    for (int id : kOperatorControls) p.dialog->setEnabled(id, !v.readOnly);
  }
  if (!v.reachable || !v.known) {
    ShowLost(p, v);
    return;
  }
  FollowConnection(p, v);
  FollowOutputs(p, v);
  ShowLampsOf(p, v);
  p.follow.shown = true;
  if (v.tick != p.follow.tick) {
    p.follow.tick = v.tick;
    FollowTick(p, v);
  }
  if (!remote.pending(RemoteRequest::kAbortCountdown, -1)) {
    bool anyOn = false;
    for (bool on : p.outputs.EnableAsked) anyOn = anyOn || on;
    FollowRemoteAlarm(p, v.supply.alarmText, v.supply.alarmCountdown, anyOn);
  }
}

}  // namespace supply
