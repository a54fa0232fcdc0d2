// Supply creation, the operator's commands and the shutdown, on an in-memory
// window over the recording link, with configuration files in a scratch
// program folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/supply.h"
#include "support/fake_window.h"
#include "support/operator_input.h"
#include "support/recording_link.h"

namespace supply {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeWindow;
using testing::ClickBox;
using testing::RecordingLink;
namespace fs = std::filesystem;

struct CommandFixture : ::testing::Test {
  RecordingLink& rec = RecordingLink::Get();
  FakeWindow win;
  Supply p{win, RecordingLink::Api()};
  fs::path folder;

  CommandFixture() {
    rec.Reset();
    char pattern[] = "/tmp/panel_commands_XXXXXX";
    folder = mkdtemp(pattern);
    p.ProgramFolder = folder.string();
    p.state.DeviceType = 7403;
    win.rect = {100, 200, 740, 681};
  }
  ~CommandFixture() override { fs::remove_all(folder); }

  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(folder / name) << text;
  }
  // Creates the panel and forgets the calls that creation made.
  void Create() {
    PanelCreate(p);
    rec.Clear();
  }
  void CheckOnly(int first, int count, int id) {
    for (int i = first; i < first + count; ++i) win.setChecked(i, i == id);
  }
};

TEST_F(CommandFixture, CreationPlacesTheButtonsEditsTimerAndConnects) {
  p.state.PortIndex = 2;
  p.log.LogIntervalTicks = 10;
  PanelCreate(p);
  EXPECT_EQ(DialogOf(p)->createdRect.left, 100);
  EXPECT_EQ(DialogOf(p)->createdRect.bottom, 681);
  EXPECT_EQ(win.rect.left, 50);
  EXPECT_EQ(win.rect.top, 50);
  EXPECT_EQ(win.rect.right, 690);
  EXPECT_EQ(win.rect.bottom, 531);
  for (int id : {500, 501, 503, 505}) {
    EXPECT_FALSE(win.isChecked(id)) << id;
    EXPECT_FALSE(win.isVisible(id)) << id;
  }
  EXPECT_TRUE(win.isChecked(502));
  EXPECT_TRUE(win.isVisible(502));
  for (int id = 1000; id <= 1006; ++id) EXPECT_EQ(win.isChecked(id), id == 1002) << id;
  EXPECT_EQ(win.text(1210), folder.string() + "/74xx");
  EXPECT_EQ(win.text(1220), "1000");
  EXPECT_EQ(win.pollTimerMs, 100);
  EXPECT_THAT(rec.Texts({"OpenPort"}), ElementsAre("OpenPort(2,57600)"));
  EXPECT_EQ(win.text(1035), "Connected");
}

TEST_F(CommandFixture, Type7405EnlargesThePanelOnceAndShrinksBack) {
  p.state.DeviceType = 7405;
  WriteFile("7405.ini", "VscaleAcceleratorAbs 4000\n");
  Create();
  win.rect.left = 70;  // the operator moved the panel
  win.rect.top = 90;
  win.setChecked(505, true);
  EXPECT_TRUE(PanelCommand(p, 505, false));
  // 481 * 52 / 40 = 625.3: multiplied first, then truncated.
  EXPECT_EQ(win.rect.left, 70);
  EXPECT_EQ(win.rect.top, 90);
  EXPECT_EQ(win.rect.right, 70 + 640);
  EXPECT_EQ(win.rect.bottom, 90 + 625);
  EXPECT_EQ(p.state.PreviousDeviceType, 7405);
  // The configuration was read before the connect sequence.
  EXPECT_EQ(p.state.SliderRange[kAccelerator], 80);
  EXPECT_THAT(rec.Texts({"OpenPort"}), ElementsAre("OpenPort(0,57600)"));

  win.rect.bottom = 999;
  PanelCommand(p, 505, false);  // the same type again: size untouched
  EXPECT_EQ(win.rect.bottom, 999);

  CheckOnly(500, 6, 502);
  PanelCommand(p, 502, false);
  EXPECT_EQ(p.state.DeviceType, 7403);
  EXPECT_EQ(win.rect.bottom, 90 + 481);
}

// A type change reaches only the new type's modules from then on: the old
// type's modules are zeroed and switched off first, the Lens of a 7405
// among them.
TEST_F(CommandFixture, ATypeChangeZeroesEveryModuleOfTheOldTypeFirst) {
  p.state.DeviceType = 7405;
  Create();
  ClickBox(p, 4270, true);
  PollCycle(p);
  rec.Clear();
  CheckOnly(500, 6, 502);
  PanelCommand(p, 502, false);
  EXPECT_EQ(p.state.DeviceType, 7403);
  std::vector<std::string> calls = rec.Texts({"SetValue", "Reset"});
  ASSERT_GE(calls.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              ElementsAre("SetValue(0,0,0,0)", "SetValue(0,16,0,0)", "SetValue(0,17,0,0)",
                          "SetValue(0,18,0,0)", "Reset(0,0,0)"));
}

TEST_F(CommandFixture, TypeCommandWithNoButtonCheckedKeepsTheType) {
  Create();
  for (int id : {500, 501, 502, 503, 505}) win.setChecked(id, false);
  EXPECT_TRUE(PanelCommand(p, 500, false));
  EXPECT_EQ(p.state.DeviceType, 7403);
  EXPECT_EQ(p.state.PreviousDeviceType, 7403);
  EXPECT_EQ(rec.Calls("Reset").size(), 3u);  // it reconnected
}

TEST_F(CommandFixture, ComButtonOnlyRemembersTheChoice) {
  Create();
  EXPECT_TRUE(PanelCommand(p, 1004, false));
  EXPECT_EQ(p.state.PortChoice, 4);
  EXPECT_EQ(p.state.PortIndex, 0);
  EXPECT_THAT(rec.calls, IsEmpty());
}

TEST_F(CommandFixture, StopZeroesTheModulesAndClosesThePort) {
  rec.version[16] = 0;  // the Bias does not answer, but the ticks drive it
  p.state.PortIndex = 1;
  Create();
  EXPECT_TRUE(PanelCommand(p, 1040, false));
  EXPECT_THAT(rec.Texts(), ElementsAre("SetValue(1,0,0,0)", "SetValue(1,16,0,0)",
                                       "SetValue(1,17,0,0)", "ClosePort(1)"));
  EXPECT_THAT(p.state.ModuleConnected, ElementsAre(false, false, false, false));
  EXPECT_TRUE(p.state.LinkStopped);
  for (int id : {1035, 1036, 1037, 1038}) EXPECT_EQ(win.text(id), "stop") << id;
  // The poll cycle is idle now.
  rec.Clear();
  PollCycle(p);
  EXPECT_THAT(rec.calls, IsEmpty());
}

TEST_F(CommandFixture, StartDoesNothingWhileTheThreeModulesAreConnected) {
  Create();
  CheckOnly(1000, 7, 1003);
  EXPECT_TRUE(PanelCommand(p, 1050, false));
  EXPECT_THAT(rec.calls, IsEmpty());
  EXPECT_EQ(p.state.PortIndex, 0);
  EXPECT_TRUE(win.warnings.empty());
}

TEST_F(CommandFixture, StartAfterStopOpensTheCheckedPortWithItsConfiguration) {
  WriteFile("7403_05.ini", "VscaleAcceleratorAbs 20000\n");
  Create();
  PanelCommand(p, 1040, false);
  rec.Clear();
  CheckOnly(1000, 7, 1004);
  EXPECT_TRUE(PanelCommand(p, 1050, false));
  EXPECT_EQ(p.state.PortIndex, 4);
  EXPECT_FALSE(p.state.LinkStopped);
  EXPECT_EQ(p.ConfigPath, (folder / "7403_05.ini").string());
  EXPECT_EQ(p.state.SliderRange[kAccelerator], 40);
  EXPECT_EQ(rec.calls.front().text, "OpenPort(4,57600)");
  EXPECT_TRUE(rec.Calls("ClosePort").empty());
  EXPECT_EQ(win.text(1035), "Connected");
}

// A reconnect never switches an output on: Start after Stop, a type button
// and a reload each clear the Enable boxes, and no tick after it sends an
// enable bit.
TEST_F(CommandFixture, AReconnectClearsTheEnablesAndSwitchesNothingOn) {
  struct Case {
    const char* what;
    std::function<void()> reconnect;
  } cases[] = {
      {"Start after Stop",
       [&] {
         PanelCommand(p, 1040, false);
         PanelCommand(p, 1050, false);
       }},
      {"the type button", [&] { PanelCommand(p, 502, false); }},
      {"a reload", [&] { PanelCommand(p, 8000, true); }},
  };
  Create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int id : kEnableBox) ClickBox(p, id, true);
    PollCycle(p);
    c.reconnect();
    for (int id : kEnableBox) EXPECT_FALSE(win.isChecked(id)) << id;
    rec.Clear();
    PollCycle(p);
    ASSERT_FALSE(rec.Calls("SetValue").empty());
    for (const auto& call : rec.Calls("SetValue")) EXPECT_EQ(call.arg, 0) << call.text;
  }
}

TEST_F(CommandFixture, StartWithABiasMissingRetriesAndWithoutAComButtonTakesCom8) {
  rec.version[16] = 0;
  Create();
  for (int id = 1000; id <= 1006; ++id) win.setChecked(id, false);
  rec.version[16] = 7;
  EXPECT_TRUE(PanelCommand(p, 1050, false));
  EXPECT_EQ(p.state.PortIndex, 7);
  EXPECT_EQ(rec.calls.front().text, "OpenPort(7,57600)");
  EXPECT_TRUE(p.state.ModuleConnected[kBias]);
}

TEST_F(CommandFixture, StopThenCtrlCloseReloadsAndReconnectsWithoutOpening) {
  WriteFile("7403.ini", "VscaleAcceleratorAbs 4000\n");
  Create();
  PanelCommand(p, 1040, false);
  rec.Clear();
  EXPECT_TRUE(PanelCommand(p, 8000, true));
  EXPECT_TRUE(rec.Calls("OpenPort").empty());
  EXPECT_TRUE(rec.Calls("ClosePort").empty());
  EXPECT_THAT(rec.Texts({"Reset", "SetValue"}),
              ElementsAre("Reset(0,0,0)", "Reset(0,16,0)", "Reset(0,17,0)", "SetValue(0,0,0,0)",
                          "SetValue(0,16,0,0)", "SetValue(0,17,0,0)"));
  EXPECT_EQ(p.state.SliderRange[kAccelerator], 80);
  for (int id : {1035, 1036, 1037}) EXPECT_EQ(win.text(id), "no comm") << id;
  EXPECT_EQ(win.text(1038), "stop");
  EXPECT_EQ(win.quitCode, -1);
  EXPECT_EQ(win.pollTimerMs, 100);
}

TEST_F(CommandFixture, CtrlCloseWhileConnectedReconnectsOnTheSamePort) {
  p.state.PortIndex = 3;
  Create();
  EXPECT_TRUE(PanelCommand(p, 8000, true));
  EXPECT_TRUE(rec.Calls("ClosePort").empty());
  EXPECT_EQ(rec.calls.front().text, "OpenPort(3,57600)");
  EXPECT_EQ(p.ConfigPath, (folder / "7403.ini").string());  // the loader ran
}

// A reload's warnings while the poll timer keeps ticking under the box. The
// Accelerator runs enabled at 20 kV under the built-in settings; then the
// file changes and a command reloads it. No tick may send a set value chosen
// under the old settings through the new ones: a warning about refused
// values comes after the connect sequence (which starts the set values at
// the new minimums), a warning about a missing file before anything has
// changed.
struct ReloadCase {
  const char* what;
  int command;
  bool ctrl;
  const char* file;  // nullptr: no file
  double sentUnderBox;
  int enableUnderBox;  // the connect sequence cleared the Enable box: 0
  const char* warning;
};

void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.what; }

class ReloadTable : public CommandFixture, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(ReloadTable, NoTickMixesTheNewSettingsWithTheOldSetValues) {
  const ReloadCase& c = GetParam();
  if (c.command == 1050) rec.version[16] = 0;  // Start acts only with a module missing
  Create();
  CheckOnly(1000, 7, 1000);
  p.SetValues[kAccelerator] = 20000;
  ClickBox(p, 3270, true);
  PollCycle(p);
  ASSERT_EQ(rec.Texts({"SetValue"}).front(), "SetValue(0,0,0.66666666666666663,1)");
  rec.Clear();

  if (c.file) WriteFile("7403.ini", c.file);
  win.whileWarningOpen = [this](const std::string&) {
    rec.Note("box opens");
    for (int tick = 0; tick < 15; ++tick) PollCycle(p);
    rec.Note("box closes");
  };
  PanelCommand(p, c.command, c.ctrl);

  ASSERT_EQ(win.warnings.size(), 1u) << c.what;
  EXPECT_EQ(win.warnings[0].substr(0, std::string(c.warning).size()), c.warning) << c.what;
  const std::vector<std::string> texts = rec.Texts({"note", "SetValue"});
  const auto open = std::find(texts.begin(), texts.end(), "box opens");
  const auto closed = std::find(texts.begin(), texts.end(), "box closes");
  ASSERT_NE(closed, texts.end());
  int underBox = 0;
  bool inBox = false;
  for (const auto& call : rec.calls) {
    if (call.fn == "note") inBox = call.text == "box opens";
    if (!inBox || call.fn != "SetValue" || call.module != 0) continue;
    ++underBox;
    EXPECT_DOUBLE_EQ(call.value, c.sentUnderBox) << c.what;
    EXPECT_EQ(call.arg, c.enableUnderBox) << c.what;
  }
  EXPECT_EQ(underBox, 15) << c.what;
  // A refused value is reported once the connect has zeroed the outputs.
  const bool zeroedBefore = std::find(texts.begin(), open, "SetValue(0,0,0,0)") != open;
  EXPECT_EQ(zeroedBefore, c.file != nullptr) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReloadTable,
    ::testing::Values(
        ReloadCase{"Ctrl+CLOSE, a lower full scale and a refused set scale", 8000, true,
                   "VscaleAcceleratorAbs 10000\nVscaleBiasSet 0\n", 0.0, 0,
                   "Invalid values in "},
        ReloadCase{"Ctrl+CLOSE, half the set scale and a minimum", 8000, true,
                   "VscaleAcceleratorSet 15000\nMinimumAcceleratorSet 3000\nVscaleBiasSet 0\n",
                   0.0, 0, "Invalid values in "},
        ReloadCase{"type button, half the set scale", 502, false,
                   "VscaleAcceleratorSet 15000\nMinimumAcceleratorSet 3000\nLOGMODE 0x2\n", 0.0,
                   0, "Invalid values in "},
        ReloadCase{"Start, half the set scale", 1050, false,
                   "VscaleAcceleratorSet 15000\nMinimumAcceleratorSet 3000\nShutdownTemp 1e999\n",
                   0.0, 0, "Invalid values in "},
        ReloadCase{"Ctrl+CLOSE without a file: nothing has changed yet", 8000, true, nullptr,
                   20000.0 / 30000, 1, "No configuration file "}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(CommandFixture, CloseWhileStoppedClosesThePortAndQuits) {
  Create();
  PanelCommand(p, 1040, false);
  rec.Clear();
  EXPECT_FALSE(PanelCommand(p, 8000, false));
  EXPECT_THAT(rec.Texts(), ElementsAre("ClosePort(0)"));
  EXPECT_EQ(win.pollTimerMs, 0);
  EXPECT_EQ(win.quitCode, 0);
}

// Stop and the shutdown switch off every module that answered the connect
// and every module the poll cycle writes (all of the type once the ticks
// run), so that no output the ticks may have enabled is left on.
struct ZeroCase {
  const char* what;
  int type;
  std::map<int, int> versions;  // by module address; the others answer
  int openResult;
  std::vector<int> zeroed;      // module addresses, in order
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.what; }

class ZeroTable : public CommandFixture, public ::testing::WithParamInterface<ZeroCase> {};

TEST_P(ZeroTable, StopAndShutdownZeroEveryModuleTheTicksDrive) {
  const ZeroCase& c = GetParam();
  for (bool shutdown : {false, true}) {
    rec.Reset();
    for (const auto& [address, version] : c.versions) rec.version[address] = version;
    rec.openResult = c.openResult;
    p.state = LinkState();
    p.state.DeviceType = c.type;
    p.state.PortIndex = 2;
    Create();
    if (shutdown)
      Shutdown(p);
    else
      PanelCommand(p, 1040, false);
    std::vector<std::string> expected;
    for (int address : c.zeroed)
      expected.push_back("SetValue(2," + std::to_string(address) + ",0,0)");
    expected.push_back("ClosePort(2)");
    EXPECT_EQ(rec.Texts(), expected) << c.what << (shutdown ? ", shutdown" : ", stop");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroTable,
    ::testing::Values(
        ZeroCase{"7403, all answer", 7403, {}, 0, {0, 16, 17}},
        ZeroCase{"7403, the Bias missed its version request", 7403, {{16, 0}}, 0, {0, 16, 17}},
        ZeroCase{"7403, only the Filament answered", 7403, {{0, -4}, {16, 0}}, 0, {0, 16, 17}},
        ZeroCase{"7405, the Accelerator missed it", 7405, {{0, 0}}, 0, {0, 16, 17, 18}},
        ZeroCase{"7405 whose Lens did not answer: no tick drives it", 7405, {{18, 0}}, 0,
                 {0, 16, 17}},
        ZeroCase{"no module answered", 7403, {{0, 0}, {16, 0}, {17, 0}}, 0, {}},
        ZeroCase{"the port did not open", 7405, {}, 2, {}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(CommandFixture, ShutdownZeroesTheConnectedModulesOfA7405) {
  p.state.DeviceType = 7405;
  p.state.PortIndex = 6;
  Create();
  Shutdown(p);
  EXPECT_THAT(rec.Texts(), ElementsAre("SetValue(6,0,0,0)", "SetValue(6,16,0,0)",
                                       "SetValue(6,17,0,0)", "SetValue(6,18,0,0)",
                                       "ClosePort(6)"));
  EXPECT_EQ(win.pollTimerMs, 0);
  EXPECT_EQ(win.quitCode, 0);
}

TEST_F(CommandFixture, LockBoxEngagesAndReleasesTheLock) {
  Create();
  p.poll.LastAcceleratorCurrent = 100e-6;
  win.setChecked(3290, true);
  EXPECT_TRUE(PanelCommand(p, 3290, false));
  EXPECT_TRUE(p.lock.LockChecked);
  EXPECT_TRUE(p.lock.LockEngaged);
  EXPECT_DOUBLE_EQ(p.lock.LockReferenceCurrent, 100e-6);
  win.setChecked(3290, false);
  EXPECT_TRUE(PanelCommand(p, 3290, false));
  EXPECT_FALSE(p.lock.LockChecked);
  EXPECT_FALSE(p.lock.LockEngaged);
}

TEST_F(CommandFixture, EnterEscAndUnknownIdsDoNothing) {
  Create();
  const Rect before = win.rect;
  for (int id : {1, 2, 0, 1007, 504, 9999}) {
    for (bool ctrl : {false, true}) EXPECT_FALSE(PanelCommand(p, id, ctrl)) << id;
  }
  EXPECT_THAT(rec.calls, IsEmpty());
  EXPECT_EQ(win.quitCode, -1);
  EXPECT_EQ(win.rect.bottom, before.bottom);
}

}  // namespace
}  // namespace supply
