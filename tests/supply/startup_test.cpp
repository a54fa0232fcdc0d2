// Program folder, command line and the simulated-port wiring.
#include "core/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace supply {
namespace {

// These tests cover what the program settles at start: its arguments, its folder, its ports and
// its help texts. Argument lists pass through Parse into ParseCommandLine, and the tables compare
// the returned CommandLine field by field, so one row is one command line with its expected
// outcome. The folder rule is tried on made-up paths as well as on the running test program. The
// port test goes through the process environment, which it must first clear of inherited settings.
CommandLine Parse(std::vector<std::string> args) {
  std::vector<char*> argv;
  // argv needs writable characters, which a string literal does not give. The parser receives this
  // as argv[0], ahead of the arguments under test.
  static char program[] = "740x_test";
  argv.push_back(program);
  // The loop takes references so that the pointers lead into `args` itself, which lives until the
  // parser has returned; pointers into loop copies would dangle.
  for (std::string& a : args) argv.push_back(a.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseCommandLine, DeviceTypeAndOptions) {
  struct Case {
    std::vector<std::string> args;
    // -1 means that no usable type was given. That alone is no error: "abc" and "7400" both give
    // -1 with an empty error text.
    int type;
    bool simulate, help, version, error;
  };
  // The rows on either side of the limits fix the accepted range: 7401 and 7498 pass, 7400 and
  // 7499 give -1. An unknown option sets the error yet does not stop the parsing, so "--bogus
  // 7403" still yields 7403.
  const Case cases[] = {
      {{}, -1, false, false, false, false},
      {{"7403"}, 7403, false, false, false, false},
      {{"7401"}, 7401, false, false, false, false},
      {{"7405"}, 7405, false, false, false, false},
      // Accepted here; the loader searches the types as for an unknown one.
      {{"7450"}, 7450, false, false, false, false},
      {{"7498"}, 7498, false, false, false, false},
      {{"7400"}, -1, false, false, false, false},
      {{"7499"}, -1, false, false, false, false},
      {{"abc"}, -1, false, false, false, false},
      {{""}, -1, false, false, false, false},
      {{"-7403"}, -1, false, false, false, false},
      {{"99999999999999999999"}, -1, false, false, false, false},
      // Leading white space and sign, then the leading number only.
      {{"  \t7402"}, 7402, false, false, false, false},
      {{"+7404"}, 7404, false, false, false, false},
      {{"7401abc"}, 7401, false, false, false, false},
      {{"7403.9"}, 7403, false, false, false, false},
      // The device-type text is the command line without the options.
      {{"abc", "7403"}, -1, false, false, false, false},
      {{"7403", "junk"}, 7403, false, false, false, false},
      {{"", "7403"}, 7403, false, false, false, false},
      {{"--simulate", "7405"}, 7405, true, false, false, false},
      {{"7402", "--simulate"}, 7402, true, false, false, false},
      {{"--help"}, -1, false, true, false, false},
      {{"--version"}, -1, false, false, true, false},
      {{"--bogus", "7403"}, 7403, false, false, false, true},
      {{"--simulate=1"}, -1, false, false, false, true},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep the arguments apart in a failure message: an empty argument shows as [], which
    // plain joining would hide.
    for (const auto& a : c.args) shown += "[" + a + "]";
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.deviceType, c.type) << shown;
    EXPECT_EQ(line.simulate, c.simulate) << shown;
    EXPECT_EQ(line.help, c.help) << shown;
    EXPECT_EQ(line.version, c.version) << shown;
    // Only the presence of an error text is compared here; its wording has tests of its own.
    EXPECT_EQ(!line.error.empty(), c.error) << shown;
  }
}

TEST(ParseCommandLine, TangoDevice) {
  struct Case {
    std::vector<std::string> args;
    const char* device;
    bool error;
  };
  // An error does not always clear the device. A well-formed name beside a forbidden argument is
  // kept, as in "--tango lab/hv/1 7405", while a missing or malformed address leaves it empty.
  const Case cases[] = {
      {{"--tango", "lab/hv/1"}, "lab/hv/1", false},
      {{"--tango=tango://h:10000/lab/hv/1#dbase=no"}, "tango://h:10000/lab/hv/1#dbase=no", false},
      {{"--tango"}, "", true},
      {{"--tango="}, "", true},
      // The server holds the port and the type: nothing local goes with it.
      {{"--tango", "lab/hv/1", "7405"}, "lab/hv/1", true},
      {{"--simulate", "--tango", "lab/hv/1"}, "lab/hv/1", true},
      {{"--tango", "lab/hv/1", "--trends", "a.log"}, "lab/hv/1", true},
      // Refused at start-up, before any window: what Tango could never reach.
      {{"--tango", "tango://127.0.0.1:notaport/lab//1#dbase=no"}, "", true},
      {{"--tango", "tango://127.0.0.1:10000/lab/hv#dbase=no"}, "", true},
      {{"--tango", "lab/hv"}, "", true},
      {{"--tango", "lab//1"}, "", true},
      {{"--tango", "lab/hv/1/x"}, "", true},
      {{"--tango", "tango://127.0.0.1:70000/lab/hv/1#dbase=no"}, "", true},
      {{"--tango", "tango://:10000/lab/hv/1#dbase=no"}, "", true},
      {{"--tango", "lab/hv/1#dbase=no"}, "", true},  // no database: where is it?
      {{"--tango", "tango://127.0.0.1:10000/lab/hv/1#dbase=maybe"}, "", true},
      {{"--tango", "lab/h v/1"}, "", true},
      {{"--tango", "gun_hv"}, "gun_hv", false},  // an alias in the database
      {{"--tango", "tango://db.lab:10000/gun/hv/1"}, "tango://db.lab:10000/gun/hv/1", false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const CommandLine line = Parse(c.args);
    EXPECT_EQ(line.tangoDevice, c.device) << shown;
    EXPECT_EQ(!line.error.empty(), c.error) << shown << " " << line.error;
  }
}

TEST(ParseCommandLine, AMalformedTangoAddressSaysWhatIsWrong) {
  // This address is wrong twice, in its port and in the empty middle field of lab//1; the message
  // has to name the port.
  const CommandLine port = Parse({"--tango", "tango://127.0.0.1:notaport/lab//1#dbase=no"});
  EXPECT_NE(port.error.find("\"notaport\" is not a number from 1 to 65535"), std::string::npos)
      << port.error;
  const CommandLine fields = Parse({"--tango", "lab/hv"});
  EXPECT_NE(fields.error.find("has 2 fields, where a device name has three"), std::string::npos)
      << fields.error;
}

TEST(ParseCommandLine, UnknownOptionIsNamedInTheError) {
  const CommandLine line = Parse({"--colour"});
  EXPECT_NE(line.error.find("--colour"), std::string::npos) << line.error;
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
  // Test programs are built into the bin folder.
  EXPECT_EQ(ProgramFolder(), std::string(M7401_BIN_DIR));
}

TEST(FolderOfProgramPath, CutsAtTheLastSlash) {
  // With their slashes the folders are 261 and 201 characters long, one beyond the 254-character
  // limit and one within it.
  const std::string longFolder = "/" + std::string(260, 'd');
  const std::string shortFolder = "/" + std::string(200, 'd');
  const struct {
    std::string path, folder;
  } cases[] = {
      {"/opt/740x/bin/740x_test", "/opt/740x/bin"},
      {"/740x_test", ""},
      {"740x_test", "740x_test"},
      // Only 254 characters of the path are taken.
      {shortFolder + "/" + std::string(100, 'p'), shortFolder},
      {"/a" + longFolder + "/740x_test", "/a"},
  };
  // The cut comes before the search for the slash. In the fourth row 254 characters still reach
  // past the slash at index 201, so the folder survives whole. In the last row they end inside the
  // long folder name, so the last slash seen is the one after "/a". A path without a slash comes
  // back unchanged.
  for (const auto& c : cases) EXPECT_EQ(FolderOfProgramPath(c.path), c.folder) << c.path;
}

TEST(WireSimulatedPorts, WiresOnlyUnsetPorts) {
  // Settings inherited from the shell would pass for the user's choice. Port 9 is cleared too,
  // because the final check needs it unset.
  for (int n = 1; n <= 9; ++n) unsetenv(("M7401_COM" + std::to_string(n)).c_str());
  setenv("M7401_COM3", "/dev/ttyUSB0", 1);
  setenv("M7401_COM5", "", 1);  // set, although empty: the user's choice

  WireSimulatedPorts();

  const char* expected[] = {"sim", "sim", "/dev/ttyUSB0", "sim", "", "sim", "sim", "sim"};
  for (int n = 1; n <= 8; ++n) {
    const char* value = std::getenv(("M7401_COM" + std::to_string(n)).c_str());
    // getenv returns null for an unset variable and "" for an empty one, and port 5 depends on
    // that difference.
    ASSERT_NE(value, nullptr) << n;
    EXPECT_STREQ(value, expected[n - 1]) << n;
  }
  // Wiring ends at port 8, so the next variable must still be missing.
  EXPECT_EQ(std::getenv("M7401_COM9"), nullptr);
}

TEST(HelpTexts, NameTheProgramAndItsOptions) {
  // The version text must match exactly, including its line end, whereas the usage text is only
  // searched for the words that must appear.
  EXPECT_EQ(VersionText(), "740x_test 1.0.0\n");
  const std::string usage = UsageText();
  for (const char* word : {"740x_test", "--simulate", "--help", "--version", "M7401_COM"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace supply
