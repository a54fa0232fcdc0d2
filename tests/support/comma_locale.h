// A locale that writes a decimal comma, put in force for one scope.
//
// Debian's minimal images carry no de_DE locale, so the guard builds one
// with localedef into a scratch folder and points LOCPATH at it. When
// neither works, active() is false and the test skips with a reason.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>

namespace testing_support {

class CommaLocale {
public:
  CommaLocale() {
    const char *previous = std::setlocale(LC_ALL, nullptr);
    saved_ = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !Build())
      return;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    active_ = std::string(probe) == "1,5";
  }
  ~CommaLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
    if (!folder_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  bool active() const { return active_; }

private:
  bool Build() {
    char pattern[] = "/tmp/comma_locale_XXXXXX";
    if (!mkdtemp(pattern))
      return false;
    folder_ = pattern;
    const std::string command = "localedef -i de_DE -f UTF-8 " +
                                folder_.string() +
                                "/de_DE.UTF-8 >/dev/null 2>&1";
    // localedef may exit non-zero over mere warnings; whether the locale
    // loads is what counts.
    (void)std::system(command.c_str());
    setenv("LOCPATH", folder_.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }

  std::string saved_;
  std::filesystem::path folder_;
  bool active_ = false;
};

} // namespace testing_support
