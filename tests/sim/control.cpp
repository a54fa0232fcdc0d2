// Faults raised from outside: the control socket (link/sim_control.h) driven
// through a real Unix socket, and the trace file (link/sim_trace.h), while
// the library talks to the simulated supply on its own thread.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_control.h"
#include "sim_port.h"
#include "sim_trace.h"

extern char** environ;

namespace simtest {
namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::string>> trace_lines(const std::string& path);

// A connection to the control socket: one line out, one line back.
class Client {
 public:
  explicit Client(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  std::string ask(const std::string& command) {
    const std::string line = command + "\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return "(send)";
    std::string answer;
    char c;
    while (read(fd_, &c, 1) == 1) {
      if (c == '\n') return answer;
      answer += c;
    }
    return answer + "(closed)";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// "name k=v k=v name k=v ...": module name -> key -> value.
std::map<std::string, std::map<std::string, double>> parse_status(const std::string& status) {
  std::map<std::string, std::map<std::string, double>> out;
  std::istringstream in(status);
  std::string word, module;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) {
      module = word;
      out[module];
    } else {
      out[module][word.substr(0, eq)] = std::stod(word.substr(eq + 1));
    }
  }
  return out;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/m7401_control_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path); }
  std::string path;
};

// COM3 wired to a 7405 without line timing, on the real clock (the control
// thread reads it too), with the control socket listening.
class Control : public SimPort {
 protected:
  void SetUp() override {
    socket_path = folder.path + "/control";
    setenv("M7401_COM3", "sim", 1);
    supply = std::make_shared<sim::Supply>(untimed());
    m7401::attach_simulated_supply(kPort, supply);
    ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);
    std::string error;
    ASSERT_TRUE(m7401::start_sim_control(socket_path, &error)) << error;
  }
  void TearDown() override {
    m7401::stop_sim_control();
    SimPort::TearDown();
  }

  TempFolder folder;
  std::string socket_path;
};

TEST_F(Control, RefusesWhatItCannotDo) {
  unsetenv("M7401_COM4");
  setenv("M7401_COM5", "sim:7401", 1);
  Client client(socket_path);
  ASSERT_TRUE(client.connected());
  const struct {
    const char* command;
    const char* answer;
  } cases[] = {
      {"", "error: empty command"},
      {"COM9 status", "error: unknown port \"COM9\" (COM1 .. COM8)"},
      {"COM3", "error: no command for COM3"},
      {"COM3 reboot", "error: unknown command \"reboot\""},
      {"COM3 coolant high", "error: usage: COM3 coolant low|ok"},
      {"COM3 temperature accelerator hot", "error: usage: COM3 temperature <module> <degC>|auto"},
      {"COM3 temperature accelerator 1e999", "error: usage: COM3 temperature <module> <degC>|auto"},
      {"COM3 temperature accelerator", "error: usage: COM3 temperature <module> <degC>|auto"},
      {"COM3 fault bias 256", "error: usage: COM3 fault <module> <flags 0..255>"},
      {"COM3 fault bias -1", "error: usage: COM3 fault <module> <flags 0..255>"},
      {"COM3 silent wehnelt", "error: unknown module \"wehnelt\""},
      {"COM3 unplug now", "error: usage: COM3 unplug"},
      {"COM4 status", "error: COM4 has no simulated supply"},
      {"COM5 silent lens", "error: COM5 has no lens module"},
      {"COM3 overcurrent bias", "error: usage: COM3 overcurrent <module> <amperes>|off"},
      {"COM3 overcurrent bias -0.1", "error: usage: COM3 overcurrent <module> <amperes>|off"},
      {"COM3 overcurrent bias lots", "error: usage: COM3 overcurrent <module> <amperes>|off"},
      {"COM3 overcurrent wehnelt 1", "error: unknown module \"wehnelt\""},
      {"COM3 discharge", "error: usage: COM3 discharge <module>"},
      {"COM3 discharge filament", "error: the filament module has no high voltage to discharge"},
      {"COM5 discharge lens", "error: COM5 has no lens module"},
      {"COM3 discharges bias", "error: usage: COM3 discharges <module> <per minute>"},
      {"COM3 discharges bias -1", "error: usage: COM3 discharges <module> <per minute>"},
      {"COM3 discharges bias 1e999", "error: usage: COM3 discharges <module> <per minute>"},
      {"COM3 discharges filament 2", "error: the filament module has no high voltage to discharge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(client.ask(c.command), c.answer);
  }
  // A number is all of its token: a zero byte ends none early, and flags
  // take one 0x prefix.
  const std::string temperature = "error: usage: COM3 temperature <module> <degC>|auto";
  const std::string fault = "error: usage: COM3 fault <module> <flags 0..255>";
  for (const auto& [command, answer] : std::vector<std::pair<std::string, std::string>>{
           {std::string("COM3 temperature accelerator \0", 30), temperature},
           {std::string("COM3 temperature accelerator 7\0" "5", 32), temperature},
           {"COM3 fault bias 0x0X0", fault},
           {"COM3 fault bias 0x+1", fault},
           {std::string("COM3 fault bias 1\0", 18), fault},
       }) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client.ask(command), answer);
  }
  // Nothing of it reached the supply.
  EXPECT_EQ(M7401_GetAlarm(kPort), 0);
  EXPECT_FALSE(supply->overcurrent(ModuleId::Bias));
  EXPECT_EQ(supply->discharges(ModuleId::Lens) + supply->discharges(ModuleId::Bias), 0);
  EXPECT_EQ(supply->discharge_rate(ModuleId::Bias), 0);
  EXPECT_TRUE(supply->module(ModuleId::Bias).fault_flags == sim::kFaultRestarted);
  // COM5 got its supply at its first command, as at its first open.
  EXPECT_EQ(client.ask("com5 STATUS"), "accelerator set=0 on=0 answering=1 bias set=0 on=0 "
                                         "answering=1 filament set=0 on=0 answering=1");
  m7401::attach_simulated_supply(4, nullptr);
}

// Each fault as the library sees it, then back.
TEST_F(Control, EveryFaultReachesTheLibraryAndClears) {
  Client client(socket_path);
  ASSERT_TRUE(client.connected());
  int status = 1;

  EXPECT_EQ(client.ask("COM3 coolant low"), "ok");
  EXPECT_EQ(M7401_GetAlarm(kPort), 1);
  EXPECT_EQ(client.ask("COM3 coolant ok"), "ok");
  EXPECT_EQ(M7401_GetAlarm(kPort), 0);

  EXPECT_EQ(client.ask("COM3 temperature Accelerator 61.25"), "ok");
  EXPECT_EQ(M7401_GetTempearture(kPort, M7401_ACCELERATOR, &status), 61.25);
  EXPECT_EQ(client.ask("COM3 temperature accelerator auto"), "ok");
  EXPECT_LT(M7401_GetTempearture(kPort, M7401_ACCELERATOR, &status), 30.0);
  EXPECT_EQ(status, 0);

  // A silent module still obeys what it hears.
  EXPECT_EQ(client.ask("COM3 silent bias"), "ok");
  EXPECT_EQ(M7401_SetValue(kPort, M7401_BIAS, 0.1, 1), M7401_ERR_READ);
  EXPECT_TRUE(supply->module(ModuleId::Bias).output_on);
  EXPECT_EQ(client.ask("COM3 answer bias"), "ok");
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_BIAS), 0x0103);

  EXPECT_EQ(client.ask("COM3 fault filament 0x41"), "ok");
  EXPECT_EQ(M7401_GetFaultFlags(kPort, M7401_FILAMENT), 0x41 | sim::kFaultRestarted);
  EXPECT_EQ(client.ask("COM3 fault filament 2"), "ok");
  EXPECT_EQ(M7401_GetFaultFlags(kPort, M7401_FILAMENT), 0x02);

  // Unplugged: the open port fails, and so does opening it, until plugged.
  EXPECT_EQ(client.ask("COM3 unplug"), "ok");
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), M7401_ERR_WRITE);
  EXPECT_EQ(M7401_OpenPort(kPort, 57600), ENOENT);
  EXPECT_EQ(client.ask("COM3 plug"), "ok");
  EXPECT_EQ(M7401_OpenPort(kPort, 57600), 0);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);

  // All at once, and one clear.
  for (const char* command : {"COM3 coolant low", "COM3 temperature lens 80", "COM3 silent lens",
                              "COM3 silent accelerator"})
    EXPECT_EQ(client.ask(command), "ok");
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), M7401_ERR_READ);
  EXPECT_EQ(client.ask("COM3 clear"), "ok");
  EXPECT_EQ(M7401_GetAlarm(kPort), 0);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);
  EXPECT_LT(M7401_GetTempearture(kPort, M7401_LENS, &status), 30.0);
}

TEST_F(Control, StatusShowsSetValuesEnableBitsAndWhoAnswers) {
  ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 25000.0 / 30000.0, 1), 0);
  ASSERT_EQ(M7401_SetValue(kPort, M7401_FILAMENT, 1.8 / 5.0, 0), 0);
  Client client(socket_path);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.ask("COM3 silent lens"), "ok");
  const auto status = parse_status(client.ask("COM3 status"));
  ASSERT_EQ(status.size(), 4u);
  EXPECT_NEAR(status.at("accelerator").at("set"), 25000.0, 0.01);
  EXPECT_EQ(status.at("accelerator").at("on"), 1);
  EXPECT_NEAR(status.at("filament").at("set"), 1.8, 1e-6);
  EXPECT_EQ(status.at("filament").at("on"), 0);
  EXPECT_EQ(status.at("bias").at("set"), 0);
  EXPECT_EQ(status.at("lens").at("answering"), 0);
  EXPECT_EQ(status.at("bias").at("answering"), 1);
}

// The protection faults from outside: an over-current shows in the current
// the library reads, a discharge and a rate in the supply and the status,
// and all of them in the trace.
TEST_F(Control, ProtectionFaultsReachTheLibraryAndTheTrace) {
  const std::string trace = folder.path + "/trace";
  M7401_ClosePort(kPort);
  m7401::set_sim_trace_path(trace);
  ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);  // traced from its open
  ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 25000.0 / 30000.0, 1), 0);
  Client client(socket_path);
  ASSERT_TRUE(client.connected());
  int status = 1;
  const double before = M7401_GetCurrent(kPort, M7401_ACCELERATOR, &status) * 0.0005;

  EXPECT_EQ(client.ask("COM3 overcurrent Accelerator 0.0004"), "ok");
  EXPECT_NEAR(M7401_GetCurrent(kPort, M7401_ACCELERATOR, &status) * 0.0005, before + 0.0004, 2e-6);
  EXPECT_EQ(status, 0);
  EXPECT_NE(client.ask("COM3 status").find("accelerator set=24999.99995 on=1 answering=1 "
                                           "overcurrent=0.0004 bias"),
            std::string::npos);
  // Only while the output is on: switched off, the module draws nothing.
  ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 25000.0 / 30000.0, 0), 0);
  EXPECT_LT(M7401_GetCurrent(kPort, M7401_ACCELERATOR, &status) * 0.0005, 0.0002);
  ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 25000.0 / 30000.0, 1), 0);
  EXPECT_EQ(client.ask("COM3 overcurrent accelerator off"), "ok");
  EXPECT_NEAR(M7401_GetCurrent(kPort, M7401_ACCELERATOR, &status) * 0.0005, before, 2e-6);

  EXPECT_EQ(client.ask("COM3 discharge accelerator"), "ok");
  EXPECT_EQ(supply->discharges(ModuleId::Accelerator), 1);
  EXPECT_EQ(client.ask("COM3 discharges lens 30"), "ok");
  EXPECT_EQ(supply->discharge_rate(ModuleId::Lens), 30);
  EXPECT_NE(client.ask("COM3 status").find("lens set=0 on=0 answering=1 discharge_rate=30"),
            std::string::npos);
  EXPECT_EQ(client.ask("COM3 discharges lens 0"), "ok");
  EXPECT_EQ(client.ask("COM3 overcurrent bias 0.001"), "ok");
  EXPECT_EQ(client.ask("COM3 clear"), "ok");  // takes the over-current away too
  EXPECT_FALSE(supply->overcurrent(ModuleId::Bias));
  EXPECT_EQ(client.ask("COM3 status").find("overcurrent"), std::string::npos);
  M7401_ClosePort(kPort);
  m7401::set_sim_trace_path("");

  std::vector<std::string> faults;
  for (const auto& words : trace_lines(trace))
    if (words.size() >= 4 && (words[2] == "overcurrent" || words[2] == "discharge"))
      faults.push_back(words[2] + " " + words[3] + (words.size() > 4 ? " " + words[4] : ""));
  EXPECT_EQ(faults, (std::vector<std::string>{"overcurrent 0 0.0004", "overcurrent 0 off",
                                              "discharge 0", "overcurrent 16 0.001",
                                              "overcurrent 16 off"}));
}

// Commands land while the library's thread keeps exchanging with the same
// supply: every exchange gives a value or a clean failure code.
TEST_F(Control, CommandsWhileTheLineIsBusy) {
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread line([&] {
    while (!done) {
      if (M7401_OpenPort(kPort, 57600) != 0) continue;  // unplugged just now
      const int version = M7401_GetVersion(kPort, M7401_BIAS);
      if (version != 0x0103 && version != M7401_ERR_READ && version != M7401_ERR_WRITE) ++bad;
      const int set = M7401_SetValue(kPort, M7401_BIAS, 0.05, 1);
      if (set != 0 && set != M7401_ERR_READ && set != M7401_ERR_WRITE) ++bad;
    }
  });
  Client client(socket_path);
  ASSERT_TRUE(client.connected());
  for (int round = 0; round < 30; ++round) {
    for (const char* command : {"COM3 silent bias", "COM3 status", "COM3 unplug", "COM3 plug",
                                "COM3 answer bias", "COM3 coolant low", "COM3 clear"})
      EXPECT_EQ(client.ask(command).rfind("error", 0), std::string::npos) << command;
  }
  done = true;
  line.join();
  EXPECT_EQ(bad, 0);
  // The thread may have stopped holding a handle opened before the last
  // unplug, which stays dead like a pulled adapter's: a new open serves.
  M7401_ClosePort(kPort);
  EXPECT_EQ(M7401_OpenPort(kPort, 57600), 0);
  EXPECT_EQ(M7401_GetVersion(kPort, M7401_BIAS), 0x0103);
}

TEST_F(Control, SocketFileIsTheOwnersAndGoesAway) {
  struct stat st {};
  ASSERT_EQ(lstat(socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string error;
  EXPECT_FALSE(m7401::start_sim_control(folder.path + "/other", &error));
  EXPECT_EQ(error, "the control socket is listening already");

  // A socket left behind is replaced; any other file is left alone.
  m7401::stop_sim_control();
  EXPECT_FALSE(fs::exists(socket_path));
  ASSERT_TRUE(m7401::start_sim_control(socket_path, &error)) << error;
  m7401::stop_sim_control();
  {
    Client stale(socket_path);  // no file: no listener
    EXPECT_FALSE(stale.connected());
  }
  std::ofstream(folder.path + "/notes") << "keep me";
  EXPECT_FALSE(m7401::start_sim_control(folder.path + "/notes", &error));
  EXPECT_EQ(error, folder.path + "/notes exists and is not a socket");
  std::string text;
  std::getline(std::ifstream(folder.path + "/notes"), text);
  EXPECT_EQ(text, "keep me");
  // A socket file of an earlier run that did not remove it.
  const int old = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(old, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(old);
  ASSERT_TRUE(m7401::start_sim_control(socket_path, &error)) << error;
  Client client(socket_path);
  EXPECT_EQ(client.ask("COM3 coolant ok"), "ok");
}

// Several clients at once; a last line without its line end is answered.
TEST_F(Control, ClientsAtOnce) {
  Client first(socket_path), second(socket_path);
  EXPECT_EQ(first.ask("COM3 coolant low"), "ok");
  EXPECT_EQ(second.ask("COM3 coolant ok"), "ok");
  EXPECT_EQ(first.ask("COM3 status").rfind("accelerator", 0), 0u);

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const char lines[] = "COM3 coolant low\r\nCOM3 coolant";
  ASSERT_EQ(write(fd, lines, sizeof lines - 1), ssize_t(sizeof lines - 1));
  shutdown(fd, SHUT_WR);
  std::string answers;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answers.append(buffer, std::size_t(n));
  close(fd);
  EXPECT_EQ(answers, "ok\nerror: usage: COM3 coolant low|ok\n");
  EXPECT_EQ(M7401_GetAlarm(kPort), 1);
}

TEST_F(Control, PipelinedCommandsAreAllCarriedOutAndAnswered) {
  // A client that sends 3000 commands before it reads a single answer:
  // each is carried out and answered, in order; the last one counts too.
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  constexpr int kCommands = 3000;
  std::string lines;
  for (int i = 0; i < kCommands; ++i)
    lines += i % 2 ? "COM3 coolant ok\n" : "COM3 bogus\n";
  lines += "COM3 coolant low\n";
  for (std::size_t sent = 0; sent < lines.size();) {
    const ssize_t n = send(fd, lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    sent += std::size_t(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answers;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answers.append(buffer, std::size_t(n));
  close(fd);
  std::istringstream in(answers);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    const std::string expected = count == kCommands ? "ok" : count % 2 ? "ok" : "error: unknown command \"bogus\"";
    ASSERT_EQ(line, expected) << count;
  }
  EXPECT_EQ(count, kCommands + 1);
  EXPECT_EQ(M7401_GetAlarm(kPort), 1);  // the last command
}

std::vector<std::vector<std::string>> trace_lines(const std::string& path) {
  std::vector<std::vector<std::string>> out;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    out.push_back(words);
  }
  return out;
}

// The trace on the virtual clock: open, each request and reply with its
// module address and bytes, close; a dropped reply leaves no line.
TEST_F(SimPort, TraceFileRecordsTheLine) {
  TempFolder folder;
  const std::string path = folder.path + "/trace";
  m7401::set_sim_trace_path(path);
  open();  // COM3 at 1000 ms
  ASSERT_EQ(M7401_GetVersion(kPort, M7401_ACCELERATOR), 0x0103);
  clock.advance_us(2'500);
  supply->queue_reply_fault(ModuleId::Lens, {sim::ReplyFault::Kind::Drop});
  EXPECT_EQ(M7401_SetValue(kPort, M7401_LENS, 0.0, 0), M7401_ERR_READ);
  ASSERT_EQ(M7401_SetValue(kPort, M7401_FILAMENT, 0.0, 0), 0);
  M7401_ClosePort(kPort);
  m7401::set_sim_trace_path("");
  M7401_OpenPort(kPort, 57600);  // not traced any more

  const auto lines = trace_lines(path);
  const std::uint8_t s = supply->module(ModuleId::Accelerator).status;
  char version_reply[16];
  std::snprintf(version_reply, sizeof version_reply, "05%02x0103%02x", s, (5 + s + 1 + 3) & 0xFF);
  const std::vector<std::vector<std::string>> expected = {
      {"1000.000", "COM3", "open", "sim"},
      {"1000.000", "COM3", "request", "0", "03f3f6"},
      {"1000.000", "COM3", "reply", "0", version_reply},
      {"1002.500", "COM3", "request", "18", "061000000016"},
  };
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  // The last frames before the close: the Filament at zero, output off.
  EXPECT_EQ(std::vector<std::string>(lines[4].begin() + 2, lines[4].end()),
            (std::vector<std::string>{"request", "17", "062000000026"}));
  EXPECT_EQ(lines[5][2], "reply");
  EXPECT_EQ(lines[6][2], "close");
}

// With the variables set in its environment, a program listens from the
// start, traces its lines and removes the socket when it ends. The test runs
// itself as that program.
TEST(ControlFromEnvironment, ListensFromTheStartAndTraces) {
  if (const char* path = std::getenv("M7401_SIM_CONTROL")) {  // the program
    Client client(path);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ask("COM1 coolant low"), "ok");
    ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
    EXPECT_EQ(M7401_GetAlarm(0), 1);
    EXPECT_EQ(M7401_GetVersion(0, M7401_BIAS), 0x0103);
    EXPECT_EQ(M7401_ClosePort(0), 0);
    return;
  }
  TempFolder folder;
  const std::string control = folder.path + "/control", trace = folder.path + "/trace";
  std::vector<std::string> env = {"M7401_SIM_CONTROL=" + control, "M7401_SIM_TRACE=" + trace,
                                  "M7401_COM1=sim", "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=ControlFromEnvironment.ListensFromTheStartAndTraces";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(control));
  const auto lines = trace_lines(trace);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines[0].begin() + 1, lines[0].end()),
            (std::vector<std::string>{"COM1", "open", "sim"}));
  EXPECT_EQ(std::vector<std::string>(lines[1].begin() + 1, lines[1].end()),
            (std::vector<std::string>{"COM1", "request", "16", "03f3f6"}));
  EXPECT_EQ(lines[2][2], "reply");
  EXPECT_EQ(lines[3][2], "close");
  EXPECT_LE(std::stod(lines[0][0]), std::stod(lines[3][0]));
}

}  // namespace
}  // namespace simtest
