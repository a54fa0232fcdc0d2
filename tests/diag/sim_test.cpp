// The tool's commands on a simulated supply, in memory, on a virtual clock.
// Every request frame the library writes is recorded, so that the tests can
// say which commands went on the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diag.h"
#include "line.h"
#include "line_sim.h"
#include "m7401.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Bytes = std::vector<unsigned char>;
using sim::ModuleId;

constexpr int kPort = 0;  // COM1

// A line that passes everything on and keeps a copy of every write.
class RecordingLine : public m7401::Line {
 public:
  RecordingLine(std::unique_ptr<m7401::Line> inner, std::vector<Bytes>* writes,
                std::vector<bool>* toAccelerator)
      : inner_(std::move(inner)), writes_(writes), toAccelerator_(toAccelerator) {}
  int configure(int baud) override { return inner_->configure(baud); }
  int select(bool dtr, bool rts) override {
    accelerator_ = !dtr && !rts;  // both select lines off address the Accelerator
    return inner_->select(dtr, rts);
  }
  int read(unsigned char* buffer, unsigned want, unsigned* got, int timeout_ms) override {
    return inner_->read(buffer, want, got, timeout_ms);
  }
  int write(const unsigned char* buffer, unsigned count, unsigned* written, int timeout_ms) override {
    writes_->emplace_back(buffer, buffer + count);
    toAccelerator_->push_back(accelerator_);
    return inner_->write(buffer, count, written, timeout_ms);
  }
  void purge_input() override { inner_->purge_input(); }
  int modem_inputs(unsigned* bits) override { return inner_->modem_inputs(bits); }

 private:
  std::unique_ptr<m7401::Line> inner_;
  std::vector<Bytes>* writes_;
  std::vector<bool>* toAccelerator_;
  bool accelerator_ = true;
};

class DiagOnSim : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 8; ++n)
      setenv(("M7401_COM" + std::to_string(n)).c_str(), ("/nonexistent/diag-com" + std::to_string(n)).c_str(), 1);
    setenv("M7401_COM1", "sim", 1);
    m7401::set_line_clock(&clock);
    m7401::set_line_factory([this](int port, int* error) -> std::unique_ptr<m7401::Line> {
      std::unique_ptr<m7401::Line> line = m7401::open_sim_line(port, "sim", error);
      if (!line) return nullptr;
      return std::make_unique<RecordingLine>(std::move(line), &writes, &writesToAccelerator);
    });
    Wire(7405);
  }
  void TearDown() override {
    M7401_ClosePort(kPort);
    m7401::set_line_factory(nullptr);
    m7401::attach_simulated_supply(kPort, nullptr);
    m7401::set_line_clock(nullptr);
    char text[256];
    M7401_GetErrorString(text, sizeof text);
  }

  void Wire(int type) {
    sim::SupplyOptions options;
    options.device_type = type;
    options.line_timing = false;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
  }

  // Switches a module's output on through the library, as a panel would
  // have left it, and forgets those writes.
  void LeaveOutputOn(int module, double value) {
    ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);
    ASSERT_EQ(M7401_SetValue(kPort, module, value, 1), 0);
    ASSERT_EQ(M7401_ClosePort(kPort), 0);
    writes.clear();
    writesToAccelerator.clear();
  }

  // The command bytes of the request frames written so far.
  std::multiset<int> Commands() const {
    std::multiset<int> commands;
    for (const Bytes& frame : writes) {
      if (frame.size() >= 2) commands.insert(frame[1]);
    }
    return commands;
  }

  diag::ProbeOptions Probe(int type = 0) {
    diag::ProbeOptions options;
    options.port = kPort;
    options.deviceType = type;
    return options;
  }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
  std::vector<Bytes> writes;
  std::vector<bool> writesToAccelerator;  // per write: the Accelerator was selected
  std::ostringstream out, err;
};

TEST_F(DiagOnSim, ProbeOfAFullSupplyReportsEveryModuleAndKeepsTheFaultFlags) {
  EXPECT_EQ(diag::Probe(Probe(), out, err), diag::kExitOk);
  EXPECT_THAT(err.str(), IsEmpty());
  const std::string report = out.str();
  EXPECT_THAT(report, HasSubstr("COM1 (sim) at 57600 baud\n"));
  EXPECT_THAT(report, HasSubstr("coolant input (carrier detect): off"));
  for (const char* module : {"Accelerator (address 0)", "Bias (address 16)", "Filament (address 17)",
                             "Lens (address 18)"})
    EXPECT_THAT(report, HasSubstr(module));
  EXPECT_THAT(report, HasSubstr("answers, firmware 1.03 (0x0103)"));
  EXPECT_THAT(report, HasSubstr("temperature  25."));
  EXPECT_THAT(report, HasSubstr("0x10: restarted (power-up or reset)"));
  EXPECT_THAT(report, HasSubstr("result: every module of a 7405 answers"));
  // A fresh module's "restarted" flag is still latched: the probe read the
  // flags without clearing them.
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament, ModuleId::Lens})
    EXPECT_EQ(supply->module(m).fault_flags, sim::kFaultRestarted);
  EXPECT_EQ(Commands().count(0xF8), 0u);
}

// The exit status says whether every module of the type answered; a failure
// names the port, the module and the library's error text.
TEST_F(DiagOnSim, ProbeExitStatusFollowsTheModulesOfTheType) {
  const struct {
    int supplyType;
    int absent;  // module made deaf, or -1
    int typeOption;
    int exit;
    const char* error;  // expected on stderr, "" for none
    const char* result;
  } cases[] = {
      {7405, -1, 0, diag::kExitOk, "", "every module of a 7405 answers"},
      {7403, -1, 0, diag::kExitOk, "", "every module of a 7401 .. 7404 answers"},
      {7403, -1, 7403, diag::kExitOk, "", "every module of a 7403 answers"},
      {7403, -1, 7405, diag::kExitFailed,
       "m7401-diag: COM1 (sim) Lens: version request: no answer: -4 cannot read from the port "
       "(<recpacket> error 0xfffffffc in line",
       "Lens of a 7405 not answering"},
      {7405, int(ModuleId::Bias), 0, diag::kExitFailed,
       "m7401-diag: COM1 (sim) Bias: version request: no answer: -4 cannot read from the port "
       "(<recpacket> error 0xfffffffc in line",
       "Bias of a 7405 not answering"},
      {7401, int(ModuleId::Accelerator), 0, diag::kExitFailed, "COM1 (sim) Accelerator: version request",
       "Accelerator of a 7401 .. 7404 not answering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.supplyType) + " absent " + std::to_string(c.absent) + " --type " +
                 std::to_string(c.typeOption));
    Wire(c.supplyType);
    if (c.absent >= 0) supply->set_module_absent(ModuleId(c.absent), true);
    out.str("");
    err.str("");
    EXPECT_EQ(diag::Probe(Probe(c.typeOption), out, err), c.exit);
    if (*c.error) {
      EXPECT_THAT(err.str(), HasSubstr(c.error));
    } else {
      EXPECT_THAT(err.str(), IsEmpty());
    }
    EXPECT_THAT(out.str(), HasSubstr(std::string("result: ") + c.result));
  }
}

// Probe, monitor and EEPROM dump only ask: a Bias output that a panel left
// on stays on at its value, the others stay off, and no set value, watchdog,
// reset or fault-clearing request goes out.
TEST_F(DiagOnSim, ReadingCommandsSendOnlyRequestsThatAsk) {
  const struct {
    const char* name;
    std::function<int(std::ostream&, std::ostream&)> run;
    std::set<int> allowed;
    int exit;
  } cases[] = {
      {"probe", [this](std::ostream& o, std::ostream& e) { return diag::Probe(Probe(), o, e); },
       {0xF3, 0x02, 0xFC}, diag::kExitOk},
      {"monitor",
       [](std::ostream& o, std::ostream& e) {
         diag::MonitorOptions options;
         options.port = kPort;
         options.periodMs = 10;
         options.count = 2;
         return diag::Monitor(options, o, e);
       },
       {0xF3, 0xF9, 0xFA, 0xE0, 0xE1, 0xE2, 0xE3, 0x02}, diag::kExitOutputOn},
      {"eeprom dump",
       [](std::ostream& o, std::ostream& e) {
         return diag::EepromDump(kPort, 57600, diag::Modules()[1], o, e);
       },
       {0xF2}, diag::kExitOk},
  };
  LeaveOutputOn(M7401_BIAS, 0.25);
  const double biasTarget = supply->module(ModuleId::Bias).target;
  ASSERT_GT(biasTarget, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writes.clear();
    out.str("");
    EXPECT_EQ(c.run(out, err), c.exit);
    const std::multiset<int> commands = Commands();
    EXPECT_FALSE(commands.empty());
    for (int command : commands) EXPECT_TRUE(c.allowed.count(command)) << std::hex << command;
    EXPECT_TRUE(supply->module(ModuleId::Bias).output_on);
    EXPECT_EQ(supply->module(ModuleId::Bias).target, biasTarget);
    for (ModuleId m : {ModuleId::Accelerator, ModuleId::Filament, ModuleId::Lens})
      EXPECT_FALSE(supply->module(m).output_on);
  }
}

TEST_F(DiagOnSim, ProbeWarnsOfAnOutputLeftOnAndOfTheCoolantAlarm) {
  LeaveOutputOn(M7401_FILAMENT, 0.1);
  supply->set_coolant_alarm(true);
  EXPECT_EQ(diag::Probe(Probe(), out, err), diag::kExitOk);
  EXPECT_THAT(out.str(), HasSubstr("coolant input (carrier detect): ON: low-coolant alarm"));
  EXPECT_THAT(out.str(), HasSubstr("WARNING: the Filament's output is ON"));
  EXPECT_THAT(out.str(), Not(HasSubstr("WARNING: the Bias")));
}

// A reading that fails is told once on stderr, with port, module and the
// library's text, and again when it answers; CSV leaves the value empty and
// gives the code.
TEST_F(DiagOnSim, MonitorTellsAFailedReadOnceAndItsRecovery) {
  diag::MonitorOptions options;
  options.port = kPort;
  options.periodMs = 10;
  options.count = 3;
  options.format = diag::MonitorFormat::Csv;
  int polls = 0;
  // Polled before each line, after the modules were asked for their versions.
  options.stopRequested = [&] {
    if (polls++ == 0) supply->queue_reply_fault(ModuleId::Bias, {sim::ReplyFault::Kind::Drop});
    return false;
  };
  EXPECT_EQ(diag::Monitor(options, out, err), diag::kExitOk);
  std::istringstream lines(out.str());
  std::string header, first, second, third;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_THAT(header, HasSubstr("time,coolant_alarm,Accelerator_V,Accelerator_V_status,"));
  EXPECT_THAT(header, HasSubstr(",Lens_T,Lens_T_status"));
  // Bias_V is the 9th and 10th field.
  auto field = [](const std::string& line, int n) {
    std::istringstream s(line);
    std::string f;
    for (int i = 0; i <= n; ++i) std::getline(s, f, ',');
    return f;
  };
  EXPECT_EQ(field(header, 8), "Bias_V");
  EXPECT_EQ(field(first, 8), "");
  EXPECT_EQ(field(first, 9), "-4");
  EXPECT_NE(field(second, 8), "");
  EXPECT_EQ(field(second, 9), "0");
  EXPECT_EQ(field(first, 1), "0");  // no coolant alarm
  EXPECT_THAT(err.str(), HasSubstr("m7401-diag: COM1 (sim) Bias: voltage read: -4 cannot read from the port "
                                   "(<getraw> error 0xfffffffc in line"));
  EXPECT_THAT(err.str(), HasSubstr("COM1 (sim) Bias: voltage read answers again"));
  EXPECT_FALSE(third.empty());
}

// An output left on by a program that died: the monitor must not keep it
// alive by feeding the module's watchdog. It asks that module nothing after
// its version request, says so loudly, monitors the others and ends with
// status 3; the armed watchdog switches the output off.
TEST_F(DiagOnSim, MonitorStopsAskingAModuleWhoseOutputIsOn) {
  const struct {
    bool armed;
    const char* says;
    bool offAfter;
  } cases[] = {
      {true, "its watchdog switches the output off within 1 s. Check it with: "
             "m7401-diag reset COM1 accelerator\n", true},
      {false, "its watchdog is NOT armed, so the output STAYS ON. Switch it off now with: "
              "m7401-diag reset COM1 accelerator\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.armed);
    Wire(7405);
    ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);
    if (c.armed) {
      ASSERT_EQ(M7401_SetWD(kPort, M7401_ACCELERATOR, 1000), 0);
    }
    ASSERT_EQ(M7401_SetValue(kPort, M7401_ACCELERATOR, 0.6, 1), 0);  // 15 kV of 25 kV
    ASSERT_EQ(M7401_ClosePort(kPort), 0);
    writes.clear();
    writesToAccelerator.clear();
    out.str("");
    err.str("");

    diag::MonitorOptions options;
    options.port = kPort;
    options.periodMs = 10;
    options.count = 5;
    options.format = diag::MonitorFormat::Csv;
    // Each line 400 ms apart on the supply's clock: 2 s in all, twice the
    // watchdog's time.
    options.stopRequested = [this] {
      clock.advance_us(400'000);
      return false;
    };
    EXPECT_EQ(diag::Monitor(options, out, err), diag::kExitOutputOn);

    // The Accelerator got its version request (0xF3) and nothing after it;
    // the other modules were read on every line.
    std::multiset<int> accelerator, others;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].size() < 2) continue;
      (writesToAccelerator[i] ? accelerator : others).insert(writes[i][1]);
    }
    EXPECT_EQ(accelerator, std::multiset<int>{0xF3});
    EXPECT_EQ(others.count(0x02), 3u * 5u);  // three modules' temperatures, five lines
    EXPECT_EQ(supply->module(ModuleId::Accelerator).output_on, !c.offAfter);
    EXPECT_THAT(err.str(), HasSubstr("m7401-diag: WARNING: COM1 (sim) Accelerator: its OUTPUT IS ON "
                                     "and no program controls it. Monitor no longer asks this module"));
    EXPECT_THAT(err.str(), HasSubstr(c.says));
    std::istringstream lines(out.str());
    std::string header, line;
    std::getline(lines, header);
    int count = 0;
    while (std::getline(lines, line)) {
      ++count;
      // time, coolant, then the Accelerator's three readings and statuses.
      EXPECT_THAT(line, HasSubstr(",,held,,held,,held,")) << line;
    }
    EXPECT_EQ(count, 5);
  }
}

// Nothing left to monitor when every module that answers is on.
TEST_F(DiagOnSim, MonitorEndsAtOnceWhenEveryOutputIsOn) {
  Wire(7403);
  ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);
  for (int module : {M7401_ACCELERATOR, M7401_BIAS, M7401_FILAMENT})
    ASSERT_EQ(M7401_SetValue(kPort, module, 0.1, 1), 0);
  ASSERT_EQ(M7401_ClosePort(kPort), 0);
  diag::MonitorOptions options;
  options.port = kPort;
  options.periodMs = 10;
  options.count = 3;  // a bound, should the tool not end by itself
  EXPECT_EQ(diag::Monitor(options, out, err), diag::kExitOutputOn);
  EXPECT_THAT(err.str(), HasSubstr("COM1 (sim): every module that answers has its output on; "
                                   "nothing to monitor"));
  EXPECT_THAT(out.str(), IsEmpty());
}

TEST_F(DiagOnSim, MonitorWithoutAnyAnsweringModuleFails) {
  for (ModuleId m : {ModuleId::Accelerator, ModuleId::Bias, ModuleId::Filament, ModuleId::Lens})
    supply->set_module_absent(m, true);
  diag::MonitorOptions options;
  options.port = kPort;
  options.count = 1;
  EXPECT_EQ(diag::Monitor(options, out, err), diag::kExitFailed);
  EXPECT_THAT(err.str(), HasSubstr("COM1 (sim) Accelerator: version request: -4"));
  EXPECT_THAT(err.str(), HasSubstr("COM1 (sim): no module answers"));
  EXPECT_THAT(out.str(), IsEmpty());
}

TEST_F(DiagOnSim, EepromWriteAsksFirstAndReadsBack) {
  const struct {
    int value;
    bool answer;
    int exit;
    bool asked;
    std::uint8_t stored;
    const char* said;
  } cases[] = {
      {0x5A, false, diag::kExitFailed, true, 0xFF, "COM1 (sim) Bias EEPROM 0x20: not written"},
      {0x5A, true, diag::kExitOk, true, 0x5A, "COM1 (sim) Bias EEPROM 0x20: 0xff -> 0x5a, read back"},
      {0xFF, true, diag::kExitOk, false, 0xFF, "COM1 (sim) Bias EEPROM 0x20 already holds 0xff; nothing written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    Wire(7405);
    writes.clear();
    out.str("");
    std::string question;
    const int exit = diag::EepromWrite(
        kPort, 57600, diag::Modules()[1], 0x20, c.value,
        [&](const std::string& q) {
          question = q;
          return c.answer;
        },
        out, err);
    EXPECT_EQ(exit, c.exit);
    EXPECT_EQ(supply->eeprom(ModuleId::Bias, 0x20), c.stored);
    EXPECT_EQ(question.empty(), !c.asked);
    if (c.asked) {
      EXPECT_EQ(question, "COM1 (sim) Bias EEPROM 0x20 holds 0xff; write 0x5a?");
    }
    EXPECT_THAT(out.str(), HasSubstr(c.said));
    EXPECT_EQ(Commands().count(0xF1), c.stored != 0xFF ? 1u : 0u);
  }
}

// Reset switches the output off (a zero set value with the output off is the
// only set value the tool sends) and keeps the fault flags with 0xF4, clears
// them with 0xF5; the module then reads "restarted".
TEST_F(DiagOnSim, ResetSwitchesOffAndKeepsOrClearsTheFaultFlags) {
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "--clear-faults" : "plain");
    Wire(7405);
    LeaveOutputOn(M7401_FILAMENT, 0.2);
    // An unknown command latches "refused" (0x04).
    ASSERT_EQ(M7401_OpenPort(kPort, 57600), 0);
    const unsigned char unknown[3] = {3, 0x55, 3 + 0x55};
    ASSERT_EQ(M7401_WritePort(kPort, M7401_FILAMENT, unknown, 3), 0);
    ASSERT_EQ(M7401_ClosePort(kPort), 0);
    writes.clear();
    out.str("");

    EXPECT_EQ(diag::Reset(kPort, 57600, diag::Modules()[2], clear, out, err), diag::kExitOk);
    const sim::ModuleView filament = supply->module(ModuleId::Filament);
    EXPECT_FALSE(filament.output_on);
    EXPECT_EQ(filament.target, 0.0);
    const int expected = clear ? sim::kFaultRestarted : (sim::kFaultRestarted | sim::kFaultRejected);
    EXPECT_EQ(filament.fault_flags, expected);
    EXPECT_THAT(out.str(), HasSubstr(clear ? "reset 0xF5" : "reset 0xF4"));
    EXPECT_THAT(out.str(), HasSubstr("answers again, firmware 1.03"));
    EXPECT_THAT(out.str(), HasSubstr("fault flags " + std::string(clear ? "0x10" : "0x14")));
    for (const Bytes& frame : writes) {
      if (frame[1] == 0x20 || frame[1] == 0x21 || frame[1] == 0x10 || frame[1] == 0x11) {
        EXPECT_EQ(frame, (Bytes{6, 0x20, 0, 0, 0, 0x26})) << "only zero and off";
      }
    }
  }
}

TEST_F(DiagOnSim, AnUnknownSimulatedTypeCannotBeOpened) {
  m7401::set_line_factory(nullptr);
  setenv("M7401_COM1", "sim:7499", 1);
  EXPECT_EQ(diag::Probe(Probe(), out, err), diag::kExitPort);
  EXPECT_EQ(err.str(),
            "m7401-diag: COM1 (sim:7499): not a device: the simulated supply is \"sim\" or "
            "\"sim:7401\" .. \"sim:7405\"; M7401_OpenPort returned 2 No such file or directory\n");
}

}  // namespace
