// Fuzz target: the panel's configuration loader on arbitrary file contents.
//
// Each input is written as the type file of a 7405 and of a 7402 (one file,
// two names) and loaded into a fresh panel for each type. The invariants are
// those of docs/configuration.md:
//   - every set-point limit lies inside its full scale (0 <= minimum <=
//     maximum <= full scale), clamped as documented;
//   - no full scale that is not a positive finite number, no set scale that
//     is 0 or not finite, no real value that is not finite;
//   - a key whose first occurrence (followed by white space) carries a
//     hexadecimal value, a decimal value too large for a double, or a scale
//     the loader must refuse keeps its previous value and is named in the one
//     warning, which names exactly the refused keys;
//   - a decimal value of any other key is taken; text that is no number
//     ("on", "inf", "nan") leaves the key unchanged without a warning;
//   - the Lens keys are read only for 7405.
// Values whose reading the documentation leaves open ("0x" without a hex
// digit, digits followed by "x", an int key written as a real with an
// exponent or out of int range) are only held to the global invariants.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "fuzz_check.h"
#include "support/fake_window.h"

namespace {

using supply::Settings;

enum class Check { kAny, kFullScale, kSetScale, kLimit, kNotNegative, kPositive, kShare, kCoronaLevel, kAction };

struct KeyInfo {
  const char* name;
  bool isInt;
  Check check;
  bool lens;
  std::size_t offset;
};

#define REAL(field, check, lens) KeyInfo{#field, false, check, lens, offsetof(Settings, field)}
#define INT(field) KeyInfo{#field, true, Check::kAny, false, offsetof(Settings, field)}
#define CHECKED_INT(field, check, lens) KeyInfo{#field, true, check, lens, offsetof(Settings, field)}
#define TRIP(module, lens)                                           \
  REAL(TripCurrent##module, Check::kPositive, lens),                 \
  CHECKED_INT(TripDelay##module, Check::kNotNegative, lens),         \
  CHECKED_INT(TripAction##module, Check::kAction, lens)

const KeyInfo kKeys[] = {
    REAL(VscaleAcceleratorAbs, Check::kFullScale, false),
    REAL(VscaleAcceleratorSet, Check::kSetScale, false),
    REAL(VoffsetAcceleratorSet, Check::kAny, false),
    REAL(VscaleAccelerator, Check::kAny, false),
    REAL(VoffsetAccelerator, Check::kAny, false),
    REAL(IscaleAccelerator, Check::kAny, false),
    REAL(IoffsetAccelerator, Check::kAny, false),
    REAL(VscaleBiasAbs, Check::kFullScale, false),
    REAL(VscaleBiasSet, Check::kSetScale, false),
    REAL(VoffsetBiasSet, Check::kAny, false),
    REAL(VscaleBiasSetR, Check::kSetScale, false),
    REAL(VscaleBias, Check::kAny, false),
    REAL(VoffsetBias, Check::kAny, false),
    REAL(IscaleBias, Check::kAny, false),
    REAL(IoffsetBias, Check::kAny, false),
    REAL(IscaleFilamentAbs, Check::kFullScale, false),
    REAL(IscaleFilamentSet, Check::kSetScale, false),
    REAL(IoffsetFilamentSet, Check::kAny, false),
    REAL(AccFbGain, Check::kAny, false),
    REAL(AccFbMaxRise, Check::kNotNegative, false),
    REAL(IscaleFilament, Check::kAny, false),
    REAL(IoffsetFilament, Check::kAny, false),
    REAL(VscaleFilament, Check::kAny, false),
    REAL(VoffsetFilament, Check::kAny, false),
    REAL(ShutdownTemp, Check::kAny, false),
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
    REAL(LOG_STATISTIC_SCALE, Check::kAny, false),
    REAL(MinimumAcceleratorSet, Check::kLimit, false),
    REAL(MaximumAcceleratorSet, Check::kLimit, false),
    REAL(MinimumBiasSet, Check::kLimit, false),
    REAL(MaximumBiasSet, Check::kLimit, false),
    REAL(MinimumFilamentSet, Check::kLimit, false),
    REAL(MaximumFilamentSet, Check::kLimit, false),
    REAL(RampUpAccelerator, Check::kNotNegative, false),
    REAL(RampDownAccelerator, Check::kNotNegative, false),
    REAL(RampUpBias, Check::kNotNegative, false),
    REAL(RampDownBias, Check::kNotNegative, false),
    REAL(RampUpFilament, Check::kNotNegative, false),
    REAL(RampDownFilament, Check::kNotNegative, false),
    TRIP(Accelerator, false),
    TRIP(Bias, false),
    TRIP(Filament, false),
    REAL(MaxDischargesPerMinute, Check::kNotNegative, false),
    REAL(DischargeSagShare, Check::kShare, false),
    REAL(DischargeCurrentShare, Check::kPositive, false),
    REAL(DischargeCoronaLevel, Check::kCoronaLevel, false),
    REAL(VscaleLensAbs, Check::kFullScale, true),
    REAL(VscaleLensSet, Check::kSetScale, true),
    REAL(VoffsetLensSet, Check::kAny, true),
    REAL(VscaleLens, Check::kAny, true),
    REAL(VoffsetLens, Check::kAny, true),
    REAL(IscaleLens, Check::kAny, true),
    REAL(IoffsetLens, Check::kAny, true),
    REAL(MinimumLensSet, Check::kLimit, true),
    REAL(MaximumLensSet, Check::kLimit, true),
    REAL(RampUpLens, Check::kNotNegative, true),
    REAL(RampDownLens, Check::kNotNegative, true),
    TRIP(Lens, true),
};

#undef REAL
#undef INT
#undef CHECKED_INT
#undef TRIP

// What the documentation says becomes of one key.
enum class Verdict {
  kAbsent,      // no occurrence followed by white space
  kNotANumber,  // unchanged, no warning
  kTaken,       // the value below is taken
  kRefused,     // unchanged, named in the warning
  kOpen,        // the documentation leaves it open
};

struct Reading {
  Verdict verdict = Verdict::kAbsent;
  double real = 0;
  int integer = 0;
};

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Reading Read(const std::string& text, const KeyInfo& key) {
  const std::size_t length = std::strlen(key.name);
  std::size_t at = 0;
  for (;;) {
    at = text.find(key.name, at);
    if (at == std::string::npos) return {};
    if (at + length < text.size() && IsWhiteSpace(text[at + length])) break;
    at += length;
  }
  std::size_t i = at + length;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  const std::string value = text.substr(i);
  const char* v = value.c_str();
  const char* body = v + ((*v == '+' || *v == '-') ? 1 : 0);
  if (body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
    return {IsHexDigit(body[2]) ? Verdict::kRefused : Verdict::kOpen};

  // The decimal number at the start: digits, fraction, exponent.
  const char* end = body;
  bool digits = false;
  while (IsDigit(*end)) ++end, digits = true;
  const char* integerEnd = end;
  if (*end == '.') {
    ++end;
    while (IsDigit(*end)) ++end, digits = true;
  }
  if (!digits) return {Verdict::kNotANumber};
  bool exponent = false;
  if (*end == 'e' || *end == 'E') {
    const char* e = end + 1;
    if (*e == '+' || *e == '-') ++e;
    if (IsDigit(*e)) {
      exponent = true;
      end = e;
      while (IsDigit(*end)) ++end;
    }
  }
  if (*end == 'x' || *end == 'X') return {Verdict::kOpen};

  Reading r;
  r.verdict = Verdict::kTaken;
  if (key.isInt) {
    // The integer part of a decimal number ("2.5" gives 2).
    if (integerEnd == body || exponent) return {Verdict::kOpen};
    errno = 0;
    const long n = std::strtol(v, nullptr, 10);
    if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return {Verdict::kOpen};
    r.integer = int(n);
    if (key.check == Check::kNotNegative && r.integer < 0) r.verdict = Verdict::kRefused;
    if (key.check == Check::kAction && r.integer != 0 && r.integer != 1)
      r.verdict = Verdict::kRefused;
    return r;
  }
  r.real = std::strtod(std::string(v, end).c_str(), nullptr);
  if (!std::isfinite(r.real)) r.verdict = Verdict::kRefused;
  if (key.check == Check::kFullScale && !(r.real > 0)) r.verdict = Verdict::kRefused;
  if (key.check == Check::kSetScale && r.real == 0) r.verdict = Verdict::kRefused;
  if (key.check == Check::kNotNegative && r.real < 0) r.verdict = Verdict::kRefused;
  if (key.check == Check::kPositive && !(r.real > 0)) r.verdict = Verdict::kRefused;
  if (key.check == Check::kShare && !(r.real > 0 && r.real <= 1)) r.verdict = Verdict::kRefused;
  if (key.check == Check::kCoronaLevel && !(r.real > 0 && r.real <= 1000))
    r.verdict = Verdict::kRefused;
  return r;
}

double Real(const Settings& s, const KeyInfo& key) {
  return *reinterpret_cast<const double*>(reinterpret_cast<const char*>(&s) + key.offset);
}
int Int(const Settings& s, const KeyInfo& key) {
  return *reinterpret_cast<const int*>(reinterpret_cast<const char*>(&s) + key.offset);
}

const KeyInfo& Key(const char* name) {
  for (const KeyInfo& key : kKeys)
    if (std::strcmp(key.name, name) == 0) return key;
  std::abort();
}

// The names listed by "Invalid values in "<path>" were not used: a, b."
std::multiset<std::string> WarnedNames(const std::string& warning, const std::string& path) {
  const std::string head = "Invalid values in \"" + path + "\" were not used: ";
  FUZZ_CHECK(warning.compare(0, head.size(), head) == 0 && warning.size() > head.size() + 1 &&
                 warning.back() == '.',
             "unexpected warning \"%s\"", warning.c_str());
  std::multiset<std::string> names;
  const std::string list = warning.substr(head.size(), warning.size() - head.size() - 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(", ", start);
    names.insert(list.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  return names;
}

double Clamped(double value, double low, double high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return value;
}

struct Folder {
  std::string path;
  Folder() {
    // Memory-backed when there is such a folder: the file is rewritten for
    // every input, which costs milliseconds on a disk.
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/m7401_fuzz_config_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
    std::filesystem::create_symlink("7405.ini", path + "/7402.ini");
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

using Readings = std::vector<std::pair<const KeyInfo*, Reading>>;

Reading* Find(Readings& readings, const char* name) {
  for (auto& [key, r] : readings)
    if (std::strcmp(key->name, name) == 0) return &r;
  std::abort();
}

// A module that is off is sent 0 through its set offset and set scale (and
// a resistor-set Bias's divisor). Where that sends more than any set value
// within the module's limits (after their clamping) sends, and more than 0,
// the module's set offset and scales are refused: they keep their earlier
// values (here the defaults) and are named. Where the documentation leaves
// a key of the rule open, so is the module's outcome.
void RefuseOffValuesBeyondLimits(Readings& readings, const Settings& defaults, bool lens) {
  struct SetKeys {
    const char *offset, *scale, *minimum, *maximum, *fullScale;
    bool bias, lens;
  };
  const SetKeys modules[] = {
      {"VoffsetAcceleratorSet", "VscaleAcceleratorSet", "MinimumAcceleratorSet",
       "MaximumAcceleratorSet", "VscaleAcceleratorAbs", false, false},
      {"VoffsetBiasSet", "VscaleBiasSet", "MinimumBiasSet", "MaximumBiasSet", "VscaleBiasAbs",
       true, false},
      {"IoffsetFilamentSet", "IscaleFilamentSet", "MinimumFilamentSet", "MaximumFilamentSet",
       "IscaleFilamentAbs", false, false},
      {"VoffsetLensSet", "VscaleLensSet", "MinimumLensSet", "MaximumLensSet", "VscaleLensAbs",
       false, true},
  };
  bool unknown = false;
  auto value = [&](const char* name) {
    const Reading& r = *Find(readings, name);
    if (r.verdict == Verdict::kOpen) unknown = true;
    return r.verdict == Verdict::kTaken ? r.real : Real(defaults, Key(name));
  };
  const Reading& resistorRead = *Find(readings, "RESISTOR_CONTROL");
  const bool resistorOpen = resistorRead.verdict == Verdict::kOpen;
  const bool resistor = (resistorRead.verdict == Verdict::kTaken ? resistorRead.integer
                                                                   : Int(defaults, Key("RESISTOR_CONTROL"))) != 0;
  for (const SetKeys& m : modules) {
    if (m.lens && !lens) continue;
    unknown = m.bias && resistorOpen;
    const double offset = value(m.offset), scale = value(m.scale);
    const double divisor = m.bias && resistor ? value("VscaleBiasSetR") : 1.0;
    const double full = value(m.fullScale);
    const double hi = Clamped(value(m.maximum), 0, full);
    const double lo = Clamped(value(m.minimum), 0, hi);
    std::vector<const char*> names = {m.offset, m.scale};
    // Whether the divisor takes part is open while RESISTOR_CONTROL is.
    if (m.bias && (resistor || resistorOpen)) names.push_back("VscaleBiasSetR");
    const auto sent = [&](double v) { return (v + offset) / scale / divisor; };
    const double off = sent(0), most = std::max(sent(lo), sent(hi));
    const bool beyond = !std::isfinite(off) || (off > 0 && off > most);
    if (unknown) {
      for (const char* name : names) Find(readings, name)->verdict = Verdict::kOpen;
      continue;
    }
    if (!beyond) continue;
    for (const char* name : names) Find(readings, name)->verdict = Verdict::kRefused;
  }
}

void LoadAndCheck(const std::string& folder, const std::string& text, int type) {
  supply::testing::FakeWindow window;
  supply::Supply p{window, supply::LinkApi{}};
  p.ProgramFolder = folder;
  p.state.DeviceType = type;
  const Settings defaults;
  supply::LoadConfiguration(p, 0);
  const Settings& s = p.settings;
  const bool lens = type == 7405;
  const std::string path = folder + "/" + std::to_string(type) + ".ini";
  FUZZ_CHECK(p.ConfigPath == path, "path %s", p.ConfigPath.c_str());
  FUZZ_CHECK(p.state.DeviceType == type, "type %d", p.state.DeviceType);

  std::set<std::string> refused, open;
  std::vector<std::pair<const KeyInfo*, Reading>> readings;
  for (const KeyInfo& key : kKeys) {
    Reading r = (key.lens && !lens) ? Reading{} : Read(text, key);
    readings.emplace_back(&key, r);
  }
  RefuseOffValuesBeyondLimits(readings, defaults, lens);
  for (const auto& [key, r] : readings) {
    if (r.verdict == Verdict::kRefused) refused.insert(key->name);
    if (r.verdict == Verdict::kOpen) open.insert(key->name);
  }

  // The values, key by key.
  for (const auto& [key, r] : readings) {
    if (key->isInt) {
      const int value = Int(s, *key);
      if (r.verdict == Verdict::kTaken)
        FUZZ_CHECK(value == r.integer, "%s: %d, file says %d", key->name, value, r.integer);
      else if (r.verdict != Verdict::kOpen)
        FUZZ_CHECK(value == Int(defaults, *key), "%s changed to %d",
                   key->name, value);
      continue;
    }
    const double value = Real(s, *key);
    FUZZ_CHECK(std::isfinite(value), "%s is %g", key->name, value);
    if (key->check == Check::kLimit) continue;  // clamped: checked below
    if (r.verdict == Verdict::kTaken)
      FUZZ_CHECK(value == r.real, "%s: %.17g, file says %.17g", key->name, value, r.real);
    else if (r.verdict != Verdict::kOpen)
      FUZZ_CHECK(value == Real(defaults, *key), "%s changed to %.17g",
                 key->name, value);
  }

  // Scales, and the ranges of the checked keys.
  for (const KeyInfo& key : kKeys) {
    if (key.isInt) {
      if (key.check == Check::kNotNegative)
        FUZZ_CHECK(Int(s, key) >= 0, "%s is %d", key.name, Int(s, key));
      if (key.check == Check::kAction)
        FUZZ_CHECK(Int(s, key) == 0 || Int(s, key) == 1, "%s is %d", key.name, Int(s, key));
      continue;
    }
    if (key.check == Check::kPositive)
      FUZZ_CHECK(Real(s, key) > 0 || Real(s, key) == Real(defaults, key), "%s is %g", key.name,
                 Real(s, key));
    if (key.check == Check::kShare)
      FUZZ_CHECK(Real(s, key) > 0 && Real(s, key) <= 1, "%s is %g", key.name, Real(s, key));
    if (key.check == Check::kCoronaLevel)
      FUZZ_CHECK(Real(s, key) > 0 && Real(s, key) <= 1000, "%s is %g", key.name, Real(s, key));
    if (key.check == Check::kFullScale)
      FUZZ_CHECK(Real(s, key) > 0, "full scale %s is %g", key.name, Real(s, key));
    if (key.check == Check::kSetScale)
      FUZZ_CHECK(Real(s, key) != 0, "set scale %s is 0", key.name);
    if (key.check == Check::kNotNegative)
      FUZZ_CHECK(Real(s, key) >= 0, "%s is %g", key.name, Real(s, key));
  }

  // Limits: inside the full scale, and exactly as the documented clamping
  // makes them from the values read.
  struct Limits {
    const char *minimum, *maximum, *fullScale;
  };
  std::vector<Limits> modules = {
      {"MinimumAcceleratorSet", "MaximumAcceleratorSet", "VscaleAcceleratorAbs"},
      {"MinimumBiasSet", "MaximumBiasSet", "VscaleBiasAbs"},
      {"MinimumFilamentSet", "MaximumFilamentSet", "IscaleFilamentAbs"}};
  if (lens) modules.push_back({"MinimumLensSet", "MaximumLensSet", "VscaleLensAbs"});
  const auto read = [&](const char* name, double* value) {
    for (const auto& [key, r] : readings) {
      if (std::strcmp(key->name, name) != 0) continue;
      if (r.verdict == Verdict::kOpen) return false;
      *value = r.verdict == Verdict::kTaken ? r.real : Real(defaults, *key);
      return true;
    }
    return false;
  };
  for (const Limits& m : modules) {
    const double minimum = Real(s, Key(m.minimum)), maximum = Real(s, Key(m.maximum));
    FUZZ_CHECK(0 <= minimum && minimum <= maximum && maximum <= Real(s, Key(m.fullScale)),
               "%s %g, %s %g, %s %g", m.minimum, minimum, m.maximum, maximum, m.fullScale,
               Real(s, Key(m.fullScale)));
    double lo, hi, full;
    if (!read(m.minimum, &lo) || !read(m.maximum, &hi) || !read(m.fullScale, &full)) continue;
    hi = Clamped(hi, 0, full);
    lo = Clamped(lo, 0, hi);
    FUZZ_CHECK(maximum == hi, "%s %.17g, clamped %.17g", m.maximum, maximum, hi);
    FUZZ_CHECK(minimum == lo, "%s %.17g, clamped %.17g", m.minimum, minimum, lo);
  }
  if (!lens) {
    for (const KeyInfo& key : kKeys)
      if (key.lens)
        FUZZ_CHECK(key.isInt ? Int(s, key) == Int(defaults, key) : Real(s, key) == Real(defaults, key),
                   "%s read for type %d", key.name, type);
  }

  // The warning names exactly the refused keys (a key the documentation
  // leaves open may be among them).
  FUZZ_CHECK(window.warnings.size() <= 1, "%zu warnings", window.warnings.size());
  if (window.warnings.empty()) {
    FUZZ_CHECK(refused.empty(), "no warning, but %s was refused", refused.begin()->c_str());
    return;
  }
  const std::multiset<std::string> named = WarnedNames(window.warnings[0], path);
  for (const std::string& name : refused)
    FUZZ_CHECK(named.count(name) == 1, "%s refused, warning \"%s\"", name.c_str(),
               window.warnings[0].c_str());
  for (const std::string& name : named)
    FUZZ_CHECK(refused.count(name) + open.count(name) == 1 && named.count(name) == 1,
               "%s named, warning \"%s\"", name.c_str(), window.warnings[0].c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  {
    std::FILE* file = std::fopen((folder.path + "/7405.ini").c_str(), "wb");
    if (!file) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  // The loader reads at most this much, and a zero byte ends its text.
  std::string text(reinterpret_cast<const char*>(data),
                   size < std::size_t(supply::kConfigTextLimit) ? size
                                                               : std::size_t(supply::kConfigTextLimit));
  text = text.c_str();
  LoadAndCheck(folder.path, text, 7405);
  LoadAndCheck(folder.path, text, 7402);
  return 0;
}
