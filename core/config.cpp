#include "config.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

namespace supply {

namespace {

constexpr int kFirstType = 7401;
constexpr int kLastType = 7405;
constexpr int kLensType = 7405;
// Room for a warning: 255 characters and the terminator.
constexpr int kMessageBufferSize = 256;

// What a key's value must be to be taken.
enum class Check {
  kAny,
  kFullScale,  // a positive finite number: the top of a set range
  kSetScale,   // finite and not 0: set values are divided by it
  kNotNegative,  // 0 or above: a limit on how far a value may move
  kPositive,     // a positive finite number: a current limit
  kShare,        // above 0 and at most 1: a share of a value
  kCoronaLevel,  // above 0 and at most 1000, the corona level's range
  kAction,       // 0 or 1: a trip's action (off at once, ramp down)
};

enum class Kind { kReal, kInt };

struct Key {
  const char* name;
  Kind kind;
  std::size_t offset;
  Check check;
  // Left out of the configuration text while it holds its default, and
  // back at its default when a text leaves it out: a configuration that
  // does not use the key gives the text of before the key existed.
  bool optional = false;
};

#define REAL(field, check) Key{#field, Kind::kReal, offsetof(Settings, field), check}
#define INT(field) Key{#field, Kind::kInt, offsetof(Settings, field), Check::kAny}
#define OPTIONAL_REAL(field, check) Key{#field, Kind::kReal, offsetof(Settings, field), check, true}
#define OPTIONAL_INT(field, check) Key{#field, Kind::kInt, offsetof(Settings, field), check, true}
#define TRIP_KEYS(module)                                  \
  OPTIONAL_REAL(TripCurrent##module, Check::kPositive),    \
  OPTIONAL_INT(TripDelay##module, Check::kNotNegative),    \
  OPTIONAL_INT(TripAction##module, Check::kAction)

// In lookup order. The Lens keys come last and are read only for 7405.
const Key kKeys[] = {
    REAL(VscaleAcceleratorAbs, Check::kFullScale),
    REAL(VscaleAcceleratorSet, Check::kSetScale),
    REAL(VoffsetAcceleratorSet, Check::kAny),
    REAL(VscaleAccelerator, Check::kAny),
    REAL(VoffsetAccelerator, Check::kAny),
    REAL(IscaleAccelerator, Check::kAny),
    REAL(IoffsetAccelerator, Check::kAny),
    REAL(VscaleBiasAbs, Check::kFullScale),
    REAL(VscaleBiasSet, Check::kSetScale),
    REAL(VoffsetBiasSet, Check::kAny),
    REAL(VscaleBiasSetR, Check::kSetScale),
    REAL(VscaleBias, Check::kAny),
    REAL(VoffsetBias, Check::kAny),
    REAL(IscaleBias, Check::kAny),
    REAL(IoffsetBias, Check::kAny),
    REAL(IscaleFilamentAbs, Check::kFullScale),
    REAL(IscaleFilamentSet, Check::kSetScale),
    REAL(IoffsetFilamentSet, Check::kAny),
    REAL(AccFbGain, Check::kAny),
    REAL(AccFbMaxRise, Check::kNotNegative),
    REAL(IscaleFilament, Check::kAny),
    REAL(IoffsetFilament, Check::kAny),
    REAL(VscaleFilament, Check::kAny),
    REAL(VoffsetFilament, Check::kAny),
    REAL(ShutdownTemp, Check::kAny),
    INT(UseLevelShutdown),
    INT(PASSIVE_BIAS),
    INT(VOLTAGE_CONTROL_F),
    INT(EXTRA_PARAMS),
    INT(RESISTOR_CONTROL),
    INT(ACC_FILAMENT_FB),
    INT(SEPARATED_FEEDBACK),
    INT(CORONA_BY_VOLTAGE),
    INT(LOGMODE),
    INT(LOG_STATISTIC),
    REAL(LOG_STATISTIC_SCALE, Check::kAny),
    REAL(MinimumAcceleratorSet, Check::kAny),
    REAL(MaximumAcceleratorSet, Check::kAny),
    REAL(MinimumBiasSet, Check::kAny),
    REAL(MaximumBiasSet, Check::kAny),
    REAL(MinimumFilamentSet, Check::kAny),
    REAL(MaximumFilamentSet, Check::kAny),
    OPTIONAL_REAL(RampUpAccelerator, Check::kNotNegative),
    OPTIONAL_REAL(RampDownAccelerator, Check::kNotNegative),
    OPTIONAL_REAL(RampUpBias, Check::kNotNegative),
    OPTIONAL_REAL(RampDownBias, Check::kNotNegative),
    OPTIONAL_REAL(RampUpFilament, Check::kNotNegative),
    OPTIONAL_REAL(RampDownFilament, Check::kNotNegative),
    TRIP_KEYS(Accelerator),
    TRIP_KEYS(Bias),
    TRIP_KEYS(Filament),
    OPTIONAL_REAL(MaxDischargesPerMinute, Check::kNotNegative),
    OPTIONAL_REAL(DischargeSagShare, Check::kShare),
    OPTIONAL_REAL(DischargeCurrentShare, Check::kPositive),
    OPTIONAL_REAL(DischargeCoronaLevel, Check::kCoronaLevel),
    // Lens module, type 7405 only.
    REAL(VscaleLensAbs, Check::kFullScale),
    REAL(VscaleLensSet, Check::kSetScale),
    REAL(VoffsetLensSet, Check::kAny),
    REAL(VscaleLens, Check::kAny),
    REAL(VoffsetLens, Check::kAny),
    REAL(IscaleLens, Check::kAny),
    REAL(IoffsetLens, Check::kAny),
    REAL(MinimumLensSet, Check::kAny),
    REAL(MaximumLensSet, Check::kAny),
    OPTIONAL_REAL(RampUpLens, Check::kNotNegative),
    OPTIONAL_REAL(RampDownLens, Check::kNotNegative),
    TRIP_KEYS(Lens),
};

#undef REAL
#undef INT
#undef OPTIONAL_REAL
#undef OPTIONAL_INT
#undef TRIP_KEYS

constexpr int kKeysForEveryType = 61;
static_assert(sizeof kKeys / sizeof kKeys[0] == kKeysForEveryType + 14);

// An optional key's field against the built-in settings.
bool AtDefault(const Key& key, const Settings& s) {
  static const Settings defaults;
  const char* field = reinterpret_cast<const char*>(&s) + key.offset;
  const char* builtIn = reinterpret_cast<const char*>(&defaults) + key.offset;
  if (key.kind == Kind::kInt)
    return *reinterpret_cast<const int*>(field) == *reinterpret_cast<const int*>(builtIn);
  return *reinterpret_cast<const double*>(field) == *reinterpret_cast<const double*>(builtIn);
}

void SetDefault(const Key& key, Settings& s) {
  static const Settings defaults;
  char* field = reinterpret_cast<char*>(&s) + key.offset;
  const char* builtIn = reinterpret_cast<const char*>(&defaults) + key.offset;
  std::memcpy(field, builtIn, key.kind == Kind::kInt ? sizeof(int) : sizeof(double));
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool Acceptable(double value, Check check) {
  switch (check) {
    case Check::kAny:
      return true;
    case Check::kFullScale:
      return std::isfinite(value) && value > 0;
    case Check::kSetScale:
      return std::isfinite(value) && value != 0;
    case Check::kNotNegative:
      return std::isfinite(value) && value >= 0;
    case Check::kPositive:
      return std::isfinite(value) && value > 0;
    case Check::kShare:
      return std::isfinite(value) && value > 0 && value <= 1;
    case Check::kCoronaLevel:
      return std::isfinite(value) && value > 0 && value <= 1000;
    case Check::kAction:
      return value == 0 || value == 1;
  }
  return true;
}

// The number of a real key as the file format defines it: an optional sign,
// digits with an optional fraction (at least one digit in all), then an
// optional exponent. Returns that text, or "" when `text` does not start with
// such a number. The C library's scanner would also take "inf", "nan" and
// hexadecimal numbers; in a configuration file they are no decimal numbers
// (a "ShutdownTemp nan" would otherwise let no temperature ever reach the
// limit).
std::string DecimalNumber(const char* text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* end = text;
  if (*end == '+' || *end == '-') ++end;
  bool digits = false;
  while (digit(*end)) ++end, digits = true;
  if (*end == '.') {
    ++end;
    while (digit(*end)) ++end, digits = true;
  }
  if (!digits) return {};
  if (*end == 'e' || *end == 'E') {
    const char* exponent = end + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    if (digit(*exponent)) {
      end = exponent;
      while (digit(*end)) ++end;
    }
  }
  return std::string(text, end);
}

// A value written with the prefix 0x or 0X, after an optional sign. The C
// library's scanners would read "0x3C" as 0 for %d (and as 60 for %lf); the
// file format has decimal numbers only, so such a value is refused rather
// than read as something the operator did not write.
bool Hexadecimal(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The C locale, in which numbers are scanned and written: the decimal
// point is '.' whatever the user's locale says.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

bool KnownType(int type) { return type >= kFirstType && type <= kLastType; }

// Formats a path into the 256-character buffer; false when it did not fit
// (the text is then cut, and such a name is not opened).
bool FormatPath(std::string& out, const char* format, const std::string& folder, int type,
                int com = 0) {
  char buffer[kConfigPathBufferSize];
  const int length = std::snprintf(buffer, sizeof buffer, format, folder.c_str(), type, com);
  out = buffer;
  return length >= 0 && length < kConfigPathBufferSize;
}

// Tries the port file, then the type file, of `type`. p.ConfigPath holds the
// path tried last.
std::FILE* OpenTypeFiles(Supply& p, int type, int port) {
  if (FormatPath(p.ConfigPath, "%s/%d_%02d.ini", p.ProgramFolder, type, port + 1)) {
    if (std::FILE* file = std::fopen(p.ConfigPath.c_str(), "rb")) return file;
  }
  if (FormatPath(p.ConfigPath, "%s/%d.ini", p.ProgramFolder, type)) {
    if (std::FILE* file = std::fopen(p.ConfigPath.c_str(), "rb")) return file;
  }
  return nullptr;
}

std::string Message(const char* format, const std::string& text) {
  char buffer[kMessageBufferSize];
  std::snprintf(buffer, sizeof buffer, format, text.c_str());
  return buffer;
}

void ClampLimits(double& minimum, double& maximum, double fullScale) {
  if (maximum < 0) maximum = 0;
  if (maximum > fullScale) maximum = fullScale;
  if (minimum < 0) minimum = 0;
  if (minimum > maximum) minimum = maximum;
}

// Reads the keys from `text` into `settings`; returns the names of the
// values it refused, which keep their values.
std::vector<const char*> ReadKeys(Settings& settings, const char* text, bool withLens) {
  std::vector<const char*> refused;
  const int count = withLens ? static_cast<int>(sizeof kKeys / sizeof kKeys[0]) : kKeysForEveryType;
  char* base = reinterpret_cast<char*>(&settings);
  for (int i = 0; i < count; ++i) {
    const Key& key = kKeys[i];
    void* field = base + key.offset;
    if (key.kind == Kind::kInt) {
      int value = *static_cast<int*>(field);
      const KeyValue read = ReadConfigKey(text, key.name, true, &value);
      if (read == KeyValue::kRefused || (read == KeyValue::kTaken && !Acceptable(value, key.check)))
        refused.push_back(key.name);
      else
        *static_cast<int*>(field) = value;
      continue;
    }
    double* destination = static_cast<double*>(field);
    double value = *destination;
    const KeyValue read = ReadConfigKey(text, key.name, false, &value);
    if (read == KeyValue::kRefused || (read == KeyValue::kTaken && !Acceptable(value, key.check))) {
      refused.push_back(key.name);
    } else {
      *destination = value;
    }
  }
  return refused;
}

// A module that is off is sent 0 through its set offset and scale. Where
// that sends more than any set value within the module's limits (a set
// offset far below zero with a scale below zero), the module's set offset
// and scales keep their values of before and are named with the refused
// values; the poll cycle's last line of defence would send it 0 anyway.
void RefuseOffValuesBeyondLimits(Settings& next, const Settings& before, bool lens,
                                 std::vector<const char*>& refused) {
  struct SetKeys {
    int module;
    double Settings::*offset;
    double Settings::*scale;
    const char* offsetName;
    const char* scaleName;
  };
  static const SetKeys kSetKeys[] = {
      {kAccelerator, &Settings::VoffsetAcceleratorSet, &Settings::VscaleAcceleratorSet,
       "VoffsetAcceleratorSet", "VscaleAcceleratorSet"},
      {kBias, &Settings::VoffsetBiasSet, &Settings::VscaleBiasSet, "VoffsetBiasSet",
       "VscaleBiasSet"},
      {kFilament, &Settings::IoffsetFilamentSet, &Settings::IscaleFilamentSet,
       "IoffsetFilamentSet", "IscaleFilamentSet"},
      {kLens, &Settings::VoffsetLensSet, &Settings::VscaleLensSet, "VoffsetLensSet",
       "VscaleLensSet"},
  };
  for (const SetKeys& k : kSetKeys) {
    if (k.module == kLens && !lens) continue;
    const double off = SetConversion(next, k.module, 0.0);
    if (std::isfinite(off) && !SendsBeyondLimits(next, k.module, off)) continue;
    auto name = [&refused](const char* key) {
      if (std::find(refused.begin(), refused.end(), key) == refused.end()) refused.push_back(key);
    };
    next.*k.offset = before.*k.offset;
    next.*k.scale = before.*k.scale;
    name(k.offsetName);
    name(k.scaleName);
    if (k.module == kBias && next.RESISTOR_CONTROL) {
      next.VscaleBiasSetR = before.VscaleBiasSetR;
      name("VscaleBiasSetR");
    }
  }
}

// Reads the keys of `text` into `next` (a copy of `before`), keeps the
// set-value limits inside the full scales and refuses set offsets and
// scales that would send a module that is off beyond its limits. Returns
// the names of the refused values, which keep their values of before.
std::vector<const char*> ReadChecked(Settings& next, const Settings& before, const char* text,
                                     bool lens) {
  std::vector<const char*> refused;
  if (text != nullptr) refused = ReadKeys(next, text, lens);
  ClampLimits(next.MinimumAcceleratorSet, next.MaximumAcceleratorSet, next.VscaleAcceleratorAbs);
  ClampLimits(next.MinimumBiasSet, next.MaximumBiasSet, next.VscaleBiasAbs);
  ClampLimits(next.MinimumFilamentSet, next.MaximumFilamentSet, next.IscaleFilamentAbs);
  if (lens) ClampLimits(next.MinimumLensSet, next.MaximumLensSet, next.VscaleLensAbs);
  RefuseOffValuesBeyondLimits(next, before, lens, refused);
  return refused;
}

// The warning that names every refused key of `source`, however long the
// list; "" when there is none.
std::string RefusedWarning(const std::string& source, const std::vector<const char*>& refused) {
  if (refused.empty()) return {};
  std::string warning = "Invalid values in " + source + " were not used: ";
  for (std::size_t i = 0; i < refused.size(); ++i) {
    if (i > 0) warning += ", ";
    warning += refused[i];
  }
  return warning + ".";
}

// Reads the keys of `file` (closed here; nullptr reads nothing) into a copy
// of the settings, checks and clamps them (ReadChecked), and puts the copy
// in place in one step: while a box is open the settings are those of
// before. Returns the warning that names the refused values, "" when there
// is none.
std::string ReadAndClamp(Supply& p, std::FILE* file) {
  Settings next = p.settings;
  const bool lens = p.state.DeviceType == kLensType;
  std::vector<char> text;
  if (file != nullptr) {
    text.resize(kConfigTextLimit + 1);
    const std::size_t length = std::fread(text.data(), 1, kConfigTextLimit, file);
    std::fclose(file);
    text[length] = '\0';
  }
  const std::vector<const char*> refused =
      ReadChecked(next, p.settings, file != nullptr ? text.data() : nullptr, lens);
  p.settings = next;
  return RefusedWarning("\"" + p.ConfigPath + "\"", refused);
}

}  // namespace

KeyValue ReadConfigKey(const char* text, const char* key, bool isInt, void* destination) {
  const std::size_t keyLength = std::strlen(key);
  const char* at = text;
  while ((at = std::strstr(at, key)) != nullptr) {
    if (!IsWhiteSpace(at[keyLength])) {
      // Part of a longer word: look further.
      at += keyLength;
      continue;
    }
    // The value: after the key and the white space that follows it.
    const char* value = at + keyLength;
    while (IsWhiteSpace(*value)) ++value;
    if (Hexadecimal(value)) return KeyValue::kRefused;
    // Scan in the C locale, so the decimal point is '.' whatever the
    // user's locale says.
    const locale_t previous = uselocale(CLocale());
    KeyValue result = KeyValue::kNoNumber;
    if (isInt) {
      // Decimal digits after an optional sign; a real number gives its
      // integer part ("2.5" is 2). A number outside int's range is refused.
      char* end = nullptr;
      errno = 0;
      const long long read = std::strtoll(value, &end, 10);
      if (end != value) {
        if (errno == ERANGE || read < std::numeric_limits<int>::min() ||
            read > std::numeric_limits<int>::max()) {
          result = KeyValue::kRefused;
        } else {
          *static_cast<int*>(destination) = static_cast<int>(read);
          result = KeyValue::kTaken;
        }
      }
    } else {
      const std::string number = DecimalNumber(value);
      double read = 0;
      if (!number.empty() && std::sscanf(number.c_str(), "%lf", &read) == 1) {
        // A decimal number too large for a double reads as an infinity.
        if (std::isfinite(read)) {
          *static_cast<double*>(destination) = read;
          result = KeyValue::kTaken;
        } else {
          result = KeyValue::kRefused;
        }
      }
    }
    uselocale(previous);
    return result;
  }
  return KeyValue::kAbsent;
}

std::string LoadConfigurationReportingRefused(Supply& p, int port) {
  std::FILE* file = nullptr;
  if (KnownType(p.state.DeviceType)) {
    file = OpenTypeFiles(p, p.state.DeviceType, port);
    if (file == nullptr) {
      Warn(p, Message("No configuration file \"%s\": default values will be set.", p.ConfigPath));
    }
  } else {
    for (int type = kFirstType; type <= kLastType && file == nullptr; ++type) {
      p.state.DeviceType = type;
      file = OpenTypeFiles(p, type, port);
    }
    if (file == nullptr) {
      p.state.DeviceType = kFirstType;
      Warn(p, Message("No configuration files in \"%s\": default values will be set.",
                      p.ProgramFolder));
    }
  }

  const std::string refused = ReadAndClamp(p, file);
  p.state.Configured = true;
  LoadOperatingPoints(p);
  return refused;
}

int ConfigKeysTaken(const char* text) {
  int taken = 0;
  for (const Key& key : kKeys) {
    int integer = 0;
    double real = 0;
    void* destination = key.kind == Kind::kInt ? static_cast<void*>(&integer) : &real;
    if (ReadConfigKey(text, key.name, key.kind == Kind::kInt, destination) == KeyValue::kTaken)
      ++taken;
  }
  return taken;
}

void LoadConfiguration(Supply& p, int port) {
  const std::string refused = LoadConfigurationReportingRefused(p, port);
  if (!refused.empty()) Warn(p, refused);
}

bool LoadConfigurationFile(Supply& p, const std::string& path) {
  p.ConfigPath = path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    Warn(p, Message("No configuration file \"%s\": default values will be set.", p.ConfigPath));
  }
  const bool read = file != nullptr;
  const std::string refused = ReadAndClamp(p, file);
  p.state.Configured = true;
  LoadOperatingPoints(p);
  if (!refused.empty()) Warn(p, refused);
  return read;
}

std::string SettingsText(const Settings& s) {
  const char* base = reinterpret_cast<const char*>(&s);
  std::string text;
  char line[128];
  const locale_t previous = uselocale(CLocale());
  for (const Key& key : kKeys) {
    const void* field = base + key.offset;
    // An optional key at its default (a ramp rate of 0, no trip) is left
    // out: without them the text is the one of before they existed.
    if (key.optional && AtDefault(key, s)) continue;
    if (key.kind == Kind::kInt)
      std::snprintf(line, sizeof line, "%s %d\n", key.name, *static_cast<const int*>(field));
    else
      std::snprintf(line, sizeof line, "%s %.17g\n", key.name, *static_cast<const double*>(field));
    text += line;
  }
  uselocale(previous);
  return text;
}

std::string SettingsFromText(const std::string& text, Settings& out) {
  Settings next = out;
  // An optional key the text leaves out is at its default (SettingsText).
  for (const Key& key : kKeys)
    if (key.optional) SetDefault(key, next);
  const std::vector<const char*> refused = ReadChecked(next, out, text.c_str(), true);
  out = next;
  return RefusedWarning("the configuration text", refused);
}

}  // namespace supply
