// Formatted control texts: the one 256-character buffer, and numbers with a
// decimal point whatever locale the program has set.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/supply.h"
#include "support/comma_locale.h"
#include "support/fake_window.h"

namespace supply {
namespace {

TEST(Text, FormatsByPrintfRulesIntoTheControl) {
  testing::FakeWindow win;
  Supply p{win, LinkApi{}};
  SetDlgItemTextF(p, 1060, "%04x:%04x:%04x", 0x101, 0, 0xbeef);
  EXPECT_EQ(win.text(1060), "0101:0000:beef");
  SetDlgItemTextF(p, 3250, "%6.0f", 29999.5);
  EXPECT_EQ(win.text(3250), " 30000");
}

TEST(Text, LongTextsAreCutAt255Characters) {
  testing::FakeWindow win;
  Supply p{win, LinkApi{}};
  const std::string folder(300, 'x');
  SetDlgItemTextF(p, 1210, "%s/74xx", folder.c_str());
  EXPECT_EQ(win.text(1210), std::string(255, 'x'));
  EXPECT_EQ(FormatText("%s", folder.c_str()).size(), 255u);
}

TEST(Text, NumbersKeepTheirDecimalPointUnderACommaLocale) {
  testing_support::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5");  // the locale is really in force

  testing::FakeWindow win;
  Supply p{win, LinkApi{}};
  SetDlgItemTextF(p, 3110, "%9.3lf", -1234.5);
  EXPECT_EQ(win.text(3110), "-1234.500");
  EXPECT_EQ(FormatText("%4.1lf:%4.1lf", 30.5, 25.25), "30.5:25.2");

  // The program's own locale is left as it was.
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");
}

// Warnings are the observers': a view with boxes shows them, blocking or
// not as the model raised them, and runs `closed` when the box closes;
// without one every observer gets the text and `closed` runs at once.
struct Listener : SupplyObserver {
  std::vector<std::string> texts;
  void message(const Supply&, const std::string& text) override { texts.push_back(text); }
};

TEST(Warnings, BlockOrNotInTheDialogAndAreMessagesWithoutIt) {
  testing::FakeWindow win;
  Supply shown{win, LinkApi{}};
  bool closed = false;
  Warn(shown, "blocks");
  WarnLater(shown, "later", [&closed] { closed = true; });
  ASSERT_EQ(win.warnings, (std::vector<std::string>{"blocks", "later"}));
  ASSERT_EQ(win.pendingWarnings.size(), 1u);  // only the one that does not block waits
  EXPECT_FALSE(closed);
  win.pendingWarnings[0]();
  EXPECT_TRUE(closed);

  testing::FakeWindow host;
  Supply bare{static_cast<Host&>(host), LinkApi{}};
  Listener listener;
  bare.observers.push_back(&listener);
  closed = false;
  Warn(bare, "blocks");
  WarnLater(bare, "later", [&closed] { closed = true; });
  EXPECT_EQ(listener.texts, (std::vector<std::string>{"blocks", "later"}));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(host.warnings.empty());
}

}  // namespace
}  // namespace supply
