// The tool on pseudo-terminals: the port's device is the slave side, the
// test plays the Accelerator on the master side. A pty has no DTR and RTS,
// so the other modules cannot be selected, as on an adapter without them.
// The tests that need another process holding the port run the program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag.h"
#include "line.h"
#include "m7401.h"
#include "support/pty_module.h"
#include "support/scripted_line.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

Bytes ReplyFrame(unsigned char status, Bytes payload) {
  const unsigned char leading = static_cast<unsigned char>(payload.size() + 3);
  return m7401::testing::reply_frame(status, std::move(payload), leading);
}

// The Accelerator on the master side: firmware 2.05, 50 degrees, the
// watchdog-expired fault flag, status "watchdog armed".
std::vector<m7401::testing::PtyPiece> AcceleratorReply(const Bytes& request) {
  switch (request[1]) {
    case 0xF3: return {{0, ReplyFrame(0x02, {0x02, 0x05})}};
    case 0x02: return {{0, ReplyFrame(0x02, {0x19, 0x00})}};
    case 0xFC: return {{0, ReplyFrame(0x02, {0x01})}};
    default: return {};
  }
}

// The command byte of each request the Accelerator received.
std::vector<int> Commands(m7401::testing::PtyModule& module) {
  std::vector<int> commands;
  for (const Bytes& request : module.requests()) commands.push_back(request[1]);
  return commands;
}

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class DiagOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    m7401::set_line_factory(nullptr);
    m7401::set_line_clock(nullptr);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    char pattern[] = "/tmp/diag_pty_XXXXXX";
    folder_ = mkdtemp(pattern);
    for (int n = 1; n <= 8; ++n)
      setenv(("M7401_COM" + std::to_string(n)).c_str(), (folder_ / ("missing-com" + std::to_string(n))).c_str(), 1);
    setenv("M7401_COM1", slave_.c_str(), 1);
  }
  void TearDown() override {
    accelerator_.reset();
    for (int port = 0; port < M7401_PORTS; ++port) M7401_ClosePort(port);
    close(master_);
    fs::remove_all(folder_);
  }

  // Runs the program with the test's environment, its output in files.
  ProgramRun RunProgram(const std::vector<std::string>& args) {
    const fs::path out = folder_ / "out", err = folder_ / "err";
    const pid_t child = fork();
    if (child == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int in = open("/dev/null", O_RDONLY);
      dup2(o, 1);
      dup2(e, 2);
      dup2(in, 0);
      std::vector<char*> argv = {const_cast<char*>(M7401_DIAG_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ProgramRun run;
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
  }

  int master_ = -1;
  std::string slave_;
  fs::path folder_;
  std::unique_ptr<m7401::testing::PtyModule> accelerator_;
};

TEST_F(DiagOnPty, ProbeReachesTheAcceleratorAndSaysWhyTheOthersCannotBeSelected) {
  accelerator_ = std::make_unique<m7401::testing::PtyModule>(master_, AcceleratorReply);
  std::ostringstream out, err;
  diag::ProbeOptions options;
  EXPECT_EQ(diag::Probe(options, out, err), diag::kExitFailed);
  const std::string report = out.str();
  EXPECT_THAT(report, HasSubstr("COM1 (" + slave_ + ") at 57600 baud"));
  EXPECT_THAT(report, HasSubstr("answers, firmware 2.05 (0x0205)"));
  EXPECT_THAT(report, HasSubstr("temperature  50.00 C"));
  EXPECT_THAT(report, HasSubstr("status       0x02: output off, watchdog armed"));
  EXPECT_THAT(report, HasSubstr("fault flags  0x01: watchdog expired (output switched off)"));
  for (const char* module : {"Bias", "Filament"}) {
    EXPECT_THAT(err.str(), HasSubstr("m7401-diag: COM1 (" + slave_ + ") " + module +
                                     ": version request: no answer: -3 cannot write to the port "
                                     "(<sendpacket> error 0xfffffffd in line "));
    EXPECT_THAT(err.str(), HasSubstr("; the port closed: the select lines (DTR/RTS) could not be set"));
  }
  EXPECT_THAT(report, HasSubstr("result: Bias, Filament of a 7401 .. 7404 not answering"));
  // Asked, never told: no 0xF8 that would clear the flags.
  EXPECT_EQ(Commands(*accelerator_), (std::vector<int>{0xF3, 0x02, 0xFC}));
}

// A port that another program holds: exit status 2 and the holder by PID and
// name, whether the port is named by its device or by a link to it (as
// /dev/serial/by-id names are).
TEST_F(DiagOnPty, APortHeldByThePanelNamesItsHolder) {
  const fs::path link = folder_ / "usb-Serial_Adapter_X1-if00-port0";
  fs::create_symlink(slave_, link);
  char ownName[17] = {};
  prctl(PR_GET_NAME, ownName);
  prctl(PR_SET_NAME, "740x_test");
  ASSERT_EQ(M7401_OpenPort(0, 57600), 0);
  const std::string holder = "PID " + std::to_string(getpid()) + " (740x_test)";

  for (const std::string& name : {slave_, link.string()}) {
    SCOPED_TRACE(name);
    setenv("M7401_COM1", name.c_str(), 1);
    const ProgramRun probe = RunProgram({"probe", "COM1"});
    EXPECT_EQ(probe.status, diag::kExitPort);
    EXPECT_EQ(probe.err, "m7401-diag: COM1 (" + name + "): in use by " + holder +
                             "; M7401_OpenPort returned 16 Device or resource busy\n");
    EXPECT_THAT(probe.out, IsEmpty());

    const ProgramRun ports = RunProgram({"ports"});
    EXPECT_EQ(ports.status, diag::kExitOk);
    EXPECT_THAT(ports.out, HasSubstr("COM1  " + name + "  (M7401_COM1)\n"));
    EXPECT_THAT(ports.out, HasSubstr("held by: " + holder + "\n"));
  }
  prctl(PR_SET_NAME, ownName);
}

TEST_F(DiagOnPty, MonitorOnAPtyShowsTheAccelerator) {
  accelerator_ = std::make_unique<m7401::testing::PtyModule>(master_, AcceleratorReply);
  const ProgramRun run = RunProgram({"monitor", "COM1", "--count", "1", "--json", "--period", "10"});
  EXPECT_EQ(run.status, diag::kExitOk);
  // The meters do not answer here: a failure each, told on stderr; the
  // temperature does.
  EXPECT_THAT(run.out, HasSubstr("\"Accelerator\":{\"V\":null,\"V_status\":-4,\"I\":null,\"I_status\":-4,"
                                 "\"T\":50.00,\"T_status\":0}"));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("\"Bias\"")));
  EXPECT_THAT(run.err, HasSubstr("COM1 (" + slave_ + ") Accelerator: voltage read: -4"));
}

}  // namespace
