// From properties and environment to a port, a device, a type and timing:
// a device must be named, a port is never left on its default device, and
// every refusal says what to set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "device_setup.h"
#include "core/startup.h"

namespace server {
namespace {

namespace fs = std::filesystem;

// Stands in for the process environment, so a test can set variables and see what ResolveSetup
// writes back without touching the real ones. The functions handed out capture this object's
// address, so it must outlive each Environment made from it and must not be moved meanwhile.
struct FakeEnvironment {
  std::map<std::string, std::string> vars;
  Environment env() {
    Environment e;
    // Uses find because operator[] would insert an empty entry on a lookup. A missing variable
    // gives nullopt, which stays distinct from one set to an empty text.
    e.get = [this](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    e.set = [this](const std::string& name, const std::string& value) { vars[name] = value; };
    return e;
  }
};

// GoogleTest makes a new fixture for each test, so the folder and the variables start fresh there.
// Within a test the variables persist from one Resolve to the next, including those that Resolve
// wrote, which is why the loops reset them.
class DeviceSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    folder = fs::temp_directory_path() / ("device_setup_" + std::to_string(getpid()));
    fs::create_directories(folder);
    // Both files have the same valid content and differ only in name: this one starts with a type
    // number, site.ini does not. The temporary stream closes at the end of the statement, so the
    // text is on disk before a test reads it.
    std::ofstream(folder / "7404_03.ini") << "ShutdownTemp 55\n";
    std::ofstream(folder / "site.ini") << "ShutdownTemp 55\n";
  }
  void TearDown() override { fs::remove_all(folder); }
  // Passes no port owner; only the test about several devices calls ResolveSetup directly with
  // one.
  ResolvedSetup Resolve(const ServerProperties& p) { return ResolveSetup(p, "/opt/740x", fake.env()); }
  std::string File(const char* name) { return (folder / name).string(); }

  fs::path folder;
  FakeEnvironment fake;
};

// Several devices of one server: a port that another device serves is
// never chosen; a device path served already is refused, while every "sim"
// device gets a simulated supply (a port) of its own.
TEST_F(DeviceSetup, PortsThatOtherDevicesServeAreNeverChosen) {
  const std::map<int, std::string> owners = {{0, "gun/hv/1"}};
  // An empty text means that nobody serves the port. Ports count from 0 here while the variables
  // count from 1, so the owner of port 0 holds M7401_COM1.
  const PortOwner owner = [&owners](int port) {
    auto it = owners.find(port);
    return it == owners.end() ? std::string() : it->second;
  };
  // With port 0 served, the first row passes over COM1, finds COM2 unset and takes COM3, the next
  // port that names a device: port 2. In the third row no other port names a sim, so the device
  // goes on the free COM2, port 1.
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::optional<std::string> serial;
    int port;           // -1: refused
    std::string error;  // text the refusal contains
  } cases[] = {
      {"the next named port", {{"M7401_COM1", "sim"}, {"M7401_COM3", "sim:7403"}}, std::nullopt,
       2, ""},
      {"another sim port", {{"M7401_COM1", "sim"}, {"M7401_COM2", "sim"}}, "sim", 1, ""},
      {"a fresh port for another sim", {{"M7401_COM1", "sim"}}, "sim", 1, ""},
      {"a device path served already", {{"M7401_COM1", "/dev/ttyUSB0"}}, "/dev/ttyUSB0", -1,
       "is served by gun/hv/1 already"},
      {"a port by name served already", {{"M7401_COM1", "sim"}}, "COM1", -1,
       "SerialDevice COM1 is served by gun/hv/1 already"},
      {"no other named port", {{"M7401_COM1", "sim"}}, std::nullopt, -1,
       "that no other device of this server serves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.vars = c.vars;
    ServerProperties p;
    p.serialDevice = c.serial;
    const ResolvedSetup s = ResolveSetup(p, "/opt/740x", fake.env(), owner);
    // A refusal is checked by its text only; the options are not looked at.
    if (c.port < 0) {
      EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
      continue;
    }
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.options.port, c.port);
  }
}

TEST_F(DeviceSetup, DeviceGoesOnAPortThatNamesItOrOnAFreeOne) {
  // A plain "sim" resolves to type 7405 and "sim:7403" to its own type, while a device path leaves
  // the type at -1, not yet decided. In the fourth row COM1 is taken, so the new path lands on
  // COM2, port 1.
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::optional<std::string> serial;
    int port;
    std::string device;
    int type;
  } cases[] = {
      {"the first named port", {{"M7401_COM2", "sim:7403"}}, std::nullopt, 1, "sim:7403", 7403},
      {"the variable stands in for the property", {{"M7401_SERIAL_DEVICE", "sim"}}, std::nullopt,
       0, "sim", 7405},
      {"a port already naming the device", {{"M7401_COM4", "/dev/ttyUSB1"}}, "/dev/ttyUSB1", 3,
       "/dev/ttyUSB1", -1},
      {"the first free port", {{"M7401_COM1", "sim"}}, "/dev/serial/by-id/usb-x", 1,
       "/dev/serial/by-id/usb-x", -1},
      {"a port by name", {{"M7401_COM6", "/dev/ttyACM0"}}, "COM6", 5, "/dev/ttyACM0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.vars = c.vars;
    ServerProperties p;
    p.serialDevice = c.serial;
    const ResolvedSetup s = Resolve(p);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.options.port, c.port);
    EXPECT_EQ(s.options.device, c.device);
    EXPECT_EQ(s.options.deviceType, c.type);
    // The chosen port's variable must name the device afterwards, even where only the property
    // gave it: the by-id path has to appear in M7401_COM2. Were nothing written, operator[] would
    // yield an empty text and the check would fail.
    EXPECT_EQ(fake.vars["M7401_COM" + std::to_string(c.port + 1)], c.device);
    EXPECT_EQ(s.options.programFolder, "/opt/740x");
  }
}

// The installed server (in the install's bindir) looks for its
// configuration files in the install's configuration folder, where the
// administrator calibrates them; a program elsewhere looks beside itself.
TEST_F(DeviceSetup, TheInstalledServerReadsTheConfigurationFolder) {
  EXPECT_EQ(std::string(kInstalledProgramFolder).substr(0, 1), "/");
  EXPECT_TRUE(std::string(kInstalledConfigurationFolder).ends_with("etc/740x"));
  ServerProperties p;
  p.serialDevice = "sim";
  const ResolvedSetup installed = ResolveSetup(p, kInstalledProgramFolder, fake.env());
  ASSERT_EQ(installed.error, "");
  EXPECT_EQ(installed.options.programFolder, kInstalledConfigurationFolder);
  EXPECT_EQ(ResolveSetup(p, "/opt/740x", fake.env()).options.programFolder, "/opt/740x");
  // The folder has to match exactly: a build folder below the installed one is an ordinary folder
  // and maps to itself.
  EXPECT_EQ(ConfigurationFolder(std::string(kInstalledProgramFolder) + "/build"),
            std::string(kInstalledProgramFolder) + "/build");
}

TEST_F(DeviceSetup, RefusalsSayWhatToSet) {
  // Fills COM1 to COM8 with another device, which leaves a sim device neither a port that names it
  // nor a free one.
  std::map<std::string, std::string> allTaken;
  for (int n = 1; n <= 8; ++n) allTaken["M7401_COM" + std::to_string(n)] = "/dev/other";
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    ServerProperties props;
    const char* error;
  } cases[] = {
      {"no device anywhere", {}, {}, "SerialDevice is not set"},
      {"a relative name", {}, {.serialDevice = "ttyUSB0"}, "is no device"},
      {"an unknown simulated type", {}, {.serialDevice = "sim:7406"}, "is no device"},
      {"a port without a device", {}, {.serialDevice = "COM2"}, "M7401_COM2 is not set"},
      {"no free port", allTaken, {.serialDevice = "sim"}, "No free port"},
      {"a type that does not exist", {}, {.serialDevice = "sim", .deviceType = "7406"},
       "DeviceType \"7406\" is none of"},
      {"a type that is no number", {}, {.serialDevice = "sim", .deviceType = "7403x"},
       "DeviceType"},
      {"a missing configuration file", {},
       {.serialDevice = "sim", .configFile = "/nonexistent/7403.ini"}, "cannot be read"},
      {"a poll period the watchdogs cannot bear", {},
       {.serialDevice = "sim", .pollPeriodMs = "900"}, "PollPeriodMs \"900\" is outside 10 .. 500"},
      {"a baud that is no number", {}, {.serialDevice = "sim", .baud = "fast"}, "Baud"},
      {"a baud the line does not take", {}, {.serialDevice = "sim", .baud = "300"},
       "Baud \"300\" is not a baud the line takes: 4800, 9600, 19200, 38400, 57600, 115200"},
      {"a baud no adapter has", {}, {.serialDevice = "sim", .baud = "123"},
       "is not a baud the line takes"},
  };
  // Each row breaks one setting and leaves the others valid or unset, so the expected text can
  // only come from that setting. No expected text is empty, so a setup that wrongly succeeds, with
  // an empty error, fails the search.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.vars = c.vars;
    const ResolvedSetup s = Resolve(c.props);
    EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
  }
}

// A configuration file must be a readable regular file of text with at
// least one key: anything else is named with its reason, and nothing is
// read from a FIFO or a device (the check never blocks).
TEST_F(DeviceSetup, ConfigurationFilesThatCannotBeUsedAreNamedWithTheReason) {
  // Nobody ever opens the other end, so a plain blocking open for reading would hang the test
  // here. /dev/zero below covers the other trap, a source that never ends.
  ASSERT_EQ(mkfifo(File("7403.fifo").c_str(), 0600), 0);
  fs::create_directories(folder / "7403_dir");
  std::ofstream(folder / "7403_empty.ini");
  // The length is given because a string made from the literal alone would stop at the zero byte.
  // "ShutdownTemp 5" fills offsets 0 to 13, so the zero byte sits at offset 14, the number the
  // expected message names.
  std::ofstream(folder / "7403_binary.ini", std::ios::binary) << std::string("ShutdownTemp 5\0\x7f", 16);
  // The first line has no known key and the second has a key whose value is no number, so neither
  // counts as a key with a value.
  std::ofstream(folder / "7403_words.ini") << "this is no configuration\nShutdownTemp hot\n";
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {File("7403.fifo"), "is a FIFO, not a configuration file"},
      {File("7403_dir"), "is a directory, not a configuration file"},
      {"/dev/zero", "is a character device, not a configuration file"},
      {File("7403_empty.ini"), "is empty"},
      {File("7403_binary.ini"), "is not a text file (byte 0x00 at offset 14)"},
      {File("7403_words.ini"), "holds no configuration key with a value"},
      {File("7403_missing.ini"), "cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fake.vars.clear();
    // The type is given outright so that the file is the only thing left to refuse.
    const ResolvedSetup s =
        Resolve(ServerProperties{.serialDevice = "sim", .deviceType = "7403", .configFile = c.path});
    // Compared as a whole, not searched for a part: the message consists of the property, the
    // quoted path and the reason, with nothing after it.
    EXPECT_EQ(s.error, "ConfigFile \"" + c.path + "\" " + c.reason);
  }
  fake.vars.clear();
  // The counterpart to the refusals: a regular text file with one key passes the same checks.
  EXPECT_EQ(Resolve(ServerProperties{.serialDevice = "sim", .configFile = File("7404_03.ini")}).error,
            "");
}

TEST_F(DeviceSetup, TypeFromPropertyDeviceOrConfigurationName) {
  // In the first row 7402 beats the 7405 that a plain "sim" would give. A "0" leaves the choice
  // open, so "sim:7401" decides; a device path with no type and no file keeps -1.
  struct Case {
    const char* what;
    ServerProperties props;
    int type;
    const char* error;
  } cases[] = {
      {"the property wins", {.serialDevice = "sim", .deviceType = "7402"}, 7402, ""},
      {"0: the simulated supply's type", {.serialDevice = "sim:7401", .deviceType = "0"}, 7401,
       ""},
      {"0 on a device: the first file found", {.serialDevice = "/dev/ttyUSB0"}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.vars.clear();
    const ResolvedSetup s = Resolve(c.props);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.options.deviceType, c.type);
  }

  fake.vars.clear();
  // Neither the property nor the device path tells the type here, so it comes from the leading
  // 7404 of the file name.
  ServerProperties named{.serialDevice = "/dev/ttyUSB0", .configFile = File("7404_03.ini")};
  ResolvedSetup s = Resolve(named);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.options.deviceType, 7404);
  EXPECT_EQ(s.options.configFile, File("7404_03.ini"));

  fake.vars.clear();
  // The same device with a file whose name holds no type leaves nothing to decide by, and the
  // setup is refused instead of guessing.
  ServerProperties unnamed{.serialDevice = "/dev/ttyUSB0", .configFile = File("site.ini")};
  s = Resolve(unnamed);
  EXPECT_NE(s.error.find("DeviceType must be set"), std::string::npos) << s.error;
}

TEST_F(DeviceSetup, TimingFromPropertiesOrEnvironment) {
  fake.vars = {{"M7401_POLL_PERIOD_MS", "50"}, {"M7401_BAUD", "19200"}};
  ServerProperties p{.serialDevice = "sim"};
  ResolvedSetup s = Resolve(p);
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(s.options.pollPeriodMs, 50);
  EXPECT_EQ(s.options.baud, 19200);
  // The variable still says 50 at this point, so 200 shows that the property takes precedence and
  // not merely that it is read.
  p.pollPeriodMs = "200";  // a defined property wins over the variable
  s = Resolve(p);
  EXPECT_EQ(s.options.pollPeriodMs, 200);
  // With neither property nor variable left, the defaults show: 100 ms and 57600 baud.
  fake.vars.clear();
  s = Resolve(ServerProperties{.serialDevice = "sim"});
  EXPECT_EQ(s.options.pollPeriodMs, 100);
  EXPECT_EQ(s.options.baud, 57600);
}

// The Interlocks property, or the variable without a database: a line that
// is no interlock leaves the device not set up, with that line named; none
// at all is no interlock.
TEST_F(DeviceSetup, InterlocksFromThePropertyOrTheVariableAndABadLineNamed) {
  ServerProperties p{.serialDevice = "sim"};
  // The first entry is a comment line and yields no interlock, so three lines give two interlocks
  // and the door is at index 1.
  p.interlocks = std::vector<std::string>{"# the gun's vacuum",
                                          "gauge vac/gauge/1/pressure > 1e-6 off latch",
                                          "door safety/door/1/open >= 1 refuse nolatch"};
  ResolvedSetup s = Resolve(p);
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.options.interlocks.size(), 2u);
  EXPECT_EQ(s.options.interlocks[1].name, "door");

  p.interlocks->push_back("valve vac/valve/1/open = 1 off latch");
  s = Resolve(p);
  // Lines are counted as written, comment included, so the added valve line is number 4 although
  // it would be only the third interlock. rfind with position 0 tests that the message starts with
  // this text.
  EXPECT_EQ(s.error.rfind("Interlocks line 4: ", 0), 0u) << s.error;
  // One bad line discards the good ones as well: the device never gets a part of its interlocks.
  EXPECT_TRUE(s.options.interlocks.empty());

  // The variable carries the lines as one text with line breaks, while the property is a list. The
  // new ServerProperties leaves the property unset, so the variable is consulted.
  fake.vars = {{"M7401_INTERLOCKS", "gauge vac/gauge/1/pressure > 1e-6 rampdown nolatch\n"}};
  s = Resolve(ServerProperties{.serialDevice = "sim"});
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.options.interlocks.size(), 1u);
  EXPECT_EQ(s.options.interlocks[0].action, supply::TripAction::kRampDown);

  fake.vars.clear();
  s = Resolve(ServerProperties{.serialDevice = "sim"});
  EXPECT_TRUE(s.options.interlocks.empty());
}

// The data log: off without a name; a name without a folder lies in the
// panel's default log folder; a path stays as given; the interval in ticks.
TEST_F(DeviceSetup, DataLogFromPropertiesOrEnvironment) {
  // Taken from the same function and program folder that Resolve uses, so the expected path holds
  // wherever the default log folder lies.
  const std::string defaultFolder = supply::DefaultLogFolder("/opt/740x");
  // An interval of 0 is accepted as the lower bound and -1 is refused; "1s" is refused because the
  // whole text has to be a number. Rows without an interval expect the default of 10 ticks.
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    ServerProperties props;
    std::string file;
    int ticks;
    const char* error;
  } cases[] = {
      {"none", {}, {.serialDevice = "sim"}, "", 10, ""},
      {"an empty name", {}, {.serialDevice = "sim", .dataLogFile = ""}, "", 10, ""},
      {"a bare name", {}, {.serialDevice = "sim", .dataLogFile = "gun"}, defaultFolder + "/gun",
       10, ""},
      {"a path", {}, {.serialDevice = "sim", .dataLogFile = "/var/log/740x/gun"},
       "/var/log/740x/gun", 10, ""},
      {"from the environment",
       {{"M7401_DATA_LOG_FILE", "/srv/a"}, {"M7401_DATA_LOG_INTERVAL", "25"}},
       {.serialDevice = "sim"}, "/srv/a", 25, ""},
      {"the property wins", {{"M7401_DATA_LOG_FILE", "/srv/a"}},
       {.serialDevice = "sim", .dataLogFile = "/srv/b", .dataLogInterval = "0"}, "/srv/b", 0, ""},
      {"an interval below 0", {}, {.serialDevice = "sim", .dataLogInterval = "-1"}, "", 10,
       "DataLogInterval \"-1\" is outside 0 .. 864000 ticks"},
      {"an interval that is no number", {}, {.serialDevice = "sim", .dataLogInterval = "1s"}, "",
       10, "DataLogInterval \"1s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.vars = c.vars;
    const ResolvedSetup s = Resolve(c.props);
    // Looks at the first character: an empty text marks a row that must succeed. For refused rows
    // the file and tick columns are never compared.
    if (*c.error) {
      EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
      continue;
    }
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.options.dataLogFile, c.file);
    EXPECT_EQ(s.options.dataLogIntervalTicks, c.ticks);
  }
}

}  // namespace
}  // namespace server
