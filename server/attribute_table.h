// The device's attributes as a control system sees them: name, type, unit,
// label, format, limits, event thresholds, and where each value comes from
// in a Snapshot, each from its row of the supply's vocabulary
// (core/vocabulary.h) for the modules present. The Tango layer builds its
// attributes from this table, the Channel Access server its PVs; nothing
// here knows Tango.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/vocabulary.h"
#include "model_names.h"

namespace server {

using AttributeType = supply::WordType;
using WriteAction = supply::WriteAction;
using AttributeValue = supply::WordValue;

struct AttributeEntry {
  std::string name;
  AttributeType type = AttributeType::kDouble;
  int module = -1;  // 0..3 for a module's attribute, -1 for the supply's
  WriteAction write = WriteAction::kNone;
  std::string unit;
  std::string format;
  std::string label;
  // The factor to the unit a value reads best in (the control system's
  // display unit), "" where that is the unit itself.
  std::string displayUnit;
  std::string description;
  // Limits of a written value, and the level above which the value is in
  // alarm (strings in the control system's number syntax).
  std::string minValue, maxValue, maxAlarm;
  // Change and archive event thresholds (absolute), and the archive period.
  std::string absChange;
  std::string archivePeriodMs;
  bool expert = false;
  // Its event closes a tick's events: it goes after every other.
  bool endsTick = false;
  const supply::Word* word = nullptr;  // its row

  AttributeValue (*read)(const AttributeEntry& entry, const Snapshot& s) = nullptr;
};

// Every attribute of a supply whose snapshot is `s` (its device type and
// configuration decide the modules present, units and limits).
std::vector<AttributeEntry> BuildAttributeTable(
    const Snapshot& s, const supply::Vocabulary& words = supply::Vocabulary::Supply());

// A number in the form the limits and thresholds use ("%.17g").
std::string NumberText(double value);

// The lower limit given to a control system that insists on min < max: the
// limit itself, or just below it when both limits are equal.
double StrictLowerLimit(double low, double high);

// The write limits put on a set value: the configuration's (`low`, `high`)
// narrowed by limits a facility stored on the attribute (NaN: none stored).
// A stored limit within the configuration's range is kept, one beyond it
// never takes effect; a stored pair that leaves no value between them gives
// way to the configuration's.
struct WriteLimits {
  double low;
  double high;
};
WriteLimits NarrowedWriteLimits(double low, double high, double storedLow, double storedHigh);

// The period of the archive events pushed without a change, milliseconds.
inline constexpr int kArchivePeriodMs = 60000;

}  // namespace server
