// The connect sequence on an in-memory window over the recording link: the
// calls and their order, lamps, firmware text, ranges, visibility, captions
// and set-value texts; and the full-scale table behind the slider ranges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/supply.h"
#include "support/fake_window.h"
#include "support/recording_link.h"

namespace supply {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeWindow;
using testing::RecordingLink;

// The fixture keeps only a reference to the shared recorder but owns its window and Supply. The
// window is declared before p because p is built from it, and members are initialized in that
// order.
struct ConnectFixture : ::testing::Test {
  RecordingLink& rec = RecordingLink::Get();
  FakeWindow win;
  Supply p{win, RecordingLink::Api()};
  ConnectFixture() {
    // The recorder outlives each test, so it is reset first. Otherwise calls, versions or an open
    // result set by one test would show up in the next.
    rec.Reset();
    // Waits go into the same list as the link calls, so one expectation can check where the sleep
    // falls between them.
    win.onSleep = [this](int ms) { rec.Note("sleep " + std::to_string(ms)); };
    p.state.DeviceType = 7403;
    p.state.PortIndex = 1;  // COM2
    // The tests fill the settings directly, without a configuration load, so the limit that a load
    // would clamp to 30000 is set here by hand.
    p.settings.MaximumAcceleratorSet = 30000;
    // Texts the sequence must leave alone on types without a Lens.
    win.at(1038).text = "untouched";
  }
  std::string Text(int id) { return win.text(id); }
};

TEST_F(ConnectFixture, Type7403OnCom2SendsTheSequenceInOrder) {
  ConnectSequence(p);
  // Each kind of call goes round all the modules before the next kind starts, which lets a single
  // wait serve all three resets. The first argument is the port index and the second is the
  // module's number on the line: 0, 16 and 17 here, with 18 added for the Lens.
  EXPECT_THAT(rec.Texts(),
              ElementsAre("OpenPort(1,57600)", "GetVersion(1,0)", "GetVersion(1,16)",
                          "GetVersion(1,17)", "Reset(1,0,0)", "Reset(1,16,0)", "Reset(1,17,0)",
                          "sleep 1000", "SetValue(1,0,0,0)", "SetValue(1,16,0,0)",
                          "SetValue(1,17,0,0)", "SetWD(1,0,1000)", "SetWD(1,16,1000)",
                          "SetWD(1,17,1000)"));
  // The slots run Accelerator, Bias, Filament, Lens. The last stays false because this type has no
  // Lens to ask.
  EXPECT_THAT(p.state.ModuleConnected, ElementsAre(true, true, true, false));
  EXPECT_EQ(Text(1035), "Connected");
  EXPECT_EQ(Text(1036), "Connected");
  EXPECT_EQ(Text(1037), "Connected");
  EXPECT_EQ(Text(1038), "untouched");
  EXPECT_EQ(Text(1060), "0101:0102:0103");
}

// The host may show and draw the panel before the port is opened and
// before each wait on the line; the lamps say how far the sequence has come.
// The traffic on the line stays as it was.
TEST_F(ConnectFixture, ShowsItsProgressBeforeEachWaitWithoutChangingTheLine) {
  rec.version[16] = 0;  // the Bias does not answer
  std::vector<std::string> lamps;
  // The callback does two jobs: the note marks where progress is reported among the link calls,
  // and the snapshot keeps what the lamps said at that moment, since later steps overwrite them.
  win.onConnectProgress = [&] {
    rec.Note("progress");
    lamps.push_back(Text(1035) + "," + Text(1036) + "," + Text(1037) + "," + Text(1038));
  };
  ConnectSequence(p);
  // The "note" filter lets through both the progress marks and the sleep. Progress is reported
  // five times: before the port opens, before each of the three resets and before the sleep.
  // Module 16 is still reset and set to zero, but gets no watchdog.
  EXPECT_THAT(rec.Texts({"note", "OpenPort", "GetVersion", "Reset", "SetValue", "SetWD"}),
              ElementsAre("progress", "OpenPort(1,57600)", "GetVersion(1,0)", "GetVersion(1,16)",
                          "GetVersion(1,17)", "progress", "Reset(1,0,0)", "progress",
                          "Reset(1,16,0)", "progress", "Reset(1,17,0)", "progress", "sleep 1000",
                          "SetValue(1,0,0,0)", "SetValue(1,16,0,0)", "SetValue(1,17,0,0)",
                          "SetWD(1,0,1000)", "SetWD(1,17,1000)"));
  // From the second snapshot on, after the version round, the silent Bias already reads "no comm".
  // The modules that did answer keep "connecting" through the resets and the wait, and turn to
  // "Connected" only later.
  EXPECT_THAT(lamps, ElementsAre("connecting,connecting,connecting,untouched",
                                 "connecting,no comm,connecting,untouched",
                                 "connecting,no comm,connecting,untouched",
                                 "connecting,no comm,connecting,untouched",
                                 "connecting,no comm,connecting,untouched"));
  EXPECT_EQ(Text(1035), "Connected");
  EXPECT_EQ(Text(1036), "no comm");

  // A stopped link is not opened: its lamps keep saying so until the end.
  p.state.LinkStopped = true;
  // Setting the flag alone does not touch the lamps, so the texts of a stopped panel are put in by
  // hand.
  for (int id : {1035, 1036, 1037}) win.setText(id, "stop");
  lamps.clear();
  ConnectSequence(p);
  // There are four snapshots instead of five: with no port to open, the report before OpenPort
  // drops out, leaving three resets and the sleep.
  EXPECT_THAT(lamps, ElementsAre("stop,stop,stop,untouched", "stop,stop,stop,untouched",
                                 "stop,stop,stop,untouched", "stop,stop,stop,untouched"));
}

TEST_F(ConnectFixture, Type7405TakesTheLensThroughEveryStep) {
  p.state.DeviceType = 7405;
  rec.version[18] = 0x2a;
  ConnectSequence(p);
  EXPECT_THAT(rec.Texts(),
              ElementsAre("OpenPort(1,57600)", "GetVersion(1,0)", "GetVersion(1,16)",
                          "GetVersion(1,17)", "GetVersion(1,18)", "Reset(1,0,0)",
                          "Reset(1,16,0)", "Reset(1,17,0)", "Reset(1,18,0)", "sleep 1000",
                          "SetValue(1,0,0,0)", "SetValue(1,16,0,0)", "SetValue(1,17,0,0)",
                          "SetValue(1,18,0,0)", "SetWD(1,0,1000)", "SetWD(1,16,1000)",
                          "SetWD(1,17,1000)", "SetWD(1,18,1000)"));
  EXPECT_EQ(Text(1038), "Connected");
  // Each revision is printed as four lowercase hex digits with leading zeros, so 0x2a becomes
  // 002a. The Lens adds a fourth group.
  EXPECT_EQ(Text(1060), "0101:0102:0103:002a");
}

TEST_F(ConnectFixture, Type7405WhoseLensDoesNotAnswer) {
  p.state.DeviceType = 7405;
  rec.version[18] = 0;
  ConnectSequence(p);
  // A missing version answer does not take the module out of the resets or the zero set values.
  // Only the watchdog round depends on it.
  EXPECT_THAT(rec.Texts({"GetVersion", "Reset", "SetValue"}),
              ElementsAre("GetVersion(1,0)", "GetVersion(1,16)", "GetVersion(1,17)",
                          "GetVersion(1,18)", "Reset(1,0,0)", "Reset(1,16,0)", "Reset(1,17,0)",
                          "Reset(1,18,0)", "SetValue(1,0,0,0)", "SetValue(1,16,0,0)",
                          "SetValue(1,17,0,0)", "SetValue(1,18,0,0)"));
  EXPECT_THAT(rec.Texts({"SetWD"}),
              ElementsAre("SetWD(1,0,1000)", "SetWD(1,16,1000)", "SetWD(1,17,1000)"));
  EXPECT_THAT(p.state.ModuleConnected, ElementsAre(true, true, true, false));
  EXPECT_EQ(Text(1038), "no comm");
  // A silent Lens loses its group altogether, whereas a silent module among the first three keeps
  // its place as 0000.
  EXPECT_EQ(Text(1060), "0101:0102:0103");
}

TEST_F(ConnectFixture, AModuleThatDoesNotAnswerIsLeftOutOfTheWatchdogs) {
  rec.version[16] = -4;  // a failed exchange counts as absent too
  ConnectSequence(p);
  EXPECT_THAT(rec.Texts({"SetWD"}), ElementsAre("SetWD(1,0,1000)", "SetWD(1,17,1000)"));
  EXPECT_THAT(rec.Texts({"Reset"}), ElementsAre("Reset(1,0,0)", "Reset(1,16,0)", "Reset(1,17,0)"));
  EXPECT_EQ(Text(1036), "no comm");
  EXPECT_EQ(Text(1035), "Connected");
  // The error code -4 is shown as 0000 and not as hex digits of a negative number. The middle
  // group stays, so the Filament's revision keeps its position.
  EXPECT_EQ(Text(1060), "0101:0000:0103");
}

TEST_F(ConnectFixture, APortThatDoesNotOpenAsksNoVersions) {
  p.state.DeviceType = 7405;
  // A result of 2 from OpenPort counts as a failure, so no version is asked and all modules end up
  // as not connected.
  rec.openResult = 2;
  ConnectSequence(p);
  EXPECT_TRUE(rec.Calls("GetVersion").empty());
  EXPECT_TRUE(rec.Calls("SetWD").empty());
  // Resets and set values are still issued to all four modules of a 7405, even though the port did
  // not open.
  EXPECT_EQ(rec.Calls("Reset").size(), 4u);
  EXPECT_EQ(rec.Calls("SetValue").size(), 4u);
  for (int id : {1035, 1036, 1037, 1038}) EXPECT_EQ(Text(id), "no comm") << id;
  EXPECT_EQ(Text(1060), "0000:0000:0000");
}

TEST_F(ConnectFixture, AStoppedLinkIsNotOpenedAndItsRevisionsShowZero) {
  // The first run connects normally and shows real revisions, so the zeros expected after the
  // second run prove that old ones are not carried over.
  ConnectSequence(p);
  p.state.ModuleConnected = {};  // as Stop leaves them
  p.state.LinkStopped = true;
  // Without this the calls of the first run would stand at the head of the list checked below.
  rec.Clear();
  ConnectSequence(p);
  EXPECT_THAT(rec.Texts(),
              ElementsAre("Reset(1,0,0)", "Reset(1,16,0)", "Reset(1,17,0)", "sleep 1000",
                          "SetValue(1,0,0,0)", "SetValue(1,16,0,0)", "SetValue(1,17,0,0)"));
  EXPECT_EQ(Text(1060), "0000:0000:0000");
  // The lamp does not return to "stop": once the sequence has finished, an unopened link reads the
  // same as a module that did not answer.
  EXPECT_EQ(Text(1035), "no comm");
}

TEST_F(ConnectFixture, SetValuesRestartAtTheLowerLimitsWithTextsAndThumbs) {
  p.settings.MinimumAcceleratorSet = 1234;
  p.settings.MinimumBiasSet = 750;
  p.settings.MinimumFilamentSet = 0.35;
  p.settings.MinimumLensSet = 620;
  // The nines are stale values that must be overwritten. The Lens slot restarts at its limit too,
  // although a 7403 has no Lens.
  p.SetValues = {9, 9, 9, 9};
  ConnectSequence(p);
  EXPECT_THAT(p.SetValues, ElementsAre(1234, 750, 0.35, 620));
  // The texts are padded to six characters: no decimals for the Accelerator, one for Bias and
  // Lens, three for the Filament.
  EXPECT_EQ(Text(3250), "  1234");
  EXPECT_EQ(Text(3150), " 750.0");
  EXPECT_EQ(Text(3050), " 0.350");
  EXPECT_EQ(Text(4250), " 620.0");
  EXPECT_EQ(win.at(3220).position, 2);  // trunc(60 * 1234 / 30000)
  // These thumbs fit the same rule with a range of 100: 100 * 750 / 10000 = 7.5 gives 7, 100 *
  // 0.35 / 5 gives 7 and 100 * 620 / 10000 = 6.2 gives 6. The fraction is dropped, not rounded.
  EXPECT_EQ(win.at(3120).position, 7);
  EXPECT_EQ(win.at(3020).position, 7);
  EXPECT_EQ(win.at(4220).position, 6);
}

TEST_F(ConnectFixture, RangesOfTrackbarsAndBars) {
  // A full scale of 4000 is divided by 50, which gives the 80 expected for trackbar 3220. The set
  // limit is lowered with it so that it does not exceed the scale.
  p.settings.VscaleAcceleratorAbs = 4000;
  p.settings.MaximumAcceleratorSet = 4000;
  ConnectSequence(p);
  struct Range {
    int id, high;
  } expected[] = {{3220, 80},   {3230, 1000}, {3120, 100}, {3130, 1000}, {3020, 100},
                  {3030, 1000}, {3400, 1000}, {4220, 100}, {4230, 1000}};
  // Only 3220, 3120, 3020 and 4220 follow the slider ranges; the other controls run from 0 to
  // 1000.
  for (const Range& r : expected) {
    EXPECT_EQ(win.at(r.id).low, 0) << r.id;
    EXPECT_EQ(win.at(r.id).high, r.high) << r.id;
  }
  EXPECT_EQ(p.state.AcceleratorStep, 0);
}

// ---------------------------------------------------------------------------
// Visibility and captions by option

struct OptionCase {
  const char* what;
  std::function<void(Settings&)> set;
  // Ids in neither list are not checked, so a case names only the controls its options are about.
  std::vector<int> shown, hidden;
  const char* filamentCaption;
  const char* biasCaption;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing case would be
// printed as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.what; }

class OptionTable : public ConnectFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTable, ShowsHidesAndCaptions) {
  const OptionCase& c = GetParam();
  // Each listed control starts in the opposite state, so the test passes only if the sequence
  // really sets it, not because the window happened to begin that way.
  for (int id : c.shown) win.at(id).visible = false;
  for (int id : c.hidden) win.at(id).visible = true;
  c.set(p.settings);
  ConnectSequence(p);
  for (int id : c.shown) EXPECT_TRUE(win.isVisible(id)) << c.what << ": " << id;
  for (int id : c.hidden) EXPECT_FALSE(win.isVisible(id)) << c.what << ": " << id;
  // These four must be hidden whatever the options say.
  for (int id : {3280, 3180, 3090, 4280}) EXPECT_FALSE(win.isVisible(id)) << c.what;
  EXPECT_EQ(Text(3060), c.filamentCaption) << c.what;
  EXPECT_EQ(Text(3065), c.biasCaption) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTable,
    ::testing::Values(
        OptionCase{"built-in defaults", [](Settings&) {},
                   {1200, 3170, 3310, 3330},
                   {3290, 3320, 3340, 3300, 3510, 3500, 3520, 3540, 3530, 3550},
                   "Current to set", "Voltage to set"},
        OptionCase{"log off, lock on",
                   [](Settings& s) {
                     // The two options are changed together, and 3290 and 1200 trade places
                     // compared with the built-in defaults.
                     s.LOGMODE = 0;
                     s.ACC_FILAMENT_FB = 1;
                   },
                   {3290}, {1200}, "Current to set", "Voltage to set"},
        OptionCase{"passive bias", [](Settings& s) { s.PASSIVE_BIAS = 1; },
                   {3320, 3330, 3340, 3310, 3300}, {3170}, "Current to set", "Voltage to set"},
        OptionCase{"passive bias with separated feedback",
                   [](Settings& s) {
                     // Compared with passive bias alone, separated feedback hides 3310 and 3330
                     // again, while 3320, 3340 and 3300 stay because they depend on passive bias.
                     s.PASSIVE_BIAS = 1;
                     s.SEPARATED_FEEDBACK = 1;
                   },
                   {3320, 3340, 3300}, {3170, 3310, 3330}, "Current to set", "Voltage to set"},
        OptionCase{"separated feedback alone", [](Settings& s) { s.SEPARATED_FEEDBACK = 1; },
                   {}, {3320, 3340, 3300, 3310, 3330}, "Current to set", "Voltage to set"},
        OptionCase{"extra parameters", [](Settings& s) { s.EXTRA_PARAMS = 1; },
                   {3510, 3500, 3520, 3540, 3530, 3550}, {}, "Current to set",
                   "Voltage to set"},
        OptionCase{"voltage-controlled filament, resistor-controlled bias",
                   [](Settings& s) {
                     // Each option changes one caption, so with both set neither keeps its
                     // default. The empty lists leave only the captions and the four fixed
                     // controls to check.
                     s.VOLTAGE_CONTROL_F = 1;
                     s.RESISTOR_CONTROL = 1;
                   },
                   {}, {}, "Voltage to set", "Resistor, kOhm"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Slider ranges from the full scales

struct ScaleCase {
  double full;
  // Bias and Lens share one column because they use the same bands. The Accelerator parts from
  // them at 10000.
  int accelerator, biasAndLens, step;
};

class ScaleTable : public ConnectFixture, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleTable, RangesAndAcceleratorStep) {
  const ScaleCase& c = GetParam();
  p.settings.VscaleAcceleratorAbs = c.full;
  p.settings.VscaleBiasAbs = c.full;
  p.settings.VscaleLensAbs = c.full;
  ConnectSequence(p);
  EXPECT_EQ(p.state.SliderRange[kAccelerator], c.accelerator) << c.full;
  EXPECT_EQ(p.state.SliderRange[kBias], c.biasAndLens) << c.full;
  EXPECT_EQ(p.state.SliderRange[kLens], c.biasAndLens) << c.full;
  EXPECT_EQ(p.state.AcceleratorStep, c.step) << c.full;
  // The trackbar must get the same number as the state, since thumb positions are computed from
  // that range.
  EXPECT_EQ(win.at(3220).high, c.accelerator);
}

// The rows sit on the edges of the bands. The full scale is divided by 10, from 1500 by 20, from
// 2500 by 25, from 3500 by 50 and from 5000 by 100, and the fraction is dropped: 2499 / 20 =
// 124.95 gives 124. From 10000 the Accelerator alone is divided by 500, so 19999 gives 39 against
// 199. The step is 0 below 5000, 1 below 20000 and 5 from there on.
INSTANTIATE_TEST_SUITE_P(Bands, ScaleTable,
                         ::testing::Values(ScaleCase{1000, 100, 100, 0},
                                           ScaleCase{1499, 149, 149, 0},
                                           ScaleCase{1234.5, 123, 123, 0},
                                           ScaleCase{1500, 75, 75, 0},
                                           ScaleCase{2499, 124, 124, 0},
                                           ScaleCase{2500, 100, 100, 0},
                                           ScaleCase{3499, 139, 139, 0},
                                           ScaleCase{3500, 70, 70, 0},
                                           ScaleCase{4000, 80, 80, 0},
                                           ScaleCase{4999, 99, 99, 0},
                                           ScaleCase{5000, 50, 50, 1},
                                           ScaleCase{9999, 99, 99, 1},
                                           ScaleCase{10000, 20, 100, 1},
                                           ScaleCase{19999, 39, 199, 1},
                                           ScaleCase{20000, 40, 200, 5},
                                           ScaleCase{30000, 60, 300, 5},
                                           ScaleCase{45000.5, 90, 450, 5}));

// Decimals such as 1.15 and 0.3 have no exact double, so a result that is whole on paper must not
// be cut to one less: 0.3 * 20 has to give 6. A real fraction is still dropped, as 4.349 * 20 =
// 86.98 gives 86.
TEST_F(ConnectFixture, FilamentRangeIsTwentyPerAmpereAndWholeStaysWhole) {
  struct {
    double full;
    int range;
  } cases[] = {{5, 100}, {2.2, 44}, {1.15, 23}, {0.35, 7}, {0.3, 6}, {4.349, 86}};
  for (const auto& c : cases) {
    p.settings.IscaleFilamentAbs = c.full;
    ConnectSequence(p);
    EXPECT_EQ(p.state.SliderRange[kFilament], c.range) << c.full;
  }
}

TEST_F(ConnectFixture, BuiltInDefaultsGiveTheirRanges) {
  ConnectSequence(p);
  // 60 with step 5 matches the 30000 row of the table, the Bias and Lens values match the 10000
  // row, and the Filament's 100 is 20 * 5.
  EXPECT_THAT(p.state.SliderRange, ElementsAre(60, 100, 100, 100));
  EXPECT_EQ(p.state.AcceleratorStep, 5);
}

}  // namespace
}  // namespace supply
