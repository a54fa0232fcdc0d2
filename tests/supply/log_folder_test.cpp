// The default log folder: the program's folder when it is writable, else the
// user's data folder, which is created.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/startup.h"

namespace supply {
namespace {

namespace fs = std::filesystem;

class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/panel_log_folder_XXXXXX";
    root_ = mkdtemp(pattern);
    Keep("HOME", home_);
    Keep("XDG_DATA_HOME", dataHome_);
  }
  void TearDown() override {
    Restore("HOME", home_);
    Restore("XDG_DATA_HOME", dataHome_);
    fs::remove_all(root_);
  }

  static void Keep(const char* name, std::optional<std::string>& kept) {
    if (const char* value = std::getenv(name)) kept = value;
  }
  static void Restore(const char* name, const std::optional<std::string>& kept) {
    if (kept) {
      setenv(name, kept->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  fs::path root_;
  std::optional<std::string> home_, dataHome_;
};

TEST_F(LogFolder, AWritableProgramFolderKeepsTheLog) {
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  EXPECT_EQ(DefaultLogFolder(root_.string()), root_.string());
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

// A program folder this user cannot write to (here one that does not exist,
// which fails the same test; root may write anywhere else).
TEST_F(LogFolder, OtherwiseTheUsersDataFolderIsCreated) {
  const std::string program = (root_ / "opt/740x").string();
  const struct {
    std::optional<std::string> dataHome;
    std::string expected;  // relative to root_
  } cases[] = {
      {(root_ / "xdg").string(), "xdg/740x"},
      {std::nullopt, "home/.local/share/740x"},
      // Only an absolute XDG_DATA_HOME counts.
      {std::string("relative/data"), "home/.local/share/740x"},
      {std::string(""), "home/.local/share/740x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove_all(root_ / "xdg");
    fs::remove_all(root_ / "home");
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    if (c.dataHome) {
      setenv("XDG_DATA_HOME", c.dataHome->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    const fs::path expected = root_ / c.expected;
    EXPECT_EQ(DefaultLogFolder(program), expected.string());
    ASSERT_TRUE(fs::is_directory(expected));
    struct stat st {};
    ASSERT_EQ(stat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The log file can be written there.
    EXPECT_TRUE(std::ofstream(expected / "74xx1.log") << "x\n");
  }
}

// An installed program's folder lies under /usr: its log goes to the data
// folder even when this user may write there (root may: this is how the
// tests run in CI), so that nothing is written under /usr.
TEST_F(LogFolder, AFolderUnderUsrNeverKeepsTheLog) {
  setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  for (const char* program : {"/usr/lib", "/usr"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(DefaultLogFolder(program), (root_ / "xdg/740x").string());
  }
  const struct {
    const char* folder;
    bool system;
  } cases[] = {{"/usr", true},        {"/usr/lib/740x", true}, {"/usr/local/lib/740x", true},
               {"/usrx/740x", false}, {"/opt/740x", false},    {"", false},
               {"usr/lib", false}};
  for (const auto& c : cases) EXPECT_EQ(InSystemTree(c.folder), c.system) << c.folder;
}

TEST_F(LogFolder, WhenNoFolderCanBeMadeTheProgramFolderStays) {
  const std::string program = (root_ / "opt/740x").string();
  std::ofstream(root_ / "file") << "";
  setenv("XDG_DATA_HOME", (root_ / "file/data").c_str(), 1);
  EXPECT_EQ(DefaultLogFolder(program), program);
}

}  // namespace
}  // namespace supply
