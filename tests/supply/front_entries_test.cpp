// The two entry points a front without widgets uses: a set value given as
// a number (clamped like every other way in, shown, the thumb moved) and a
// configuration file named by its path (read, clamped and warned about like
// a file the loader found).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/config.h"
#include "core/supply.h"
#include "support/fake_window.h"

namespace supply {
namespace {

using testing::FakeWindow;
namespace fs = std::filesystem;

TEST(SetSetValue, ClampsShowsAndPlacesTheThumbLikeTheControls) {
  // Text and thumb follow the stored value, not the one passed in: 31000 is stored as 30000 and
  // lands on 60, and 100 becomes 500, whose thumb is 100 * 500 / 10000 = 5.
  struct Case {
    int module;
    double value;
    double stored;
    const char* text;
    int thumb;
  } cases[] = {
      {kAccelerator, 10000, 10000, " 10000", 20},
      {kAccelerator, 31000, 30000, " 30000", 60},
      {kBias, 100, 500, " 500.0", 5},  // below MinimumBiasSet
      {kFilament, 1.234, 1.234, " 1.234", 24},
      {kLens, 4999.95, 4999.95, "4999.9", 49},  // printf of the nearest double
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FakeWindow win;
    Supply p{win, LinkApi{}};
    p.settings.MaximumAcceleratorSet = 30000;
    // ConnectSequence normally fills these ranges. It is not run here, so they are given by hand
    // for the thumb to have a scale.
    p.state.SliderRange = {60, 100, 100, 100};
    // A clamped value still counts as accepted; false is kept for values that are not finite.
    EXPECT_TRUE(SetSetValue(p, c.module, c.value));
    EXPECT_DOUBLE_EQ(p.SetValues[c.module], c.stored);
    EXPECT_EQ(win.text(kModuleControls[c.module].edit), c.text);
    EXPECT_EQ(win.position(kModuleControls[c.module].trackbar), c.thumb);
  }
}

TEST(SetSetValue, ANonFiniteValueChangesNothing) {
  FakeWindow win;
  Supply p{win, LinkApi{}};
  // The value is stored directly, which leaves the edit control empty. Any text found there at the
  // end would come from a refused call.
  p.SetValues[kFilament] = 1.5;
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    // NaN compares false with both limits, so comparisons alone could let it through. Infinities
    // are refused as well, not clamped to a limit.
    EXPECT_FALSE(SetSetValue(p, kFilament, bad));
    EXPECT_DOUBLE_EQ(p.SetValues[kFilament], 1.5);
  }
  EXPECT_EQ(win.text(kModuleControls[kFilament].edit), "");
}

class ConfigurationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    folder = fs::temp_directory_path() / ("front_entries_" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string Write(const char* name, const char* text) {
    const fs::path path = folder / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned to be loaded.
    std::ofstream(path) << text;
    return path.string();
  }
  fs::path folder;
  FakeWindow win;
  Supply p{win, LinkApi{}};
};

TEST_F(ConfigurationFile, IsReadAndClampedForTheCurrentType) {
  const std::string path =
      Write("site.ini", "MaximumBiasSet 15000\nShutdownTemp 55\nMaximumLensSet 7000\n");
  p.state.DeviceType = 7403;
  EXPECT_TRUE(LoadConfigurationFile(p, path));
  EXPECT_EQ(p.ConfigPath, path);
  EXPECT_DOUBLE_EQ(p.settings.ShutdownTemp, 55);
  EXPECT_DOUBLE_EQ(p.settings.MaximumBiasSet, 10000);  // clamped to the full scale
  EXPECT_DOUBLE_EQ(p.settings.MaximumLensSet, 5000);   // Lens keys only on a 7405
  EXPECT_TRUE(win.warnings.empty());
  // The same file and Supply are used again, so only the type makes the difference: it is looked
  // at on each load, and the Lens limit of 7000 is now taken.
  p.state.DeviceType = 7405;
  EXPECT_TRUE(LoadConfigurationFile(p, path));
  EXPECT_DOUBLE_EQ(p.settings.MaximumLensSet, 7000);
}

TEST_F(ConfigurationFile, MissingOrRefusedValuesAreWarnedAbout) {
  p.state.DeviceType = 7401;
  const std::string missing = (folder / "none.ini").string();
  // False means only that the file was not read; the defaults are still clamped.
  EXPECT_FALSE(LoadConfigurationFile(p, missing));
  // ASSERT stops the test here if the count is wrong, before the indexing below could read past
  // the end.
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_EQ(win.warnings[0],
            "No configuration file \"" + missing + "\": default values will be set.");
  EXPECT_DOUBLE_EQ(p.settings.MaximumAcceleratorSet, 30000);  // clamped all the same

  const std::string zero = Write("zero.ini", "VscaleAcceleratorSet 0\n");
  // A refused value does not make the load fail. The key is named in the warning and its default
  // stays in force. Warnings add up over both loads, so this one is at index 1.
  EXPECT_TRUE(LoadConfigurationFile(p, zero));
  ASSERT_EQ(win.warnings.size(), 2u);
  EXPECT_EQ(win.warnings[1],
            "Invalid values in \"" + zero + "\" were not used: VscaleAcceleratorSet.");
  EXPECT_DOUBLE_EQ(p.settings.VscaleAcceleratorSet, 30000);
}

}  // namespace
}  // namespace supply
