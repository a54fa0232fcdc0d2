// Configuration files: a device's calibration constants, set-value limits
// and panel options, read into Supply::settings.
//
// Files beside the program, tried in this order: "<folder>/<type>_<pp>.ini"
// (one type on COM pp) and "<folder>/<type>.ini" (the type on any port).
// Each setting is its key, white space, then a number; the first occurrence
// of a key followed by white space decides, and keys a file does not name
// keep their current values.
#pragma once

#include <string>

#include "supply.h"

namespace supply {

// Only this much of a file is read.
inline constexpr int kConfigTextLimit = 9999;
// Room for a configuration path: 255 characters and the terminator.
inline constexpr int kConfigPathBufferSize = 256;

// Loads the configuration for `port` (0-based; the file name carries port+1)
// and the current device type into p.settings. An unknown type makes it take
// the first of 7401 .. 7405 that has a file. Sets p.ConfigPath to the path
// it tried last and may set p.state.DeviceType. Then keeps the set-value
// limits inside the full scales. Warns on a missing file, and names the
// keys whose values it refused: a hexadecimal value, a decimal number too
// large for a double (not finite), and a zero or non-finite scale (it would
// divide by zero when a set value is converted).
//
// The file is read and checked in full before p.settings changes, and the
// new settings take effect in one step.
void LoadConfiguration(Supply& p, int port);

// LoadConfiguration without its last step: the warning that names the
// refused values is handed back ("" when there is none) instead of shown.
// A running panel shows it after the connect sequence, so that no tick runs
// under the box with the new settings and the set values of the old ones.
std::string LoadConfigurationReportingRefused(Supply& p, int port);

// What ReadConfigKey found.
enum class KeyValue {
  kAbsent,    // no occurrence of the key followed by white space
  kNoNumber,  // the key is followed by something that is not a number
  kTaken,     // the number was stored
  kRefused,   // hexadecimal, or a decimal number too large for its type
};

// Loads the file at `path` for the current device type (7401..7405) the
// same way, for a front that names its configuration file itself. Sets
// p.ConfigPath; warns and reads nothing (limits still clamped) when the file
// cannot be opened. Returns whether the file was read.
bool LoadConfigurationFile(Supply& p, const std::string& path);

// Finds `key` in `text` (the first occurrence followed by white space) and
// scans the number after it into `destination`, an int when `isInt`, else a
// double, in the C locale. A real value is a decimal number (optional sign,
// fraction and exponent); "inf", "nan" and words are none. A value written
// with the prefix 0x or 0X (after an optional sign) is hexadecimal and is
// refused for int and real keys alike, as is a real value that overflows to
// infinity and an int value outside int's range. The destination changes
// only when the result is kTaken.
KeyValue ReadConfigKey(const char* text, const char* key, bool isInt, void* destination);

// How many configuration keys (of every type, the Lens's included) `text`
// gives a number that the loader takes.
int ConfigKeysTaken(const char* text);

// Reads a configuration text (SettingsText's, settings.h, or a file's) into `out`,
// starting from its current values: each key as a file's (ReadConfigKey and
// the same checks; the Lens's keys whatever the type), then the set-value
// limits kept inside the full scales as for a file. Returns the warning that
// names the refused values, "" when there is none.
std::string SettingsFromText(const std::string& text, Settings& out);

}  // namespace supply
