/*
 * Copies one supply's records into a flat Snapshot and decides from that copy its state, its
 * status text and whether an output may be switched on. FillSnapshot is the step that reads the
 * Supply's records. Small helpers then turn the snapshot into lists of lines, and an empty list
 * means that the condition does not hold. DecideState takes the first condition that holds in a
 * fixed order, while Interlock runs through an order of its own over the same helpers. Assess
 * therefore has to come after FillSnapshot, and after the caller has set setupError, which is not
 * filled here.
 */
#include "snapshot.h"

#include "supply.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace supply {
namespace {

// An output counts as at its set value within this share of full scale.
constexpr double kSettledShare = 0.01;

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts a longer text at 511 characters and still terminates it, so a long device name
  // shortens the line and cannot overrun the buffer.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Puts a newline between lines and none after the last, so callers can append "\n" and a further
// line themselves.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// The port index counts from 0: port 0 on device "sim" reads "COM1 (sim)".
std::string PortName(const Snapshot& s) {
  return Format("COM%d (%s)", s.port + 1, s.device.c_str());
}

// The first three conditions each return alone, because without a configuration, an open port or a
// connected module the lines per module would add nothing. After that the faults add up, and one
// module can give several lines.
std::vector<std::string> Faults(const Snapshot& s) {
  std::vector<std::string> faults;
  if (!s.configured) {
    faults.push_back(s.setupError);
    return faults;
  }
  if (s.stopped) {
    faults.push_back("The port " + PortName(s) + " is closed");
    return faults;
  }
  bool any_connected = false;
  for (const ModuleSnapshot& m : s.modules) any_connected = any_connected || m.connected;
  if (!any_connected) {
    if (s.openResult != 0)
      faults.push_back(Format("Cannot open %s: %s", PortName(s).c_str(), std::strerror(s.openResult)));
    else
      faults.push_back("No module answers on " + PortName(s));
    return faults;
  }
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& mod = s.modules[m];
    if (!mod.present) continue;
    if (!mod.answering) faults.push_back(Format("%s module does not answer", kModuleName[m]));
    if (mod.faultFlags & kFaultWatchdogFired)
      faults.push_back(
          Format("%s module's watchdog has fired and switched its output off", kModuleName[m]));
    if (mod.faultFlags & kFaultRestarted)
      faults.push_back(Format("%s module restarted: its watchdog is no longer armed", kModuleName[m]));
  }
  for (const std::string& trip : s.trips) faults.push_back(trip);
  // Said only when no line above already accounts for the missing polls.
  if (!s.polling && faults.empty()) faults.push_back("The modules are not polled");
  if (s.commErrorTicks >= kLineFailureTicks)
    faults.push_back(Format("Meter reads failed on the last %d ticks: %s", s.commErrorTicks,
                            s.lastError.c_str()));
  return faults;
}

std::vector<std::string> OverTemperatures(const Snapshot& s) {
  std::vector<std::string> hot;
  if (!s.readingsValid) return hot;
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& mod = s.modules[m];
    // Written as a negated >= so that a NaN temperature, which fails every comparison, is skipped.
    // A reading equal to the limit counts: 60.0 against 60.0 is reported.
    if (!mod.present || !(mod.temperature >= s.shutdownTemp)) continue;
    hot.push_back(Format("%s module temperature %.1f degC is at or above the shutdown temperature "
                         "%.1f degC",
                         kModuleName[m], mod.temperature, s.shutdownTemp));
  }
  return hot;
}

// Interlock lines and the countdown do not depend on the meters and are listed even without valid
// readings; coolant and temperatures need them. Low coolant is an alarm here whatever
// useLevelShutdown says, while Interlock refuses for it only with that option set.
std::vector<std::string> Alarms(const Snapshot& s) {
  std::vector<std::string> alarms;
  for (const std::string& line : s.interlocksTripped) alarms.push_back(line);
  if (s.alarmCountdown > 0) alarms.push_back(s.alarmText);
  if (s.readingsValid && s.coolantAlarm) alarms.push_back("Coolant level low");
  for (std::string& line : OverTemperatures(s)) alarms.push_back(std::move(line));
  return alarms;
}

std::vector<std::string> Ramping(const Snapshot& s) {
  std::vector<std::string> ramping;
  if (!s.readingsValid) return ramping;
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& mod = s.modules[m];
    if (!mod.present || !mod.delivers) continue;
    if (mod.ramping) {
      ramping.push_back(Format("%s ramping to its set value", kModuleName[m]));
      continue;
    }
    double reading = 0;
    if (!FollowingReading(s, m, &reading)) continue;
    // Compared with the value applied, not the set value. With a full scale of 30000 V the band is
    // 300 V: applied 10000 and read 9600 is still on its way, read 9800 has settled. A NaN reading
    // fails the comparison and adds no line.
    if (std::fabs(reading - mod.applied) > kSettledShare * mod.fullScale)
      ramping.push_back(Format("%s output on its way to its set value", kModuleName[m]));
  }
  return ramping;
}

// Goes by the enable bit sent, not by the enable asked, so a box just ticked does not count until
// a tick has sent it.
std::string OutputsOn(const Snapshot& s) {
  std::string names;
  for (int m = 0; m < 4; ++m) {
    if (!s.modules[m].present || !s.modules[m].enableBit) continue;
    if (!names.empty()) names += ", ";
    names += kModuleName[m];
  }
  return names;
}

}  // namespace

// The reading is written even when the result is false, so callers must test the result before
// using it.
bool FollowingReading(const Snapshot& s, int m, double* reading) {
  const ModuleSnapshot& mod = s.modules[m];
  switch (m) {
    case 0: *reading = mod.voltage; return true;
    case 1:
      *reading = mod.voltage;
      return !s.resistorControl;
    case 2: *reading = s.voltageControlFilament ? mod.voltage : mod.current; return true;
    default: *reading = mod.voltage; return true;
  }
}

// Expects a fresh Snapshot: the alarm fields are written only while the alarm window is open, and
// otherwise stay at their defaults, where a countdown of 0 means that none runs.
void FillSnapshot(const Supply& p, Snapshot& s) {
  const Settings& set = p.settings;
  const PollReadings& r = p.readings;
  s.deviceType = p.state.DeviceType;
  s.port = p.state.PortIndex;
  s.configPath = p.ConfigPath;
  s.settingsText = p.settingsText.of(set);
  s.configured = p.state.Configured;
  s.connecting = p.state.Connecting;
  s.polling = !p.state.ShutDown && PollGateOpen(p);
  s.stopped = p.state.LinkStopped || p.state.ShutDown;
  s.device = p.state.Device;
  s.lastError = p.state.LastError;
  s.openResult = p.state.OpenResult;
  s.standby = p.ramps.standby;
  s.operatingPoints.clear();
  for (const OperatingPoint& point : p.points.points) s.operatingPoints.push_back(point.name);
  s.operatingPoint = p.points.current;
  s.operatingProgress = p.points.progress;
  // Rows follow the module index and columns are voltage, current, temperature; the loop below
  // relies on both orders.
  const double reading[4][3] = {
      {r.Va, r.Ia, r.Ta}, {r.Vb, r.Ib, r.Tb}, {r.Vf, r.If, r.Tf}, {r.Vl, r.Il, r.Tl}};
  for (int m = 0; m < 4; ++m) {
    ModuleSnapshot& mod = s.modules[m];
    mod.present = m < ModuleCount(p.state.DeviceType);
    mod.connected = p.state.ModuleConnected[m];
    // All three must hold: a module that health still counts as answering is reported silent once
    // its reading is overdue or it is not connected.
    mod.answering = p.health[m].answering && !p.health[m].readingOverdue && mod.connected;
    mod.voltage = reading[m][0];
    mod.current = reading[m][1];
    mod.temperature = reading[m][2];
    mod.voltageValid = r.valid[m][kVoltage];
    mod.currentValid = r.valid[m][kCurrent];
    mod.temperatureValid = r.valid[m][kTemperature];
    mod.setValue = p.SetValues[m];
    mod.applied = p.poll.AppliedValues[m];
    mod.ramping = p.ramps.ramping[m];
    s.rampUp[m] = RampRate(p, m, true);
    s.rampDown[m] = RampRate(p, m, false);
    mod.lowerLimit = LowerLimit(p, m);
    mod.upperLimit = UpperLimit(p, m);
    mod.fullScale = FullScale(p, m);
    mod.enableAsked = p.outputs.EnableAsked[m];
    mod.delivers = Delivers(p, m);
    mod.enableBit = p.outputs.EnableBits[m];
    mod.faultFlags = p.faults.flags[m];
    mod.firmware = p.state.Firmware[m];
    const OvercurrentLimit limit = p.protection.overcurrent.limit(m);
    mod.tripCurrent = limit.amperes;
    mod.tripDelayMs = limit.delayMs;
    mod.tripAction = limit.action == TripAction::kRampDown ? 1 : 0;
    mod.tripped = Tripped(p, m);
    mod.discharges = p.protection.discharges.count(m);
    mod.dischargeRate = p.protection.discharges.ratePerMinute(m);
  }
  s.trips.clear();
  for (const Trip& t : p.protection.latched) s.trips.push_back(t.reason);
  s.maxDischargesPerMinute = set.MaxDischargesPerMinute;
  const TripRecord* record = p.protection.recorder.latest();
  s.lastTrip = record ? TripRecordText(*record) : std::string();
  // Uses s.polling, so it must come after that is set. When polling stops, the old numbers stay in
  // the snapshot but no longer count as valid.
  s.readingsValid = s.polling && p.faults.ticksSinceConnect > 0;
  s.coolantAlarm = p.poll.AlarmInput != 0;
  s.useLevelShutdown = set.UseLevelShutdown != 0;
  s.shutdownTemp = set.ShutdownTemp;
  if (p.alarm.windowOpen) {
    s.alarmCountdown = p.alarm.counter;
    s.alarmText = p.alarm.text;
    s.alarmReason = AlarmReason(p);
  }
  s.lockAvailable = set.ACC_FILAMENT_FB != 0;
  s.filamentLock = p.lock.LockChecked;
  s.lockReference = p.lock.LockReferenceCurrent;
  s.lockSuspension = p.lock.LockChecked ? LockSuspensionText(p.lock.suspension) : "";
  s.passiveBias = set.PASSIVE_BIAS != 0;
  s.resistorControl = set.RESISTOR_CONTROL != 0;
  s.voltageControlFilament = set.VOLTAGE_CONTROL_F != 0;
  s.emitterVoltage = r.Ve;
  s.filamentResistance = r.Rf;
  s.filamentPower = r.Pf;
  s.filamentTemperature = r.Tfil;
  s.meterStatus = p.poll.MeterStatus;
  s.commErrorTicks = p.faults.lineFailureTicks;
  s.interlockRefusal = InterlockRefusal(p);
  s.interlocksTripped = InterlockStatusLines(p);
  s.interlockState = InterlockStateText(p);
}

const char* SetValueUnit(const Snapshot& s, int module) {
  if (module == kBias && s.resistorControl) return "kohm";
  if (module == kFilament) return s.voltageControlFilament ? "V" : "A";
  return "V";
}

// The switch has no default, so a compiler can warn when a new state lacks a name; the last return
// serves values outside the enum.
const char* StateName(SupplyState state) {
  switch (state) {
    case SupplyState::kInit: return "INIT";
    case SupplyState::kOff: return "OFF";
    case SupplyState::kOn: return "ON";
    case SupplyState::kMoving: return "MOVING";
    case SupplyState::kAlarm: return "ALARM";
    case SupplyState::kFault: return "FAULT";
  }
  return "UNKNOWN";
}

namespace {

// The order of the tests is the priority: connecting, faults, waiting for first readings, alarms,
// moving, on, off. Connecting comes before faults because modules that have not yet connected
// could otherwise show as a fault.
void DecideState(Snapshot& s) {
  if (s.configured && s.connecting) {
    s.state = SupplyState::kInit;
    s.status = "Connecting to the modules on " + PortName(s);
    return;
  }
  const std::vector<std::string> faults = Faults(s);
  const std::vector<std::string> alarms = Alarms(s);
  if (!faults.empty()) {
    // A silent module is a fault and the countdown's reason: its line is
    // said once, the countdown's seconds after it.
    std::vector<std::string> lines = faults;
    // An alarm may hold several lines, so it is split and each line compared whole; a line is
    // dropped only if its wording matches exactly. For "A\nB" the passes start at 0 and 2, and the
    // next start, 4, is past the size of 3 and ends the loop.
    for (const std::string& alarm : alarms)
      for (std::size_t at = 0; at <= alarm.size();) {
        const std::size_t end = std::min(alarm.find('\n', at), alarm.size());
        std::string line = alarm.substr(at, end - at);
        if (std::find(lines.begin(), lines.end(), line) == lines.end())
          lines.push_back(std::move(line));
        at = end + 1;
      }
    s.state = SupplyState::kFault;
    s.status = Join(lines);
    return;
  }
  // Connected, the first tick not yet polled: State leaves INIT together
  // with the readings' INVALID quality, never before.
  if (s.configured && s.polling && !s.readingsValid) {
    s.state = SupplyState::kInit;
    s.status = "Connected to the modules on " + PortName(s) + "; waiting for the first readings";
    return;
  }
  if (!alarms.empty()) {
    s.state = SupplyState::kAlarm;
    s.status = Join(alarms);
    return;
  }
  const std::vector<std::string> ramping = Ramping(s);
  if (!ramping.empty()) {
    s.state = SupplyState::kMoving;
    s.status = Join(ramping);
    return;
  }
  const std::string on = OutputsOn(s);
  if (!on.empty()) {
    s.state = SupplyState::kOn;
    s.status = "Outputs on: " + on;
  } else {
    s.state = SupplyState::kOff;
    s.status = "Every output is off";
  }
}

}  // namespace

// DecideState assigns the status anew each time, so calling this again does not pile up the lock's
// line.
void Assess(Snapshot& s) {
  DecideState(s);
  if (s.state != SupplyState::kInit && !s.lockSuspension.empty())
    s.status += "\nFilament lock suspended: " + s.lockSuspension;
}

std::string Interlock(const Supply& p) {
  Snapshot s;
  FillSnapshot(p, s);
  // Must be answered here: FillSnapshot sets no setupError, so the overload below would return an
  // empty text, which means that switching on is allowed.
  if (!s.configured) return "No configuration is in force";
  return Interlock(s);
}

// Returns the first reason found, with the facility's interlocks ahead of the supply's own faults.
// An empty result is the permission to switch on, so a new condition must return a text that is
// not empty.
std::string Interlock(const Snapshot& s) {
  if (!s.configured) return s.setupError;
  if (s.connecting) return "The supply is connecting to its modules";
  if (!s.interlockRefusal.empty()) return s.interlockRefusal;
  const std::vector<std::string> faults = Faults(s);
  if (!faults.empty()) return Join(faults);
  if (s.alarmCountdown > 0) return "An alarm countdown runs: " + s.alarmReason;
  if (s.useLevelShutdown && s.coolantAlarm) return "Coolant level low";
  const std::vector<std::string> hot = OverTemperatures(s);
  if (!hot.empty()) return Join(hot);
  return {};
}

}  // namespace supply
