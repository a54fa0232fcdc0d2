// The panel template: left column, module groups, bottom row, in dialog
// units (x: a quarter of the average character width, y: an eighth of the
// character height).
#include "layout.h"

#include "core/dialog/controls.h"
#include "core_names.h"

namespace panel::qt {
namespace {

using K = ControlKind;

// The ids of one module group, and where the group lies.
struct ModuleGroup {
  // Id of the outer frame, which also tells AddModuleGroup which extra controls the group gets and
  // is what IsModuleGroup compares.
  int group;
  const char* name;
  int inner;  // kNoId for the groups without one
  const char* innerCaption;
  // The initialisers fill these by position and all are plain ints, so two ids in the wrong order
  // still compile and put a control under another's id. Keep the order of the table and of this
  // line the same.
  int sent, bar, trackbar, use, enable, edit, updown, vmeter, imeter;
  // Top edge and height of the frame in dialog units; the horizontal place is the same for all
  // groups.
  int y, h;
};

// The first three groups adjoin: 2 + 77 = 79, 79 + 79 = 158, and 158 + 90 = 248. Lens starts only
// at 274, because the bottom row, from 253 to 269, lies between Filament and Lens. A change of
// height must be carried into the y of the groups below it.
constexpr ModuleGroup kModuleGroups[4] = {
    {kAcceleratorGroup, "Accelerator", kNoId, "Voltage to set", kAcceleratorAppliedField,
     kAcceleratorOutputBar, kAcceleratorTrackbar, kAcceleratorUseBox, kAcceleratorEnableBox,
     kAcceleratorSetEdit, kAcceleratorUpDown, kAcceleratorVoltageMeter,
     kAcceleratorCurrentMeter, 2, 77},
    {kBiasGroup, "Bias", kBiasSetCaption, "Voltage to set", kBiasAppliedField, kBiasOutputBar,
     kBiasTrackbar, kBiasUseBox, kBiasEnableBox, kBiasSetEdit, kBiasUpDown, kBiasVoltageMeter,
     kBiasCurrentMeter, 79, 79},
    {kFilamentGroup, "Filament", kFilamentSetCaption, "Current to set", kFilamentAppliedField,
     kFilamentOutputBar, kFilamentTrackbar, kFilamentUseBox, kFilamentEnableBox,
     kFilamentSetEdit, kFilamentUpDown, kFilamentVoltageMeter, kFilamentCurrentMeter, 158, 90},
    {kLensGroup, "Lens", kNoId, "Voltage to set", kLensAppliedField, kLensOutputBar,
     kLensTrackbar, kLensUseBox, kLensEnableBox, kLensSetEdit, kLensUpDown, kLensVoltageMeter,
     kLensCurrentMeter, 274, 77},
};

constexpr int kGroupX = 137;
// The frames end at 137 + 270 = 407, flush with the right edge of CLOSE (373 + 34).
constexpr int kGroupW = 270;

// One module group: frame first, then the controls inside it. The meter
// row runs along the bottom edge; the Accelerator's Lock sits at its right
// end and the Filament's R, P and T below it.
void AddModuleGroup(std::vector<TemplateControl>& c, const ModuleGroup& g) {
  // Every place below is an offset from the frame's top left corner, so a group moves as a whole
  // with its y.
  const int x = kGroupX, y = g.y;
  c.push_back({g.group, K::kGroup, g.name, x, y, kGroupW, g.h});
  // The small frame around the applied value, which lies 8 units in from either side: 98 to 172
  // around 106 to 164. It is added even where its id is kNoId, since only the id is missing and
  // not the frame.
  c.push_back({g.inner, K::kGroup, g.innerCaption, x + 98, y + 6, 74, 26});
  c.push_back({g.sent, K::kValue, "", x + 106, y + 16, 58, 12});
  c.push_back({g.enable, K::kCheckPush, "Enable", x + 8, y + 13, 38, 14});
  c.push_back({g.edit, K::kReadOnlyEdit, "0", x + 178, y + 14, 36, 12});
  // Starts where the edit ends (178 + 36 = 214), so the arrows touch the field they belong to.
  c.push_back({g.updown, K::kUpDown, "", x + 214, y + 14, 10, 12});
  c.push_back({g.use, K::kCheckPush, "Use", x + 228, y + 13, 34, 14, true});
  c.push_back({g.bar, K::kProgress, "", x + 8, y + 35, 254, 5});
  c.push_back({g.trackbar, K::kTrackbar, "", x + 4, y + 41, 262, 16});
  // Captions are 9 units high and start 2 units below the top of their 12-unit fields, which
  // brings the two nearly level; the rows elsewhere in the panel do the same.
  c.push_back({kNoId, K::kLabel, "Voltage meter", x + 8, y + 61, 46, 9});
  c.push_back({g.vmeter, K::kValue, "", x + 55, y + 59, 58, 12});
  c.push_back({kNoId, K::kLabel, "Current meter", x + 118, y + 61, 46, 9});
  c.push_back({g.imeter, K::kValue, "", x + 165, y + 59, 58, 12});
  if (g.group == kAcceleratorGroup) {
    // Fits between the end of the current meter (165 + 58 = 223) and the frame's right edge at
    // 270, directly below Use, with the same x and width.
    c.push_back({kLockBox, K::kCheckPush, "Lock", x + 228, y + 58, 34, 14});
  }
  if (g.group == kFilamentGroup) {
    // This extra row is why the Filament group is 90 units high: it runs from y + 74 to y + 86,
    // past the bottom of a 77-unit frame.
    const int ry = y + 74;
    c.push_back({kFilamentResistanceLabel, K::kLabel, "R", x + 8, ry + 2, 8, 9});
    c.push_back({kFilamentResistanceField, K::kValue, "", x + 18, ry, 50, 12});
    c.push_back({kFilamentPowerLabel, K::kLabel, "P", x + 76, ry + 2, 8, 9});
    c.push_back({kFilamentPowerField, K::kValue, "", x + 86, ry, 50, 12});
    c.push_back({kFilamentTemperatureLabel, K::kLabel, "T", x + 144, ry + 2, 8, 9});
    c.push_back({kFilamentTemperatureField, K::kValue, "", x + 154, ry, 50, 12});
  }
}

std::vector<TemplateControl> BuildPanelControls() {
  std::vector<TemplateControl> c;
  // Logo and the device-type buttons; only the current type's is shown.
  c.push_back({kLogo, K::kIcon, "", 9, 3, 28, 10});
  // Paired by index with kTypeButton, so both must list the types in the same order.
  const char* typeNames[5] = {"7401", "7402", "7403", "7404", "7405"};
  for (int i = 0; i < 5; ++i) {
    // The step equals the width, so the five buttons touch: the first starts at 42, the last at
    // 114 and ends at 132.
    c.push_back({kTypeButton[i], K::kTypeButton, typeNames[i], 42 + 18 * i, 3, 18, 10});
  }

  // Connection: port buttons on the left, lamps on the right, Stop and Start.
  c.push_back({kNoId, K::kGroup, "Connection", 8, 17, 125, 86});
  const char* ports[kComButtons] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7"};
  for (int i = 0; i < kComButtons; ++i) {
    // The ids run on from kFirstComButton without a gap, one for each port in order. The seventh
    // button lies from 87 to 97, inside the frame that ends at 103.
    c.push_back({kFirstComButton + i, K::kRadio, ports[i], 15, 27 + 10 * i, 36, 10});
  }
  const char* lampNames[4] = {"Acc", "B", "F", "L"};
  for (int i = 0; i < 4; ++i) {
    c.push_back({kNoId, K::kLabel, lampNames[i], 56, 29 + 13 * i, 14, 9});
    // Lamps are paired with their captions by index, in the same order as the module groups. The
    // last one ends at 78, 5 units above Stop and Start.
    c.push_back({kConnectionLamp[i], K::kValue, "", 71, 27 + 13 * i, 55, 12});
  }
  c.push_back({kStopButton, K::kPush, "Stop", 56, 83, 34, 14});
  c.push_back({kStartButton, K::kPush, "Start", 92, 83, 34, 14});

  // From here the frames of the left column adjoin: 106 + 42 = 148, 148 + 31 = 179, 179 + 26 =
  // 205, and 205 + 43 = 248, level with the bottom of the Filament group. Changing one height
  // means moving the frames after it.
  c.push_back({kNoId, K::kGroup, "Internal Data", 8, 106, 125, 42});
  c.push_back({kNoId, K::kLabel, "Firmware Rev", 13, 118, 43, 9});
  c.push_back({kFirmwareField, K::kValue, "", 56, 116, 73, 12});
  c.push_back({kNoId, K::kLabel, "Temperature", 13, 132, 43, 9});
  c.push_back({kTemperatureField, K::kValue, "", 56, 130, 73, 12});

  c.push_back({kNoId, K::kGroup, "Status", 8, 148, 125, 31});
  c.push_back({kNoId, K::kLabel, "Error", 14, 162, 22, 9});
  c.push_back({kErrorField, K::kValue, "", 38, 160, 90, 12});

  c.push_back({kNoId, K::kGroup, "Corona detector", 8, 179, 125, 26});
  c.push_back({kCoronaBar, K::kProgress, "", 14, 190, 114, 9});

  c.push_back({kCalculatedGroup, K::kGroup, "Calculated", 8, 205, 125, 43});
  c.push_back({kEmitterVoltageLabel, K::kLabel, "Emitter Voltage", 14, 218, 56, 9});
  c.push_back({kEmitterVoltageField, K::kValue, "", 72, 216, 56, 12});
  c.push_back({kWehneltCurrentLabel, K::kLabel, "Wehnelt Current", 14, 232, 56, 9});
  c.push_back({kWehneltCurrentField, K::kValue, "", 72, 230, 56, 12});

  for (const ModuleGroup& g : kModuleGroups) AddModuleGroup(c, g);

  // Bottom row.
  c.push_back({kNoId, K::kLabel, "Coolant level", 8, 256, 46, 9, true});
  // The lamp and its caption cover 8 to 69, within the strip from 8 to 74 where GoToFront lays out
  // its row of buttons.
  c.push_back({kCoolantLamp, K::kBitmap, "", 55, 254, 14, 13, true});
  // Starts 2 units after that row's end at 74 (kRowEnd in goto_front.cpp); moved further left, it
  // would run into the buttons.
  c.push_back({kNoId, K::kLabel, "Log file", 76, 257, 28, 9});
  c.push_back({kLogNameEdit, K::kEdit, "74xx", 106, 255, 146, 12});
  c.push_back({kNoId, K::kLabel, "Log T, ms", 257, 257, 35, 9});
  c.push_back({kLogPeriodEdit, K::kEdit, "100000", 293, 255, 28, 12});
  c.push_back({kLogToFileBox, K::kCheckPush, "Log to file", 326, 255, 38, 12, true});
  c.push_back({kCloseButton, K::kPush, "CLOSE", 373, 253, 34, 16});
  return c;
}

}  // namespace

const std::vector<TemplateControl>& PanelControls() {
  // Built at the first call and kept until the program ends, so callers may hold the reference or
  // pointers to its elements.
  static const std::vector<TemplateControl> controls = BuildPanelControls();
  return controls;
}

// True only for the outer frames in kModuleGroups; the small frames inside them and the frames of
// the left column are not looked at.
bool IsModuleGroup(int id) {
  for (const ModuleGroup& g : kModuleGroups) {
    if (g.group == id) return true;
  }
  return false;
}

}  // namespace panel::qt
