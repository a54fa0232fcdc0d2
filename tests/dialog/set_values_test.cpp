// Set-value controls on an in-memory window: up-down steps, trackbar drags
// and other trackbar actions, the mouse wheel, and the thumb-position rule.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/supply.h"
#include "support/fake_window.h"

namespace supply {
namespace {

using testing::FakeWindow;

// Steps, drags and wheel events are sent to a Supply on a fake window, and the stored set value,
// the edit text and the trackbar thumb are compared afterwards. The value in SetValues leads: the
// handlers clamp it to the module's limits, and text and thumb are derived from it. Tests first
// plant "stale" text or a wrong thumb position, so that a control that was rewritten can be told
// from one left alone. The order of these names has to match the module indexes, since loops use
// one index for both.
const char* const kName[4] = {"Accelerator", "Bias", "Filament", "Lens"};

// A panel as the connect sequence leaves it with the built-in defaults (the
// loader has brought MaximumAcceleratorSet down to the full scale).
struct SetValueFixture : ::testing::Test {
  // Must stay declared before p: members are constructed in declaration order, and p's constructor
  // is handed this window.
  FakeWindow win;
  Supply p{win, LinkApi{}};
  SetValueFixture() {
    p.settings.MaximumAcceleratorSet = 30000;
    // Positions per trackbar, in module order. With a full scale of 30000 the Accelerator's 60
    // positions are 500 V apart.
    p.state.SliderRange = {60, 100, 100, 100};
    p.state.AcceleratorStep = 5;
  }
  const std::string& EditText(int m) { return win.at(kModuleControls[m].edit).text; }
  int Thumb(int m) { return win.at(kModuleControls[m].trackbar).position; }
};

// ---------------------------------------------------------------------------
// Up-down steps

struct StepCase {
  const char* what;
  int module;
  double start;
  // The sign is reversed against the value: -1 is the upper arrow and raises it, +1 lowers it.
  int delta;
  double expected;
  const char* text;
  int thumb;
};

// gtest calls this to describe a failing case. The test names themselves are only Case0, Case1 and
// so on, because gtest allows no spaces in them.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.what; }

class StepTable : public SetValueFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTable, StepsClampsShowsAndPlacesTheThumb) {
  const StepCase& c = GetParam();
  p.SetValues[c.module] = c.start;
  win.at(kModuleControls[c.module].edit).text = "stale";
  // No case expects -1, so a thumb that was not placed again is noticed even where the value is
  // already at its limit and cannot change.
  win.at(kModuleControls[c.module].trackbar).position = -1;
  StepSetValue(p, c.module, c.delta);
  EXPECT_DOUBLE_EQ(p.SetValues[c.module], c.expected) << c.what;
  EXPECT_EQ(EditText(c.module), c.text) << c.what;
  EXPECT_EQ(Thumb(c.module), c.thumb) << c.what;
}

// The thumb is value / full scale * positions, truncated: 1005 / 30000 * 60 = 2.01 gives 2, and
// 995 gives 1.99, so 1. Clamping follows the step: 4999.95 + 0.1 = 5000.05 becomes 5000. Texts are
// padded to six characters, with no decimals for the Accelerator, one for Bias and Lens and three
// for the Filament.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepTable,
    ::testing::Values(
        StepCase{"upper arrow raises the Accelerator by its step", kAccelerator, 1000, -1, 1005,
                 "  1005", 2},
        StepCase{"lower arrow lowers it", kAccelerator, 1000, +1, 995, "   995", 1},
        StepCase{"at the upper limit it stays and is rewritten", kAccelerator, 30000, -1,
                 30000, " 30000", 60},
        StepCase{"at the lower limit it stays", kAccelerator, 0, +1, 0, "     0", 0},
        StepCase{"Bias half a step below its upper limit lands on it", kBias, 4999.95, -1, 5000,
                 "5000.0", 50},
        StepCase{"Bias off the grid stepped below the lower limit", kBias, 500.05, +1, 500,
                 " 500.0", 5},
        StepCase{"Bias steps by a tenth", kBias, 1000, +1, 999.9, " 999.9", 9},
        StepCase{"Filament steps by a thousandth from a dragged value", kFilament, 0.35, -1,
                 0.351, " 0.351", 7},
        StepCase{"Filament at its maximum", kFilament, 2.2, -1, 2.2, " 2.200", 44},
        StepCase{"Lens steps by a tenth", kLens, 1234.5, -1, 1234.6, "1234.6", 12},
        StepCase{"Lens at its minimum", kLens, 500, +1, 500, " 500.0", 5}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SetValueFixture, AcceleratorStepZeroOnlyRewritesTextAndThumb) {
  p.state.AcceleratorStep = 0;
  p.SetValues[kAccelerator] = 1234;
  win.at(3250).text = "stale";
  for (int delta : {-1, +1}) {
    StepSetValue(p, kAccelerator, delta);
    EXPECT_EQ(p.SetValues[kAccelerator], 1234);
  }
  // 10000 is the Accelerator's group, so the wheel meets the same zero step as the arrows and must
  // leave the value alone too.
  WheelSetValue(p, 10000, 120);
  EXPECT_EQ(p.SetValues[kAccelerator], 1234);
  EXPECT_EQ(EditText(kAccelerator), "  1234");
  EXPECT_EQ(Thumb(kAccelerator), 2);
}

TEST_F(SetValueFixture, TheLowerLimitIsTestedFirst) {
  // Limits that cross (the loader prevents it): the lower one wins.
  p.settings.MinimumBiasSet = 600;
  p.settings.MaximumBiasSet = 500;
  p.SetValues[kBias] = 550;
  // 550 - 0.1 = 549.9 breaks both limits. The result is 600 only if the upper limit is not applied
  // once the lower one has taken effect.
  StepSetValue(p, kBias, +1);
  EXPECT_EQ(p.SetValues[kBias], 600);
}

// ---------------------------------------------------------------------------
// Trackbar

struct DragCase {
  const char* what;
  int module;
  double start;
  int position;  // where the operator holds the thumb
  double expected;
  int thumb;     // where the thumb is afterwards
  const char* text;
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.what; }

class DragTable : public SetValueFixture, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTable, ADragSetsTheValueOfThePosition) {
  const DragCase& c = GetParam();
  p.SetValues[c.module] = c.start;
  win.at(kModuleControls[c.module].edit).text = "stale";
  // On a real trackbar the thumb has already moved when the drag is reported. The test copies
  // that, so a thumb pushed back from a forbidden position shows up as a change.
  win.at(kModuleControls[c.module].trackbar).position = c.position;
  TrackSetValue(p, c.module, SliderAction::kThumbTrack, c.position);
  EXPECT_DOUBLE_EQ(p.SetValues[c.module], c.expected) << c.what;
  EXPECT_EQ(Thumb(c.module), c.thumb) << c.what;
  EXPECT_EQ(EditText(c.module), c.text) << c.what;
  // Unlike the other trackbar actions, a drag must leave the focus where it was.
  EXPECT_EQ(win.focus, 0) << c.what;
}

// A position converts back by the same scale: Filament position 7 is 7 * 0.05 = 0.35. Position 60
// would be 3.0, is held at 2.2 and puts the thumb at 44; Bias position 2 would be 200, is held at
// 500 and gives 5. Where the value does not change, the text stays "stale", whereas an up-down
// step rewrites it even then.
INSTANTIATE_TEST_SUITE_P(
    Cases, DragTable,
    ::testing::Values(
        DragCase{"Filament moves in 0.05 A positions", kFilament, 0, 7, 0.35, 7, " 0.350"},
        DragCase{"a position whose value equals the value changes nothing", kFilament, 0.35, 7,
                 0.35, 7, "stale"},
        DragCase{"past the Filament maximum: held there, thumb pushed back", kFilament, 1, 60,
                 2.2, 44, " 2.200"},
        DragCase{"below the Bias minimum: held there, thumb pushed back", kBias, 1000, 2, 500, 5,
                 " 500.0"},
        DragCase{"Accelerator in 500 V positions", kAccelerator, 0, 10, 5000, 10, "  5000"},
        DragCase{"Lens in 100 V positions", kLens, 500, 37, 3700, 37, "3700.0"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SetValueFixture, OtherTrackbarActionsPutTheThumbBackAndMoveTheFocus) {
  for (int m = 0; m < 4; ++m) {
    p.SetValues[m] = LowerLimit(p, m) + 1000 * FineStep(p, m);
  }
  p.SetValues[kBias] = 1234.5;
  for (int m = 0; m < 4; ++m) {
    const double before = p.SetValues[m];
    // Reset on each pass, because the pass before has left the focus on 3400.
    win.focus = 0;
    win.at(kModuleControls[m].trackbar).position = 80;
    win.at(kModuleControls[m].edit).text = "stale";
    TrackSetValue(p, m, SliderAction::kOther, 80);
    // Exact comparison is right here: the value must not be touched at all, not even converted to
    // a position and back.
    EXPECT_EQ(p.SetValues[m], before) << kName[m];
    EXPECT_EQ(Thumb(m), SliderPosition(p, m, before)) << kName[m];
    EXPECT_EQ(win.focus, 3400) << kName[m];
    EXPECT_EQ(EditText(m), "stale") << kName[m];
  }
  // The loop takes its expected thumb from SliderPosition itself, so this fixed number guards
  // against an error common to both: 1234.5 / 100 = 12.345, truncated to 12.
  EXPECT_EQ(Thumb(kBias), 12);
}

// ---------------------------------------------------------------------------
// Mouse wheel

struct WheelCase {
  const char* what;
  int id;
  // Positive is up here, opposite to the delta of StepSetValue. Only the sign counts, so 240 moves
  // the value as far as 120 does.
  int delta;
  double bias;     // the Bias value afterwards, from 1000
  double filament; // the Filament value afterwards, from 1
};

void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.what; }

class WheelTable : public SetValueFixture, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(WheelTable, OneStepPerEventOverAGroupOnly) {
  const WheelCase& c = GetParam();
  p.SetValues[kBias] = 1000;
  p.SetValues[kFilament] = 1;
  WheelSetValue(p, c.id, c.delta);
  // Both modules are checked in every case, so a step that lands on the wrong group is caught as
  // well.
  EXPECT_DOUBLE_EQ(p.SetValues[kBias], c.bias) << c.what;
  EXPECT_DOUBLE_EQ(p.SetValues[kFilament], c.filament) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WheelTable,
    ::testing::Values(WheelCase{"delta 0 does nothing", 10010, 0, 1000, 1},
                      WheelCase{"+120 is one step up", 10010, 120, 1000.1, 1},
                      WheelCase{"+240 is still one step", 10010, 240, 1000.1, 1},
                      WheelCase{"-120 is one step down", 10010, -120, 999.9, 1},
                      WheelCase{"over the Filament group", 10020, 120, 1000, 1.001},
                      WheelCase{"over a meter outside every group", 3110, 120, 1000, 1},
                      WheelCase{"over a button", 1040, -120, 1000, 1},
                      WheelCase{"over the panel itself", 0, 120, 1000, 1}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SetValueFixture, WheelOverTheAcceleratorAndLensGroups) {
  p.SetValues[kAccelerator] = 100;
  p.SetValues[kLens] = 600;
  WheelSetValue(p, 10000, 120);
  WheelSetValue(p, 10030, -240);
  // Whole numbers of this size are exact in a double, so plain equality will do; 599.9 has no
  // exact binary form and needs the tolerant comparison below.
  EXPECT_EQ(p.SetValues[kAccelerator], 105);
  EXPECT_DOUBLE_EQ(p.SetValues[kLens], 599.9);
  EXPECT_EQ(EditText(kAccelerator), "   105");
  EXPECT_EQ(EditText(kLens), " 599.9");
}

// ---------------------------------------------------------------------------
// Thumb positions and zero guards

TEST_F(SetValueFixture, ThumbFollowsTheValueByTruncation) {
  EXPECT_EQ(SliderPosition(p, kFilament, 0.1), 2);
  // 0.0999 / 0.05 = 1.998 gives 1, where rounding would give 2.
  EXPECT_EQ(SliderPosition(p, kFilament, 0.0999), 1);
  EXPECT_EQ(SliderPosition(p, kAccelerator, 29999), 59);
  EXPECT_EQ(SliderPosition(p, kAccelerator, 30000), 60);
  // -150 / 100 = -1.5 becomes -1; rounding down would give -2.
  EXPECT_EQ(SliderPosition(p, kBias, -150), -1);  // toward zero
}

TEST_F(SetValueFixture, ZeroFullScaleOrRangeDividesNothing) {
  // A full scale of 0 puts the thumb at 0; a trackbar without positions
  // sets no value when dragged.
  p.settings.IscaleFilamentAbs = 0;
  p.SetValues[kFilament] = 1;
  StepSetValue(p, kFilament, -1);
  // The zero full scale affects only the thumb; the value still rises by its fine step.
  EXPECT_DOUBLE_EQ(p.SetValues[kFilament], 1.001);
  EXPECT_EQ(Thumb(kFilament), 0);

  p.state.SliderRange[kBias] = 0;
  p.SetValues[kBias] = 1000;
  win.at(3120).position = 0;
  TrackSetValue(p, kBias, SliderAction::kThumbTrack, 0);
  // Staying at 1000 shows that the drag was ignored. With the usual 100 positions, position 0
  // would mean 0 V and be raised to the 500 V minimum.
  EXPECT_EQ(p.SetValues[kBias], 1000);
}

}  // namespace
}  // namespace supply
