/*
 * Builds one table of words, each a named value of the supply with its type, units, formats,
 * change thresholds and write action, and answers lookups on it. A row carries two function
 * pointers: its read function takes the value out of a Snapshot with a flag for whether it has
 * one, and its store function puts a received value into a RemoteView, so both directions hang on
 * the same row. SupplyRows assembles the rows through small helpers that each add one trait.
 * Vocabulary::Supply builds the table once and shares it; the constructor indexes it by
 * lower-cased name, with a separate name per module for module rows.
 */
#include "vocabulary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "supply.h"

namespace supply {
namespace {

// --- Reading a snapshot -------------------------------------------------------

// A reading is valid when the last polled tick's meter read gave it a value.
WordValue Reading(double value, bool read, const Snapshot& s, int module) {
  // Three conditions must hold together: this quantity was read, the tick's readings count, and
  // the module answers. The number is handed over even when they fail, so a caller must look at
  // the flag before using it.
  return {value, read && s.readingsValid && s.modules[module].answering};
}
// A calculated value has none when a reading it comes from has none.
WordValue Calculated(double value, const Snapshot& s) {
  // NaN is how a calculated value says that it could not be computed; it becomes "no value" here
  // instead of reaching a client as a number.
  return {value, s.readingsValid && !std::isnan(value)};
}

// The index m is in module order, the same order as the per-module formats and thresholds of the
// row.
WordValue ReadVoltage(const Snapshot& s, int m) {
  return Reading(s.modules[m].voltage, s.modules[m].voltageValid, s, m);
}
WordValue ReadCurrent(const Snapshot& s, int m) {
  return Reading(s.modules[m].current, s.modules[m].currentValid, s, m);
}
WordValue ReadTemperature(const Snapshot& s, int m) {
  return Reading(s.modules[m].temperature, s.modules[m].temperatureValid, s, m);
}
// A set value is a setting and not a measurement, so it has a value as soon as the supply is
// configured, even while no reading is valid.
WordValue ReadSetValue(const Snapshot& s, int m) { return {s.modules[m].setValue, s.configured}; }
// Serves what the output delivers, not what was asked for; the snapshot keeps the two apart, and
// StoreEnabled has to fill both from this one flag.
WordValue ReadEnabled(const Snapshot& s, int m) { return {s.modules[m].delivers, s.configured}; }
// Tied to the module being connected and not to the last tick's readings, so the flags stay
// readable when a meter read fails.
WordValue ReadFaultFlags(const Snapshot& s, int m) {
  return {static_cast<long>(s.modules[m].faultFlags), s.modules[m].connected};
}
// Four or more hexadecimal digits, zero padded: 0x12a is served as "012a", which StoreFirmware
// parses back in base 16. Without a connection the text is empty and flagged as having no value.
// An int needs at most eight digits, so 16 characters hold it with its terminator.
WordValue ReadFirmware(const Snapshot& s, int m) {
  const ModuleSnapshot& mod = s.modules[m];
  char text[16] = "";
  if (mod.connected) std::snprintf(text, sizeof text, "%04x", mod.firmware);
  return {std::string(text), mod.connected};
}
WordValue ReadAnswering(const Snapshot& s, int m) { return {s.modules[m].answering, s.configured}; }
WordValue ReadApplied(const Snapshot& s, int m) { return {s.modules[m].applied, s.configured}; }
WordValue ReadRampUp(const Snapshot& s, int m) { return {s.rampUp[m], s.configured}; }
WordValue ReadRampDown(const Snapshot& s, int m) { return {s.rampDown[m], s.configured}; }
WordValue ReadRamping(const Snapshot& s, int m) { return {s.modules[m].ramping, s.configured}; }

// The alarm comes in with the polled readings, so it has no value when they have none, unlike the
// countdown and its reason, which need only a configuration.
WordValue ReadCoolantAlarm(const Snapshot& s, int) { return {s.coolantAlarm, s.readingsValid}; }
WordValue ReadAlarmCountdown(const Snapshot& s, int) {
  return {static_cast<long>(s.alarmCountdown), s.configured};
}
WordValue ReadAlarmReason(const Snapshot& s, int) { return {s.alarmReason, s.configured}; }
WordValue ReadFilamentLock(const Snapshot& s, int) { return {s.filamentLock, s.configured}; }
// The reference has a value only while the lock is on; with the lock off a client gets "no value"
// and StoreLockReference turns that into 0.
WordValue ReadLockReference(const Snapshot& s, int) { return {s.lockReference, s.filamentLock}; }
WordValue ReadEmitterVoltage(const Snapshot& s, int) { return Calculated(s.emitterVoltage, s); }
WordValue ReadFilamentResistance(const Snapshot& s, int) {
  return Calculated(s.filamentResistance, s);
}
WordValue ReadFilamentPower(const Snapshot& s, int) { return Calculated(s.filamentPower, s); }
WordValue ReadFilamentTemperature(const Snapshot& s, int) {
  return Calculated(s.filamentTemperature, s);
}
// The one word here that has a value even before a configuration is in force: a setup that failed
// is reported through the same name, so a client can learn why the other words are empty.
WordValue ReadLastError(const Snapshot& s, int) {
  return {s.configured ? s.lastError : s.setupError, true};
}
WordValue ReadDeviceType(const Snapshot& s, int) {
  return {static_cast<long>(s.deviceType), s.configured};
}
WordValue ReadConfiguration(const Snapshot& s, int) { return {s.settingsText, s.configured}; }
WordValue ReadMeterStatus(const Snapshot& s, int) {
  return {static_cast<long>(s.meterStatus), s.configured};
}
WordValue ReadAlarmText(const Snapshot& s, int) { return {s.alarmText, s.configured}; }
WordValue ReadLockSuspension(const Snapshot& s, int) { return {s.lockSuspension, s.configured}; }
WordValue ReadStandby(const Snapshot& s, int) { return {s.standby, s.configured}; }
// The separator goes in front of a name once the text is no longer empty, so there is no newline
// at the end: "A" and "B" give "A\nB". No operating points give an empty text that still counts as
// a value. StoreOperatingPoints splits the text again.
WordValue ReadOperatingPoints(const Snapshot& s, int) {
  std::string names;
  for (const std::string& n : s.operatingPoints) names += (names.empty() ? "" : "\n") + n;
  return {names, s.configured};
}
WordValue ReadOperatingPoint(const Snapshot& s, int) { return {s.operatingPoint, s.configured}; }
WordValue ReadOperatingProgress(const Snapshot& s, int) {
  return {s.operatingProgress, s.configured};
}
WordValue ReadInterlockState(const Snapshot& s, int) { return {s.interlockState, s.configured}; }
WordValue ReadLineStopped(const Snapshot& s, int) { return {s.stopped, s.configured}; }
WordValue ReadTripCurrent(const Snapshot& s, int m) {
  return {s.modules[m].tripCurrent, s.configured};
}
WordValue ReadTripDelay(const Snapshot& s, int m) {
  return {static_cast<long>(s.modules[m].tripDelayMs), s.configured};
}
WordValue ReadTripAction(const Snapshot& s, int m) {
  return {static_cast<long>(s.modules[m].tripAction), s.configured};
}
WordValue ReadTripped(const Snapshot& s, int m) { return {s.modules[m].tripped, s.configured}; }
WordValue ReadDischarges(const Snapshot& s, int m) {
  return {s.modules[m].discharges, s.configured};
}
WordValue ReadDischargeRate(const Snapshot& s, int m) {
  return {static_cast<long>(s.modules[m].dischargeRate), s.configured};
}
// Belongs to the whole supply, one limit for all modules, so the module argument is not used.
WordValue ReadMaxDischarges(const Snapshot& s, int) {
  return {s.maxDischargesPerMinute, s.configured};
}
WordValue ReadLastTrip(const Snapshot& s, int) { return {s.lastTrip, s.configured}; }
WordValue ReadPolledTicks(const Snapshot& s, int) {
  return {static_cast<long>(s.polledTicks), s.configured};
}

// --- Storing into a remote view -----------------------------------------------

double NumberOf(const Received& r) { return r.has ? r.number : kNoValue; }
// A missing text becomes an empty one, so for the words stored through this "no value" and "empty"
// look the same in the view.
std::string Text(const Received& r) { return r.has ? r.text : std::string(); }

// The flag and the number are set together: without a value the number is overwritten with
// kNoValue, so an old reading cannot remain in the view as if it were current.
void StoreVoltage(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].voltageValid = r.has;
  v.supply.modules[m].voltage = NumberOf(r);
}
void StoreCurrent(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].currentValid = r.has;
  v.supply.modules[m].current = NumberOf(r);
}
void StoreTemperature(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].temperatureValid = r.has;
  v.supply.modules[m].temperature = NumberOf(r);
}
// Not known: the operator's controls ask nothing.
void StoreSetValue(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].setValue = NumberOf(r);
}
// One received flag sets both the delivered and the asked state, since the word carries only one
// of them. Without a value both keep their last state, so a gap in the data does not make the
// output look switched off.
void StoreEnabled(RemoteView& v, int m, const Received& r) {
  ModuleSnapshot& mod = v.supply.modules[m];
  if (r.has) mod.delivers = mod.enableAsked = r.flag;
}
// No value clears the flags; the view then shows no fault instead of an old one.
void StoreFaultFlags(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].faultFlags = r.has ? static_cast<int>(r.whole) : 0;
}
// The connected state has no word of its own: a firmware text that is present and not empty stands
// for it. ReadFirmware sends an empty text for an unconnected module, so both ends agree. The
// revision is reset to 0 with the connection lost.
void StoreFirmware(RemoteView& v, int m, const Received& r) {
  ModuleSnapshot& mod = v.supply.modules[m];
  mod.connected = r.has && !r.text.empty();
  mod.firmware = mod.connected ? static_cast<int>(std::strtol(r.text.c_str(), nullptr, 16)) : 0;
}
// Unknown counts as not answering, so a module is shown as answering only on a received true.
void StoreAnswering(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].answering = r.has && r.flag;
}
// No value: the panel shows what it would apply.
void StoreApplied(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].applied = NumberOf(r);
}
void StoreRamping(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].ramping = r.has && r.flag;
}
void StoreCoolantAlarm(RemoteView& v, int, const Received& r) {
  v.supply.coolantAlarm = r.has && r.flag;
}
void StoreAlarmCountdown(RemoteView& v, int, const Received& r) {
  v.supply.alarmCountdown = r.has ? static_cast<int>(r.whole) : 0;
}
void StoreAlarmReason(RemoteView& v, int, const Received& r) { v.supply.alarmReason = Text(r); }
void StoreAlarmText(RemoteView& v, int, const Received& r) { v.supply.alarmText = Text(r); }
// Keeps the last known state without a value, as StoreEnabled does, so a short loss does not show
// the lock as released.
void StoreFilamentLock(RemoteView& v, int, const Received& r) {
  if (r.has) v.supply.filamentLock = r.flag;
}
// Zero and not kNoValue here, because having no value is the normal case while the lock is off.
void StoreLockReference(RemoteView& v, int, const Received& r) {
  v.supply.lockReference = r.has ? r.number : 0.0;
}
void StoreLockSuspension(RemoteView& v, int, const Received& r) {
  v.supply.lockSuspension = Text(r);
}
void StoreInterlockState(RemoteView& v, int, const Received& r) {
  v.supply.interlockState = Text(r);
}
// The server has already chosen between its setup error and its last error in ReadLastError, so
// the view keeps whichever came in the one field.
void StoreLastError(RemoteView& v, int, const Received& r) { v.supply.lastError = Text(r); }
// The last known type is kept without a value; what belongs to the view's modules depends on it,
// and a missing value says nothing about the device having changed.
void StoreDeviceType(RemoteView& v, int, const Received& r) {
  if (r.has) v.supply.deviceType = static_cast<int>(r.whole);
}
// The text goes into the view itself and not into its snapshot's settings text; without a value
// the last configuration received stays.
void StoreConfiguration(RemoteView& v, int, const Received& r) {
  if (r.has) v.configuration = r.text;
}
void StoreMeterStatus(RemoteView& v, int, const Received& r) {
  v.supply.meterStatus = r.has ? static_cast<int>(r.whole) : 0;
}
// The list is rebuilt from nothing on each call, so a missing value leaves it empty and a removed
// name does not linger.
void StoreOperatingPoints(RemoteView& v, int, const Received& r) {
  // One name a line.
  v.supply.operatingPoints.clear();
  const std::string names = Text(r);
  std::size_t from = 0;
  // Traced for "A\nBC" (size 4): the newline at 1 gives "A" and from becomes 2; then find returns
  // npos, which min cuts to 4, giving "BC", and from becomes 5, which ends the loop. Without the
  // min, end + 1 would wrap to 0 and the loop would start over.
  while (from < names.size()) {
    const std::size_t end = std::min(names.find('\n', from), names.size());
    // Empty lines are skipped, so doubled or trailing newlines add no nameless operating point.
    if (end > from) v.supply.operatingPoints.push_back(names.substr(from, end - from));
    from = end + 1;
  }
}
void StoreOperatingPoint(RemoteView& v, int, const Received& r) {
  v.supply.operatingPoint = Text(r);
}
void StoreOperatingProgress(RemoteView& v, int, const Received& r) {
  v.supply.operatingProgress = Text(r);
}
// Without a value the line counts as not stopped; only a received true shows the port as closed.
void StoreLineStopped(RemoteView& v, int, const Received& r) { v.supply.stopped = r.has && r.flag; }
void StoreTripped(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].tripped = r.has && r.flag;
}
void StoreDischarges(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].discharges = r.has ? r.whole : 0;
}
void StoreDischargeRate(RemoteView& v, int m, const Received& r) {
  v.supply.modules[m].dischargeRate = r.has ? static_cast<int>(r.whole) : 0;
}
void StoreLastTrip(RemoteView& v, int, const Received& r) { v.supply.lastTrip = Text(r); }
// The tick number and the time it was taken belong together and are replaced together. Without a
// value both stay, so the pair still describes the last tick received.
void StorePolledTicks(RemoteView& v, int, const Received& r) {
  if (!r.has) return;
  v.tick = r.whole;
  v.tickTakenUs = r.dateUs;
}

// --- The rows -----------------------------------------------------------------

// The set value's text format of each module, as the panel shows it.
const std::array<std::string, 4> kSetValueFormats = {kSetValueFormat[0], kSetValueFormat[1],
                                                     kSetValueFormat[2], kSetValueFormat[3]};
// Change thresholds, module order.
constexpr std::array<double, 4> kVoltageChange = {10.0, 1.0, 0.001, 1.0};
// In amperes: 1e-7 is 0.1 uA for the three high-voltage modules, while the Filament, whose current
// is in amperes, has 1 mA. Current and TripCurrent share these.
constexpr std::array<double, 4> kCurrentChange = {1e-7, 1e-7, 0.001, 1e-7};
// Also used for Applied and for the ramp rates, which are in the set value's unit or that unit per
// second.
constexpr std::array<double, 4> kSetValueChange = {0.5, 0.05, 0.0005, 0.05};
constexpr double kTemperatureChange = 0.1;

// Gives all four modules the same entry. The rows outside the modules use it as well, since a Word
// holds its formats and thresholds as arrays of four whatever its kind.
std::array<std::string, 4> Every(const char* format) { return {format, format, format, format}; }
std::array<double, 4> Every(double change) { return {change, change, change, change}; }

// The base of each row: Number builds on it, and the other helpers take the finished Word and
// return it with one trait added. The labels and descriptions are plain text; a null store means
// that the word is not put into a remote view by a function of its own.
Word Other(const char* name, WordType type, const char* label, const char* description,
           WordValue (*read)(const Snapshot&, int),
           void (*store)(RemoteView&, int, const Received&)) {
  Word w;
  w.name = name;
  w.type = type;
  w.label = label;
  w.description = description;
  w.read = read;
  w.store = store;
  // Whole numbers get their format and a threshold of 1, so a change by one count is a change.
  // Bool and string words keep the Word's defaults, and Number sets its own values for doubles.
  if (type == WordType::kLong) {
    w.format = Every("%d");
    w.change = Every(1.0);
  }
  return w;
}

// For kDouble words. An empty unit is passed where the unit depends on the device or the module;
// the caller then sets unitOf, and UnitFor works it out from a snapshot.
Word Number(const char* name, const char* unit, std::array<std::string, 4> format,
            std::array<double, 4> change, const char* label, const char* description,
            WordValue (*read)(const Snapshot&, int),
            void (*store)(RemoteView&, int, const Received&)) {
  Word w = Other(name, WordType::kDouble, label, description, read, store);
  w.unit = unit;
  w.format = std::move(format);
  w.change = change;
  return w;
}

// Makes the row stand for four words: the constructor enters a name for each module, and NameOf
// and LabelOf put the module's name in front.
Word OfModule(Word w) {
  w.perModule = true;
  return w;
}

// Marks a word as one whose value may change through the given request, so readBack lists it after
// that request. With everyModule the list covers all present modules and not just the one written,
// for requests that reach further than their target.
Word ReadBackAfter(Word w, RemoteRequest request, bool everyModule = false) {
  w.readBack = true;
  w.readBackAfter = request;
  w.everyModule = everyModule;
  return w;
}

// The currents of the high-voltage modules are microamperes (the
// Filament's are amperes): served in amperes, their display unit is the
// microampere for clients that honour it, and their format has eight
// decimals ("%10.8f": 120 uA reads 0.00012000 A) for those that show a
// fixed number of decimals, as a Taurus form or an EPICS display with the
// PV's precision do.
Word InMicroamperes(Word w) {
  // Only the display changes: the value, its format and its threshold stay in amperes, and the
  // factor turns 0.00012 A into 120 uA. The Filament is left out and keeps the Word's default
  // display.
  for (int m : {kAccelerator, kBias, kLens}) {
    w.displayUnit[m] = "uA";
    w.displayFactor[m] = 1e6;
  }
  return w;
}

// The order of the rows carries meaning: readBack returns names in it, written takes the first
// match, and PolledTicks comes last because it closes the tick. A new word belongs before that
// row.
std::vector<Word> SupplyRows() {
  std::vector<Word> rows;
  // Each module's readings, set value and state; consecutive module rows
  // are served module by module.
  rows.push_back(OfModule(Number("Voltage", "V", {"%9.3f", "%9.3f", "%6.3f", "%9.3f"},
                                 kVoltageChange, "voltage",
                                 "Output voltage as the module measures it", ReadVoltage,
                                 StoreVoltage)));
  // Eight decimals resolve 0.01 uA, finer than the 0.1 uA threshold, so a change large enough to
  // count also shows in the text. The Filament needs just three decimals.
  Word current = OfModule(Number("Current", "A", {"%10.8f", "%10.8f", "%6.3f", "%10.8f"},
                                 kCurrentChange, "current",
                                 "Output current as the module measures it", ReadCurrent,
                                 StoreCurrent));
  current = InMicroamperes(current);
  rows.push_back(current);
  Word temperature = OfModule(Number(
      "Temperature", "degC", Every("%5.1f"), Every(kTemperatureChange), "temperature",
      "The module's own temperature; at the shutdown temperature the alarm countdown starts",
      ReadTemperature, StoreTemperature));
  // Links the row to the shutdown temperature of the configuration, which is not a constant and so
  // cannot stand in the table.
  temperature.alarmAtShutdownTemp = true;
  rows.push_back(temperature);
  Word setValue = OfModule(Number("Setpoint", "", kSetValueFormats, kSetValueChange, "set value",
                                  "Set value; sent to the module while its output is enabled",
                                  ReadSetValue, StoreSetValue));
  // The unit is left empty above because it depends on the snapshot and the module; this makes
  // UnitFor ask SetValueUnit.
  setValue.unitOf = UnitOf::kSetValue;
  setValue.write = WriteAction::kSetValue;
  // The permitted range differs by module, so the row names where the limits come from instead of
  // holding numbers.
  setValue.limits = WriteLimitsOf::kModule;
  rows.push_back(ReadBackAfter(setValue, RemoteRequest::kSetValue));
  Word enabled = OfModule(Other("Enabled", WordType::kBool, "output on",
                                "Output on at its set value", ReadEnabled, StoreEnabled));
  // With a passive Bias its output is not switched independently, so clients are given this
  // description in place of the general one.
  enabled.passiveBiasDescription = "Output on (the Bias follows the Filament: PASSIVE_BIAS)";
  enabled.write = WriteAction::kEnable;
  // The Bias and the Filament are switched together.
  rows.push_back(ReadBackAfter(enabled, RemoteRequest::kEnable, true));
  rows.push_back(OfModule(Other("FaultFlags", WordType::kLong, "fault flags",
                                "Fault flags the module reported since the last connect (0x01 "
                                "watchdog fired, 0x02 bad checksum, 0x04 refused request, 0x10 "
                                "restarted)",
                                ReadFaultFlags, StoreFaultFlags)));
  rows.push_back(OfModule(Other("Firmware", WordType::kString, "firmware",
                                "Firmware revision (hexadecimal)", ReadFirmware, StoreFirmware)));

  rows.push_back(Other("CoolantAlarm", WordType::kBool, "Coolant alarm",
                       "Coolant level low (the line's carrier detect)", ReadCoolantAlarm,
                       StoreCoolantAlarm));
  Word countdown = Other("AlarmCountdown", WordType::kLong, "Alarm countdown",
                         "Seconds left before every output is turned off; 0 when no alarm runs",
                         ReadAlarmCountdown, StoreAlarmCountdown);
  countdown.unit = "s";
  // An abort changes the countdown and the alarm text, so both rows name this request and are read
  // back together.
  rows.push_back(ReadBackAfter(countdown, RemoteRequest::kAbortCountdown));
  rows.push_back(Other("AlarmReason", WordType::kString, "Alarm reason",
                       "The condition of the running alarm countdown", ReadAlarmReason,
                       StoreAlarmReason));
  Word lock = Other("FilamentLock", WordType::kBool, "Filament lock",
                    "Hold the Accelerator current by regulating the Filament", ReadFilamentLock,
                    StoreFilamentLock);
  // Switching the lock on or off also changes whether LockReference has a value, which is why that
  // row is read back after the same request.
  lock.write = WriteAction::kLock;
  rows.push_back(ReadBackAfter(lock, RemoteRequest::kLock));
  rows.push_back(ReadBackAfter(
      InMicroamperes(Number("LockReference", "A", Every("%10.8f"), Every(1e-8), "Lock reference",
                            "Accelerator current the filament lock holds", ReadLockReference,
                            StoreLockReference)),
      RemoteRequest::kLock));
  // The calculated values: the panel computes them from the readings.
  rows.push_back(Number("EmitterVoltage", "V", Every("%9.3f"), Every(10.0), "Emitter voltage",
                        "Emitter voltage (Accelerator minus Bias with a passive Bias)",
                        ReadEmitterVoltage, nullptr));
  // No store function, as for the other calculated values: a view derives them from the stored
  // voltages and currents, so they cannot disagree with the readings it shows.
  rows.push_back(Number("FilamentResistance", "ohm", Every("%5.3f"), Every(0.001),
                        "Filament resistance",
                        "Filament resistance, 0 while the filament current is too small",
                        ReadFilamentResistance, nullptr));
  rows.push_back(Number("FilamentPower", "W", Every("%5.3f"), Every(0.01), "Filament power",
                        "Filament power", ReadFilamentPower, nullptr));
  // The filament wire's own temperature; FilamentTemperature is the
  // Filament module's, like every module's <Module>Temperature.
  rows.push_back(Number("FilamentWireTemperature", "degC", Every("%4.0f"), Every(1.0),
                        "Filament wire temperature",
                        "Filament wire temperature from its resistance",
                        ReadFilamentTemperature, nullptr));
  rows.push_back(Other("LastError", WordType::kString, "Last error",
                       "The last problem the server met (line, configuration, faults)",
                       ReadLastError, StoreLastError));

  rows.push_back(Other("DeviceType", WordType::kLong, "Device type", "Device type (7401 .. 7405)",
                       ReadDeviceType, StoreDeviceType));
  Word configuration = Other("Configuration", WordType::kString, "Configuration",
                             "The configuration in force, one key and its value a line",
                             ReadConfiguration, StoreConfiguration);
  // The whole settings text is marked for expert use, apart from the words an operator works with.
  configuration.expert = true;
  rows.push_back(configuration);
  rows.push_back(Other("MeterStatus", WordType::kLong, "Meter status",
                       "The last polled tick's meter status: 0 when every read succeeded, "
                       "else that of its first failed read (a range status while none failed)",
                       ReadMeterStatus, StoreMeterStatus));
  rows.push_back(ReadBackAfter(
      Other("AlarmText", WordType::kString, "Alarm text",
            "The alarm window's text while a countdown runs, empty otherwise", ReadAlarmText,
            StoreAlarmText),
      RemoteRequest::kAbortCountdown));
  rows.push_back(OfModule(Other("Answering", WordType::kBool, "answering",
                                "The module answers its meter reads", ReadAnswering,
                                StoreAnswering)));
  rows.push_back(Other("LockSuspension", WordType::kString, "Lock suspension",
                       "Why the filament lock makes no step although it is on; empty while it "
                       "may step or is off",
                       ReadLockSuspension, StoreLockSuspension));
  // Ramps: the value applied on its way to the set value, the rates in force.
  Word applied = OfModule(Number("Applied", "", kSetValueFormats, kSetValueChange, "applied",
                                 "The value the last tick sent the module (0 while its output is "
                                 "off); during a ramp it moves toward the set value",
                                 ReadApplied, StoreApplied));
  // Shares unit, format and threshold with Setpoint, so the two can be compared directly while a
  // ramp runs.
  applied.unitOf = UnitOf::kSetValue;
  rows.push_back(applied);
  // One pass for each direction; the two words differ in name, texts, read function and write
  // action, and the rest is common to both.
  for (bool up : {true, false}) {
    Word rate = OfModule(Number(
        up ? "RampUp" : "RampDown", "", Every("%g"), kSetValueChange,
        up ? "ramp rate up" : "ramp rate down",
        up ? "Ramp rate away from zero in force; 0: no ramp. A write may make it slower than "
             "the configuration's, never faster"
           : "Ramp rate toward zero in force (switching off is never ramped); 0: no ramp. A "
             "write may make it slower than the configuration's, never faster",
        up ? ReadRampUp : ReadRampDown, nullptr));
    // UnitFor appends "/s" to the set value's unit, so a module set in V has its rates in V/s.
    rate.unitOf = UnitOf::kSetValuePerSecond;
    rate.write = up ? WriteAction::kRampUp : WriteAction::kRampDown;
    // Zero is a valid entry with a meaning of its own, no ramp, so the lower limit includes it.
    rate.limits = WriteLimitsOf::kNotBelowZero;
    rows.push_back(rate);
  }
  rows.push_back(OfModule(Other("Ramping", WordType::kBool, "ramping",
                                "The value applied is still ramping to the set value",
                                ReadRamping, StoreRamping)));
  rows.push_back(Other("StandbyRunning", WordType::kBool, "Standby running",
                       "Standby runs: every output ramps down to zero, then switches off",
                       ReadStandby, nullptr));
  rows.push_back(Other("OperatingPoints", WordType::kString, "Operating points",
                       "The operating points of the file beside the configuration, one a line",
                       ReadOperatingPoints, StoreOperatingPoints));
  rows.push_back(Other("OperatingPoint", WordType::kString, "Operating point",
                       "The operating point running or last asked (GoTo)", ReadOperatingPoint,
                       StoreOperatingPoint));
  rows.push_back(Other("OperatingProgress", WordType::kString, "Operating progress",
                       "The run's step and time left, or how it ended", ReadOperatingProgress,
                       StoreOperatingProgress));
  rows.push_back(Other("LineStopped", WordType::kBool, "Line stopped",
                       "The port is closed (Reset, before it connects again; the server's end)",
                       ReadLineStopped, StoreLineStopped));
  rows.push_back(Other("InterlockState", WordType::kString, "Interlock state",
                       "The facility's interlocks (the Interlocks property), one a line: "
                       "clear, tripped or latched, with its source's value; empty without them",
                       ReadInterlockState, StoreInterlockState));
  // Trips and discharges (trips.cpp): the limits in force may be written
  // toward safer values only (a lower current, a shorter delay, off
  // instead of ramp down).
  Word tripCurrent = OfModule(Number(
      "TripCurrent", "A", {"%10.8f", "%10.8f", "%6.3f", "%10.8f"}, kCurrentChange,
      "trip current",
      "Over-current trip limit in force (magnitude); 0: no trip. A write may only lower it",
      ReadTripCurrent, nullptr));
  // The write is judged in trips.cpp: RequestTripCurrent passes on the text of a refusal, or an
  // empty one when the new limit is taken.
  tripCurrent.write = WriteAction::kTripCurrent;
  tripCurrent.limits = WriteLimitsOf::kNotBelowZero;
  rows.push_back(InMicroamperes(tripCurrent));
  Word tripDelay = OfModule(Other("TripDelay", WordType::kLong, "trip delay",
                                  "How long the current must stay above the trip limit before "
                                  "the trip. A write may only shorten it",
                                  ReadTripDelay, nullptr));
  // Milliseconds as a whole number; RequestTripDelay refuses a fraction such as 2.5, and anything
  // below 0 or above 1e9, before it converts to int.
  tripDelay.unit = "ms";
  tripDelay.write = WriteAction::kTripDelay;
  tripDelay.limits = WriteLimitsOf::kNotBelowZero;
  rows.push_back(tripDelay);
  Word tripAction = OfModule(Other("TripAction", WordType::kLong, "trip action",
                                   "What a trip does: 0 off at once, 1 ramp down at the down "
                                   "rate, then off. A write may only change 1 to 0",
                                   ReadTripAction, nullptr));
  // No limits are named for this word: RequestTripAction accepts exactly 0 and 1 and refuses other
  // numbers with a text.
  tripAction.write = WriteAction::kTripAction;
  rows.push_back(tripAction);
  rows.push_back(OfModule(Other("Tripped", WordType::kBool, "tripped",
                                "A trip latched holds the output off until Reset",
                                ReadTripped, StoreTripped)));
  rows.push_back(OfModule(Other("Discharges", WordType::kLong, "discharges",
                                "Discharges counted since the last Reset", ReadDischarges,
                                StoreDischarges)));
  Word rate = OfModule(Other("DischargeRate", WordType::kLong, "discharge rate",
                             "Discharges counted in the last 60 s", ReadDischargeRate,
                             StoreDischargeRate));
  rate.unit = "1/min";
  rows.push_back(rate);
  // A double and not a count, with "%g" to show 5 as "5". It is one limit for the supply, while
  // DischargeRate above is counted for each module.
  Word most = Number("MaxDischargesPerMinute", "1/min", Every("%g"), Every(1.0),
                     "Max discharges per minute",
                     "A module with more discharges in the last 60 s trips; 0: no trip",
                     ReadMaxDischarges, nullptr);
  rows.push_back(most);
  rows.push_back(Other("LastTrip", WordType::kString, "Last trip",
                       "The newest trip's record: its cause, then the ten ticks before it, its "
                       "tick (+0) and the ten after, one line a tick; empty when none",
                       ReadLastTrip, StoreLastTrip));
  // The ticks that reached the modules: its value closes a tick.
  Word ticks = Other("PolledTicks", WordType::kLong, "Polled ticks",
                     "Poll ticks that reached the modules since the device started (Init "
                     "starts it anew)",
                     ReadPolledTicks, StorePolledTicks);
  // A client that collects values by tick can take this word as the sign that the tick's other
  // values are in, and StorePolledTicks dates the view with it.
  ticks.endsTick = true;
  rows.push_back(ticks);
  return rows;
}

}  // namespace

// Used for both the stored keys and the names looked up, which makes lookups ignore case. The
// lambda takes an unsigned char because tolower is undefined for negative values, which a plain
// char above 127 may have.
std::string LowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The index points into rows_, so the rows must stay where they are from here on: adding or
// removing one later would leave the pointers dangling. Two words with the same lower-cased name
// would share one key, and the later row would win.
Vocabulary::Vocabulary(std::vector<Word> rows) : rows_(std::move(rows)) {
  for (const Word& w : rows_) {
    if (!w.perModule) {
      // Module -1 marks a word of the whole supply; such a word does not use the module in NameOf
      // or LabelOf.
      byName_[LowerCase(w.name)] = {&w, -1};
      continue;
    }
    // All four modules get names, whatever the device type, since the table is built without a
    // snapshot. Whether a module is present is left to the caller, as in readBack.
    for (int m = 0; m < 4; ++m) byName_[LowerCase(NameOf(w, m))] = {&w, m};
  }
}

// Built on the first call and shared from then on; the language makes the initialisation of a
// local static run once even when threads arrive together.
const Vocabulary& Vocabulary::Supply() {
  static const Vocabulary vocabulary(SupplyRows());
  return vocabulary;
}

// An unknown name is no error: it returns a default WordOf, which the caller must check for. The
// pointer in a found one is valid as long as this vocabulary.
WordOf Vocabulary::find(std::string_view name) const {
  const auto it = byName_.find(LowerCase(name));
  return it == byName_.end() ? WordOf{} : it->second;
}

// For a module row the module must be 0 to 3, as it indexes kModuleName unchecked; -1 is fine only
// for a word of the supply. The result in its original case is what clients see, while the index
// holds it lower-cased.
std::string Vocabulary::NameOf(const Word& word, int module) {
  return word.perModule ? kModuleName[module] + word.name : word.name;
}

std::string Vocabulary::LabelOf(const Word& word, int module) {
  return word.perModule ? std::string(kModuleName[module]) + " " + word.label : word.label;
}

// Needs the snapshot because the set value's unit is not fixed in the table. For kRow the module
// and the snapshot play no part.
std::string Vocabulary::UnitFor(const Word& word, const Snapshot& s, int module) {
  switch (word.unitOf) {
    case UnitOf::kRow: return word.unit;
    case UnitOf::kSetValue: return SetValueUnit(s, module);
    case UnitOf::kSetValuePerSecond: return std::string(SetValueUnit(s, module)) + "/s";
  }
  // Reached only for a value outside the three cases; it falls back to the row's own unit.
  return word.unit;
}

// Finds the name by what a write does, so callers need not spell it out. The first row with the
// action is taken, so an action should belong to one row; no such row gives an empty name.
std::string Vocabulary::written(WriteAction write, int module) const {
  for (const Word& w : rows_)
    if (w.write == write) return NameOf(w, module);
  return {};
}

// Lists what to read again after a request. For kEnable on one module all present modules' Enabled
// words come back, because the Bias and the Filament switch together; for kSetValue only that
// module's Setpoint does. Words of the supply are listed whatever the module, so kLock gives
// FilamentLock and LockReference. A module that is not present adds no name, even when it was the
// one asked for.
std::vector<std::string> Vocabulary::readBack(RemoteRequest kind, int module,
                                              const std::array<bool, 4>& present) const {
  std::vector<std::string> names;
  for (const Word& w : rows_) {
    if (!w.readBack || w.readBackAfter != kind) continue;
    if (!w.perModule) {
      names.push_back(w.name);
      continue;
    }
    for (int m = 0; m < 4; ++m)
      if (present[m] && (m == module || w.everyModule)) names.push_back(NameOf(w, m));
  }
  return names;
}

}  // namespace supply
