// The device's attributes as a control system sees them: name, type, unit,
// format, limits, event thresholds, and where each value comes from in a
// Snapshot. The Tango layer builds its attributes from this table; nothing
// here knows Tango.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model_names.h"

namespace server {

enum class AttributeType { kDouble, kBool, kLong, kString };

// What a write of the attribute asks for.
enum class WriteAction { kNone, kSetpoint, kEnable, kLock, kRampUp, kRampDown };

// A value and whether it is valid now (a reading taken from a polled tick).
struct AttributeValue {
  std::variant<double, bool, long, std::string> value;
  bool valid = true;
};

struct AttributeEntry {
  std::string name;
  AttributeType type = AttributeType::kDouble;
  int module = -1;  // 0..3 for a module's attribute, -1 for the supply's
  WriteAction write = WriteAction::kNone;
  std::string unit;
  std::string format;
  std::string description;
  // Limits of a written value, and the level above which the value is in
  // alarm (strings in the control system's number syntax).
  std::string minValue, maxValue, maxAlarm;
  // Change and archive event thresholds (absolute), and the archive period.
  std::string absChange;
  std::string archivePeriodMs;
  bool expert = false;

  AttributeValue (*read)(const AttributeEntry& entry, const Snapshot& s) = nullptr;
};

// Every attribute of a supply whose snapshot is `s` (its device type and
// configuration decide the modules present, units and limits).
std::vector<AttributeEntry> BuildAttributeTable(const Snapshot& s);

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
