/*
 * Builds the flat list of attributes for one snapshot from the vocabulary's rows.
 * BuildAttributeTable walks the rows in order and has EntryOf turn each into an entry whose
 * limits, unit and thresholds are settled there and then. Values are not stored: ReadRow fetches
 * them later from whichever snapshot the caller hands to the entry's reader.
 */
#include "attribute_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace server {
namespace {

using supply::Vocabulary;
using supply::Word;
using supply::WriteLimitsOf;

AttributeValue ReadRow(const AttributeEntry& entry, const Snapshot& s) {
  return entry.word->read(s, entry.module);
}

AttributeEntry EntryOf(const Word& w, int module, const Snapshot& s) {
  // The supply's own rows come with module -1 and use slot 0 of the per-module arrays.
  const int m = std::max(module, 0);
  AttributeEntry a;
  a.name = Vocabulary::NameOf(w, module);
  a.type = w.type;
  a.module = module;
  a.write = w.write;
  a.unit = Vocabulary::UnitFor(w, s, module);
  a.format = w.format[m];
  a.label = Vocabulary::LabelOf(w, module);
  if (w.displayFactor[m] != 1) a.displayUnit = NumberText(w.displayFactor[m]);
  a.description = module == supply::kBias && s.passiveBias && !w.passiveBiasDescription.empty()
                      ? w.passiveBiasDescription
                      : w.description;
  // NaN in the row means no change threshold; absChange then stays empty.
  if (!std::isnan(w.change[m])) a.absChange = NumberText(w.change[m]);
  a.archivePeriodMs = std::to_string(kArchivePeriodMs);
  a.expert = w.expert;
  a.endsTick = w.endsTick;
  // Without a configuration there are no limits and no alarm level, and
  // every write is refused by the device itself, saying why it is not set up.
  if (w.alarmAtShutdownTemp && s.configured) a.maxAlarm = NumberText(s.shutdownTemp);
  if (w.limits == WriteLimitsOf::kModule && s.configured) {
    const ModuleSnapshot& mod = s.modules[m];
    a.minValue = NumberText(StrictLowerLimit(mod.lowerLimit, mod.upperLimit));
    a.maxValue = NumberText(mod.upperLimit);
  }
  if (w.limits == WriteLimitsOf::kNotBelowZero) a.minValue = NumberText(0);
  // The entry borrows its row, so the vocabulary's rows must outlive the table.
  a.word = &w;
  a.read = ReadRow;
  return a;
}

}  // namespace

std::string NumberText(double value) {
  char text[40];
  // Seventeen significant digits bring the same double back when read: 0.1 becomes
  // 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

double StrictLowerLimit(double low, double high) {
  return low < high ? low : std::nextafter(high, -INFINITY);
}

WriteLimits NarrowedWriteLimits(double low, double high, double storedLow, double storedHigh) {
  const WriteLimits configured{StrictLowerLimit(low, high), high};
  // A stored limit counts only strictly inside the range: 0 .. 10 with -5 and 8 stored gives 0 ..
  // 8.
  WriteLimits w = configured;
  // Comparisons with NaN are false: no stored limit leaves the configured one.
  if (storedHigh < w.high && storedHigh > w.low) w.high = storedHigh;
  if (storedLow > w.low && storedLow < w.high) w.low = storedLow;
  return w.low < w.high ? w : configured;
}

std::vector<AttributeEntry> BuildAttributeTable(const Snapshot& s, const Vocabulary& words) {
  std::vector<AttributeEntry> table;
  const std::vector<Word>& rows = words.rows();
  for (std::size_t i = 0; i < rows.size();) {
    if (!rows[i].perModule) {
      table.push_back(EntryOf(rows[i], -1, s));
      ++i;
      continue;
    }
    // A run of module rows is served module by module.
    std::size_t end = i;
    while (end < rows.size() && rows[end].perModule) ++end;
    // Rows A and B with modules 0 and 2 present give A0, B0, A2, B2.
    for (int m = 0; m < 4; ++m) {
      if (!s.modules[m].present) continue;
      for (std::size_t r = i; r < end; ++r) table.push_back(EntryOf(rows[r], m, s));
    }
    i = end;
  }
  return table;
}

}  // namespace server
