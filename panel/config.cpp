#include "config.h"

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

namespace panel {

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
};

enum class Kind { kReal, kInt };

struct Key {
  const char* name;
  Kind kind;
  std::size_t offset;
  Check check;
};

#define REAL(field, check) Key{#field, Kind::kReal, offsetof(Settings, field), check}
#define INT(field) Key{#field, Kind::kInt, offsetof(Settings, field), Check::kAny}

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
};

#undef REAL
#undef INT

constexpr int kKeysForEveryType = 41;
static_assert(sizeof kKeys / sizeof kKeys[0] == kKeysForEveryType + 9);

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
  }
  return true;
}

// The number of a real key as the file format defines it: an optional sign,
// digits with an optional fraction (at least one digit in all), then an
// optional exponent. Returns that text, or "" when `text` does not start with
// such a number. The C library's scanner would also take "inf", "nan" and
// hexadecimal numbers; in a configuration file they are no numbers, so the key
// keeps its value (a "ShutdownTemp nan" would otherwise let no temperature
// ever reach the limit).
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
std::FILE* OpenTypeFiles(Panel& p, int type, int port) {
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

// Reads the keys from `text`; returns the names of the values it refused.
std::vector<const char*> ReadKeys(Settings& settings, const char* text, bool withLens) {
  std::vector<const char*> refused;
  const int count = withLens ? static_cast<int>(sizeof kKeys / sizeof kKeys[0]) : kKeysForEveryType;
  char* base = reinterpret_cast<char*>(&settings);
  for (int i = 0; i < count; ++i) {
    const Key& key = kKeys[i];
    void* field = base + key.offset;
    if (key.kind == Kind::kInt || key.check == Check::kAny) {
      ReadConfigKey(text, key.name, key.kind == Kind::kInt, field);
      continue;
    }
    double* destination = static_cast<double*>(field);
    double value = *destination;
    ReadConfigKey(text, key.name, false, &value);
    if (Acceptable(value, key.check)) {
      *destination = value;
    } else {
      refused.push_back(key.name);
    }
  }
  return refused;
}

// Reads the keys of `file` (closed here; nullptr reads nothing), then keeps
// the set-point limits inside the full scales and names refused values.
void ReadAndClamp(Panel& p, std::FILE* file) {
  const bool lens = p.state.DeviceType == kLensType;
  std::vector<const char*> refused;
  if (file != nullptr) {
    std::vector<char> text(kConfigTextLimit + 1);
    const std::size_t length = std::fread(text.data(), 1, kConfigTextLimit, file);
    std::fclose(file);
    text[length] = '\0';
    refused = ReadKeys(p.settings, text.data(), lens);
  }

  Settings& s = p.settings;
  ClampLimits(s.MinimumAcceleratorSet, s.MaximumAcceleratorSet, s.VscaleAcceleratorAbs);
  ClampLimits(s.MinimumBiasSet, s.MaximumBiasSet, s.VscaleBiasAbs);
  ClampLimits(s.MinimumFilamentSet, s.MaximumFilamentSet, s.IscaleFilamentAbs);
  if (lens) ClampLimits(s.MinimumLensSet, s.MaximumLensSet, s.VscaleLensAbs);

  // Shown once the settings are complete: the poll cycle goes on under the box.
  if (!refused.empty()) {
    std::string names;
    for (const char* name : refused) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    char buffer[kMessageBufferSize];
    std::snprintf(buffer, sizeof buffer, "Invalid values in \"%s\" were not used: %s.",
                  p.ConfigPath.c_str(), names.c_str());
    p.win.showWarning(buffer);
  }
}

}  // namespace

void ReadConfigKey(const char* text, const char* key, bool isInt, void* destination) {
  const std::size_t keyLength = std::strlen(key);
  const char* at = text;
  while ((at = std::strstr(at, key)) != nullptr) {
    if (!IsWhiteSpace(at[keyLength])) {
      // Part of a longer word: look further.
      at += keyLength;
      continue;
    }
    // Scan in the C locale, so the decimal point is '.' whatever the
    // user's locale says.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const locale_t previous = uselocale(cLocale);
    if (isInt) {
      std::sscanf(at, "%*s %d\n", static_cast<int*>(destination));
    } else {
      // Skip the key and the white space after it, then convert the number.
      const char* value = at + keyLength;
      while (IsWhiteSpace(*value)) ++value;
      const std::string number = DecimalNumber(value);
      if (!number.empty()) std::sscanf(number.c_str(), "%lf", static_cast<double*>(destination));
    }
    uselocale(previous);
    return;
  }
}

void LoadConfiguration(Panel& p, int port) {
  std::FILE* file = nullptr;
  if (KnownType(p.state.DeviceType)) {
    file = OpenTypeFiles(p, p.state.DeviceType, port);
    if (file == nullptr) {
      p.win.showWarning(
          Message("No configuration file \"%s\": default values will be set.", p.ConfigPath));
    }
  } else {
    for (int type = kFirstType; type <= kLastType && file == nullptr; ++type) {
      p.state.DeviceType = type;
      file = OpenTypeFiles(p, type, port);
    }
    if (file == nullptr) {
      p.win.showWarning(
          Message("No configuration files in \"%s\": default values will be set.", p.ProgramFolder));
      p.state.DeviceType = kFirstType;
    }
  }

  ReadAndClamp(p, file);
}

bool LoadConfigurationFile(Panel& p, const std::string& path) {
  p.ConfigPath = path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    p.win.showWarning(
        Message("No configuration file \"%s\": default values will be set.", p.ConfigPath));
  }
  const bool read = file != nullptr;
  ReadAndClamp(p, file);
  return read;
}

}  // namespace panel
