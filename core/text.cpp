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

#include "panel.h"

namespace panel {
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

void SetDlgItemTextF(Panel& p, int id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  p.win.setText(id, text);
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace panel
