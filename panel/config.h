// Configuration files: a device's calibration constants, set-point limits
// and panel options, read into Panel::settings.
//
// Files beside the program, tried in this order: "<folder>/<type>_<pp>.ini"
// (one type on COM pp) and "<folder>/<type>.ini" (the type on any port).
// Each setting is its key, white space, then a number; the first occurrence
// of a key followed by white space decides, and keys a file does not name
// keep their current values.
#pragma once

#include "panel.h"

namespace panel {

// Only this much of a file is read.
inline constexpr int kConfigTextLimit = 9999;
// Room for a configuration path: 255 characters and the terminator.
inline constexpr int kConfigPathBufferSize = 256;

// Loads the configuration for `port` (0-based; the file name carries port+1)
// and the current device type into p.settings. An unknown type makes it take
// the first of 7401 .. 7405 that has a file. Sets p.ConfigPath to the path
// it tried last and may set p.state.DeviceType. Then keeps the set-point
// limits inside the full scales. Warns on a missing file, and names the
// scale keys whose values it refused (a zero or non-finite scale would
// divide by zero when a set value is converted).
void LoadConfiguration(Panel& p, int port);

// Loads the file at `path` for the current device type (7401..7405) the
// same way, for a front that names its configuration file itself. Sets
// p.ConfigPath; warns and reads nothing (limits still clamped) when the file
// cannot be opened. Returns whether the file was read.
bool LoadConfigurationFile(Panel& p, const std::string& path);

// Finds `key` in `text` (the first occurrence followed by white space) and
// scans the number after it into `destination`, an int when `isInt`, else a
// double, in the C locale. A real value is a decimal number (optional sign,
// fraction and exponent); "inf", "nan" and hexadecimal numbers are none.
// Leaves the destination unchanged when the key is missing or no number
// follows.
void ReadConfigKey(const char* text, const char* key, bool isInt, void* destination);

}  // namespace panel
