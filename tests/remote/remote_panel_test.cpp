// Two operator panels in this process, A and B, on one real 740x_server
// (on loopback, over a simulated 7405): what one operator does reaches the
// modules and shows in the other panel, an alarm countdown shows in both and
// ends in both, a server that dies shows no comm and no numbers and, once it
// is back, nothing old is sent, and the server's refusals reach the
// operator's warning box.
//
// Every port the server might open is named (COM1 the simulated supply,
// COM2..COM8 a path that does not exist), and so is every port of this
// program, though the panels open none. Deadlines are scaled by
// M7401_TIME_SCALE, the server's start is awaited M7401_START_TIMEOUT
// seconds; the sanitizer build, which runs several times slower, has larger
// defaults for both.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tango.h>

#include "alarm_window.h"
#include "core/supply.h"
#include "panel_window.h"
#include "core/remote.h"
#include "support/child_process.h"
#include "support/event_log.h"
#include "follow_on_panel_thread.h"
#include "tango_remote.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace supply;

const char* const kDevice = "test/m7401/1";
// The simulated Accelerator's output for a set fraction of 1 (30 kV).
constexpr double kSimAcceleratorFullScale = 30000.0;

double EnvNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  const double value = text ? std::atof(text) : 0;
  return value > 0 ? value : fallback;
}

#if M7401_SANITIZED
constexpr double kDefaultTimeScale = 4, kDefaultStartTimeout = 180;
#else
constexpr double kDefaultTimeScale = 1, kDefaultStartTimeout = 60;
#endif

double TimeScale() { return std::max(1.0, EnvNumber("M7401_TIME_SCALE", kDefaultTimeScale)); }

// The scratch folders' folder.
std::string TestFolder() {
  const char* folder = std::getenv("M7401_TEST_DIR");
  return folder && *folder ? folder : M7401_REMOTE_TEST_DIR;
}

// Runs the Qt event loop (the panels' poll timers and their remotes' news)
// until `done` holds or `seconds` (scaled) have passed; whether it holds.
bool Within(double seconds, const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  const qint64 limit = static_cast<qint64>(seconds * TimeScale() * 1000);
  while (!done()) {
    if (clock.elapsed() > limit) return done();
    QTest::qWait(10);
  }
  return true;
}

using support::FreePort;

// A module's output as the simulated supply has it: the set value it was
// sent (volts) and its enable bit.
struct SimOutput {
  double set = -1;
  bool on = false;
};

// One 740x_server process on a loopback port of its own, over a simulated
// 7405 with its control socket and trace in a scratch folder. It can be
// killed and started again on the same port, folder, socket and trace. The
// process is ended with this object, and dies with the test program.
class Server {
 public:
  Server() : port_(FreePort()) {
    std::string pattern = TestFolder() + "/m7401_remote_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) folder_ = buffer.data();
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!keep_ && !folder_.empty()) std::filesystem::remove_all(folder_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& folder() const { return folder_; }
  std::string address() const {
    return "tango://127.0.0.1:" + std::to_string(port_) + "/" + kDevice + "#dbase=no";
  }
  std::string control() const { return folder_ + "/sim.sock"; }
  std::string tracePath() const { return folder_ + "/trace.txt"; }
  std::string log() const {
    std::ifstream in(folder_ + "/server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The folder stays for a look after a failure.
  void keep() { keep_ = true; }
  // More of the server's environment ("NAME=value"), for start().
  std::vector<std::string> environment;

  // Starts the server and waits until it is ready: its connect sequence
  // ended and a tick polled the modules. "" when it is, else why not.
  std::string start() {
    if (folder_.empty() || port_ == 0) return "no scratch folder or no free port";
    const char* program = std::getenv("M7401_SERVER");
    if (program == nullptr || *program == '\0') program = M7401_SERVER_PROGRAM;
    const std::string endpoint = "giop:tcp:127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {program, "test", "-nodb", "-dlist", kDevice,
                                     "-ORBendPoint", endpoint};
    std::vector<std::string> env = support::EnvironmentWithout(
        {"TANGO_HOST=", "M7401_COM", "M7401_SIM_", "LSAN_OPTIONS="});
    env.push_back("M7401_COM1=sim:7405");
    for (int n = 2; n <= 8; ++n)
      env.push_back("M7401_COM" + std::to_string(n) + "=" + folder_ + "/no-such-port-" +
                    std::to_string(n));
    env.insert(env.end(), environment.begin(), environment.end());
    env.push_back("M7401_SIM_CONTROL=" + control());
    env.push_back("M7401_SIM_TRACE=" + tracePath());
#if M7401_SANITIZED
    // Only libtango's own leaks at exit are let through, as for the
    // server's other tests.
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + M7401_LSAN_SUPPRESSIONS +
                  ":print_suppressions=0");
#endif
    pid_ = support::StartChild(std::move(args), std::move(env), folder_ + "/server.log");
    if (pid_ < 0) return std::string("fork: ") + std::strerror(errno);
    return waitReady();
  }

  bool running() const { return pid_ > 0; }

  // Ends the server at once, as a crash or a pulled plug would.
  void killNow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Ends the server with SIGTERM; its exit status (-1 when it had to be
  // killed, or was not running).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    killNow();
    return -1;
  }

  // A client of the device, as any control system has.
  std::unique_ptr<Tango::DeviceProxy> client() const {
    std::string name = address();
    auto proxy = std::make_unique<Tango::DeviceProxy>(name);
    proxy->set_timeout_millis(3000);
    return proxy;
  }

  // One command to the simulated supply's control socket; its answer.
  std::string sim(const std::string& command) const {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", control().c_str());
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string line = command + "\n";
      if (write(s, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c = 0;
        while (read(s, &c, 1) == 1 && c != '\n') answer += c;
      }
    } else {
      answer = std::string("error: connect: ") + std::strerror(errno);
    }
    close(s);
    return answer;
  }

  // Each module's output from the control socket's status report
  // ("accelerator set=1000 on=1 answering=1 bias ...").
  std::map<std::string, SimOutput> outputs() const {
    std::istringstream words(sim("COM1 status"));
    std::map<std::string, SimOutput> result;
    std::string module, set, on, answering;
    while (words >> module >> set >> on >> answering) {
      if (set.rfind("set=", 0) != 0 || on.rfind("on=", 0) != 0) break;
      result[module] = {std::atof(set.c_str() + 4), on == "on=1"};
    }
    return result;
  }
  SimOutput accelerator() const { return outputs()["accelerator"]; }

  // The trace's lines, each split into its words.
  std::vector<std::vector<std::string>> trace() const {
    std::ifstream in(tracePath());
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (!w.empty()) lines.push_back(w);
    }
    return lines;
  }

 private:
  std::string waitReady() {
    QElapsedTimer clock;
    clock.start();
    const qint64 limit =
        static_cast<qint64>(EnvNumber("M7401_START_TIMEOUT", kDefaultStartTimeout) * 1000);
    std::string last = "no answer yet";
    while (clock.elapsed() < limit) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "740x_server ended (status " + std::to_string(status) + "):\n" + log();
      }
      try {
        auto proxy = client();
        const Tango::DevState state = proxy->state();
        if (state != Tango::INIT &&
            proxy->read_attribute("AcceleratorVoltage").get_quality() != Tango::ATTR_INVALID)
          return {};
        last = "state " + std::to_string(static_cast<int>(state));
      } catch (const Tango::DevFailed& e) {
        last = e.errors.length() ? e.errors[0].desc.in() : "DevFailed";
      }
      // Panels on it go on meanwhile, as they do while a server restarts.
      QTest::qWait(200);
    }
    return "740x_server not ready: " + last + "\n" + log();
  }

  int port_;
  std::string folder_;
  pid_t pid_ = -1;
  bool keep_ = false;
};

// The panel's window, with each warning it was given recorded. A warning
// still shows its box as in the program; one that would block in its own
// event loop shows without blocking, so that the test goes on.
class RecordingWindow : public panel::qt::PanelWindow {
 public:
  std::vector<std::string> warnings;
  void showWarning(const std::string& text) override {
    warnings.push_back(text);
    PanelWindow::showWarningLater(text, nullptr);
  }
  void showWarningLater(const std::string& text, std::function<void()> closed) override {
    warnings.push_back(text);
    PanelWindow::showWarningLater(text, std::move(closed));
  }
};

// One operator panel on the server's device, wired as the program's remote
// mode wires it: the remote's news posts a poll cycle to the Qt thread, one
// at a time.
struct RemotePanel {
  RemotePanel(const std::string& device, const std::string& folder) : remote(device) {
    p.ProgramFolder = folder;
    p.remote = &remote;
    window.attach(&p);
    remote.start();
    PanelCreate(p);
    window.show();
  }

  std::string text(int id) const { return window.text(id); }
  bool alarmShown() const {
    return p.alarm.windowOpen && window.alarmWindow() != nullptr &&
           window.alarmWindow()->isVisible();
  }
  // A whole picture from the server: every lamp lit and readings shown.
  bool shown() const {
    for (int m = 0; m < 4; ++m)
      if (text(kConnectionLamp[m]) != "Connected") return false;
    return p.readings.hasReading(kAccelerator) && !text(kAcceleratorVoltageMeter).empty();
  }

  RecordingWindow window;
  const LinkApi none{};
  Supply p{window, none};
  // Destroyed before the window and the panel its news reach; its threads
  // have ended by then, and the window takes its posted news with it.
  panel::remote::TangoRemote remote;
  panel::remote::FollowOnPanelThread follow{window, p, remote};
};

// The meters and calculated values that show a reading.
const int kReadingFields[] = {
    kAcceleratorVoltageMeter, kAcceleratorCurrentMeter, kBiasVoltageMeter,
    kBiasCurrentMeter,        kFilamentVoltageMeter,    kFilamentCurrentMeter,
    kLensVoltageMeter,        kLensCurrentMeter,        kEmitterVoltageField,
    kWehneltCurrentField,     kFilamentPowerField,      kFilamentResistanceField,
    kFilamentTemperatureField};

// The visible warning boxes' texts.
std::vector<std::string> WarningBoxes() {
  std::vector<std::string> texts;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
      texts.push_back(box->text().toStdString());
  return texts;
}

void CloseWarningBoxes() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) box->close();
}

class RemotePanels : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string problem = server.start();
    ASSERT_EQ(problem, "");
    a = std::make_unique<RemotePanel>(server.address(), server.folder());
    b = std::make_unique<RemotePanel>(server.address(), server.folder());
    ASSERT_TRUE(Within(10, [&] { return a->shown() && b->shown(); }))
        << "A: " << a->text(kAcceleratorLamp) << ", B: " << b->text(kAcceleratorLamp);
  }

  void TearDown() override {
    CloseWarningBoxes();
    a.reset();
    b.reset();
    // The server ends cleanly also after panels followed it.
    if (server.running()) {
      EXPECT_EQ(server.stop(), 0) << server.log();
    }
    if (HasFailure()) {
      server.keep();
      std::fprintf(stderr, "scratch folder %s, server's output:\n%s\n", server.folder().c_str(),
                   server.log().c_str());
    }
  }

  // An Enable click in a panel: the box's new state, then its command.
  static void ClickEnable(RemotePanel& panel, int module, bool on) {
    panel.window.setChecked(kEnableBox[module], on);
    PanelCommand(panel.p, kEnableBox[module], false);
  }

  // The value the simulated Accelerator is sent for a set value of the panel.
  static double SentVolts(const Supply& p, double value) {
    const Settings& s = p.settings;
    return (value + s.VoffsetAcceleratorSet) / s.VscaleAcceleratorSet * kSimAcceleratorFullScale;
  }

  Server server;
  std::unique_ptr<RemotePanel> a, b;
};

TEST_F(RemotePanels, ASetValueAndEnableFromOnePanelReachTheModulesAndShowInTheOther) {
  QElapsedTimer asked;
  asked.start();
  ClickEnable(*a, kAccelerator, true);
  SetSetValue(a->p, kAccelerator, 1000);
  StepSetValue(a->p, kAccelerator, -1);  // one step up
  const double value = a->p.SetValues[kAccelerator];
  ASSERT_GT(value, 1000);
  const double volts = SentVolts(a->p, value);

  EXPECT_TRUE(Within(1, [&] {
    const SimOutput out = server.accelerator();
    return out.on && std::fabs(out.set - volts) < 0.01;
  })) << "the simulated Accelerator: set " << server.accelerator().set << " on "
      << server.accelerator().on << ", expected " << volts;
  RecordProperty("sentAfterMs", static_cast<int>(asked.elapsed()));

  EXPECT_TRUE(Within(1, [&] {
    return b->p.SetValues[kAccelerator] == value && b->p.outputs.EnableAsked[kAccelerator] &&
           b->window.isChecked(kAcceleratorEnableBox) &&
           b->text(kAcceleratorSetEdit) == a->text(kAcceleratorSetEdit);
  })) << "B shows " << b->text(kAcceleratorSetEdit) << " (A " << a->text(kAcceleratorSetEdit)
      << "), enable " << b->p.outputs.EnableAsked[kAccelerator];
  RecordProperty("shownInBAfterMs", static_cast<int>(asked.elapsed()));

  // A keeps its value and its box (the server's answer is the same), and
  // no other output came on.
  EXPECT_EQ(a->p.SetValues[kAccelerator], value);
  EXPECT_TRUE(a->window.isChecked(kAcceleratorEnableBox));
  for (const auto& [module, out] : server.outputs()) {
    if (module != "accelerator") {
      EXPECT_FALSE(out.on) << module;
    }
  }
  EXPECT_THAT(a->window.warnings, IsEmpty());
  EXPECT_THAT(b->window.warnings, IsEmpty());
}

TEST_F(RemotePanels, AnAlarmCountdownShowsInBothPanelsAndCloseInOneEndsItEverywhere) {
  auto d = server.client();
  Tango::DeviceAttribute setValue("AcceleratorSetpoint", Tango::DevDouble(5000));
  Tango::DeviceAttribute enabled("AcceleratorEnabled", true);
  d->write_attribute(setValue);
  d->write_attribute(enabled);
  ASSERT_TRUE(Within(2, [&] {
    return server.accelerator().on && a->p.outputs.EnableAsked[kAccelerator] &&
           b->p.outputs.EnableAsked[kAccelerator];
  }));

  ASSERT_EQ(server.sim("COM1 temperature accelerator 75"), "ok");
  ASSERT_TRUE(Within(5, [&] { return a->alarmShown() && b->alarmShown(); }))
      << "A " << a->p.alarm.windowOpen << ", B " << b->p.alarm.windowOpen;
  for (RemotePanel* panel : {a.get(), b.get()}) {
    EXPECT_THAT(panel->p.alarm.text, HasSubstr("Accelerator module temperature"));
    EXPECT_THAT(panel->p.alarm.text, HasSubstr("All outputs will be turned off after"));
  }
  // Cooled again: only the countdown already running is left to stop.
  ASSERT_EQ(server.sim("COM1 temperature accelerator auto"), "ok");

  QTest::mouseClick(b->window.alarmWindow()->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(b->alarmShown());
  EXPECT_TRUE(Within(1, [&] {
    Tango::DevLong left = -1;
    d->read_attribute("AlarmCountdown") >> left;
    return left == 0 && !a->alarmShown() && !b->alarmShown();
  })) << "A " << a->p.alarm.windowOpen << ", B " << b->p.alarm.windowOpen;

  // The outputs stay on, and both panels say so; no window opens again.
  EXPECT_FALSE(Within(1.5, [&] {
    return !server.accelerator().on || a->p.alarm.windowOpen || b->p.alarm.windowOpen;
  }));
  EXPECT_TRUE(server.accelerator().on);
  EXPECT_TRUE(a->p.outputs.EnableAsked[kAccelerator]);
  EXPECT_TRUE(b->window.isChecked(kAcceleratorEnableBox));
}

// The server's lock, on with every output off, has nothing to regulate:
// both panels' Lock buttons read Paused, and Lock again once it is off.
TEST_F(RemotePanels, APausedLockShowsInBothPanels) {
  auto d = server.client();
  Tango::DeviceAttribute on("FilamentLock", true);
  d->write_attribute(on);
  EXPECT_TRUE(Within(2, [&] {
    return a->text(kLockBox) == "Paused" && b->text(kLockBox) == "Paused";
  })) << "A " << a->text(kLockBox) << ", B " << b->text(kLockBox);
  EXPECT_EQ(b->p.lock.suspension, LockSuspension::kAcceleratorOff);
  Tango::DeviceAttribute off("FilamentLock", false);
  d->write_attribute(off);
  EXPECT_TRUE(Within(2, [&] {
    return a->text(kLockBox) == "Lock" && b->text(kLockBox) == "Lock";
  })) << "A " << a->text(kLockBox) << ", B " << b->text(kLockBox);
}

TEST_F(RemotePanels, ALostServerShowsNoCommAndNothingOldIsSentOnceItIsBack) {
  ClickEnable(*a, kAccelerator, true);
  SetSetValue(a->p, kAccelerator, 1500);
  const double old = a->p.SetValues[kAccelerator];
  ASSERT_TRUE(Within(2, [&] {
    const SimOutput out = server.accelerator();
    return out.on && std::fabs(out.set - SentVolts(a->p, old)) < 0.01 &&
           b->p.outputs.EnableAsked[kAccelerator];
  }));

  server.killNow();
  QElapsedTimer lost;
  lost.start();
  auto noComm = [](const RemotePanel& panel) {
    for (int m = 0; m < 4; ++m)
      if (panel.text(kConnectionLamp[m]) != "no comm") return false;
    for (int id : kReadingFields)
      if (!panel.text(id).empty()) return false;
    // The temperatures' field keeps its separators, without a number.
    return panel.text(kTemperatureField).find_first_of("0123456789") == std::string::npos;
  };
  EXPECT_TRUE(Within(1, [&] { return noComm(*a) && noComm(*b); }))
      << "A's lamp " << a->text(kAcceleratorLamp) << ", meter '"
      << a->text(kAcceleratorVoltageMeter) << "'; B's lamp " << b->text(kAcceleratorLamp);
  RecordProperty("noCommAfterMs", static_cast<int>(lost.elapsed()));
  EXPECT_FALSE(a->p.readings.hasReading(kAccelerator));

  // Asked while the server is away: the operator is told it was not sent.
  SetSetValue(a->p, kAccelerator, 2500);
  EXPECT_TRUE(Within(1, [&] {
    for (const std::string& w : a->window.warnings)
      if (w.find("Not sent") != std::string::npos) return true;
    return false;
  }));

  const std::size_t before = server.trace().size();
  ASSERT_EQ(server.start(), "");
  // The panels find it by themselves and take its state as it is: after a
  // start every set value at its lower limit, every output off.
  auto restarted = [](const RemotePanel& panel) {
    if (!panel.shown()) return false;
    for (int m = 0; m < 4; ++m)
      if (panel.p.SetValues[m] != LowerLimit(panel.p, m) || panel.p.outputs.EnableAsked[m] ||
          panel.window.isChecked(kEnableBox[m]))
        return false;
    return true;
  };
  EXPECT_TRUE(Within(5, [&] { return restarted(*a) && restarted(*b); }))
      << "A: lamp " << a->text(kAcceleratorLamp) << ", set " << a->p.SetValues[kAccelerator]
      << ", enable " << a->p.outputs.EnableAsked[kAccelerator];
  EXPECT_EQ(a->text(kAcceleratorSetEdit), b->text(kAcceleratorSetEdit));

  // Ticks go on; nothing the panels held from before goes out.
  Within(1, [] { return false; });
  const SimOutput out = server.accelerator();
  EXPECT_FALSE(out.on);
  EXPECT_EQ(out.set, 0.0);
  const std::vector<std::vector<std::string>> trace = server.trace();
  ASSERT_GT(trace.size(), before);
  std::size_t opened = trace.size();
  for (std::size_t i = before; i < trace.size(); ++i)
    if (trace[i].size() >= 3 && trace[i][1] == "COM1" && trace[i][2] == "open") opened = i;
  ASSERT_LT(opened, trace.size()) << "no open of COM1 after the restart";
  // Every set-value request to the Accelerator (address 0, 6 bytes from
  // 06) since then is "zero, output off".
  int frames = 0, others = 0;
  std::string first;
  for (std::size_t i = opened; i < trace.size(); ++i) {
    const std::vector<std::string>& w = trace[i];
    if (w.size() < 5 || w[2] != "request" || w[3] != "0" || w[4].size() != 12 ||
        w[4].compare(0, 2, "06") != 0)
      continue;
    ++frames;
    if (w[4] == "061000000016") continue;
    if (others++ == 0) first = "line " + std::to_string(i + 1) + ": " + w[4];
  }
  EXPECT_GT(frames, 0);
  EXPECT_EQ(others, 0) << "of " << frames << " frames; the first, " << first;
}

// Runs `program` with `args`, its output into `output`; its process id.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  return support::StartChild(args, support::EnvironmentWithout({"TANGO_HOST=", "LD_PRELOAD="}),
                             output, support::LogMode::kTruncate);
}

TEST_F(RemotePanels, WithoutADatabaseTheEventsLastForMinutes) {
  // The server announces its event channel as it publishes its heartbeat:
  // the panels and a plain PyTango subscriber keep their events (before,
  // they were declared lost after 12 s and the clients crashed at 22 s).
  constexpr double kSeconds = 65;
  const std::string output = server.folder() + "/subscriber.txt";
  const pid_t subscriber =
      Spawn({M7401_PYTHON, M7401_SUBSCRIBER_SCRIPT, server.address(), std::to_string(kSeconds)},
            output);
  ASSERT_GT(subscriber, 0);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kSeconds * 1000) {
    const long long ticksA = a->p.follow.tick, ticksB = b->p.follow.tick;
    EXPECT_TRUE(Within(2, [&] {
      return a->p.follow.tick >= ticksA + 10 && b->p.follow.tick >= ticksB + 10;
    })) << "at " << clock.elapsed() << " ms: A's tick " << a->p.follow.tick << ", B's "
        << b->p.follow.tick;
    EXPECT_TRUE(a->shown() && b->shown()) << "at " << clock.elapsed() << " ms: A's lamp "
                                          << a->text(kAcceleratorLamp);
    if (HasFailure()) break;
    Within(3, [] { return false; });
  }
  for (RemotePanel* panel : {a.get(), b.get()}) {
    EXPECT_EQ(panel->remote.eventErrors(), 0);
    EXPECT_FALSE(panel->remote.followsByReads());
  }
  int status = 0;
  EXPECT_TRUE(Within(30, [&] { return waitpid(subscriber, &status, WNOHANG) == subscriber; }));
  std::ifstream in(output);
  std::string word;
  int ticks = -1, errors = -1;
  double gap = -1;
  in >> word >> ticks >> word >> errors >> word >> gap;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(errors, 0);
  EXPECT_GE(ticks, static_cast<int>(kSeconds * 10 * 0.8));
  EXPECT_LT(gap, 1.0);
  RecordProperty("subscriberTicks", ticks);
}

// A request the panel itself lets through, which the server refuses while
// an interlock holds: switching an output on.
// A server with ramps and an operating point: Go to in one panel lists the
// server's points and asks its GoTo with the name; the server runs it, and
// both panels follow its steps and its end.
TEST(RemoteGoTo, APanelsGoToRunsOnTheServerAndBothPanelsFollowIt) {
  Server server;
  std::ofstream(server.folder() + "/7405.ini") << "RampUpFilament 0.5\nRampDownFilament 1\n";
  std::ofstream(server.folder() + "/7405.points")
      << "point Warm-up\n  set Filament 1.2\n  enable Filament on\n  settle 0.02 30\n"
         "  hold 1\nend\npoint Cool-down\n  enable Filament off\nend\n";
  server.environment.push_back("M7401_CONFIG_FILE=" + server.folder() + "/7405.ini");
  ASSERT_EQ(server.start(), "");
  RemotePanel a(server.address(), server.folder()), b(server.address(), server.folder());
  supply::testing::EventLog heard;
  b.p.observers.push_back(&heard);
  ASSERT_TRUE(Within(10, [&] {
    return a.shown() && b.shown() && OperatingPointNames(a.p).size() == 2;
  }));
  EXPECT_EQ(OperatingPointNames(b.p), (std::vector<std::string>{"Warm-up", "Cool-down"}));

  OperatorGoTo(a.p, "Warm-up");
  EXPECT_TRUE(Within(5, [&] {
    return b.p.points.progress.rfind("Warm-up: step 3 of 4, settle, ", 0) == 0;
  })) << b.p.points.progress;
  EXPECT_TRUE(Within(10, [&] { return b.p.points.progress == "Warm-up reached"; }))
      << b.p.points.progress;
  EXPECT_TRUE(server.outputs()["filament"].on);
  EXPECT_EQ(a.p.points.progress, "Warm-up reached");
  EXPECT_EQ(heard.details(SupplyEvent::kPointStep), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(heard.details(SupplyEvent::kPointEnded), std::vector<int>{1});

  // A name the server does not have comes back as its refusal.
  OperatorGoTo(a.p, "Nowhere");
  EXPECT_TRUE(Within(2, [&] { return !a.window.warnings.empty(); }));
  ASSERT_FALSE(a.window.warnings.empty());
  EXPECT_THAT(a.window.warnings.back(), HasSubstr("No operating point Nowhere"));
  b.p.observers.clear();
  EXPECT_EQ(server.stop(), 0) << server.log();
}

struct Interlock {
  const char* name;
  const char* fault;   // the control socket's command that raises it
  const char* reason;  // in the server's status and in the operator's warning
};

void PrintTo(const Interlock& c, std::ostream* os) { *os << c.fault; }

class RemoteRefusals : public RemotePanels, public ::testing::WithParamInterface<Interlock> {};

TEST_P(RemoteRefusals, ReachTheOperatorAsAWarningWithTheServersReason) {
  const Interlock& c = GetParam();
  ASSERT_EQ(server.sim(c.fault), "ok");
  auto d = server.client();
  ASSERT_TRUE(Within(10, [&] { return d->status().find(c.reason) != std::string::npos; }))
      << d->status();

  ClickEnable(*a, kAccelerator, true);
  ASSERT_TRUE(Within(2, [&] { return !a->window.warnings.empty(); }));
  ASSERT_EQ(a->window.warnings.size(), 1u);
  EXPECT_THAT(a->window.warnings[0], HasSubstr("refused switching the Accelerator on"));
  EXPECT_THAT(a->window.warnings[0], HasSubstr(c.reason));
  // The warning box is on screen with the text.
  bool boxShown = false;
  for (const std::string& text : WarningBoxes()) boxShown = boxShown || text == a->window.warnings[0];
  EXPECT_TRUE(boxShown);

  // The box goes back to what the server holds; nothing came on, and the
  // other panel heard of nothing.
  EXPECT_TRUE(Within(1, [&] {
    return !a->p.outputs.EnableAsked[kAccelerator] && !a->window.isChecked(kAcceleratorEnableBox);
  }));
  EXPECT_FALSE(server.accelerator().on);
  EXPECT_FALSE(b->window.isChecked(kAcceleratorEnableBox));
  EXPECT_THAT(b->window.warnings, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Interlocks, RemoteRefusals,
    ::testing::Values(
        Interlock{"WatchdogFired", "COM1 fault accelerator 1",
                "Accelerator module's watchdog has fired"},
        Interlock{"HotBias", "COM1 temperature bias 70",
                "Bias module temperature 70.0 degC is at or above the shutdown temperature"}),
    [](const ::testing::TestParamInfo<Interlock>& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
  // Also when the test list is read at build time, outside ctest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // This program's ports too, before any thread starts.
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "M7401_COM" + std::to_string(n);
    setenv(name.c_str(), (TestFolder() + "/no-such-port-" + std::to_string(n)).c_str(), 0);
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
