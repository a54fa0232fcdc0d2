// The poll cycle: one tick of timer 1. Reads the alarm input and every
// meter, shows the calibrated readings, then sends every module its set
// value and enable bit, and hands the tick's readings to alarm detection
// and to the observers (the data log among them). Between any two of its exchanges the host may
// carry out work that cannot wait for the tick's end (Host::workWaiting):
// what it changed goes out there, and the rest of the tick sends the new
// values, never the old ones.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric.h"
#include "supply.h"

namespace supply {
namespace {

// A quotient whose divisor is a calibration or full-scale key. A key of 0
// gives 0 (a bar at its bottom, a zero output) instead of an infinity.
double Ratio(double numerator, double divisor) {
  return divisor == 0 ? 0.0 : numerator / divisor;
}

// The reads of one tick: `status` keeps its first failed status, so that a
// failure early in the tick is not overwritten by the reads that follow
// it; a range status (which still gives a value) stands only while no read
// of the tick failed. `goOn` turns false when the host ends the tick
// between two reads (BetweenExchanges): no read follows then.
struct TickReads {
  int status = 0;
  bool goOn = true;
};

// One tick's meter reads of a module, in the order voltage, current,
// temperature. A failed read, or one the tick no longer makes, gives
// kNoValue and leaves its reading invalid.
struct Meters {
  Supply& p;
  PollReadings& r;
  int module;
  TickReads& tick;
  double Read(double (*meter)(int, int, int*), Quantity q) {
    r.valid[module][q] = false;
    tick.goOn = tick.goOn && BetweenExchanges(p);
    if (!tick.goOn) return kNoValue;
    int status = 0;
    const double value = meter(p.state.PortIndex, kModuleAddress[module], &status);
    const int kept = tick.status;
    if (kept == 0 || (MeterReadHasValue(kept) && !MeterReadHasValue(status)))
      tick.status = status;
    r.valid[module][q] = MeterReadHasValue(status);
    p.health[module].lastExchangeFailed = !r.valid[module][q];
    return r.valid[module][q] ? value : kNoValue;
  }
  // Calibrated: meter value x scale - offset.
  double Voltage(double scale, double offset) {
    return Read(p.link.GetVoltage, kVoltage) * scale - offset;
  }
  double Current(double scale, double offset) {
    return Read(p.link.GetCurrent, kCurrent) * scale - offset;
  }
  double Temperature() { return Read(p.link.GetTempearture, kTemperature); }
};

}  // namespace

namespace {

// What the corona detector watches: the Accelerator's voltage or current.
double CoronaInput(const Supply& p, const PollReadings& r) {
  return p.settings.CORONA_BY_VOLTAGE != 0 ? r.Va : r.Ia;
}

}  // namespace

// The corona level; a tick whose input has no value leaves it as it was.
void UpdateCorona(Supply& p, const PollReadings& r) {
  const double x = CoronaInput(p, r);
  if (std::isnan(x)) return;
  double level = CoronaFilter(p, x) * (p.settings.CORONA_BY_VOLTAGE != 0 ? 100.0 : 1000000000.0);
  if (level >= 1000) level = 1000;
  p.poll.CoronaLevel = level;
}

namespace {

// Every meter of the type, in the order of the line: Bias, Accelerator,
// Filament, then the Lens on a 7405; the calculated values from them.
void ReadModules(Supply& p, PollReadings& r, TickReads& tick) {
  const Settings& s = p.settings;

  Meters bias{p, r, kBias, tick};
  r.Vb = bias.Voltage(s.VscaleBias, s.VoffsetBias);
  r.Ib = bias.Current(s.IscaleBias, s.IoffsetBias);
  r.Tb = bias.Temperature();

  Meters acc{p, r, kAccelerator, tick};
  r.Va = acc.Voltage(s.VscaleAccelerator, s.VoffsetAccelerator);
  r.Ia = acc.Current(s.IscaleAccelerator, s.IoffsetAccelerator);
  // Without a reading the lock takes no step (lock.cpp).
  p.poll.LastAcceleratorCurrent = r.Ia;
  UpdateCorona(p, r);
  r.Ta = acc.Temperature();

  Meters fil{p, r, kFilament, tick};
  r.Vf = fil.Voltage(s.VscaleFilament, s.VoffsetFilament);
  r.If = fil.Current(s.IscaleFilament, s.IoffsetFilament);
  r.Tf = fil.Temperature();

  if (p.state.DeviceType == 7405) {
    Meters len{p, r, kLens, tick};
    r.Vl = len.Voltage(s.VscaleLens, s.VoffsetLens);
    r.Il = len.Current(s.IscaleLens, s.IoffsetLens);
    r.Tl = len.Temperature();
  }
  DeriveReadings(s, r);
}

}  // namespace

void DeriveReadings(const Settings& s, PollReadings& r) {
  // Filament power, resistance and temperature; the resistance only from a
  // current and voltage large enough to divide by, and none of them
  // without the readings they come from.
  r.Pf = r.Vf * r.If;
  double resistance = 0, temperature = r.Tf;
  if (std::isnan(r.Pf)) {
    resistance = temperature = kNoValue;
  } else if (r.If > 0.01 && r.Vf > 0.001) {
    resistance = r.Vf / r.If;
    temperature =
        ((resistance - 0.097) * 4.5454545454545454315 - 1) * 217.39130434782609062 + r.Tf;
  }
  r.Rf = resistance;
  r.Tfil = temperature;

  bool passive = s.PASSIVE_BIAS != 0;
  r.Ve = passive ? r.Va - r.Vb : r.Va;
  r.Ie = passive ? r.Ia - r.Ib : r.Ia;
}

namespace {

// Module health from this tick's readings: a module with a valid reading
// answers; one without a valid reading on kSilentTicks polled ticks in a
// row does not, and its lamp says "no answer". The lamp of a module that
// answered the connect sequence follows it both ways.
void UpdateHealth(Supply& p, const PollReadings& r) {
  const int modules = ModuleCount(p.state.DeviceType);
  for (int m = 0; m < modules; ++m) {
    ModuleHealth& h = p.health[m];
    const bool lamp = p.state.ModuleConnected[m];
    if (r.hasReading(m)) {
      h.ticksWithoutReading = 0;
      h.lastReadingMs = r.timeMs;
      if (h.answering) continue;
      h.answering = true;
      if (!lamp) continue;
      SetModuleLink(p, m, ModuleLink::kConnected);
      Notify(p, SupplyEvent::kModuleBack, m);
      continue;
    }
    if (h.ticksWithoutReading < kSilentTicks) ++h.ticksWithoutReading;
    if (!h.answering || h.ticksWithoutReading < kSilentTicks) continue;
    h.answering = false;
    if (!lamp) continue;
    SetModuleLink(p, m, ModuleLink::kNoAnswer);
    Notify(p, SupplyEvent::kModuleSilent, m);
  }
}

}  // namespace

bool DeliversFor(const Supply& p, const int module, const std::array<bool, 4>& asked) {
  return module == kBias ? p.settings.PASSIVE_BIAS != 0 || asked[kBias] : asked[module];
}

double AppliedValue(const Supply& p, const int module, const std::array<bool, 4>& asked) {
  return DeliversFor(p, module, asked) ? p.SetValues[module] : 0.0;
}

double SetConversion(const Settings& s, int module, double value) {
  switch (module) {
    case kAccelerator:
      return Ratio(value + s.VoffsetAcceleratorSet, s.VscaleAcceleratorSet);
    case kBias: {
      const double sent = Ratio(value + s.VoffsetBiasSet, s.VscaleBiasSet);
      return s.RESISTOR_CONTROL ? Ratio(sent, s.VscaleBiasSetR) : sent;
    }
    case kFilament:
      return Ratio(value + s.IoffsetFilamentSet, s.IscaleFilamentSet);
    default:
      return Ratio(value + s.VoffsetLensSet, s.VscaleLensSet);
  }
}

// The conversion is monotonic: the most is sent at one of the limits.
double MostSent(const Settings& s, int module) {
  return std::max(SetConversion(s, module, LowerLimit(s, module)),
                  SetConversion(s, module, UpperLimit(s, module)));
}

// The library sends a value of 0 or below as a count of 0: that is never
// more than the limits allow.
bool SendsBeyondLimits(const Settings& s, int module, double sent) {
  return sent > 0 && sent > MostSent(s, module);
}

namespace {

// The last line of defence before a value goes out: a value that is not a
// finite number, or one that would send more than any set value within the
// module's limits sends, is not sent. This holds for every value sent, also
// the one a disabled module gets (0 through its set offset and scale). Such
// a value can only come from a fault elsewhere (a configuration the loader
// should have refused, a set value left from other settings); whatever it
// is, the module must not be commanded more than the operator's set value
// within its limits allows. The conversion is monotonic, so a set value
// within the limits never trips the check. Returns an empty text when
// `sent` may go out, else the warning for the operator.
std::string RefusalOfValue(const Supply& p, int module, double sent) {
  const char* name = kModuleName[module];
  if (!std::isfinite(sent))
    return FormatText("The %s was sent 0 with its output off: the value to send to it is not a "
                      "finite number. Check the configuration file.",
                      name);
  const double most = MostSent(p.settings, module);
  if (SendsBeyondLimits(p.settings, module, sent))
    return FormatText("The %s was sent 0 with its output off: the value to send to it (%.6g) is "
                      "more than any set value within its limits gives (%.6g). Check the "
                      "configuration file.",
                      name, sent, most);
  return {};
}

// One module's value and enable bit, through the last line of defence. A
// refused value goes out as 0 with the enable bit off, the applied value
// becomes 0, and the operator is told once per connection (a warning that
// does not block: the ticks must go on). Returns the applied value; `on`
// is the enable bit, cleared when the value was refused.
double SendToModule(Supply& p, int module, double applied, bool& on) {
  double sent = SetConversion(p.settings, module, applied);
  const std::string refusal = RefusalOfValue(p, module, sent);
  if (!refusal.empty()) {
    applied = 0;
    sent = 0;
    on = false;
    if (!p.poll.RefusalShown[module]) {
      p.poll.RefusalShown[module] = true;
      Notify(p, SupplyEvent::kValueRefused, module);
      WarnLater(p, refusal);
    }
  }
  p.health[module].lastExchangeFailed =
      p.link.SetValue(p.state.PortIndex, kModuleAddress[module], sent, on ? 1 : 0) != 0;
  return applied;
}

// One module's applied value and enable bit for the enables asked now,
// sent; what went out is kept (a value the last line of defence refused
// went out as 0 with its bit off).
// The value asked of a module now: its applied value for the enables
// asked, 0 while Standby or a trip's ramp down runs.
double AskedValue(const Supply& p, int module) {
  if (p.ramps.standby || p.protection.rampingDown[module]) return 0.0;
  return AppliedValue(p, module, p.outputs.EnableAsked);
}

void SendModule(Supply& p, int module, long long now) {
  bool on = EnableBitsFor(p, p.outputs.EnableAsked)[module];
  const double asked = AskedValue(p, module);
  const double applied = RampedValue(p, module, asked, on, now);
  p.ramps.ramping[module] = on && applied != asked;
  p.poll.AppliedValues[module] = SendToModule(p, module, applied, on);
  p.outputs.EnableBits[module] = on;
  p.ramps.lastSentMs[module] = now;
  StandbyStep(p, module);
  TripRampStep(p, module);
}

// Sends every module its applied value and enable bit (EnableBitsFor: the
// Bias and the Filament are enabled together, either box enables both).
// Each module gets the enables asked at its turn: work the host carried
// out between two of the sends has gone out already (BetweenExchanges),
// and the modules after it get its values, never the older ones. Returns
// false when the host ended the tick.
bool SendSetValues(Supply& p) {
  if (p.state.DeviceType != 7405) p.outputs.EnableBits[kLens] = false;
  for (int m : {kAccelerator, kBias, kFilament, kLens}) {
    if (m == kLens && p.state.DeviceType != 7405) break;
    if (!BetweenExchanges(p)) return false;
    // The filament lock moves the Filament set value before it is applied,
    // unless this tick gives it no emission to regulate (the Accelerator's
    // bit and applied value are this tick's: it goes out first).
    if (m == kFilament && p.lock.LockChecked) {
      SetLockSuspension(p, LockSuspensionFor(p, p.readings, p.outputs.EnableBits[kAccelerator],
                                             p.poll.AppliedValues[kAccelerator]));
      if (p.outputs.EnableAsked[kFilament]) {
        const double before = p.SetValues[kFilament];
        UpdateLock(p, 1);
        // The lock raises the Filament no faster than its up ramp.
        const double ceiling = RampCeiling(p, kFilament, p.host.clockMs());
        if (p.SetValues[kFilament] > before && p.SetValues[kFilament] > ceiling)
          p.SetValues[kFilament] = std::max(before, ceiling);
      }
    }
    SendModule(p, m, p.host.clockMs());
  }
  return true;
}

}  // namespace

void SendChanges(Supply& p) {
  if (p.remote || p.state.LinkStopped || !PollGateOpen(p)) return;
  const std::array<bool, 4>& asked = p.outputs.EnableAsked;
  const int modules = ModuleCount(p.state.DeviceType);
  const long long now = p.host.clockMs();
  for (bool failed : {false, true}) {
    for (int m = 0; m < modules; ++m) {
      if (p.health[m].lastExchangeFailed != failed) continue;
      const bool on = EnableBitsFor(p, asked)[m];
      if (on == p.outputs.EnableBits[m] &&
          RampedValue(p, m, AskedValue(p, m), on, now) == p.poll.AppliedValues[m])
        continue;
      SendModule(p, m, now);
    }
  }
}

bool BetweenExchanges(Supply& p) {
  if (!p.host.workWaiting()) return true;
  if (!p.host.doWaitingWork()) return false;
  if (p.state.LinkStopped || !PollGateOpen(p)) return false;
  SendChanges(p);
  return true;
}


// Steady drift counts nothing; each change of direction adds the size of
// the swing, at most a tenth of the reading, to an average that moves a
// fifth of the way per call. An input of exactly 0 empties it.
//
// The limit is a tenth of the reading's magnitude: a reading below zero (a
// current meter offset above a small current) is limited like its mirror
// image, instead of every swing counting as a full tenth with its sign
// turned over.
double CoronaFilter(Supply& p, double x) {
  PollState& f = p.poll;
  if (x == 0) {
    f.CoronaOutput = 0;
    return 0;
  }
  if (x == f.CoronaPrevInput) return f.CoronaOutput;
  const double lim = 0.1 * std::fabs(x);
  auto limit = [lim](double v) {
    if (v > lim) return lim;
    if (v < -lim) return -lim;
    return v;
  };
  double d = x - f.CoronaPrevInput;
  double jump = 0;
  bool same_way = (d > 0 && f.CoronaPrevStep > 0) || (d < 0 && f.CoronaPrevStep < 0);
  if (!same_way) {
    d = limit(d);
    jump = limit(d - f.CoronaPrevStep);
  }
  f.CoronaOutput += (std::fabs(jump) - f.CoronaOutput) / 5;
  f.CoronaPrevInput = x;
  f.CoronaPrevStep = d;
  return f.CoronaOutput;
}

bool PollGateOpen(const Supply& p) {
  const LinkState& st = p.state;
  // Nothing to poll without a module, nor on a 7405 whose Lens did not answer.
  if (!st.ModuleConnected[kAccelerator] && !st.ModuleConnected[kBias] &&
      !st.ModuleConnected[kFilament])
    return false;
  return !(st.DeviceType == 7405 && !st.ModuleConnected[kLens]);
}

namespace {

// The modules' watchdogs switch an output off when no command reached it
// for kWatchdogTime. After a longer gap between ticks (the thread that
// ticks stalled) every output that was on is off, and sending its enable
// bit again would switch it back on with nobody asking: its Enable box is
// cleared instead, and the operator is told.
void CheckFeedGap(Supply& p, long long now) {
  const long long last = p.poll.LastFeedMs;
  if (last < 0 || now - last <= kWatchdogTime) return;
  bool cleared = false;
  for (int m = 0; m < 4; ++m) {
    if (!p.outputs.EnableAsked[m]) continue;
    RequestEnable(p, m, false, Origin::kOperator);
    Notify(p, SupplyEvent::kWatchdogOff, m);
    cleared = true;
  }
  if (!cleared) return;
  WarnLater(p, FormatText("No set value reached the modules for %lld ms, longer than their "
                          "watchdog time (%d ms): the watchdogs have switched the outputs off. "
                          "The Enable boxes were cleared; check them again to switch the outputs "
                          "on.",
                          now - last, kWatchdogTime));
}

}  // namespace

void WatchdogFired(Supply& p, int module) {
  if (module < 0 || module > 3) return;
  // The Bias and the Filament are enabled together: either box would send
  // both enable bits again.
  std::vector<int> boxes = {module};
  if (module == kBias) boxes.push_back(kFilament);
  if (module == kFilament) boxes.push_back(kBias);
  bool cleared = false;
  for (int m : boxes) {
    if (!p.outputs.EnableAsked[m]) continue;
    RequestEnable(p, m, false, Origin::kOperator);
    Notify(p, SupplyEvent::kWatchdogOff, m);
    cleared = true;
  }
  if (!cleared) return;
  WarnLater(p, FormatText("The %s module's watchdog has switched its output off. Its "
                          "Enable box was cleared; check it again to switch it on.",
                          kModuleName[module]));
}

void NotifyEnableChanges(Supply& p, const std::array<bool, 4>& asked) {
  for (int m = 0; m < 4; ++m) {
    if (asked[m] == p.poll.LastEnabled[m]) continue;
    p.poll.LastEnabled[m] = asked[m];
    Notify(p, asked[m] ? SupplyEvent::kEnableOn : SupplyEvent::kEnableOff, m);
  }
}

void TakeReadings(Supply& p, const PollReadings& r, int status) {
  p.poll.MeterStatus = status;
  p.readings = r;
  Changed(p, Change::kReadings);
  Changed(p, Change::kMeterStatus);
  if (status != 0) Notify(p, SupplyEvent::kCommError, status);
}

void FinishTick(Supply& p, const PollReadings& r, const std::array<bool, 4>& asked) {
  Changed(p, Change::kAppliedValues);
  NotifyEnableChanges(p, asked);
  // A holder detects its own alarms and reads its own fault flags.
  if (!p.remote) DetectAlarm(p, r, asked);
  if (!p.remote) WatchFaults(p);
  // The data log's statistics and record step are its tickDone.
  ForEachObserver(p, [&](SupplyObserver& o) { o.tickDone(p, asked); });
}

void PollCycle(Supply& p) {
  if (p.remote) {
    FollowHolder(p);
    return;
  }
  const LinkState& st = p.state;
  if (!PollGateOpen(p)) {
    p.outputs.EnableBits = {};  // nothing reaches the modules
    AbortOperatingPoint(p, "the line is closed");
    return;
  }

  const long long now = p.host.clockMs();
  CheckFeedGap(p, now);

  p.poll.AlarmInput = p.link.GetAlarm(st.PortIndex);
  Changed(p, Change::kAlarmInput);

  PollReadings r;
  r.timeMs = now;
  TickReads reads;
  ReadModules(p, r, reads);
  if (!reads.goOn) return;
  UpdateHealth(p, r);
  TakeReadings(p, r, reads.status);
  EvaluateInterlocks(p);
  // A trip decided on these readings goes out in this tick's sends.
  ProtectionStep(p);

  StepOperatingPoint(p);
  if (!SendSetValues(p)) return;
  p.poll.LastFeedMs = now;
  // The enables the tick went out with (work carried out between its
  // exchanges included).
  FinishTick(p, r, p.outputs.EnableAsked);
}

}  // namespace supply
