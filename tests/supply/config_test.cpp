// Configuration files: file search, key scanning, clamping and the refusal
// of scales that would divide by zero.
#include "core/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/comma_locale.h"
#include "support/fake_window.h"

namespace supply {
namespace {

namespace fs = std::filesystem;

// Every field of Settings, for whole-record comparisons.
#define SETTINGS_REAL_FIELDS(X)                                                              \
  X(VscaleAcceleratorAbs) X(VscaleAcceleratorSet) X(VoffsetAcceleratorSet)                   \
  X(VscaleAccelerator) X(VoffsetAccelerator) X(IscaleAccelerator) X(IoffsetAccelerator)      \
  X(VscaleBiasAbs) X(VscaleBiasSet) X(VoffsetBiasSet) X(VscaleBiasSetR) X(VscaleBias)        \
  X(VoffsetBias) X(IscaleBias) X(IoffsetBias) X(IscaleFilamentAbs) X(IscaleFilamentSet)      \
  X(IoffsetFilamentSet) X(AccFbGain) X(AccFbMaxRise) X(IscaleFilament) X(IoffsetFilament)   \
  X(VscaleFilament)                                                                          \
  X(VoffsetFilament) X(ShutdownTemp) X(LOG_STATISTIC_SCALE) X(MinimumAcceleratorSet)         \
  X(MaximumAcceleratorSet) X(MinimumBiasSet) X(MaximumBiasSet) X(MinimumFilamentSet)         \
  X(MaximumFilamentSet)
#define SETTINGS_LENS_FIELDS(X)                                                              \
  X(VscaleLensAbs) X(VscaleLensSet) X(VoffsetLensSet) X(VscaleLens) X(VoffsetLens)           \
  X(IscaleLens) X(IoffsetLens) X(MinimumLensSet) X(MaximumLensSet)
#define SETTINGS_INT_FIELDS(X)                                                               \
  X(UseLevelShutdown) X(PASSIVE_BIAS) X(VOLTAGE_CONTROL_F) X(EXTRA_PARAMS)                   \
  X(RESISTOR_CONTROL) X(ACC_FILAMENT_FB) X(SEPARATED_FEEDBACK) X(CORONA_BY_VOLTAGE)          \
  X(LOGMODE) X(LOG_STATISTIC)

void ExpectSameSettings(const Settings& actual, const Settings& expected, const std::string& where) {
#define COMPARE(f) EXPECT_EQ(actual.f, expected.f) << where << ": " #f;
  SETTINGS_REAL_FIELDS(COMPARE)
  SETTINGS_LENS_FIELDS(COMPARE)
  SETTINGS_INT_FIELDS(COMPARE)
#undef COMPARE
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/740x_config_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    p.ProgramFolder = folder;
  }
  void TearDown() override { fs::remove_all(folder); }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  }
  void Load(int type, int port) {
    p.state.DeviceType = type;
    LoadConfiguration(p, port);
  }

  std::string folder;
  testing::FakeWindow win;
  Supply p{win, LinkApi{}};
};

TEST_F(ConfigTest, PortFileComesBeforeTypeFile) {
  Write("7402_01.ini", "VscaleBiasAbs 9000\n");
  Write("7402.ini", "VscaleBiasAbs 8000\nShutdownTemp 45\n");

  Load(7402, 0);
  EXPECT_EQ(p.settings.VscaleBiasAbs, 9000);
  EXPECT_EQ(p.settings.ShutdownTemp, 60.0) << "the type file was read too";
  EXPECT_EQ(p.ConfigPath, folder + "/7402_01.ini");

  // COM4 has no port file: the type file serves it.
  Load(7402, 3);
  EXPECT_EQ(p.settings.VscaleBiasAbs, 8000);
  EXPECT_EQ(p.settings.ShutdownTemp, 45);
  EXPECT_EQ(p.ConfigPath, folder + "/7402.ini");
  EXPECT_EQ(p.state.DeviceType, 7402);
  EXPECT_TRUE(win.warnings.empty());
}

TEST_F(ConfigTest, UnknownTypeTakesTheFirstTypeWithAFile) {
  Write("7404.ini", "LOGMODE 3\n");
  Write("7405.ini", "LOGMODE 2\n");
  Write("7403_02.ini", "LOGMODE 0\n");  // another port's file does not count
  for (int type : {-1, 7450, 7400}) {
    p.settings.LOGMODE = 1;
    Load(type, 0);
    EXPECT_EQ(p.state.DeviceType, 7404) << type;
    EXPECT_EQ(p.settings.LOGMODE, 3) << type;
    EXPECT_EQ(p.ConfigPath, folder + "/7404.ini");
  }
  // A port file of an earlier type wins over type files of later ones.
  Write("7402_02.ini", "LOGMODE 2\n");
  Load(-1, 1);
  EXPECT_EQ(p.state.DeviceType, 7402);
  EXPECT_TRUE(win.warnings.empty());
}

TEST_F(ConfigTest, MissingFileOfAKnownTypeWarnsAndReadsNothing) {
  Write("7401.ini", "LOGMODE 3\n");  // another type's file is not taken
  Load(7403, 2);
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(win.warnings[0],
            "No configuration file \"" + folder + "/7403.ini\": default values will be set.");
  EXPECT_EQ(p.ConfigPath, folder + "/7403.ini");
  EXPECT_EQ(p.state.DeviceType, 7403);
  Settings expected;
  expected.MaximumAcceleratorSet = 30000;  // clamping runs all the same
  ExpectSameSettings(p.settings, expected, "no file");
}

TEST_F(ConfigTest, NoFileOfAnyTypeWarnsWithTheFolderAndTakes7401) {
  Load(-1, 0);
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(win.warnings[0],
            "No configuration files in \"" + folder + "\": default values will be set.");
  EXPECT_EQ(p.state.DeviceType, 7401);
  EXPECT_EQ(p.ConfigPath, folder + "/7405.ini");  // the path tried last
  EXPECT_EQ(p.settings.MaximumAcceleratorSet, 30000);
}

TEST_F(ConfigTest, MissingFileKeepsValuesOfAnEarlierLoad) {
  Write("7401_01.ini", "VscaleBias 123\n");
  Load(7401, 0);
  Load(7401, 4);  // COM5: no file at all
  EXPECT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(p.settings.VscaleBias, 123);
}

TEST(ReadConfigKey, FirstOccurrenceFollowedByWhiteSpaceDecides) {
  constexpr KeyValue kTaken = KeyValue::kTaken, kNoNumber = KeyValue::kNoNumber,
                     kAbsent = KeyValue::kAbsent, kRefused = KeyValue::kRefused;
  struct Case {
    const char* text;
    const char* key;
    bool isInt;
    double expected;  // the destination starts at -7
    KeyValue result;
  };
  const Case cases[] = {
      {"LOGMODE 3", "LOGMODE", true, 3, kTaken},
      {"LOGMODE 2.5", "LOGMODE", true, 2, kTaken},
      {"LOGMODE 1e3", "LOGMODE", true, 1, kTaken},
      {"LOGMODE on\nLOGMODE 3\n", "LOGMODE", true, -7, kNoNumber},
      {"LOGMODE", "LOGMODE", true, -7, kAbsent},
      {"LOGMODE   ", "LOGMODE", true, -7, kNoNumber},
      {"LOGMODE=3 LOGMODE 2", "LOGMODE", true, 2, kTaken},
      {"LOGMODE\r\n\t\v\f 4", "LOGMODE", true, 4, kTaken},
      {"LOGMODE -2", "LOGMODE", true, -2, kTaken},
      {"logmode 3", "LOGMODE", true, -7, kAbsent},
      // Inside a longer word it is no key; the search goes on.
      {"VscaleAcceleratorAbs 20000\n", "VscaleAccelerator", false, -7, kAbsent},
      {"VscaleAcceleratorAbs 20000\nVscaleAccelerator 25000\n", "VscaleAccelerator", false, 25000,
       kTaken},
      // The character before the name is not looked at.
      {"# calibrated: XVscaleBias 99\nVscaleBias 5\n", "VscaleBias", false, 99, kTaken},
      {"; the VscaleBias 42 comment\n", "VscaleBias", false, 42, kTaken},
      {"VscaleBias\n\n  -1.5e3 V", "VscaleBias", false, -1500, kTaken},
      {"VscaleBias 0,5", "VscaleBias", false, 0, kTaken},
      {"VscaleBias .25", "VscaleBias", false, 0.25, kTaken},
      {"VscaleBias V", "VscaleBias", false, -7, kNoNumber},
      {"VscaleBias 2\nVscaleBias 3", "VscaleBias", false, 2, kTaken},
      {"VscaleBias +1.5E2V", "VscaleBias", false, 150, kTaken},
      {"VscaleBias -.5", "VscaleBias", false, -0.5, kTaken},
      {"VscaleBias 7.", "VscaleBias", false, 7, kTaken},
      {"VscaleBias 4e", "VscaleBias", false, 4, kTaken},
      {"VscaleBias .", "VscaleBias", false, -7, kNoNumber},
      {"VscaleBias -", "VscaleBias", false, -7, kNoNumber},
      // A real value is a decimal number: words are none.
      {"ShutdownTemp nan\n", "ShutdownTemp", false, -7, kNoNumber},
      {"ShutdownTemp NAN(1)\n", "ShutdownTemp", false, -7, kNoNumber},
      {"ShutdownTemp inf\n", "ShutdownTemp", false, -7, kNoNumber},
      {"ShutdownTemp -Infinity\n", "ShutdownTemp", false, -7, kNoNumber},
      // A decimal number too large for a double is refused; one too small
      // for it is 0.
      {"ShutdownTemp 1e999\n", "ShutdownTemp", false, -7, kRefused},
      {"VoffsetAcceleratorSet -1e309", "VoffsetAcceleratorSet", false, -7, kRefused},
      {"VscaleBias 1e-999", "VscaleBias", false, 0, kTaken},
      // Hexadecimal is refused, for real and int keys alike.
      {"VscaleBias 0x10", "VscaleBias", false, -7, kRefused},
      {"VscaleBias 0x1p4", "VscaleBias", false, -7, kRefused},
      {"VscaleBias -0X3C", "VscaleBias", false, -7, kRefused},
      {"VscaleBias 0x", "VscaleBias", false, -7, kRefused},
      {"LOGMODE 0x3", "LOGMODE", true, -7, kRefused},
      {"LOGMODE +0X1", "LOGMODE", true, -7, kRefused},
      // Only 0x right after the sign makes it hexadecimal.
      {"VscaleBias 00x10", "VscaleBias", false, 0, kTaken},
      {"LOGMODE 10x3", "LOGMODE", true, 10, kTaken},
      // An int value outside int's range is refused as well.
      {"LOGMODE 2147483647", "LOGMODE", true, 2147483647, kTaken},
      {"LOGMODE -2147483648", "LOGMODE", true, -2147483648.0, kTaken},
      {"LOGMODE 2147483648", "LOGMODE", true, -7, kRefused},
      {"LOGMODE -99999999999999999999", "LOGMODE", true, -7, kRefused},
  };
  for (const Case& c : cases) {
    if (c.isInt) {
      int value = -7;
      EXPECT_EQ(ReadConfigKey(c.text, c.key, true, &value), c.result) << c.text;
      EXPECT_EQ(value, c.expected) << c.text;
    } else {
      double value = -7;
      EXPECT_EQ(ReadConfigKey(c.text, c.key, false, &value), c.result) << c.text;
      EXPECT_EQ(value, c.expected) << c.text;
    }
  }
}

TEST(ReadConfigKey, DecimalPointIsAPointWhateverTheLocale) {
  double value = -7;
  {
    testing_support::CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
    ReadConfigKey("IscaleBias 0.0005\n", "IscaleBias", false, &value);
  }
  EXPECT_EQ(value, 0.0005);
}

// Words that the C library would read as numbers must not disarm the
// temperature alarm or lift the Filament limit: such lines are no numbers.
TEST_F(ConfigTest, NanAndInfinityWordsLeaveTheKeysAsTheyWere) {
  Write("7401.ini",
        "ShutdownTemp nan\nMaximumFilamentSet nan\nMinimumBiasSet -inf\n"
        "AccFbGain infinity\nVscaleAcceleratorSet nan\nIscaleFilamentAbs inf\n");
  Load(7401, 0);
  Settings expected;
  expected.MaximumAcceleratorSet = 30000;
  ExpectSameSettings(p.settings, expected, "words for numbers");
  EXPECT_TRUE(win.warnings.empty());
}

// A decimal number that overflows to infinity, and any hexadecimal value,
// leave every key as it was and are named in the load's warning: an
// infinite set offset would send a module its full count, an infinite
// shutdown temperature would silence every temperature alarm, and
// "UseLevelShutdown 0x1" read as 0 would switch the coolant alarm off.
TEST_F(ConfigTest, EveryKeyRefusesAnOverflowingOrHexadecimalValueAndNamesIt) {
  std::vector<std::pair<std::string, std::string>> lines;  // key, value
#define REAL_LINES(f) for (const char* v : {"1e999", "-1e999", "0x3C"}) lines.push_back({#f, v});
#define INT_LINES(f) for (const char* v : {"0x1", "-0X1"}) lines.push_back({#f, v});
  SETTINGS_REAL_FIELDS(REAL_LINES)
  SETTINGS_LENS_FIELDS(REAL_LINES)
  SETTINGS_INT_FIELDS(INT_LINES)
#undef REAL_LINES
#undef INT_LINES
  Settings expected;
  expected.MaximumAcceleratorSet = 30000;
  expected.ShutdownTemp = 50;
  for (const auto& [key, value] : lines) {
    p.settings = Settings{};
    win.warnings.clear();
    Write("7405.ini", key + " " + value + "\nShutdownTemp 50\n");
    Load(7405, 0);
    const std::string where = key + " " + value;
    if (key == "ShutdownTemp") {
      EXPECT_EQ(p.settings.ShutdownTemp, 60) << where;  // the first occurrence decides
      p.settings.ShutdownTemp = 50;
    }
    ExpectSameSettings(p.settings, expected, where);
    ASSERT_EQ(win.warnings.size(), 1u) << where;
    EXPECT_EQ(win.warnings[0],
              "Invalid values in \"" + folder + "/7405.ini\" were not used: " + key + ".")
        << where;
  }
}

TEST_F(ConfigTest, TheWarningNamesEveryRefusedKeyInLookupOrderHoweverMany) {
  std::string file, names;
  // Written out apart from the loader's table, in its lookup order.
  for (const char* key :
       {"VscaleAcceleratorAbs", "VscaleAcceleratorSet", "VoffsetAcceleratorSet",
        "VscaleAccelerator", "VoffsetAccelerator", "IscaleAccelerator", "IoffsetAccelerator",
        "VscaleBiasAbs", "VscaleBiasSet", "VoffsetBiasSet", "VscaleBiasSetR", "VscaleBias",
        "VoffsetBias", "IscaleBias", "IoffsetBias", "IscaleFilamentAbs", "IscaleFilamentSet",
        "IoffsetFilamentSet", "AccFbGain", "AccFbMaxRise", "IscaleFilament", "IoffsetFilament",
        "VscaleFilament", "VoffsetFilament", "ShutdownTemp", "UseLevelShutdown", "PASSIVE_BIAS",
        "VOLTAGE_CONTROL_F", "EXTRA_PARAMS", "RESISTOR_CONTROL", "ACC_FILAMENT_FB",
        "SEPARATED_FEEDBACK", "CORONA_BY_VOLTAGE", "LOGMODE", "LOG_STATISTIC",
        "LOG_STATISTIC_SCALE", "MinimumAcceleratorSet", "MaximumAcceleratorSet",
        "MinimumBiasSet", "MaximumBiasSet", "MinimumFilamentSet", "MaximumFilamentSet",
        "VscaleLensAbs", "VscaleLensSet", "VoffsetLensSet", "VscaleLens", "VoffsetLens",
        "IscaleLens", "IoffsetLens", "MinimumLensSet", "MaximumLensSet"}) {
    file = std::string(key) + " 0x10\n" + file;  // the file's order does not matter
    names += (names.empty() ? "" : ", ") + std::string(key);
  }
  Write("7405.ini", file);
  Load(7405, 0);
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(win.warnings[0], "Invalid values in \"" + folder + "/7405.ini\" were not used: " +
                                 names + ".");
}

TEST_F(ConfigTest, OnlyTheFirst9999BytesAreRead) {
  const std::string key = "LOGMODE 3";
  // The number's last digit is byte 9999: read.
  Write("7401.ini", std::string(kConfigTextLimit - key.size(), ' ') + key + "\n");
  Load(7401, 0);
  EXPECT_EQ(p.settings.LOGMODE, 3);
  // One byte further: the number is cut off.
  p.settings.LOGMODE = 1;
  Write("7401.ini", std::string(kConfigTextLimit - key.size() + 1, ' ') + key + "\n");
  Load(7401, 0);
  EXPECT_EQ(p.settings.LOGMODE, 1);
}

TEST_F(ConfigTest, LimitsAreClampedIntoTheFullScale) {
  struct Case {
    const char* file;
    double minimum, maximum;  // Bias limits after the load
  };
  const Case cases[] = {
      {"MaximumBiasSet 15000\n", 500, 10000},
      {"MinimumBiasSet -10\n", 0, 5000},
      {"MinimumBiasSet 12000\nMaximumBiasSet 8000\n", 8000, 8000},
      {"MaximumBiasSet -5\n", 0, 0},
      {"VscaleBiasAbs 300\n", 300, 300},
      {"MinimumBiasSet 100\nMaximumBiasSet 200\n", 100, 200},
  };
  for (const Case& c : cases) {
    p.settings = Settings{};
    Write("7401.ini", c.file);
    Load(7401, 0);
    EXPECT_EQ(p.settings.MinimumBiasSet, c.minimum) << c.file;
    EXPECT_EQ(p.settings.MaximumBiasSet, c.maximum) << c.file;
  }
  // The other modules against their own full scales.
  p.settings = Settings{};
  Write("7401.ini", "IscaleFilamentAbs 2\nMaximumFilamentSet 3\nMinimumAcceleratorSet 40000\n");
  Load(7401, 0);
  EXPECT_EQ(p.settings.MaximumFilamentSet, 2);
  EXPECT_EQ(p.settings.MaximumAcceleratorSet, 30000);
  EXPECT_EQ(p.settings.MinimumAcceleratorSet, 30000);
}

TEST_F(ConfigTest, LensKeysOnlyFor7405) {
  const std::string lens = "VscaleLensAbs 2000\nVscaleLens 7\nMaximumLensSet 5000\n";
  Write("7404.ini", lens);
  Write("7405.ini", lens);

  p.settings.MaximumLensSet = 20000;  // above the full scale, but not clamped
  Load(7404, 0);
  EXPECT_EQ(p.settings.VscaleLensAbs, 10000);
  EXPECT_EQ(p.settings.VscaleLens, 10000);
  EXPECT_EQ(p.settings.MaximumLensSet, 20000);

  Load(7405, 0);
  EXPECT_EQ(p.settings.VscaleLensAbs, 2000);
  EXPECT_EQ(p.settings.VscaleLens, 7);
  EXPECT_EQ(p.settings.MaximumLensSet, 2000);
  EXPECT_EQ(p.settings.MinimumLensSet, 500);
}

TEST_F(ConfigTest, SecondLoadKeepsKeysItsFileDoesNotName) {
  Write("7401_01.ini", "VscaleAcceleratorAbs 20000\nIscaleBias 0.001\nPASSIVE_BIAS 1\n");
  Write("7401_02.ini", "IscaleBias 0.002\n");
  Load(7401, 0);
  EXPECT_EQ(p.settings.VscaleAccelerator, 30000);  // not in the file
  EXPECT_EQ(p.settings.MaximumAcceleratorSet, 20000);
  Load(7401, 1);
  Settings expected;
  expected.VscaleAcceleratorAbs = 20000;
  expected.MaximumAcceleratorSet = 20000;
  expected.PASSIVE_BIAS = 1;
  expected.IscaleBias = 0.002;
  ExpectSameSettings(p.settings, expected, "second load");
}

TEST_F(ConfigTest, ScalesThatWouldDivideByZeroKeepTheirValues) {
  enum Outcome { kTaken, kRefused, kNoNumber };
  struct Case {
    const char* key;
    const char* value;
    Outcome outcome;
  };
  const Case cases[] = {
      {"VscaleAcceleratorAbs", "0", kRefused},  {"VscaleAcceleratorAbs", "-100", kRefused},
      {"VscaleAcceleratorAbs", "1e999", kRefused}, {"VscaleBiasAbs", "0.0", kRefused},
      {"IscaleFilamentAbs", "-0", kRefused},    {"VscaleLensAbs", "-1e3", kRefused},
      {"VscaleAcceleratorSet", "0", kRefused},  {"VscaleAcceleratorSet", "-1e999", kRefused},
      {"VscaleBiasSetR", "0e5", kRefused},      {"IscaleFilamentSet", "0", kRefused},
      {"VscaleLensSet", "1e400", kRefused},     {"VscaleBiasSet", "0x0", kRefused},
      // Words are no numbers at all: the value stays, without a warning.
      {"VscaleAcceleratorAbs", "inf", kNoNumber}, {"VscaleAcceleratorAbs", "nan", kNoNumber},
      {"VscaleBiasSet", "nan", kNoNumber},      {"VscaleLensSet", "INF", kNoNumber},
      // Sound values are taken, a negative set scale included.
      {"VscaleAcceleratorAbs", "1e-3", kTaken}, {"VscaleAcceleratorSet", "-30000", kTaken},
      {"VscaleBiasSetR", "0.5", kTaken},
      // A limit on the lock's rise is 0 or above.
      {"AccFbMaxRise", "-0.1", kRefused},       {"AccFbMaxRise", "0", kTaken},
      {"AccFbMaxRise", "0.3", kTaken},
      // Scales of the meters may be 0: nothing is divided by them.
      {"VscaleAccelerator", "0", kTaken},
  };
  for (const Case& c : cases) {
    p.settings = Settings{};
    win.warnings.clear();
    Write("7405.ini", std::string(c.key) + " " + c.value + "\nShutdownTemp 50\n");
    Load(7405, 0);
    const std::string where = std::string(c.key) + " " + c.value;
    EXPECT_EQ(p.settings.ShutdownTemp, 50) << where << ": the other keys are read";
    if (c.outcome == kTaken) {
      EXPECT_TRUE(win.warnings.empty()) << where;
      continue;
    }
    ExpectSameSettings(p.settings, [] {
      Settings s;
      s.ShutdownTemp = 50;
      s.MaximumAcceleratorSet = 30000;
      return s;
    }(), where);
    if (c.outcome == kNoNumber) {
      EXPECT_TRUE(win.warnings.empty()) << where;
      continue;
    }
    ASSERT_EQ(win.warnings.size(), 1u) << where;
    EXPECT_EQ(win.warnings[0], "Invalid values in \"" + folder + "/7405.ini\" were not used: " +
                                   c.key + ".");
  }
}

TEST_F(ConfigTest, OneWarningNamesEveryRefusedScaleAndKeepsEarlierValues) {
  Write("7401_01.ini", "VscaleBiasSet 8000\n");
  Load(7401, 0);
  Write("7401_02.ini",
        "VscaleBiasSet 0\nIscaleFilamentAbs -2\nVscaleAcceleratorAbs 0\n"
        "VscaleLensSet 0\nVscaleBias 9000\n");
  Load(7401, 1);
  EXPECT_EQ(p.settings.VscaleBiasSet, 8000) << "the value of the earlier load stays";
  EXPECT_EQ(p.settings.IscaleFilamentAbs, 5.0);
  EXPECT_EQ(p.settings.VscaleAcceleratorAbs, 30000);
  EXPECT_EQ(p.settings.VscaleBias, 9000);
  // Lens keys are not read for 7401, so they are not named either.
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(win.warnings[0], "Invalid values in \"" + folder +
                                 "/7401_02.ini\" were not used: VscaleAcceleratorAbs, "
                                 "VscaleBiasSet, IscaleFilamentAbs.");
}

// A module that is off is sent 0 through its set offset and scale; a pair
// that sends it more than its limits allow is refused as a whole.
TEST_F(ConfigTest, SetOffsetsThatWouldSendAModuleThatIsOffMoreThanItsLimitsAreRefused) {
  struct Case {
    const char* text;
    const char* named;  // "" : taken without a warning
  };
  const Case cases[] = {
      {"VscaleBiasSet -10000\nVoffsetBiasSet -10000\n", "VoffsetBiasSet, VscaleBiasSet"},
      {"VscaleAcceleratorSet -30000\nVoffsetAcceleratorSet -30000\nMinimumAcceleratorSet 100\n",
       "VoffsetAcceleratorSet, VscaleAcceleratorSet"},
      {"IscaleFilamentSet -5\nIoffsetFilamentSet -9\nMinimumFilamentSet 0.5\n",
       "IoffsetFilamentSet, IscaleFilamentSet"},
      {"RESISTOR_CONTROL 1\nVscaleBiasSet -1\nVoffsetBiasSet -20000\n",
       "VoffsetBiasSet, VscaleBiasSet, VscaleBiasSetR"},
      {"VscaleLensSet -5000\nVoffsetLensSet -5000\nMinimumLensSet 10\n",
       "VoffsetLensSet, VscaleLensSet"},
      // Sound pairs: a reversed scale without offset, an offset within range.
      {"VscaleBiasSet -10000\n", ""},
      {"VscaleAcceleratorSet 30000\nVoffsetAcceleratorSet 100\n", ""},
  };
  for (const Case& c : cases) {
    p.settings = Settings{};
    win.warnings.clear();
    Write("7405.ini", c.text);
    Load(7405, 0);
    if (*c.named == '\0') {
      EXPECT_TRUE(win.warnings.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(win.warnings.size(), 1u) << c.text;
    EXPECT_EQ(win.warnings[0], "Invalid values in \"" + folder + "/7405.ini\" were not used: " +
                                   c.named + ".");
    for (int m = 0; m < 4; ++m)
      EXPECT_FALSE(SendsBeyondLimits(p.settings, m, SetConversion(p.settings, m, 0.0)))
          << c.text << m;
  }
}

TEST(SampleFiles, GiveTheIntendedValuesForEveryType) {
  Settings intended;
  intended.MaximumAcceleratorSet = 30000;
  intended.AccFbGain = 0.1;
  intended.EXTRA_PARAMS = 1;
  intended.ACC_FILAMENT_FB = 1;

  for (int type = 7401; type <= 7405; ++type) {
    testing::FakeWindow win;
    Supply p{win, LinkApi{}};
    p.ProgramFolder = std::string(M7401_SOURCE_DIR) + "/panel/config";
    p.state.DeviceType = type;
    // Start from values no file holds, so that every key must be read.
#define POISON(f) p.settings.f = 7777;
    SETTINGS_REAL_FIELDS(POISON)
    SETTINGS_LENS_FIELDS(POISON)
    SETTINGS_INT_FIELDS(POISON)
#undef POISON
    LoadConfiguration(p, 0);

    Settings expected = intended;
    if (type != 7405) {
#define POISON(f) expected.f = 7777;
      SETTINGS_LENS_FIELDS(POISON)
#undef POISON
    }
    EXPECT_EQ(p.ConfigPath, p.ProgramFolder + "/" + std::to_string(type) + ".ini");
    EXPECT_TRUE(win.warnings.empty()) << type;
    ExpectSameSettings(p.settings, expected, std::to_string(type) + ".ini");
  }
}

// The configuration in force as a text (what the server publishes) reads
// back into the very same settings: every key, the Lens's included, with
// values a shorter format would round.
TEST(SettingsText, EveryKeyRoundTripsExactly) {
  Settings odd;
  const double reals[] = {0.1, 1e-7, 30000.000000001, -0.30000000000000004,
                          2.2250738585072014e-308, 1e300, 123456789.123456789, -1e-300, 1.0 / 3};
  int next = 0;
  // Values without a check first, each field a different one of the table.
#define FREE(f) odd.f = reals[next % 9] * (1 + next / 9 * 1e-3), ++next;
  FREE(VoffsetAccelerator) FREE(IscaleAccelerator) FREE(IoffsetAccelerator) FREE(VscaleAccelerator)
  FREE(VscaleBias) FREE(VoffsetBias) FREE(IscaleBias) FREE(IoffsetBias) FREE(AccFbGain)
  FREE(IscaleFilament) FREE(IoffsetFilament) FREE(VscaleFilament) FREE(VoffsetFilament)
  FREE(ShutdownTemp) FREE(LOG_STATISTIC_SCALE) FREE(VscaleLens) FREE(VoffsetLens)
  FREE(IscaleLens) FREE(IoffsetLens)
#undef FREE
  // Full scales, set scales, negative set offsets and limits inside them.
  odd.VscaleAcceleratorAbs = 30000.000000001;
  odd.VscaleAcceleratorSet = 29999.9;
  odd.VoffsetAcceleratorSet = -0.1;
  odd.MinimumAcceleratorSet = 1e-7;
  odd.MaximumAcceleratorSet = 30000.000000001;
  odd.VscaleBiasAbs = 9000.1;
  odd.VscaleBiasSet = 9000.3;
  odd.VoffsetBiasSet = -12.345678901234567;
  odd.VscaleBiasSetR = 0.7;
  odd.MinimumBiasSet = 400.1;
  odd.MaximumBiasSet = 4000.7;
  odd.IscaleFilamentAbs = 4.4;
  odd.IscaleFilamentSet = 4.6;
  odd.IoffsetFilamentSet = -1e-7;
  odd.AccFbMaxRise = 0.30000000000000004;
  odd.MinimumFilamentSet = 0.1;
  odd.MaximumFilamentSet = 2.3;
  odd.VscaleLensAbs = 8000.9;
  odd.VscaleLensSet = 7000.1;
  odd.VoffsetLensSet = -0.3;
  odd.MinimumLensSet = 300.3;
  odd.MaximumLensSet = 6000.6;
  const int ints[] = {1, -1, 2147483647, -2147483647 - 1, 7, 5, 3, 42, 0, 1};
  next = 0;
#define INT_VALUE(f) odd.f = ints[next++];
  SETTINGS_INT_FIELDS(INT_VALUE)
#undef INT_VALUE
  {
    // Every field differs from its default, so that a key left out shows.
    const Settings defaults;
#define DIFFERS(f) EXPECT_NE(odd.f, defaults.f) << #f;
    SETTINGS_REAL_FIELDS(DIFFERS)
    SETTINGS_LENS_FIELDS(DIFFERS)
    SETTINGS_INT_FIELDS(DIFFERS)
#undef DIFFERS
  }

  std::string text;
  {
    // Written with a decimal point whatever the locale says.
    testing_support::CommaLocale comma;
    text = SettingsText(odd);
  }
  EXPECT_EQ(text.rfind("VscaleAcceleratorAbs 30000.000000001", 0), 0u) << text;
  EXPECT_NE(text.find("\nVoffsetAcceleratorSet -0.10000000000000001\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nLOGMODE 0\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51);
  EXPECT_EQ(ConfigKeysTaken(text.c_str()), 51);

  Settings back;
  EXPECT_EQ(SettingsFromText(text, back), "");
  ExpectSameSettings(back, odd, "read back");
}

TEST(SettingsText, ARefusedValueIsNamedAndKeepsItsValue) {
  Settings s;
  s.VscaleBiasAbs = 8000;
  const std::string warning =
      SettingsFromText("ShutdownTemp 45\nVscaleBiasAbs 0x1F40\nLOGMODE 0x0\n", s);
  EXPECT_EQ(warning, "Invalid values in the configuration text were not used: VscaleBiasAbs, LOGMODE.");
  EXPECT_EQ(s.VscaleBiasAbs, 8000);
  EXPECT_EQ(s.LOGMODE, 1);
  EXPECT_EQ(s.ShutdownTemp, 45);
  // Limits beyond a full scale the text gives are kept inside it, the
  // Lens's too.
  EXPECT_EQ(SettingsFromText("VscaleLensAbs 3000\nMaximumBiasSet 9000\n", s), "");
  EXPECT_EQ(s.MaximumLensSet, 3000);
  EXPECT_EQ(s.MaximumBiasSet, 8000);
}

}  // namespace
}  // namespace supply

namespace supply {
namespace {

// Ramp rates: read as rates of 0 or more, the Lens's on a 7405 only; a rate
// of 0 (no ramp) is left out of the configuration text, which then is the
// one of before, and a text without a rate reads as no ramp.
TEST_F(ConfigTest, RampRatesAreRatesOfZeroOrMoreAndNoRampLeavesTheTextAsItWas) {
  const std::string before = SettingsText(p.settings);
  EXPECT_EQ(before.find("Ramp"), std::string::npos);
  Write("7405.ini",
        "RampUpAccelerator 2000\nRampDownAccelerator 5000\nRampUpFilament 0.02\n"
        "RampDownBias -3\nRampUpLens 150\nRampDownLens nan\n");
  Load(7405, 0);
  EXPECT_EQ(p.settings.RampUpAccelerator, 2000);
  EXPECT_EQ(p.settings.RampDownAccelerator, 5000);
  EXPECT_EQ(p.settings.RampUpFilament, 0.02);
  EXPECT_EQ(p.settings.RampDownBias, 0);  // refused: below 0
  EXPECT_EQ(p.settings.RampUpLens, 150);
  EXPECT_EQ(p.settings.RampDownLens, 0);
  ASSERT_FALSE(win.warnings.empty());
  EXPECT_NE(win.warnings.back().find("RampDownBias"), std::string::npos) << win.warnings.back();

  const std::string text = SettingsText(p.settings);
  EXPECT_NE(text.find("RampUpFilament 0.02"), std::string::npos);
  EXPECT_EQ(text.find("RampDownFilament"), std::string::npos);
  Settings back = p.settings;
  back.RampUpAccelerator = 7;  // a rate the text leaves out is no ramp
  back.RampDownFilament = 7;
  EXPECT_EQ(SettingsFromText(text, back), "");
  EXPECT_EQ(back, p.settings);

  Write("7404.ini", "RampUpLens 150\n");
  p.settings.RampUpLens = 0;
  Load(7404, 0);
  EXPECT_EQ(p.settings.RampUpLens, 0);
}

// The protection keys: each taken within its range and refused outside it
// with the loader's one warning; the Lens's on a 7405 only; at their
// defaults they leave the configuration text as it was, and a text without
// them reads as their defaults.
TEST_F(ConfigTest, ProtectionKeysTakeTheirRangeAndLeaveTheTextAsItWas) {
  const std::string before = SettingsText(p.settings);
  Write("7405.ini",
        "TripCurrentAccelerator 0.0004\nTripDelayAccelerator 250\nTripActionAccelerator 1\n"
        "TripCurrentBias 0\nTripDelayBias -1\nTripActionBias 2\n"
        "TripCurrentFilament 2.5\nTripDelayFilament 0x10\nTripActionFilament 0\n"
        "TripCurrentLens -0.1\nTripDelayLens 40\nTripActionLens 1\n"
        "MaxDischargesPerMinute 6\nDischargeSagShare 1.5\nDischargeCurrentShare 0.25\n"
        "DischargeCoronaLevel 1001\n");
  Load(7405, 0);
  const Settings& s = p.settings;
  EXPECT_EQ(s.TripCurrentAccelerator, 0.0004);
  EXPECT_EQ(s.TripDelayAccelerator, 250);
  EXPECT_EQ(s.TripActionAccelerator, 1);
  EXPECT_EQ(s.TripCurrentFilament, 2.5);
  EXPECT_EQ(s.TripDelayLens, 40);
  EXPECT_EQ(s.TripActionLens, 1);
  EXPECT_EQ(s.MaxDischargesPerMinute, 6);
  EXPECT_EQ(s.DischargeCurrentShare, 0.25);
  // Refused: they keep their defaults.
  const Settings defaults;
  EXPECT_EQ(s.TripCurrentBias, 0);
  EXPECT_EQ(s.TripDelayBias, 0);
  EXPECT_EQ(s.TripActionBias, 0);
  EXPECT_EQ(s.TripDelayFilament, 0);
  EXPECT_EQ(s.TripCurrentLens, 0);
  EXPECT_EQ(s.DischargeSagShare, defaults.DischargeSagShare);
  EXPECT_EQ(s.DischargeCoronaLevel, defaults.DischargeCoronaLevel);
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(win.warnings.back(),
            "Invalid values in \"" + folder + "/7405.ini\" were not used: TripCurrentBias, "
            "TripDelayBias, TripActionBias, TripDelayFilament, DischargeSagShare, "
            "DischargeCoronaLevel, TripCurrentLens.");

  // In the text only where they differ from their defaults, and read back.
  const std::string text = SettingsText(s);
  EXPECT_NE(text.find("\nTripCurrentAccelerator 0.00040000000000000002\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\nTripDelayLens 40\n"), std::string::npos);
  EXPECT_EQ(text.find("TripActionFilament"), std::string::npos);
  EXPECT_EQ(text.find("DischargeSagShare"), std::string::npos);
  Settings back = s;
  back.DischargeSagShare = 0.9;  // a key the text leaves out is at its default
  back.TripDelayBias = 7;
  EXPECT_EQ(SettingsFromText(text, back), "");
  EXPECT_EQ(back, s);
  Settings plain = s;  // a text of before the keys: none of them in force
  EXPECT_EQ(SettingsFromText(before, plain), "");
  EXPECT_EQ(plain.TripCurrentAccelerator, 0);
  EXPECT_EQ(plain.TripActionLens, 0);
  EXPECT_EQ(plain.MaxDischargesPerMinute, 0);
  Settings clamped;  // the text of before, as a load reads it
  EXPECT_EQ(SettingsFromText(before, clamped), "");
  EXPECT_EQ(SettingsText(plain), SettingsText(clamped));
  EXPECT_EQ(before.find("Trip"), std::string::npos);
  EXPECT_EQ(before.find("Discharge"), std::string::npos);

  Write("7404.ini", "TripCurrentLens 0.0003\nTripCurrentBias 0.0002\n");
  p.settings = Settings{};
  win.warnings.clear();
  Load(7404, 0);
  EXPECT_EQ(p.settings.TripCurrentLens, 0);
  EXPECT_EQ(p.settings.TripCurrentBias, 0.0002);
  EXPECT_TRUE(win.warnings.empty());
}

}  // namespace
}  // namespace supply
