// Fuzz target: m7401-diag's words for ports, modules and numbers.
//
// Invariants:
//   - a port is taken only as decimal digits (after "COM" in any case)
//     whose value is 1..8, and its index is that value less one; 0x and 0X
//     are never taken;
//   - a module is taken only as one of the four addresses or a beginning of
//     a module's name;
//   - a number is taken only within its bounds, written as decimal digits
//     or as one 0x/0X prefix and hexadecimal digits, with that value.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diag.h"
#include "fuzz_check.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Digits(const std::string& s, bool hex) {
  if (s.empty()) return false;
  for (char ch : s)
    if (hex ? !std::isxdigit(static_cast<unsigned char>(ch)) : !std::isdigit(static_cast<unsigned char>(ch)))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  int index = -1;
  if (diag::ParsePort(text, &index)) {
    const std::string digits = Lower(text).rfind("com", 0) == 0 ? text.substr(3) : text;
    FUZZ_CHECK(Digits(digits, false), "port \"%s\" taken", text.c_str());
    FUZZ_CHECK(index >= 0 && index <= 7 && std::strtol(digits.c_str(), nullptr, 10) == index + 1,
               "port \"%s\" as index %d", text.c_str(), index);
  }

  if (const diag::ModuleInfo* m = diag::ParseModule(text)) {
    const std::string lower = Lower(text);
    FUZZ_CHECK(lower == std::to_string(m->address) || Lower(m->name).rfind(lower, 0) == 0,
               "module \"%s\" as %s", text.c_str(), m->name);
  }

  long value = 0;
  if (diag::ParseNumber(text, -1000, 100000, &value)) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    FUZZ_CHECK(Digits(digits, hex), "number \"%s\" taken", text.c_str());
    FUZZ_CHECK(value >= -1000 && value <= 100000 && std::strtol(digits.c_str(), nullptr, hex ? 16 : 10) == value,
               "number \"%s\" as %ld", text.c_str(), value);
  }

  if (size > 0) {
    FUZZ_CHECK(!diag::StatusWords(data[0]).empty(), "no words for status %d", data[0]);
    FUZZ_CHECK(!diag::FaultWords(data[0]).empty(), "no words for faults %d", data[0]);
  }
  return 0;
}
