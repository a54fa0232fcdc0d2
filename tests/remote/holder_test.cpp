// The remote panel's source and logic against a holder that misbehaves: a
// small PyTango device server (holder.py) that serves the attribute names
// of 740x_server's device with a stopped tick, values of the wrong type,
// NaN, inf and 1e308, or no configuration; and against addresses where
// nobody serves. The panel is the model with a window in memory, its poll
// cycle run every 20 ms on the real clock, as the program's timer would.
//
// Every port this program might open is named (a path that does not
// exist); the holder opens none.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tango.h>

#include "core/supply.h"
#include "core/remote.h"
#include "support/child_process.h"
#include "support/fake_window.h"
#include "tango_remote.h"

extern char** environ;

namespace {

using namespace supply;
using Clock = std::chrono::steady_clock;

const char* const kDevice = "test/m7401/1";

double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  const double value = text ? std::atof(text) : 0;
  return value > 0 ? value : fallback;
}

#if M7401_SANITIZED
constexpr double kDefaultTimeScale = 4;
#else
constexpr double kDefaultTimeScale = 1;
#endif

double TimeScale() { return std::max(1.0, EnvNumber("M7401_TIME_SCALE", kDefaultTimeScale)); }

std::string TestFolder() {
  const char* folder = std::getenv("M7401_TEST_DIR");
  return folder && *folder ? folder : M7401_REMOTE_TEST_DIR;
}

using support::FreePort;

std::string Address(int port, const char* device = kDevice) {
  return "tango://127.0.0.1:" + std::to_string(port) + "/" + device + "#dbase=no";
}

// holder.py in a mode, on a loopback port of its own; ended with this
// object, and with the test program.
class Holder {
 public:
  explicit Holder(const std::string& mode) : port_(FreePort()) {
    std::string pattern = TestFolder() + "/m7401_holder_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) folder_ = buffer.data();
    problem_ = start(mode);
  }
  ~Holder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // "" once it answers, else why not.
  const std::string& problem() const { return problem_; }
  int port() const { return port_; }
  std::string address() const { return Address(port_); }
  // The holder's log of the writes it was asked, one "<attribute> <value>" a line.
  std::string writes() const { return Read(folder_ + "/writes"); }
  std::string log() const { return Read(folder_ + "/holder.log"); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string start(const std::string& mode) {
    if (folder_.empty() || port_ == 0) return "no scratch folder or no free port";
    std::vector<std::string> args = {M7401_PYTHON, M7401_HOLDER_SCRIPT, "holder", "-nodb",
                                     "-dlist", kDevice, "-ORBendPoint",
                                     "giop:tcp:127.0.0.1:" + std::to_string(port_)};
    std::vector<std::string> env =
        support::EnvironmentWithout({"TANGO_HOST=", "M7401_HOLDER_", "LD_PRELOAD="});
    env.push_back("M7401_HOLDER_MODE=" + mode);
    env.push_back("M7401_HOLDER_WRITES=" + folder_ + "/writes");
    pid_ = support::StartChild(std::move(args), std::move(env), folder_ + "/holder.log");
    if (pid_ < 0) return std::string("fork: ") + std::strerror(errno);
    const auto end = Clock::now() + std::chrono::duration<double>(30 * TimeScale());
    std::string last = "no answer yet";
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "holder.py ended (status " + std::to_string(status) + "):\n" + log();
      }
      try {
        std::string name = address();
        Tango::DeviceProxy proxy(name);
        proxy.set_timeout_millis(1000);
        Tango::DevLong ticks = 0;
        proxy.read_attribute("PolledTicks") >> ticks;
        if (ticks > 0) return {};
      } catch (const Tango::DevFailed& e) {
        last = e.errors.length() ? e.errors[0].desc.in() : "DevFailed";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "holder.py not ready: " + last + "\n" + log();
  }

  int port_;
  std::string folder_;
  pid_t pid_ = -1;
  std::string problem_;
};

// A panel on a device, in memory, as the program wires it: the source's
// threads fill its view, the poll cycle follows it.
struct RemotePanel {
  explicit RemotePanel(const std::string& device) : remote(device) {
    window.clock = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 Clock::now().time_since_epoch())
          .count();
    };
    p.remote = &remote;
    remote.start();
    PanelCreate(p);
  }
  // Runs the poll cycle until `done` holds or `seconds` (scaled) passed.
  bool within(double seconds, const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds * TimeScale());
    for (;;) {
      PollCycle(p);
      if (done()) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string text(int id) const { return window.text(id); }
  bool lampsSay(const std::string& word) const {
    for (int m = 0; m < 3; ++m)
      if (text(kConnectionLamp[m]) != word) return false;
    return true;
  }
  bool shown() const { return lampsSay("Connected") && !text(kBiasVoltageMeter).empty(); }

  supply::testing::FakeWindow window;
  const LinkApi none{};
  Supply p{window, none};
  panel::remote::TangoRemote remote;  // ended before the panel and the window
};

class MisbehavingHolder : public ::testing::Test {
 protected:
  void start(const std::string& mode) {
    holder = std::make_unique<Holder>(mode);
    ASSERT_EQ(holder->problem(), "");
    panel = std::make_unique<RemotePanel>(holder->address());
  }
  void TearDown() override {
    panel.reset();
    if (HasFailure() && holder) std::fprintf(stderr, "holder's output:\n%s\n", holder->log().c_str());
  }
  std::unique_ptr<Holder> holder;
  std::unique_ptr<RemotePanel> panel;
};

const int kMeters[] = {kAcceleratorVoltageMeter, kAcceleratorCurrentMeter, kBiasVoltageMeter,
                       kBiasCurrentMeter,        kFilamentVoltageMeter,    kFilamentCurrentMeter};

TEST_F(MisbehavingHolder, ATickThatStopsComingShowsNoReadingsAndSaysSo) {
  start("frozen");
  // The holder's tick stops 1 s after its start; pings and reads go on.
  ASSERT_TRUE(panel->within(10, [&] {
    return panel->lampsSay("no readings");
  })) << "lamp " << panel->text(kAcceleratorLamp) << ", meter '"
      << panel->text(kBiasVoltageMeter) << "'";
  for (int id : kMeters) EXPECT_EQ(panel->text(id), "") << id;
  EXPECT_EQ(panel->text(kErrorField), "Readings not coming");
  EXPECT_FALSE(panel->p.readings.hasReading(kBias));
  EXPECT_TRUE(panel->remote.view().reachable);  // the holder still answers
  // And it stays so: nothing old comes back as current.
  panel->within(1, [] { return false; });
  EXPECT_TRUE(panel->lampsSay("no readings"));
  EXPECT_EQ(panel->text(kAcceleratorVoltageMeter), "");
}

// The holder's line is stopped (its port closed, as between Reset's stop and
// its connect): the lamps say so, as a local panel's do after Stop.
TEST_F(MisbehavingHolder, AHolderWhoseLineIsStoppedShowsStop) {
  start("stopped");
  EXPECT_TRUE(panel->within(10, [&] { return panel->lampsSay("stop"); }))
      << "lamp " << panel->text(kAcceleratorLamp);
  EXPECT_TRUE(panel->remote.view().supply.stopped);
}

TEST_F(MisbehavingHolder, AReadingOfAnotherTypeIsNoValue) {
  start("long-voltage");  // AcceleratorVoltage a DevLong of 12345
  ASSERT_TRUE(panel->within(10, [&] { return panel->shown(); }));
  EXPECT_EQ(panel->text(kAcceleratorVoltageMeter), "");
  EXPECT_FALSE(panel->p.readings.isValid(kAccelerator, kVoltage));
  EXPECT_EQ(panel->text(kBiasVoltageMeter), "  200.000");
  EXPECT_EQ(panel->text(kAcceleratorLamp), "Connected");
}

TEST_F(MisbehavingHolder, ReadingsThatAreNotFiniteOrCannotBeShownAreNoValue) {
  // inf on the Accelerator's voltage, 1e308 on the Bias's and on the
  // Accelerator's temperature, -inf on the Filament's current.
  start("huge");
  ASSERT_TRUE(panel->within(10, [&] {
    return panel->lampsSay("Connected") && !panel->text(kAcceleratorCurrentMeter).empty();
  }));
  EXPECT_EQ(panel->text(kAcceleratorVoltageMeter), "");
  EXPECT_EQ(panel->text(kBiasVoltageMeter), "");
  EXPECT_EQ(panel->text(kFilamentCurrentMeter), "");
  EXPECT_EQ(panel->text(kAcceleratorCurrentMeter), "1.0000");  // the holder's 1 uA
  EXPECT_EQ(panel->text(kTemperatureField), ":26.0:27.0");
  for (int id : {kFilamentPowerField, kFilamentResistanceField, kFilamentTemperatureField,
                 kEmitterVoltageField, kWehneltCurrentField})
    EXPECT_LE(panel->text(id).size(), 10u) << id << " '" << panel->text(id) << "'";
  EXPECT_FALSE(panel->p.readings.isValid(kAccelerator, kVoltage));
  EXPECT_FALSE(panel->p.readings.isValid(kAccelerator, kTemperature));
  EXPECT_FALSE(panel->p.readings.isValid(kFilament, kCurrent));
}

TEST_F(MisbehavingHolder, ASetValueThatIsNotANumberIsNeverAskedFrom) {
  start("nan-set-value");
  ASSERT_TRUE(panel->within(10, [&] { return panel->shown(); }));
  EXPECT_EQ(panel->text(kAcceleratorSetEdit), "");  // no number: none known
  StepSetValue(panel->p, kAccelerator, -1);
  WheelSetValue(panel->p, kAcceleratorGroup, 120);
  // The Bias's set value is known: its step goes out, within its limits.
  StepSetValue(panel->p, kBias, -1);
  EXPECT_TRUE(panel->within(3, [&] {
    return holder->writes().find("BiasSetpoint") != std::string::npos;
  }));
  EXPECT_EQ(holder->writes().find("AcceleratorSetpoint"), std::string::npos) << holder->writes();
  EXPECT_EQ(holder->writes().find("nan"), std::string::npos) << holder->writes();
}

TEST_F(MisbehavingHolder, NothingIsAskedBeforeTheHoldersConfigurationIsIn) {
  start("no-config");  // Configuration is a DevLong: never taken
  ASSERT_TRUE(panel->within(10, [&] { return panel->shown(); }));
  // The built-in limits (0 .. 50000 V) are not the holder's: no step, no
  // drag, no Enable, no lock goes out.
  for (int i = 0; i < 3; ++i) StepSetValue(panel->p, kAccelerator, -1);
  SetSetValue(panel->p, kAccelerator, 40000);
  panel->window.setChecked(kAcceleratorEnableBox, true);
  PanelCommand(panel->p, kAcceleratorEnableBox, false);
  EXPECT_FALSE(panel->window.isChecked(kAcceleratorEnableBox));
  panel->window.setChecked(kLockBox, true);
  PanelCommand(panel->p, kLockBox, false);
  panel->within(1, [] { return false; });
  EXPECT_EQ(holder->writes(), "");
  EXPECT_EQ(panel->text(kErrorField), "No configuration from the server");
  // Stop, the way down, still goes out (this holder has no Off: it refuses).
  PanelCommand(panel->p, kStopButton, false);
  EXPECT_TRUE(panel->within(3, [&] {
    for (const std::string& w : panel->window.warnings)
      if (w.find("refused Off") != std::string::npos) return true;
    return false;
  }));
}

TEST_F(MisbehavingHolder, AHolderWhoseEventsCannotBeFollowedIsReadAtEveryTick) {
  // A PyTango 9.3 server without a database announces its heartbeat under
  // a name it does not publish: Tango's client would lose the events after
  // 12 s and end the process in its keep-alive thread 10 s later. The
  // panel reads instead, and goes on.
  start("sane");
  ASSERT_TRUE(panel->within(10, [&] { return panel->shown(); }));
  EXPECT_TRUE(panel->remote.followsByReads());
  const auto end = Clock::now() + std::chrono::seconds(30);
  int windows = 0;
  while (Clock::now() < end) {
    const long long before = panel->p.follow.tick;
    // Ticks come every 100 ms: each 5 s brings many.
    EXPECT_TRUE(panel->within(5, [&] { return panel->p.follow.tick >= before + 20; }))
        << "tick " << panel->p.follow.tick << " after " << before;
    EXPECT_TRUE(panel->shown()) << panel->text(kAcceleratorLamp);
    ++windows;
  }
  EXPECT_GE(windows, 6);
  EXPECT_EQ(panel->text(kBiasVoltageMeter), "  200.000");
}

// Addresses where nobody answers: "no comm" within a second, and why.
struct Unreachable {
  const char* name;
  std::function<std::string(int holderPort)> address;
  const char* why;
};

void PrintTo(const Unreachable& c, std::ostream* os) { *os << c.name; }

class NobodyServes : public ::testing::TestWithParam<Unreachable> {};

TEST_P(NobodyServes, ShowsNoCommWithinASecondAndSaysWhy) {
  const Unreachable& c = GetParam();
  Holder holder("sane");
  ASSERT_EQ(holder.problem(), "");
  RemotePanel panel(c.address(holder.port()));
  const auto start = Clock::now();
  EXPECT_TRUE(panel.within(1, [&] {
    return panel.lampsSay("no comm") && panel.text(kErrorField) == c.why;
  })) << "lamp " << panel.text(kAcceleratorLamp) << ", error field '"
      << panel.text(kErrorField) << "'";
  RecordProperty("noCommAfterMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Clock::now() - start)
                                      .count()));
  for (int id : kMeters) EXPECT_EQ(panel.text(id), "") << id;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NobodyServes,
    ::testing::Values(
        Unreachable{"NoServerOnThePort", [](int) { return Address(FreePort()); },
                    "server not reachable"},
        Unreachable{"NoSuchDeviceAtTheServer",
                    [](int port) { return Address(port, "test/m7401/9"); },
                    "no such device at its server"}),
    [](const ::testing::TestParamInfo<Unreachable>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "M7401_COM" + std::to_string(n);
    setenv(name.c_str(), (TestFolder() + "/no-such-port-" + std::to_string(n)).c_str(), 0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
