// Formatted control texts.
//
// Every formatted text of the panel goes through one 256-character buffer
// (255 characters and the terminator); longer results are cut there. Numbers
// are always written with the C locale's rules (a decimal point), whatever
// locale the host program has set for itself.
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

#include "supply.h"

namespace supply {
namespace {

constexpr int kTextBuffer = 256;

// Switches the calling thread to the C locale for its lifetime.
class CLocaleScope {
 public:
  CLocaleScope() {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (c_locale) previous_ = uselocale(c_locale);
  }
  ~CLocaleScope() {
    if (previous_) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = locale_t{};
};

std::string FormatV(const char* format, va_list args) {
  char buffer[kTextBuffer];
  CLocaleScope c_locale;
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) buffer[0] = '\0';
  return buffer;
}

}  // namespace

std::string FormatTextV(const char* format, va_list args) { return FormatV(format, args); }

namespace {

void Tell(const Supply& p, const Warning& w) {
  bool boxed = false;
  ForEachObserver(p, [&](SupplyObserver& o) { boxed = o.warning(p, w) || boxed; });
  if (!boxed && w.closed) w.closed();  // nobody stands in front of a box
}

}  // namespace

void Warn(const Supply& p, const std::string& text) { Tell(p, {text, true, nullptr}); }

void WarnLater(const Supply& p, const std::string& text, std::function<void()> closed) {
  Tell(p, {text, false, std::move(closed)});
}

std::string MeterStatusText(int status) {
  switch (status) {
    case 0: return "none";
    case -1: return "Incorrect COM port number";
    case -2: return "Incorrect value of parameter";
    case -3: return "Cannot write to port";
    case -4: return "Cannot read from port";
    case -5: return "Meter overflow";
    case -6: return "Negative value from meter";
    case -7: return "Incorrect checksum";
    case -99: return "Internal error";
    default: return FormatText("%d", status);
  }
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace supply
