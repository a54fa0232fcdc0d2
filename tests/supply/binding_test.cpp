// Loading libm7401.so and binding its seventeen exports by name.
#include "core/binding.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "m7401.h"

namespace supply {
namespace {

const std::string kRealFolder = M7401_BIN_DIR;
const std::string kNoSetEepromFolder = M7401_FIXTURE_NO_SETEEPROM_DIR;

// The table's entries in binding order, to compare with the names.
std::array<void*, 17> Entries(const LinkApi& api) {
  return {reinterpret_cast<void*>(api.OpenPort),       reinterpret_cast<void*>(api.ReadPort),
          reinterpret_cast<void*>(api.WritePort),      reinterpret_cast<void*>(api.ClosePort),
          reinterpret_cast<void*>(api.Reset),          reinterpret_cast<void*>(api.GetVersion),
          reinterpret_cast<void*>(api.SetWD),          reinterpret_cast<void*>(api.GetFaultFlags),
          reinterpret_cast<void*>(api.GetStatusFlags), reinterpret_cast<void*>(api.GetAlarm),
          reinterpret_cast<void*>(api.GetErrorString), reinterpret_cast<void*>(api.GetVoltage),
          reinterpret_cast<void*>(api.GetCurrent),     reinterpret_cast<void*>(api.GetTempearture),
          reinterpret_cast<void*>(api.SetValue),       reinterpret_cast<void*>(api.GetEEPROM),
          reinterpret_cast<void*>(api.SetEEPROM)};
}

TEST(LoadLinkLibrary, BindsEveryExportOfTheRealLibraryToItsOwnEntry) {
  LinkApi api;
  std::string error;
  ASSERT_EQ(LoadLinkLibrary(kRealFolder, api, &error), kLinkLoaded) << error;

  // The library stays loaded; look each name up again and compare, so that
  // two entries of the same signature cannot have been swapped.
  const std::string path = kRealFolder + "/libm7401.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the library was released after a successful load";
  const auto entries = Entries(api);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(entries[i], dlsym(handle, kLinkExportNames[i])) << kLinkExportNames[i];
    EXPECT_NE(entries[i], nullptr) << kLinkExportNames[i];
  }
  dlclose(handle);  // the reference taken by RTLD_NOLOAD

  // A bound entry reaches the library: an unknown port is refused.
  EXPECT_EQ(api.ClosePort(99), M7401_ERROR_INVALID_NAME);
}

TEST(LoadLinkLibrary, RefusesALibraryThatLacksAnExportThePanelNeverCalls) {
  LinkApi api;
  std::string error;
  EXPECT_EQ(LoadLinkLibrary(kNoSetEepromFolder, api, &error), kLinkExportMissing);
  EXPECT_EQ(LinkErrorMessage(kLinkExportMissing), "DLL Open error 20");
  EXPECT_NE(error.find("M7401_SetEEPROM"), std::string::npos) << error;
  // Nothing of the refused library is left in the table, and it was released.
  for (void* entry : Entries(api)) EXPECT_EQ(entry, nullptr);
  const std::string path = kNoSetEepromFolder + "/libm7401.so";
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(BindLinkExports, StopsAtTheFirstMissingName) {
  const std::string path = kNoSetEepromFolder + "/libm7401.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  LinkApi api;
  EXPECT_EQ(BindLinkExports(handle, api), -1);
  EXPECT_EQ(api.OpenPort, nullptr);
  dlclose(handle);
}

TEST(LoadLinkLibrary, MissingLibraryIsNotLoadable) {
  for (const std::string& folder : {std::string("/nonexistent-740x-folder"),
                                    kNoSetEepromFolder + "/.."}) {
    LinkApi api;
    std::string error;
    EXPECT_EQ(LoadLinkLibrary(folder, api, &error), kLinkNotLoadable) << folder;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(api.OpenPort, nullptr);
  }
  EXPECT_EQ(LinkErrorMessage(kLinkNotLoadable), "DLL Open error 10");
}

// A folder whose "<folder>/libm7401.so" is `length` characters long and
// holds a link to the real library.
std::string FolderWithPathLength(const std::string& base, std::size_t length) {
  const std::size_t name = std::string("/libm7401.so").size();
  std::string folder = base;
  while (folder.size() + name < length) {
    const std::size_t part = std::min<std::size_t>(100, length - name - folder.size() - 1);
    folder += "/" + std::string(part, 'f');
  }
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(kRealFolder + "/libm7401.so", folder + "/libm7401.so");
  return folder;
}

TEST(LoadLinkLibrary, PathLongerThanItsBufferIsRefusedNotShortened) {
  char pattern[] = "/tmp/740x_bind_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  const std::string fits = FolderWithPathLength(base + "/a", 255);
  const std::string tooLong = FolderWithPathLength(base + "/b", 256);
  ASSERT_EQ(fits.size() + 12, 255u);
  ASSERT_EQ(tooLong.size() + 12, 256u);

  LinkApi api;
  std::string error;
  EXPECT_EQ(LoadLinkLibrary(fits, api, &error), kLinkLoaded) << error;
  LinkApi refused;
  EXPECT_EQ(LoadLinkLibrary(tooLong, refused, &error), kLinkNotLoadable);
  EXPECT_EQ(refused.OpenPort, nullptr);
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace supply
