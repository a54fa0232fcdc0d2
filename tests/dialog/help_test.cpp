// Help tips: the text table, the help requests (help mode and F1) and the
// placement of the popup, on an in-memory window.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/supply.h"
#include "support/fake_window.h"

namespace supply {
namespace {

using testing::FakeWindow;

const std::string kNotes =
    "Notes:\n Do not open same port from different applications.\n\n"
    " Two formats of configuration file are available:\n"
    "a) 740x.ini, where <x> is type of device, or\n"
    "b) 740x_pp.ini, where <pp> is number of COM port.\n"
    "Type <a> is used if Type <b> is not found.";

// A window that also remembers what it was asked to measure.
class MeasuringWindow : public FakeWindow {
 public:
  std::vector<std::string> measured;
  Size measureHelpText(const std::string& text) override {
    measured.push_back(text);
    return FakeWindow::measureHelpText(text);
  }
};

struct HelpFixture : ::testing::Test {
  MeasuringWindow win;
  Supply p{win, LinkApi{}};
  HelpFixture() {
    p.state.DeviceType = 7403;
    p.ConfigPath = "/opt/740x/7403_01.ini";
  }
};

// ---------------------------------------------------------------------------
// The text table

struct TextCase {
  const char* what;
  int id;
  std::function<void(Supply&)> setup;  // the panel's state at the request
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what << " (id " << c.id << ")"; }

class HelpTextTable : public HelpFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(HelpTextTable, GivesTheTextForTheStateAtTheRequest) {
  const TextCase& c = GetParam();
  if (c.setup) c.setup(p);
  EXPECT_EQ(HelpText(p, c.id), c.expected);
}

const auto none = std::function<void(Supply&)>();
auto resistor(int on) {
  return [on](Supply& q) { q.settings.RESISTOR_CONTROL = on; };
}
auto voltageF(int on) {
  return [on](Supply& q) { q.settings.VOLTAGE_CONTROL_F = on; };
}
auto portChoice(int index) {
  return [index](Supply& q) { q.state.PortChoice = index; };
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HelpTextTable,
    ::testing::Values(
        // Plain texts, including the quote, the line breaks and the spelling
        // the operator knows.
        TextCase{"plain", 1040, none, "Stop connection."},
        TextCase{"line break", 1035, none, "Connection status\n for Accelerator module."},
        TextCase{"quote", 1200, none, "Log data to the file \"NamePort.log\"."},
        TextCase{"spelling", 1210, none,
                 "Name of the log file.\nNumber of the COM port with <.log> extention will be added."},
        TextCase{"CLOSE", 8000, none,
                 "Turn device off and close application. Use <Ctrl> to reload .ini file."},
        // Micro and degree signs as UTF-8 bytes.
        TextCase{"micro sign", 3300, none,
                 "Wehnelt current (calculated): Accelerator minus Bias, \xC2\xB5" "A."},
        TextCase{"micro sign, Lens", 4200, none, "Lens internal current meter, \xC2\xB5" "A."},
        TextCase{"degree sign", 3520, none, "Filament temperature, \xC2\xB0" "C."},
        // One text for several controls.
        TextCase{"group box", 10030, none, "Use mouse wheel to adjust value."},
        TextCase{"Accelerator edit", 3250, none, "Output voltage control for Accelerator\n (fine)."},
        TextCase{"Accelerator up-down", 3240, none, "Output voltage control for Accelerator\n (fine)."},
        // Port-dependent type buttons: 01 before any COM click, then the
        // clicked port, whatever port the link uses.
        TextCase{"type button, no COM click", 501, none,
                 "Load 7402_01.ini configuration file and restart."},
        TextCase{"type button after COM4", 501, portChoice(3),
                 "Load 7402_04.ini configuration file and restart."},
        TextCase{"type button 7405 after COM7", 505,
                 [](Supply& q) { q.state.PortChoice = 6; q.state.PortIndex = 1; },
                 "Load 7405_07.ini configuration file and restart."},
        // Type-dependent port buttons.
        TextCase{"port button", 1000, none, "After restart use COM1 and 7403_01.ini file."},
        TextCase{"port button, other type", 1006, [](Supply& q) { q.state.DeviceType = 7405; },
                 "After restart use COM7 and 7405_07.ini file."},
        // Option-dependent texts, both ways.
        TextCase{"Bias coarse, voltage", 3120, resistor(0), "Output voltage control for Bias\n (coarse)."},
        TextCase{"Bias coarse, resistor", 3120, resistor(1), "Output resistor control for Bias\n (coarse)."},
        TextCase{"Bias edit, resistor", 3150, resistor(2), "Output resistor control for Bias\n (fine)."},
        TextCase{"Bias value, voltage", 3160, resistor(0), "Output voltage to set for Bias."},
        TextCase{"Bias value, resistor", 3160, resistor(1), "Output resistor value to set for Bias."},
        TextCase{"Lens up-down, resistor", 4240, resistor(1), "Output resistor control for Lens\n (fine)."},
        TextCase{"Lens value, voltage", 4260, resistor(0), "Output voltage to set for Lens."},
        TextCase{"Filament coarse, current", 3020, voltageF(0), "Output current control for Filament\n (coarse)."},
        TextCase{"Filament coarse, voltage", 3020, voltageF(1), "Output voltage control for Filament\n (coarse)."},
        TextCase{"Filament up-down, voltage", 3040, voltageF(-1), "Output voltage control for Filament\n (fine)."},
        TextCase{"Filament value, current", 3070, voltageF(0), "Output current to set for Filament."},
        TextCase{"Filament value, voltage", 3070, voltageF(1), "Output voltage to set for Filament."},
        // The Filament option does not touch Bias, nor the Bias option the Filament.
        TextCase{"Bias under Filament option", 3160, voltageF(1), "Output voltage to set for Bias."},
        TextCase{"Filament under Bias option", 3070, resistor(1), "Output current to set for Filament."}));

TEST_F(HelpFixture, ControlsListedWithoutTextHaveNone) {
  // Lens lamp, output bars, corona bar, Use boxes, inner frames, the
  // Calculated frame and labels, P/R/T labels, ids outside the table.
  for (int id : {1038, 3030, 3130, 3230, 4230, 3400, 3090, 3180, 3280, 4280, 3060, 3065,
                 3320, 3330, 3340, 3530, 3540, 3550, 0, 1, 2, 504, 1007, 0xFFFF, -1})
    EXPECT_EQ(HelpText(p, id), "") << "id " << id;
}

TEST_F(HelpFixture, GeneralTextsCarryContactBlockNotesAndConfigurationFile) {
  const std::string logo = HelpText(p, 100);
  const std::string general = HelpText(p, 110);

  const std::string tail100 = "\n\n" + kNotes;
  ASSERT_GT(logo.size(), tail100.size());
  ASSERT_EQ(logo.substr(logo.size() - tail100.size()), tail100);
  const std::string block = logo.substr(0, logo.size() - tail100.size());

  // Four lines naming this program and where its documentation lives.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 3) << block;
  EXPECT_NE(block.find("740x"), std::string::npos) << block;
  EXPECT_NE(block.find("README"), std::string::npos) << block;
  EXPECT_NE(block.find("docs/"), std::string::npos) << block;

  EXPECT_EQ(general, block + "\n\nConfiguration file: /opt/740x/7403_01.ini\n\n" + kNotes);
}

TEST_F(HelpFixture, GeneralTextFollowsTheConfigurationPathAndKeepsALongOneWhole) {
  p.ConfigPath = "/srv/740x/7401.ini";
  EXPECT_NE(HelpText(p, 110).find("Configuration file: /srv/740x/7401.ini\n\n"), std::string::npos);

  // Linux paths may be far longer than the texts' usual size; nothing of
  // the path or of the notes after it may be cut.
  p.ConfigPath = "/" + std::string(3000, 'd') + "/7401_02.ini";
  const std::string text = HelpText(p, 110);
  EXPECT_NE(text.find("Configuration file: " + p.ConfigPath + "\n\n" + kNotes), std::string::npos);
}

TEST_F(HelpFixture, PortTextsFollowTheCOMButtonClickedLastNotThePortInUse) {
  p.state.DeviceType = 7401;
  EXPECT_EQ(HelpText(p, 500), "Load 7401_01.ini configuration file and restart.");
  PanelCommand(p, 1004, false);  // COM5, no Start: the link stays on COM1
  EXPECT_EQ(p.state.PortIndex, 0);
  EXPECT_EQ(HelpText(p, 500), "Load 7401_05.ini configuration file and restart.");
  PanelCommand(p, 1001, false);
  EXPECT_EQ(HelpText(p, 500), "Load 7401_02.ini configuration file and restart.");
}

TEST_F(HelpFixture, OptionTextsAndPathFollowAReloadedConfiguration) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/740x_help_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  p.ProgramFolder = folder;
  p.state.DeviceType = 7402;

  std::ofstream(folder + "/7402.ini") << "RESISTOR_CONTROL 0\nVOLTAGE_CONTROL_F 0\n";
  LoadConfiguration(p, 0);
  EXPECT_EQ(HelpText(p, 3160), "Output voltage to set for Bias.");
  EXPECT_EQ(HelpText(p, 4220), "Output voltage control for Lens\n (coarse).");
  EXPECT_EQ(HelpText(p, 3070), "Output current to set for Filament.");
  EXPECT_NE(HelpText(p, 110).find("Configuration file: " + folder + "/7402.ini\n"), std::string::npos);

  // A port file appears and the operator reloads (Ctrl+CLOSE).
  std::ofstream(folder + "/7402_01.ini") << "RESISTOR_CONTROL 1\nVOLTAGE_CONTROL_F 1\n";
  LoadConfiguration(p, 0);
  EXPECT_EQ(HelpText(p, 3160), "Output resistor value to set for Bias.");
  EXPECT_EQ(HelpText(p, 4220), "Output resistor control for Lens\n (coarse).");
  EXPECT_EQ(HelpText(p, 3070), "Output voltage to set for Filament.");
  EXPECT_NE(HelpText(p, 110).find("Configuration file: " + folder + "/7402_01.ini\n"), std::string::npos);

  fs::remove_all(folder);
}

// ---------------------------------------------------------------------------
// Requests

TEST_F(HelpFixture, HelpModeClickShowsThatControlsTextAtTheClickAndDisarms) {
  DialogOf(p)->contextHelpArmed = true;
  HelpRequest(p, 3270, 700, 300);
  EXPECT_FALSE(DialogOf(p)->contextHelpArmed);
  ASSERT_EQ(win.helpPopups.size(), 1u);
  EXPECT_EQ(win.helpPopups[0].first, "\nEnable output for Accelerator.");
  const Rect r = win.helpPopups[0].second;
  EXPECT_EQ(r.left, 690);
  EXPECT_EQ(r.top, 298);
  EXPECT_EQ(r.right - r.left, 200 + 60);
  EXPECT_EQ(r.bottom - r.top, 100 + 20);
  // The measured text is the one shown, first line empty.
  ASSERT_EQ(win.measured.size(), 1u);
  EXPECT_EQ(win.measured[0], win.helpPopups[0].first);
}

TEST_F(HelpFixture, HelpModeClickWithoutTextShowsNothingButDisarms) {
  for (int id : {0xFFFF, 0x1FFFF, 0, 1038, 3180}) {
    DialogOf(p)->contextHelpArmed = true;
    HelpRequest(p, id, 400, 400);
    EXPECT_FALSE(DialogOf(p)->contextHelpArmed) << "id " << id;
  }
  EXPECT_TRUE(win.helpPopups.empty());
  EXPECT_TRUE(win.measured.empty());
}

TEST_F(HelpFixture, F1ShowsGeneralTextFromPanelCentreWhateverIsFocused) {
  // The whole window, title bar included, is placed by its frame; the
  // client area starts 30 pixels lower.
  win.frame = Rect{50, 50, 691, 531};  // centre (370, 290), halves truncated
  win.rect = Rect{50, 80, 691, 531};
  HelpRequest(p, 3270, 1500, 900);
  ASSERT_EQ(win.helpPopups.size(), 1u);
  EXPECT_EQ(win.helpPopups[0].first, "\n" + HelpText(p, 110));
  const Rect r = win.helpPopups[0].second;
  EXPECT_EQ(r.left, 370 - 100 - 10);
  EXPECT_EQ(r.top, 290 - 100 - 2);
}

TEST_F(HelpFixture, F1AfterCancelledHelpModeActsAsTheClickThenTheNextIsGeneral) {
  DialogOf(p)->contextHelpArmed = true;  // help mode entered, then cancelled: no request
  HelpRequest(p, 1050, 800, 500);  // F1 with Start focused, pointer at (800, 500)
  EXPECT_FALSE(DialogOf(p)->contextHelpArmed);
  HelpRequest(p, 1050, 800, 500);
  ASSERT_EQ(win.helpPopups.size(), 2u);
  EXPECT_EQ(win.helpPopups[0].first, "\nRestart connection.");
  EXPECT_EQ(win.helpPopups[0].second.left, 790);
  EXPECT_EQ(win.helpPopups[0].second.top, 498);
  EXPECT_EQ(win.helpPopups[1].first, "\n" + HelpText(p, 110));
}

TEST_F(HelpFixture, F1AfterCancelledHelpModeOnControlWithoutTextShowsNothing) {
  DialogOf(p)->contextHelpArmed = true;
  HelpRequest(p, 3090, 800, 500);
  EXPECT_FALSE(DialogOf(p)->contextHelpArmed);
  EXPECT_TRUE(win.helpPopups.empty());
}

TEST_F(HelpFixture, TextsFollowStateChangesBetweenRequests) {
  DialogOf(p)->contextHelpArmed = true;
  HelpRequest(p, 3160, 100, 100);
  p.settings.RESISTOR_CONTROL = 1;
  DialogOf(p)->contextHelpArmed = true;
  HelpRequest(p, 3160, 100, 100);
  ASSERT_EQ(win.helpPopups.size(), 2u);
  EXPECT_EQ(win.helpPopups[0].first, "\nOutput voltage to set for Bias.");
  EXPECT_EQ(win.helpPopups[1].first, "\nOutput resistor value to set for Bias.");
}

// ---------------------------------------------------------------------------
// Placement

struct PlaceCase {
  const char* what;
  int x, y;          // the request's point
  Size screen;       // primary screen
  int panelLeft;     // panel's left edge
  int left, top;     // expected popup position (size 260 x 120)
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.what; }

class Placement : public HelpFixture, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(Placement, KeepsThePopupOnScreenWithinThePanelsLeftEdge) {
  const PlaceCase& c = GetParam();
  win.screen = c.screen;
  // The panel's left edge is that of its frame, a border left of the
  // client area.
  win.frame = Rect{c.panelLeft, 20, c.panelLeft + 648, 534};
  win.rect = Rect{c.panelLeft + 4, 50, c.panelLeft + 644, 530};
  ShowHelpTip(p, 1040, c.x, c.y);
  ASSERT_EQ(win.helpPopups.size(), 1u);
  const Rect r = win.helpPopups[0].second;
  EXPECT_EQ(r.left, c.left);
  EXPECT_EQ(r.top, c.top);
  EXPECT_EQ(r.right, c.left + 260);
  EXPECT_EQ(r.bottom, c.top + 120);
}

const Size kFullHd{1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlaceCase{"open space", 500, 400, kFullHd, 0, 490, 398},
        // Right edge: 5 inside before the shift, 15 after.
        PlaceCase{"near right edge", 1800, 400, kFullHd, 0, 1645, 398},
        PlaceCase{"exactly fits", 1655, 400, kFullHd, 0, 1645, 398},
        PlaceCase{"one pixel over", 1656, 400, kFullHd, 0, 1645, 398},
        // Moving left would reach or pass the panel's left edge: stays.
        PlaceCase{"would pass panel left", 1800, 400, kFullHd, 1700, 1790, 398},
        PlaceCase{"would reach panel left", 1800, 400, kFullHd, 1655, 1790, 398},
        PlaceCase{"just right of panel left", 1800, 400, kFullHd, 1654, 1645, 398},
        // Bottom edge: 5 inside before the shift, 7 after; no panel rule.
        PlaceCase{"near bottom", 500, 1000, kFullHd, 0, 490, 953},
        PlaceCase{"bottom right corner", 1900, 1070, kFullHd, 0, 1645, 953},
        PlaceCase{"smaller screen", 700, 500, Size{800, 600}, 0, 525, 473},
        // Never a negative position.
        PlaceCase{"near origin", 3, 1, kFullHd, 0, 0, 0},
        PlaceCase{"at the shift", 10, 2, kFullHd, 0, 0, 0},
        PlaceCase{"taller than screen", 50, 50, Size{800, 100}, -1000, 40, 0}));

TEST_F(HelpFixture, ShowHelpTipIgnoresIdsWithoutControl) {
  for (int id : {0, 0xFFFF, 0x7FFFFFFF & ~0x10000, -1}) ShowHelpTip(p, id, 10, 10);
  EXPECT_TRUE(win.helpPopups.empty());
  EXPECT_TRUE(win.measured.empty());
}

}  // namespace
}  // namespace supply
