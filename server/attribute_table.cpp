#include "attribute_table.h"

#include <cmath>
#include <cstdio>

namespace server {
namespace {

// The set value's text format of each module, as the panel shows it.
constexpr const char* kSetpointFormat[4] = {"%6.0f", "%6.1f", "%6.3f", "%6.1f"};
// Change thresholds, module order.
constexpr double kVoltageChange[4] = {10.0, 1.0, 0.001, 1.0};
constexpr double kCurrentChange[4] = {1e-7, 1e-7, 0.001, 1e-7};
constexpr double kSetpointChange[4] = {0.5, 0.05, 0.0005, 0.05};
constexpr double kTemperatureChange = 0.1;

// A reading is valid when the last polled tick's meter read gave it a value.
AttributeValue Reading(double value, bool read, const Snapshot& s, int module) {
  return {value, read && s.readingsValid && s.modules[module].answering};
}
// A calculated value has none when a reading it comes from has none.
AttributeValue Calculated(double value, const Snapshot& s) {
  return {value, s.readingsValid && !std::isnan(value)};
}

AttributeValue ReadVoltage(const AttributeEntry& a, const Snapshot& s) {
  const ModuleSnapshot& m = s.modules[a.module];
  return Reading(m.voltage, m.voltageValid, s, a.module);
}
AttributeValue ReadCurrent(const AttributeEntry& a, const Snapshot& s) {
  const ModuleSnapshot& m = s.modules[a.module];
  return Reading(m.current, m.currentValid, s, a.module);
}
AttributeValue ReadTemperature(const AttributeEntry& a, const Snapshot& s) {
  const ModuleSnapshot& m = s.modules[a.module];
  return Reading(m.temperature, m.temperatureValid, s, a.module);
}
AttributeValue ReadSetpoint(const AttributeEntry& a, const Snapshot& s) {
  return {s.modules[a.module].setpoint, s.configured};
}
AttributeValue ReadEnabled(const AttributeEntry& a, const Snapshot& s) {
  return {s.modules[a.module].enabled, s.configured};
}
AttributeValue ReadFaultFlags(const AttributeEntry& a, const Snapshot& s) {
  return {static_cast<long>(s.modules[a.module].faultFlags), s.modules[a.module].connected};
}
AttributeValue ReadFirmware(const AttributeEntry& a, const Snapshot& s) {
  const ModuleSnapshot& m = s.modules[a.module];
  char text[16] = "";
  if (m.connected) std::snprintf(text, sizeof text, "%04x", m.firmware);
  return {std::string(text), m.connected};
}
AttributeValue ReadCoolantAlarm(const AttributeEntry&, const Snapshot& s) {
  return {s.coolantAlarm, s.readingsValid};
}
AttributeValue ReadAlarmCountdown(const AttributeEntry&, const Snapshot& s) {
  return {static_cast<long>(s.alarmCountdown), s.configured};
}
AttributeValue ReadAlarmReason(const AttributeEntry&, const Snapshot& s) {
  return {s.alarmReason, s.configured};
}
AttributeValue ReadFilamentLock(const AttributeEntry&, const Snapshot& s) {
  return {s.filamentLock, s.configured};
}
AttributeValue ReadLockReference(const AttributeEntry&, const Snapshot& s) {
  return {s.lockReference, s.filamentLock};
}
AttributeValue ReadEmitterVoltage(const AttributeEntry&, const Snapshot& s) {
  return Calculated(s.emitterVoltage, s);
}
AttributeValue ReadFilamentResistance(const AttributeEntry&, const Snapshot& s) {
  return Calculated(s.filamentResistance, s);
}
AttributeValue ReadFilamentPower(const AttributeEntry&, const Snapshot& s) {
  return Calculated(s.filamentPower, s);
}
AttributeValue ReadFilamentTemperature(const AttributeEntry&, const Snapshot& s) {
  return Calculated(s.filamentTemperature, s);
}
AttributeValue ReadLastError(const AttributeEntry&, const Snapshot& s) {
  return {s.configured ? s.lastError : s.setupError, true};
}
AttributeValue ReadDeviceType(const AttributeEntry&, const Snapshot& s) {
  return {static_cast<long>(s.deviceType), s.configured};
}
AttributeValue ReadConfiguration(const AttributeEntry&, const Snapshot& s) {
  return {s.settingsText, s.configured};
}
AttributeValue ReadMeterStatus(const AttributeEntry&, const Snapshot& s) {
  return {static_cast<long>(s.meterStatus), s.configured};
}
AttributeValue ReadAlarmText(const AttributeEntry&, const Snapshot& s) {
  return {s.alarmText, s.configured};
}
AttributeValue ReadAnswering(const AttributeEntry& a, const Snapshot& s) {
  return {s.modules[a.module].answering, s.configured};
}
AttributeValue ReadLockSuspension(const AttributeEntry&, const Snapshot& s) {
  return {s.lockSuspension, s.configured};
}
AttributeValue ReadApplied(const AttributeEntry& a, const Snapshot& s) {
  return {s.modules[a.module].applied, s.configured};
}
AttributeValue ReadRampUp(const AttributeEntry& a, const Snapshot& s) {
  return {s.rampUp[a.module], s.configured};
}
AttributeValue ReadRampDown(const AttributeEntry& a, const Snapshot& s) {
  return {s.rampDown[a.module], s.configured};
}
AttributeValue ReadRamping(const AttributeEntry& a, const Snapshot& s) {
  return {s.modules[a.module].ramping, s.configured};
}
AttributeValue ReadStandby(const AttributeEntry&, const Snapshot& s) {
  return {s.standby, s.configured};
}
AttributeValue ReadOperatingPoints(const AttributeEntry&, const Snapshot& s) {
  std::string names;
  for (const std::string& n : s.operatingPoints) names += (names.empty() ? "" : "\n") + n;
  return {names, s.configured};
}
AttributeValue ReadOperatingPoint(const AttributeEntry&, const Snapshot& s) {
  return {s.operatingPoint, s.configured};
}
AttributeValue ReadOperatingProgress(const AttributeEntry&, const Snapshot& s) {
  return {s.operatingProgress, s.configured};
}
AttributeValue ReadPolledTicks(const AttributeEntry&, const Snapshot& s) {
  return {static_cast<long>(s.polledTicks), s.configured};
}

AttributeEntry Double(std::string name, int module, const char* unit, const char* format,
                     double change, const char* description,
                     AttributeValue (*read)(const AttributeEntry&, const Snapshot&)) {
  AttributeEntry a;
  a.name = std::move(name);
  a.module = module;
  a.unit = unit;
  a.format = format;
  a.absChange = NumberText(change);
  a.archivePeriodMs = std::to_string(kArchivePeriodMs);
  a.description = description;
  a.read = read;
  return a;
}

AttributeEntry Other(std::string name, AttributeType type, int module, const char* description,
                    AttributeValue (*read)(const AttributeEntry&, const Snapshot&)) {
  AttributeEntry a;
  a.name = std::move(name);
  a.type = type;
  a.module = module;
  a.description = description;
  a.read = read;
  a.archivePeriodMs = std::to_string(kArchivePeriodMs);
  if (type == AttributeType::kLong) {
    a.format = "%d";
    a.absChange = "1";
  }
  return a;
}

}  // namespace

std::string NumberText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

double StrictLowerLimit(double low, double high) {
  return low < high ? low : std::nextafter(high, -INFINITY);
}

WriteLimits NarrowedWriteLimits(double low, double high, double storedLow, double storedHigh) {
  const WriteLimits configured{StrictLowerLimit(low, high), high};
  WriteLimits w = configured;
  // Comparisons with NaN are false: no stored limit leaves the configured one.
  if (storedHigh < w.high && storedHigh > w.low) w.high = storedHigh;
  if (storedLow > w.low && storedLow < w.high) w.low = storedLow;
  return w.low < w.high ? w : configured;
}

std::vector<AttributeEntry> BuildAttributeTable(const Snapshot& s) {
  std::vector<AttributeEntry> table;
  for (int m = 0; m < 4; ++m) {
    const ModuleSnapshot& mod = s.modules[m];
    if (!mod.present) continue;
    const std::string name = kModuleName[m];
    const bool filament = m == 2;

    table.push_back(Double(name + "Voltage", m, "V", filament ? "%6.3f" : "%9.3f",
                           kVoltageChange[m], "Output voltage as the module measures it",
                           ReadVoltage));
    table.push_back(Double(name + "Current", m, "A", filament ? "%6.3f" : "%10.4e",
                           kCurrentChange[m], "Output current as the module measures it",
                           ReadCurrent));
    AttributeEntry temperature =
        Double(name + "Temperature", m, "degC", "%5.1f", kTemperatureChange,
               "The module's own temperature; at the shutdown temperature the alarm countdown "
               "starts",
               ReadTemperature);
    if (s.configured) temperature.maxAlarm = NumberText(s.shutdownTemp);
    table.push_back(temperature);

    const char* unit = SetValueUnit(s, m);
    AttributeEntry setpoint = Double(name + "Setpoint", m, unit, kSetpointFormat[m],
                                    kSetpointChange[m],
                                    "Set value; sent to the module while its output is enabled",
                                    ReadSetpoint);
    setpoint.write = WriteAction::kSetpoint;
    // Without a configuration there are no limits, and every write is
    // refused by the device itself, saying why it is not set up.
    if (s.configured) {
      setpoint.minValue = NumberText(StrictLowerLimit(mod.lowerLimit, mod.upperLimit));
      setpoint.maxValue = NumberText(mod.upperLimit);
    }
    table.push_back(setpoint);

    AttributeEntry enabled = Other(name + "Enabled", AttributeType::kBool, m,
                                  m == 1 && s.passiveBias
                                      ? "Output on (the Bias follows the Filament: PASSIVE_BIAS)"
                                      : "Output on at its set value",
                                  ReadEnabled);
    enabled.write = WriteAction::kEnable;
    table.push_back(enabled);
    table.push_back(Other(name + "FaultFlags", AttributeType::kLong, m,
                          "Fault flags the module reported since the last connect (0x01 "
                          "watchdog fired, 0x02 bad checksum, 0x04 refused request, 0x10 "
                          "restarted)",
                          ReadFaultFlags));
    table.push_back(Other(name + "Firmware", AttributeType::kString, m,
                          "Firmware revision (hexadecimal)", ReadFirmware));
  }

  table.push_back(Other("CoolantAlarm", AttributeType::kBool, -1,
                        "Coolant level low (the line's carrier detect)", ReadCoolantAlarm));
  table.push_back(Other("AlarmCountdown", AttributeType::kLong, -1,
                        "Seconds left before every output is turned off; 0 when no alarm runs",
                        ReadAlarmCountdown));
  table.back().unit = "s";
  table.push_back(Other("AlarmReason", AttributeType::kString, -1,
                        "The condition of the running alarm countdown", ReadAlarmReason));
  AttributeEntry lock = Other("FilamentLock", AttributeType::kBool, -1,
                             "Hold the Accelerator current by regulating the Filament",
                             ReadFilamentLock);
  lock.write = WriteAction::kLock;
  table.push_back(lock);
  table.push_back(Double("LockReference", -1, "A", "%10.4e", 1e-8,
                         "Accelerator current the filament lock holds", ReadLockReference));
  table.push_back(Double("EmitterVoltage", -1, "V", "%9.3f", 10.0,
                         "Emitter voltage (Accelerator minus Bias with a passive Bias)",
                         ReadEmitterVoltage));
  table.push_back(Double("FilamentResistance", -1, "ohm", "%5.3f", 0.001,
                         "Filament resistance, 0 while the filament current is too small",
                         ReadFilamentResistance));
  table.push_back(Double("FilamentPower", -1, "W", "%5.3f", 0.01, "Filament power",
                         ReadFilamentPower));
  // The filament wire's own temperature; FilamentTemperature is the
  // Filament module's, like every module's <Module>Temperature.
  table.push_back(Double("FilamentWireTemperature", -1, "degC", "%4.0f", 1.0,
                         "Filament wire temperature from its resistance",
                         ReadFilamentTemperature));
  table.push_back(Other("LastError", AttributeType::kString, -1,
                        "The last problem the server met (line, configuration, faults)",
                        ReadLastError));

  // New attributes go here, before PolledTicks: the places of the others stay.
  table.push_back(Other("DeviceType", AttributeType::kLong, -1, "Device type (7401 .. 7405)",
                        ReadDeviceType));
  AttributeEntry configuration =
      Other("Configuration", AttributeType::kString, -1,
            "The configuration in force, one key and its value a line", ReadConfiguration);
  configuration.expert = true;
  table.push_back(configuration);
  table.push_back(Other("MeterStatus", AttributeType::kLong, -1,
                        "The last polled tick's meter status: 0 when every read succeeded, "
                        "else that of its first failed read (a range status while none failed)",
                        ReadMeterStatus));
  table.push_back(Other("AlarmText", AttributeType::kString, -1,
                        "The alarm window's text while a countdown runs, empty otherwise",
                        ReadAlarmText));
  for (int m = 0; m < 4; ++m) {
    if (!s.modules[m].present) continue;
    table.push_back(Other(std::string(kModuleName[m]) + "Answering", AttributeType::kBool, m,
                          "The module answers its meter reads", ReadAnswering));
  }
  table.push_back(Other("LockSuspension", AttributeType::kString, -1,
                        "Why the filament lock makes no step although it is on; empty while it "
                        "may step or is off",
                        ReadLockSuspension));
  // Ramps: the value applied on its way to the set value, the rates in force.
  for (int m = 0; m < 4; ++m) {
    if (!s.modules[m].present) continue;
    const std::string name = kModuleName[m];
    const std::string rateUnit = std::string(SetValueUnit(s, m)) + "/s";
    table.push_back(Double(name + "Applied", m, SetValueUnit(s, m), kSetpointFormat[m],
                           kSetpointChange[m],
                           "The value the last tick sent the module (0 while its output is "
                           "off); during a ramp it moves toward the set value",
                           ReadApplied));
    for (bool up : {true, false}) {
      AttributeEntry rate = Double(
          name + (up ? "RampUp" : "RampDown"), m, rateUnit.c_str(), "%g", kSetpointChange[m],
          up ? "Ramp rate away from zero in force; 0: no ramp. A write may make it slower than "
               "the configuration's, never faster"
             : "Ramp rate toward zero in force (switching off is never ramped); 0: no ramp. A "
               "write may make it slower than the configuration's, never faster",
          up ? ReadRampUp : ReadRampDown);
      rate.write = up ? WriteAction::kRampUp : WriteAction::kRampDown;
      rate.minValue = "0";
      table.push_back(rate);
    }
    table.push_back(Other(name + "Ramping", AttributeType::kBool, m,
                          "The value applied is still ramping to the set value", ReadRamping));
  }
  table.push_back(Other("StandbyRunning", AttributeType::kBool, -1,
                        "Standby runs: every output ramps down to zero, then switches off",
                        ReadStandby));
  table.push_back(Other("OperatingPoints", AttributeType::kString, -1,
                        "The operating points of the file beside the configuration, one a line",
                        ReadOperatingPoints));
  table.push_back(Other("OperatingPoint", AttributeType::kString, -1,
                        "The operating point running or last asked (GoTo)", ReadOperatingPoint));
  table.push_back(Other("OperatingProgress", AttributeType::kString, -1,
                        "The run's step and time left, or how it ended", ReadOperatingProgress));
  // The ticks that reached the modules. Last of all: the events go out in
  // the table's order, so a client takes this attribute's change event as
  // the sign that every event of that tick has been sent.
  table.push_back(Other("PolledTicks", AttributeType::kLong, -1,
                        "Poll ticks that reached the modules since the device started (Init "
                        "starts it anew)",
                        ReadPolledTicks));
  return table;
}

}  // namespace server
