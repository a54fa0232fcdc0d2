// The one table of the supply's words: what a server serves from a
// snapshot, a remote panel decodes back into its view, by the same row. A
// new attribute is a new row; a renamed or mis-stored one shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attribute_table.h"
#include "core/vocabulary.h"

namespace server {
namespace {

using supply::Received;
using supply::RemoteRequest;
using supply::RemoteView;
using supply::Vocabulary;
using supply::Word;
using supply::WordOf;
using supply::WordType;
using supply::WriteAction;

// A served value as a source receives it.
Received AsReceived(const AttributeValue& v) {
  Received r;
  // An invalid value returns before `has` is set, so a store can tell a value that never came from
  // a real zero.
  if (!v.valid) return r;
  r.has = true;
  // get_if gives null for each type the variant does not hold, so at most one of the four fields
  // is filled. A store that reads the wrong one, say number for a long, picks up a default and
  // fails the comparison later.
  if (auto* d = std::get_if<double>(&v.value)) r.number = *d;
  if (auto* b = std::get_if<bool>(&v.value)) r.flag = *b;
  if (auto* l = std::get_if<long>(&v.value)) r.whole = *l;
  if (auto* s = std::get_if<std::string>(&v.value)) r.text = *s;
  return r;
}

// Serves every attribute of `s` by `words` and decodes each into a view, as
// the remote panel's source does with what it receives.
RemoteView ServedAndDecoded(const Snapshot& s, const Vocabulary& words) {
  RemoteView view;
  for (const AttributeEntry& a : BuildAttributeTable(s, words)) {
    // From here on the name alone leads to the row, as it would for a receiver. Comparing the row
    // by address shows that the lookup came back to the very row that built the entry, with the
    // same module index.
    const WordOf row = words.find(a.name);
    EXPECT_EQ(row.word, a.word) << a.name;
    EXPECT_EQ(row.module, a.module) << a.name;
    // A row without a store is served but deliberately left out of the view. The check for a null
    // word keeps a failed lookup, already reported above, from being dereferenced.
    if (row.word != nullptr && row.word->store != nullptr)
      row.word->store(view, row.module, AsReceived(a.read(a, s)));
  }
  return view;
}

// A 7405 with a distinct value in every field a remote panel shows.
Snapshot Distinct() {
  Snapshot s;
  // A row may take its validity from this flag, as the one added in
  // ANewAttributeIsOneRowServedAndDecoded does. While it is false, such a value is served as
  // invalid and its store skips it.
  s.configured = true;
  s.readingsValid = true;
  s.deviceType = 7405;
  s.settingsText = "ShutdownTemp 55\n";
  for (int m = 0; m < 4; ++m) {
    supply::ModuleSnapshot& mod = s.modules[m];
    mod.present = mod.connected = mod.answering = true;
    mod.voltageValid = mod.currentValid = mod.temperatureValid = true;
    // The numbers follow the module index, so a value stored under the wrong module shows. Module
    // 1, for example, gets voltage 200, current 3e-6, temperature 31, set value 40 and applied 10.
    mod.voltage = 100.0 * (m + 1);
    mod.current = 1e-6 * (m + 2);
    mod.temperature = 30.0 + m;
    mod.setValue = 10.0 * (m + 3);
    mod.applied = 5.0 * (m + 1);
    // Within a module, ramping and delivers are always opposite, so rows that mix up the two flags
    // cannot pass.
    mod.ramping = m % 2 == 1;
    mod.delivers = m % 2 == 0;
    mod.faultFlags = m + 1;
    mod.firmware = 0x0100 + m;
  }
  s.coolantAlarm = true;
  s.alarmCountdown = 7;
  s.alarmReason = "Coolant level has reached critical point.";
  s.alarmText = "Coolant level has reached critical point.\nAll outputs off in 7 seconds.";
  s.filamentLock = true;
  s.lockReference = 120e-6;
  s.lockSuspension = "an alarm countdown runs";
  s.lastError = "Meter read failed";
  // Negative, so that a sign lost on the way through `whole` would show.
  s.meterStatus = -5;
  s.stopped = true;
  s.polledTicks = 4321;
  return s;
}

TEST(Vocabulary, EveryFieldARemotePanelShowsIsServedAndDecodedBackByItsRow) {
  const Snapshot s = Distinct();
  const RemoteView v = ServedAndDecoded(s, Vocabulary::Supply());
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(supply::kModuleName[m]);
    const supply::ModuleSnapshot &sent = s.modules[m], &got = v.supply.modules[m];
    // Exact equality holds even for doubles, because the value is handed over in memory and never
    // goes through its display format.
    EXPECT_EQ(got.voltage, sent.voltage);
    EXPECT_EQ(got.current, sent.current);
    EXPECT_EQ(got.temperature, sent.temperature);
    // The view starts out default-built and only the rows' stores write to it, so the validity
    // flags have to arrive along with the readings.
    EXPECT_TRUE(got.voltageValid && got.currentValid && got.temperatureValid);
    EXPECT_EQ(got.setValue, sent.setValue);
    EXPECT_EQ(got.applied, sent.applied);
    EXPECT_EQ(got.ramping, sent.ramping);
    EXPECT_EQ(got.delivers, sent.delivers);
    EXPECT_EQ(got.faultFlags, sent.faultFlags);
    EXPECT_EQ(got.firmware, sent.firmware);
    EXPECT_TRUE(got.connected);
    EXPECT_TRUE(got.answering);
  }
  EXPECT_EQ(v.supply.coolantAlarm, s.coolantAlarm);
  EXPECT_EQ(v.supply.alarmCountdown, s.alarmCountdown);
  EXPECT_EQ(v.supply.alarmReason, s.alarmReason);
  EXPECT_EQ(v.supply.alarmText, s.alarmText);
  EXPECT_EQ(v.supply.filamentLock, s.filamentLock);
  EXPECT_EQ(v.supply.lockReference, s.lockReference);
  EXPECT_EQ(v.supply.lockSuspension, s.lockSuspension);
  EXPECT_EQ(v.supply.lastError, s.lastError);
  EXPECT_EQ(v.supply.deviceType, s.deviceType);
  // The settings text and the tick go to the view itself, while the other values checked here go
  // to its supply snapshot.
  EXPECT_EQ(v.configuration, s.settingsText);
  EXPECT_EQ(v.supply.meterStatus, s.meterStatus);
  EXPECT_TRUE(v.supply.stopped) << "the holder's line stopped";
  EXPECT_EQ(v.tick, s.polledTicks);
}

TEST(Vocabulary, ValuesThePanelComputesItselfAreServedButNotDecoded) {
  Snapshot s = Distinct();
  // Nonzero on purpose: with zeros in the snapshot, the zeros expected in the view would prove
  // nothing.
  s.emitterVoltage = 1234;
  s.filamentPower = 3.5;
  const RemoteView v = ServedAndDecoded(s, Vocabulary::Supply());
  // The panel derives them from the readings it decoded (DeriveReadings).
  EXPECT_EQ(v.supply.emitterVoltage, 0);
  EXPECT_EQ(v.supply.filamentPower, 0);
  const std::vector<AttributeEntry> table = BuildAttributeTable(s);
  for (const char* name : {"EmitterVoltage", "FilamentResistance", "FilamentPower",
                           "FilamentWireTemperature"}) {
    const WordOf row = Vocabulary::Supply().find(name);
    // The row must exist before its store is looked at. A missing row ends the test here instead
    // of dereferencing null.
    ASSERT_NE(row.word, nullptr) << name;
    EXPECT_EQ(row.word->store, nullptr) << name;
  }
}

TEST(Vocabulary, ANameIsFoundWhateverItsCaseAndAnUnknownOneIsNot) {
  const Vocabulary& words = Vocabulary::Supply();
  const WordOf lens = words.find("lensvoltage");
  ASSERT_NE(lens.word, nullptr);
  EXPECT_EQ(lens.module, supply::kLens);
  // Both spellings must give the same row by address, not merely rows that look alike.
  EXPECT_EQ(lens.word, words.find("LensVoltage").word);
  // A row that belongs to the whole supply is found with module -1, the same index the lock and
  // abort requests pass below.
  EXPECT_EQ(words.find("POLLEDTICKS").module, -1);
  EXPECT_EQ(words.find("Voltage").word, nullptr) << "a module's row needs its module";
  EXPECT_EQ(words.find("LensVoltages").word, nullptr);
  EXPECT_EQ(words.find("State").word, nullptr) << "Tango's own";
}

// The attributes a request writes, and those read back before it counts as
// answered: the Bias and the Filament are switched together.
TEST(Vocabulary, ARequestWritesItsRowAndReadsBackTheRowsItChanges) {
  struct Case {
    RemoteRequest kind;
    WriteAction write;
    int module;
    std::array<bool, 4> present;
    std::string written;
    // Compared as a vector, so the order of the names counts as well as the set.
    std::vector<std::string> readBack;
  };
  // The two differ only in the last slot. With it set, an enable request also reads back
  // LensEnabled: four names instead of three.
  const std::array<bool, 4> k7403{true, true, true, false}, k7405{true, true, true, true};
  const Case cases[] = {
      {RemoteRequest::kSetValue, WriteAction::kSetValue, supply::kFilament, k7403,
       "FilamentSetpoint", {"FilamentSetpoint"}},
      {RemoteRequest::kEnable, WriteAction::kEnable, supply::kBias, k7403, "BiasEnabled",
       {"AcceleratorEnabled", "BiasEnabled", "FilamentEnabled"}},
      {RemoteRequest::kEnable, WriteAction::kEnable, supply::kLens, k7405, "LensEnabled",
       {"AcceleratorEnabled", "BiasEnabled", "FilamentEnabled", "LensEnabled"}},
      {RemoteRequest::kLock, WriteAction::kLock, -1, k7405, "FilamentLock",
       {"FilamentLock", "LockReference"}},
      {RemoteRequest::kAbortCountdown, WriteAction::kNone, -1, k7405, "",
       {"AlarmCountdown", "AlarmText"}},
  };
  const Vocabulary& words = Vocabulary::Supply();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written + " " + std::to_string(c.module));
    // Aborting the countdown writes no attribute, so there is no name to look up, yet it still has
    // rows to read back.
    if (c.write != WriteAction::kNone) {
      EXPECT_EQ(words.written(c.write, c.module), c.written);
    }
    EXPECT_EQ(words.readBack(c.kind, c.module, c.present), c.readBack);
  }
}

// A fixture's table with one row more: the server serves it with its unit,
// label and format, and the panel's decoding stores it, nothing else
// written anywhere.
TEST(Vocabulary, ANewAttributeIsOneRowServedAndDecoded) {
  // A copy, so the shared vocabulary stays as it is and can serve as the baseline for the table
  // size below.
  std::vector<Word> rows = Vocabulary::Supply().rows();
  Word added;
  added.name = "ShutdownTemperature";
  added.type = WordType::kDouble;
  added.unit = "degC";
  added.format = {"%4.1f", "%4.1f", "%4.1f", "%4.1f"};
  added.label = "Shutdown temperature";
  added.description = "The temperature at which the alarm countdown starts";
  // The module index is ignored because the value belongs to the whole supply.
  added.read = [](const Snapshot& s, int) { return AttributeValue{s.shutdownTemp, s.configured}; };
  added.store = [](RemoteView& v, int, const Received& r) {
    if (r.has) v.supply.shutdownTemp = r.number;
  };
  rows.push_back(added);
  // Table entries point at the rows of this vocabulary, so it has to outlive the table built from
  // it.
  const Vocabulary words(rows);

  Snapshot s = Distinct();
  s.shutdownTemp = 47.5;
  const std::vector<AttributeEntry> table = BuildAttributeTable(s, words);
  const AttributeEntry* served = nullptr;
  for (const AttributeEntry& a : table)
    if (a.name == "ShutdownTemperature") served = &a;
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->unit, "degC");
  EXPECT_EQ(served->label, "Shutdown temperature");
  EXPECT_EQ(served->format, "%4.1f");
  // The added row never set a write action, so a row is read-only unless it says otherwise.
  EXPECT_EQ(served->write, WriteAction::kNone);
  // Exactly one more entry: the new row is not repeated for each module, and no existing row is
  // lost.
  EXPECT_EQ(table.size(), BuildAttributeTable(s).size() + 1);

  const RemoteView v = ServedAndDecoded(s, words);
  EXPECT_EQ(v.supply.shutdownTemp, 47.5);
  EXPECT_EQ(v.tick, s.polledTicks) << "the tick still closes, the new row after it";
}

// What a generic client reads: labels in words, and the currents of the
// high-voltage modules with their display unit (microamperes).
TEST(Vocabulary, LabelsAreWordsAndMicroampereCurrentsSayTheirDisplayUnit) {
  const std::vector<AttributeEntry> table = BuildAttributeTable(Distinct());
  // Returns a copy, so a missing name can yield an empty entry: the failure is recorded and the
  // remaining checks still run. Unlike the vocabulary's own lookup, this one is case-sensitive.
  auto find = [&](const std::string& name) {
    for (const AttributeEntry& a : table)
      if (a.name == name) return a;
    ADD_FAILURE() << name;
    return AttributeEntry{};
  };
  EXPECT_EQ(find("AcceleratorCurrent").label, "Accelerator current");
  EXPECT_EQ(find("FilamentWireTemperature").label, "Filament wire temperature");
  EXPECT_EQ(find("AcceleratorCurrent").unit, "A");
  // The unit stays ampere and the display unit is the factor a client multiplies by: module 0's
  // 2e-6 A reads as 2 microamperes.
  EXPECT_EQ(find("AcceleratorCurrent").displayUnit, "1000000");
  EXPECT_EQ(find("LockReference").displayUnit, "1000000");
  EXPECT_EQ(find("FilamentCurrent").displayUnit, "") << "amperes read well as they are";
  EXPECT_EQ(find("AcceleratorVoltage").displayUnit, "");
}

}  // namespace
}  // namespace server
