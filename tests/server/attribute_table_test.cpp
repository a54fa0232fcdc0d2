// The attributes a device offers: one set per module present, names that
// never clash, units that follow the configuration, limits and alarm level
// from it, and values that are invalid while nothing was polled.
#include <gtest/gtest.h>

#include <cmath>

#include <set>

#include "attribute_table.h"

namespace server {
namespace {

// Every test starts from this hand-made snapshot, passes it to BuildAttributeTable, and then
// checks the entries or calls their read function with a snapshot. It is configured but not
// polled: readingsValid and the answering flags are left alone, so a test that wants valid
// readings has to set them itself.
Snapshot Supply(int type) {
  Snapshot s;
  s.configured = true;
  s.deviceType = type;
  // Indexed by module in the order Accelerator, Bias, Filament, Lens, so index 1 gives the Bias
  // its 500 .. 5000 that the limits test expects back as text.
  const double low[4] = {0, 500, 0, 600}, high[4] = {30000, 5000, 2.2, 4000};
  // Only a 7405 gets the fourth module, the Lens. For 7401 and 7403 the loop stops at index 2 and
  // modules[3] is never marked present.
  for (int m = 0; m < (type == 7405 ? 4 : 3); ++m) {
    s.modules[m].present = true;
    s.modules[m].lowerLimit = low[m];
    s.modules[m].upperLimit = high[m];
  }
  s.shutdownTemp = 55;
  return s;
}

// The result points into the table passed in, so that table has to outlive it; this is why the
// tests keep each table in a local variable. An unknown name gives nullptr, and several callers
// dereference without a check, so a renamed attribute ends those tests with a crash instead of a
// message.
const AttributeEntry* Find(const std::vector<AttributeEntry>& table, const std::string& name) {
  for (const AttributeEntry& a : table)
    if (a.name == name) return &a;
  return nullptr;
}

TEST(AttributeTable, EveryModulePresentAndTheSupplyWithNamesThatNeverClash) {
  for (int type : {7401, 7403, 7405}) {
    SCOPED_TRACE(type);
    const std::vector<AttributeEntry> table = BuildAttributeTable(Supply(type));
    std::set<std::string> names;
    // insert reports false in second when the name is in the set already, so a clash fails here
    // with the name printed. The same set then answers the presence checks below.
    for (const AttributeEntry& a : table) EXPECT_TRUE(names.insert(a.name).second) << a.name;
    for (const char* module : {"Accelerator", "Bias", "Filament", "Lens"}) {
      // An absent module must add no attribute at all: for 7401 and 7403 the expected count of
      // "LensVoltage" and its like is 0, not merely an invalid value.
      const bool present = std::string(module) != "Lens" || type == 7405;
      for (const char* what :
           {"Voltage", "Current", "Temperature", "Setpoint", "Enabled", "FaultFlags", "Firmware"})
        EXPECT_EQ(names.count(std::string(module) + what), present ? 1u : 0u) << module << what;
    }
    for (const char* supply :
         {"CoolantAlarm", "AlarmCountdown", "AlarmReason", "FilamentLock", "LockReference",
          "EmitterVoltage", "FilamentResistance", "FilamentPower", "FilamentWireTemperature",
          "LastError", "DeviceType", "Configuration", "MeterStatus", "AlarmText", "LockSuspension",
          "PolledTicks"})
      EXPECT_EQ(names.count(supply), 1u) << supply;
    for (const char* module : {"Accelerator", "Bias", "Filament", "Lens"}) {
      const bool present = std::string(module) != "Lens" || type == 7405;
      EXPECT_EQ(names.count(std::string(module) + "Answering"), present ? 1u : 0u) << module;
    }
  }
}

// The later attributes follow the earlier ones, whose order stays, and the
// tick count is the last and the one marked to close a tick's events.
TEST(AttributeTable, LaterAttributesComeAfterTheEarlierOnesAndTheTickCountLast) {
  // A 7405 is used because it alone has all four modules, which makes the list after LastError
  // complete.
  const std::vector<AttributeEntry> table = BuildAttributeTable(Supply(7405));
  std::vector<std::string> tail;
  bool afterLastError = false;
  for (const AttributeEntry& a : table) {
    // The push comes before the flag is updated, so LastError itself stays out of the tail and the
    // first name collected is the one right after it.
    if (afterLastError) tail.push_back(a.name);
    afterLastError = afterLastError || a.name == "LastError";
  }
  // The whole vector is compared, so order and completeness both count: a new attribute after
  // LastError has to be added here at its place, before PolledTicks. Attributes that belong to
  // modules run in module order within their group.
  EXPECT_EQ(tail, (std::vector<std::string>{"DeviceType", "Configuration", "MeterStatus",
                                            "AlarmText", "AcceleratorAnswering", "BiasAnswering",
                                            "FilamentAnswering", "LensAnswering", "LockSuspension",
                                            "AcceleratorApplied", "AcceleratorRampUp",
                                            "AcceleratorRampDown", "AcceleratorRamping",
                                            "BiasApplied", "BiasRampUp", "BiasRampDown",
                                            "BiasRamping", "FilamentApplied", "FilamentRampUp",
                                            "FilamentRampDown", "FilamentRamping", "LensApplied",
                                            "LensRampUp", "LensRampDown", "LensRamping",
                                            "StandbyRunning", "OperatingPoints",
                                            "OperatingPoint", "OperatingProgress",
                                            "LineStopped", "InterlockState", "AcceleratorTripCurrent",
                                            "AcceleratorTripDelay", "AcceleratorTripAction",
                                            "AcceleratorTripped", "AcceleratorDischarges",
                                            "AcceleratorDischargeRate", "BiasTripCurrent",
                                            "BiasTripDelay", "BiasTripAction", "BiasTripped",
                                            "BiasDischarges", "BiasDischargeRate",
                                            "FilamentTripCurrent", "FilamentTripDelay",
                                            "FilamentTripAction", "FilamentTripped",
                                            "FilamentDischarges", "FilamentDischargeRate",
                                            "LensTripCurrent", "LensTripDelay", "LensTripAction",
                                            "LensTripped", "LensDischarges", "LensDischargeRate",
                                            "MaxDischargesPerMinute", "LastTrip", "PolledTicks"}));
  // Checked on every entry in both directions: PolledTicks must carry the mark, and a second entry
  // carrying it would fail too.
  for (const AttributeEntry& a : table) EXPECT_EQ(a.endsTick, a.name == "PolledTicks") << a.name;
  EXPECT_TRUE(Find(table, "Configuration")->expert);
  EXPECT_EQ(Find(table, "PolledTicks")->absChange, "1");
}

// The table is built once and then read against the snapshot as it changes. An entry holds no
// value of its own; read takes it from the snapshot handed over at the call.
TEST(AttributeTable, LaterAttributesCarryTheSnapshotsValuesOnceConfigured) {
  Snapshot s = Supply(7403);
  s.settingsText = "ShutdownTemp 55\n";
  s.meterStatus = 3;
  s.alarmText = "Coolant level low.\nAll outputs will be turned off after 7 seconds.";
  s.polledTicks = 1234;
  // Only the Bias is set to answer, so the two Answering checks below see one true and one false
  // and would notice a mix-up of module indices.
  s.modules[1].answering = true;
  s.lockSuspension = "an alarm countdown runs";
  const std::vector<AttributeEntry> table = BuildAttributeTable(s);
  // The entry is looked up twice because read also takes the entry itself as its first argument.
  // The snapshot is captured by reference, so later changes to s show in the next call.
  auto value = [&](const char* name) { return Find(table, name)->read(*Find(table, name), s); };
  // std::get throws when the variant holds another type, so these lines also fix the type of each
  // attribute: long for numbers, std::string for texts, bool for flags.
  EXPECT_EQ(std::get<long>(value("DeviceType").value), 7403);
  EXPECT_EQ(std::get<std::string>(value("Configuration").value), s.settingsText);
  EXPECT_EQ(std::get<long>(value("MeterStatus").value), 3);
  EXPECT_EQ(std::get<std::string>(value("AlarmText").value), s.alarmText);
  EXPECT_EQ(std::get<long>(value("PolledTicks").value), 1234);
  EXPECT_EQ(std::get<std::string>(value("LockSuspension").value), s.lockSuspension);
  EXPECT_TRUE(std::get<bool>(value("BiasAnswering").value));
  EXPECT_FALSE(std::get<bool>(value("AcceleratorAnswering").value));
  // Values and table stay as they were; this flag alone must turn each of the attributes listed
  // invalid.
  s.configured = false;
  for (const char* name : {"DeviceType", "Configuration", "MeterStatus", "AlarmText",
                           "BiasAnswering", "LockSuspension", "PolledTicks"})
    EXPECT_FALSE(value(name).valid) << name;
}

TEST(AttributeTable, LimitsAlarmLevelAndUnitsFollowTheConfiguration) {
  Snapshot s = Supply(7405);
  const std::vector<AttributeEntry> plain = BuildAttributeTable(s);
  const AttributeEntry* bias = Find(plain, "BiasSetpoint");
  ASSERT_NE(bias, nullptr);
  // Limits are text in the entry and compared as such: 500.0 has to come out as "500", without
  // decimals.
  EXPECT_EQ(bias->minValue, "500");
  EXPECT_EQ(bias->maxValue, "5000");
  EXPECT_EQ(bias->unit, "V");
  EXPECT_EQ(bias->write, WriteAction::kSetValue);
  EXPECT_EQ(Find(plain, "FilamentSetpoint")->unit, "A");
  EXPECT_EQ(Find(plain, "LensTemperature")->maxAlarm, "55");
  EXPECT_EQ(Find(plain, "AcceleratorCurrent")->unit, "A");
  EXPECT_EQ(Find(plain, "AcceleratorVoltage")->write, WriteAction::kNone);

  s.resistorControl = true;
  s.voltageControlFilament = true;
  s.modules[1].lowerLimit = s.modules[1].upperLimit = 800;  // a single allowed value
  // Units and limits are fixed when the table is built, so a changed configuration needs a new
  // table; the entries in plain keep the old ones.
  const std::vector<AttributeEntry> modes = BuildAttributeTable(s);
  EXPECT_EQ(Find(modes, "BiasSetpoint")->unit, "kohm");
  EXPECT_EQ(Find(modes, "FilamentSetpoint")->unit, "V");
  // With 800 as both limits the minimum has to move below the maximum, while the maximum stays
  // exact. How far it moves is left open, hence the comparison as a number.
  EXPECT_LT(std::stod(Find(modes, "BiasSetpoint")->minValue), 800);
  EXPECT_EQ(Find(modes, "BiasSetpoint")->maxValue, "800");
}

// A facility narrows a set value's limits in the database; the server
// keeps that at every start and never lets a stored limit widen its own.
TEST(AttributeTable, StoredWriteLimitsNarrowTheConfiguredOnesButNeverWidenThem) {
  // NaN stands for a limit that is not stored.
  const double none = NAN;
  struct Case {
    double storedLow, storedHigh, low, high;
  } cases[] = {
      {none, none, 0, 30000},       // nothing stored
      {none, 16000, 0, 16000},      // a tighter maximum is kept
      {100, 16000, 100, 16000},     // and a tighter minimum
      {-1000, 60000, 0, 30000},     // wider ones never take effect
      {none, 30000.5, 0, 30000},
      {20000, 10000, 0, 10000},     // a minimum above the kept maximum is dropped
      {none, 0, 0, 30000},          // a maximum at the minimum leaves no value: dropped
      {none, -5, 0, 30000},
  };
  // The maximum is settled first and the minimum is then judged against it. For 20000 .. 10000 the
  // maximum becomes 10000, the minimum 20000 lies above it and falls back to 0. A stored maximum
  // of 0 equals the configured minimum, so 30000 stays.
  for (const Case& c : cases) {
    const WriteLimits w = NarrowedWriteLimits(0, 30000, c.storedLow, c.storedHigh);
    EXPECT_EQ(w.low, c.low) << c.storedLow << " .. " << c.storedHigh;
    EXPECT_EQ(w.high, c.high) << c.storedLow << " .. " << c.storedHigh;
  }
  // Equal configured limits: the strict lower limit, and a stored pair
  // cannot fit between them.
  const WriteLimits single = NarrowedWriteLimits(800, 800, 700, 900);
  EXPECT_LT(single.low, 800);
  EXPECT_EQ(single.high, 800);
}

TEST(AttributeTable, ReadingsAreValidOnlyFromAPolledTickOfAnAnsweringModule) {
  Snapshot s = Supply(7403);
  s.modules[0].voltage = 1234.5;
  s.modules[0].voltageValid = true;
  s.modules[0].answering = true;
  const std::vector<AttributeEntry> table = BuildAttributeTable(s);
  const AttributeEntry* voltage = Find(table, "AcceleratorVoltage");
  // The module answers and its voltage is marked valid, yet without readingsValid there is no
  // value. The steps below then take away one of the three conditions at a time.
  EXPECT_FALSE(voltage->read(*voltage, s).valid);
  s.readingsValid = true;
  AttributeValue v = voltage->read(*voltage, s);
  EXPECT_TRUE(v.valid);
  EXPECT_DOUBLE_EQ(std::get<double>(v.value), 1234.5);
  s.modules[0].answering = false;
  EXPECT_FALSE(voltage->read(*voltage, s).valid);
  // A reading whose meter read failed on the last tick has no value.
  s.modules[0].answering = true;
  // Answering was restored just before, so this flag alone is what makes the reading invalid.
  s.modules[0].voltageValid = false;
  EXPECT_FALSE(voltage->read(*voltage, s).valid);
  // A value that could not be computed is carried as NaN and must be reported as invalid, not
  // passed on as a number.
  s.emitterVoltage = std::nan("");
  const AttributeEntry* emitter = Find(table, "EmitterVoltage");
  ASSERT_NE(emitter, nullptr);
  EXPECT_FALSE(emitter->read(*emitter, s).valid);
  // The set value is the logic's, polled or not.
  const AttributeEntry* setValue = Find(table, "AcceleratorSetpoint");
  // Even with readingsValid off again the set value stays valid, unlike the voltage of the same
  // module.
  s.readingsValid = false;
  EXPECT_TRUE(setValue->read(*setValue, s).valid);
}

}  // namespace
}  // namespace server
