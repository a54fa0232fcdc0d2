// Names, numbers and words: ports, modules, status and fault bits, the
// library's result codes.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "m7401.h"

namespace diag {

namespace {

// Works on its own copy. The cast matters because tolower is undefined for negative char values
// other than EOF.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The mask limits the result to four characters, so the buffer always suffices: 16 gives "0x10".
std::string Hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFF);
  return text;
}

// Appends `word` to a comma-separated list.
void Add(std::string& list, const std::string& word) {
  if (!list.empty()) list += ", ";
  list += word;
}

}  // namespace

// Built on the first call and kept until exit, so pointers to its elements, as ParseModule returns
// them, stay valid.
const std::vector<ModuleInfo>& Modules() {
  static const std::vector<ModuleInfo> modules = {
      {M7401_ACCELERATOR, "Accelerator"},
      {M7401_BIAS, "Bias"},
      {M7401_FILAMENT, "Filament"},
      {M7401_LENS, "Lens"},
  };
  return modules;
}

// Checks every character before converting, because strtol alone would accept leading blanks, a
// sign or trailing text. *value is written only on success.
bool ParseNumber(const std::string& text, long low, long high, long* value) {
  if (text.empty()) return false;
  int base = 10;
  std::size_t start = 0;
  // A lone "0x" is too short for this branch and fails as decimal at the 'x'. A leading zero does
  // not mean octal: "010" is 10.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  for (std::size_t i = start; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (base == 10 ? !std::isdigit(c) : !std::isxdigit(c)) return false;
  }
  // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  const long number = std::strtol(text.c_str() + start, nullptr, base);
  if (errno == ERANGE || number < low || number > high) return false;
  *value = number;
  return true;
}

// "COM3" leaves "3" and gives index 2; "com" alone leaves nothing and is refused.
bool ParsePort(const std::string& text, int* index) {
  std::string digits = text;
  if (Lower(text).rfind("com", 0) == 0) digits = text.substr(3);
  long number = 0;
  // Decimal digits only: "0x3" and "0X3" are no port numbers.
  if (digits.empty() || Lower(digits).rfind("0x", 0) == 0 ||
      !ParseNumber(digits, 1, M7401_PORTS, &number))
    return false;
  *index = int(number) - 1;
  return true;
}

const ModuleInfo* ParseModule(const std::string& text) {
  // An empty text is a beginning of every name and would otherwise select the first module.
  if (text.empty()) return nullptr;
  const std::string lower = Lower(text);
  for (const ModuleInfo& module : Modules()) {
    // Compares text, not numbers: "16" matches, "0x10" and "016" do not.
    if (lower == std::to_string(module.address)) return &module;
    // Every module name starts with its own letter: any beginning is unique.
    if (Lower(module.name).rfind(lower, 0) == 0) return &module;
  }
  return nullptr;
}

// The output state always comes first, so the result is never empty: 0x03 gives "output ON,
// watchdog armed".
std::string StatusWords(int status) {
  std::string words = (status & 0x01) ? "output ON" : "output off";
  if (status & 0x02) Add(words, "watchdog armed");
  if (status & 0x04) Add(words, "settled at its set value");
  if (status & 0x08) Add(words, "fault flags latched");
  if (status & 0x80) Add(words, "last request refused");
  // Bits without a name here are shown by value, so a set bit is not lost from the report.
  for (int bit = 0x10; bit <= 0x40; bit <<= 1) {
    if (status & bit) Add(words, "bit " + Hex2(bit));
  }
  return words;
}

// Looks at the low byte only. 0x11 gives the watchdog and the restart texts, joined by a comma.
std::string FaultWords(int faults) {
  if ((faults & 0xFF) == 0) return "none";
  std::string words;
  if (faults & 0x01) Add(words, "watchdog expired (output switched off)");
  if (faults & 0x02) Add(words, "a request with a bad checksum was dropped");
  if (faults & 0x04) Add(words, "a malformed or unknown request was refused");
  if (faults & 0x10) Add(words, "restarted (power-up or reset)");
  // Together with the named flags this covers all eight bits, so a nonzero byte never yields an
  // empty text.
  for (int bit : {0x08, 0x20, 0x40, 0x80}) {
    if (faults & bit) Add(words, "bit " + Hex2(bit));
  }
  return words;
}

std::string LibraryCodeText(int code) {
  const char* words = nullptr;
  switch (code) {
    case M7401_OK: words = "success"; break;
    case M7401_ERR_PORT: words = "wrong COM port number"; break;
    case M7401_ERR_PARAM: words = "wrong parameter value"; break;
    case M7401_ERR_WRITE: words = "cannot write to the port"; break;
    case M7401_ERR_READ: words = "cannot read from the port"; break;
    case M7401_METER_OVERFLOW: words = "meter over range"; break;
    case M7401_METER_NEGATIVE: words = "negative meter value"; break;
    case M7401_ERR_CHECKSUM: words = "wrong checksum"; break;
    case M7401_ERR_INTERNAL: words = "internal error"; break;
    default: words = "unknown code"; break;
  }
  return std::to_string(code) + " " + words;
}

// Results without a case of their own are taken as errno values and worded by strerror.
std::string PortResultText(int result) {
  switch (result) {
    case 0: return "0 success";
    case M7401_ERROR_INVALID_HANDLE: return "6 port closed";
    case M7401_ERROR_INVALID_DATA: return "13 short write";
    case M7401_ERROR_INVALID_NAME: return "123 port index outside 0..7";
    default: return std::to_string(result) + " " + std::strerror(result);
  }
}

// Both parts print in decimal, so 0x010A reads "1.10 (0x010a)".
std::string FirmwareText(int version) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d (0x%04x)", (version >> 8) & 0xFF, version & 0xFF,
                version & 0xFFFF);
  return text;
}

PortDevice DeviceOfPort(int index) {
  const std::string variable = "M7401_COM" + std::to_string(index + 1);
  const char* value = std::getenv(variable.c_str());
  // A variable that is set but empty counts as unset. Index 0 then falls back to /dev/ttyS0.
  if (value && *value) return {value, true};
  return {"/dev/ttyS" + std::to_string(index), false};
}

// Matches the whole text, case included, so a real device path gives 0. Plain "sim" stands for
// 7405.
int SimulatedType(const std::string& device) {
  if (device == "sim") return 7405;
  for (int type = 7401; type <= 7405; ++type) {
    if (device == "sim:" + std::to_string(type)) return type;
  }
  return 0;
}

}  // namespace diag
