// The panel template: left column, module groups, bottom row, in dialog
// units (x: a quarter of the average character width, y: an eighth of the
// character height).
#include "layout.h"

namespace panel::qt {
namespace {

using K = ControlKind;

// The ids of one module group, and where the group lies.
struct ModuleGroup {
  int group;
  const char* name;
  int inner;  // kNoId for the groups without one
  const char* innerCaption;
  int sent, bar, trackbar, use, enable, edit, updown, vmeter, imeter;
  int y, h;
};

constexpr ModuleGroup kModuleGroups[4] = {
    {10000, "Accelerator", kNoId, "Voltage to set", 3260, 3230, 3220, 3280, 3270, 3250,
     3240, 3210, 3200, 2, 77},
    {10010, "Bias", 3065, "Voltage to set", 3160, 3130, 3120, 3180, 3170, 3150, 3140, 3110,
     3100, 79, 79},
    {10020, "Filament", 3060, "Current to set", 3070, 3030, 3020, 3090, 3080, 3050, 3040,
     3010, 3000, 158, 90},
    {10030, "Lens", kNoId, "Voltage to set", 4260, 4230, 4220, 4280, 4270, 4250, 4240, 4210,
     4200, 274, 77},
};

constexpr int kGroupX = 137;
constexpr int kGroupW = 270;

// One module group: frame first, then the controls inside it. The meter
// row runs along the bottom edge; the Accelerator's Lock sits at its right
// end and the Filament's R, P and T below it.
void AddModuleGroup(std::vector<TemplateControl>& c, const ModuleGroup& g) {
  const int x = kGroupX, y = g.y;
  c.push_back({g.group, K::kGroup, g.name, x, y, kGroupW, g.h});
  c.push_back({g.inner, K::kGroup, g.innerCaption, x + 98, y + 6, 74, 26});
  c.push_back({g.sent, K::kValue, "", x + 106, y + 16, 58, 12});
  c.push_back({g.enable, K::kCheckPush, "Enable", x + 8, y + 13, 38, 14});
  c.push_back({g.edit, K::kReadOnlyEdit, "0", x + 178, y + 14, 36, 12});
  c.push_back({g.updown, K::kUpDown, "", x + 214, y + 14, 10, 12});
  c.push_back({g.use, K::kCheckPush, "Use", x + 228, y + 13, 34, 14, true});
  c.push_back({g.bar, K::kProgress, "", x + 8, y + 35, 254, 5});
  c.push_back({g.trackbar, K::kTrackbar, "", x + 4, y + 41, 262, 16});
  c.push_back({kNoId, K::kLabel, "Voltage meter", x + 8, y + 61, 46, 9});
  c.push_back({g.vmeter, K::kValue, "", x + 55, y + 59, 58, 12});
  c.push_back({kNoId, K::kLabel, "Current meter", x + 118, y + 61, 46, 9});
  c.push_back({g.imeter, K::kValue, "", x + 165, y + 59, 58, 12});
  if (g.group == 10000) {
    c.push_back({3290, K::kCheckPush, "Lock", x + 228, y + 58, 34, 14});
  }
  if (g.group == 10020) {
    const int ry = y + 74;
    c.push_back({3540, K::kLabel, "R", x + 8, ry + 2, 8, 9});
    c.push_back({3510, K::kValue, "", x + 18, ry, 50, 12});
    c.push_back({3530, K::kLabel, "P", x + 76, ry + 2, 8, 9});
    c.push_back({3500, K::kValue, "", x + 86, ry, 50, 12});
    c.push_back({3550, K::kLabel, "T", x + 144, ry + 2, 8, 9});
    c.push_back({3520, K::kValue, "", x + 154, ry, 50, 12});
  }
}

std::vector<TemplateControl> BuildPanelControls() {
  std::vector<TemplateControl> c;
  // Logo and the device-type buttons; only the current type's is shown.
  c.push_back({100, K::kIcon, "", 9, 3, 28, 10});
  const int typeIds[5] = {500, 501, 502, 503, 505};
  const char* typeNames[5] = {"7401", "7402", "7403", "7404", "7405"};
  for (int i = 0; i < 5; ++i) {
    c.push_back({typeIds[i], K::kTypeButton, typeNames[i], 42 + 18 * i, 3, 18, 10});
  }

  // Connection: port buttons on the left, lamps on the right, Stop and Start.
  c.push_back({kNoId, K::kGroup, "Connection", 8, 17, 125, 86});
  const char* ports[7] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7"};
  for (int i = 0; i < 7; ++i) {
    c.push_back({1000 + i, K::kRadio, ports[i], 15, 27 + 10 * i, 36, 10});
  }
  const char* lampNames[4] = {"Acc", "B", "F", "L"};
  for (int i = 0; i < 4; ++i) {
    c.push_back({kNoId, K::kLabel, lampNames[i], 56, 29 + 13 * i, 14, 9});
    c.push_back({1035 + i, K::kValue, "", 71, 27 + 13 * i, 55, 12});
  }
  c.push_back({1040, K::kPush, "Stop", 56, 83, 34, 14});
  c.push_back({1050, K::kPush, "Start", 92, 83, 34, 14});

  c.push_back({kNoId, K::kGroup, "Internal Data", 8, 106, 125, 42});
  c.push_back({kNoId, K::kLabel, "Firmware Rev", 13, 118, 43, 9});
  c.push_back({1060, K::kValue, "", 56, 116, 73, 12});
  c.push_back({kNoId, K::kLabel, "Temperature", 13, 132, 43, 9});
  c.push_back({1090, K::kValue, "", 56, 130, 73, 12});

  c.push_back({kNoId, K::kGroup, "Status", 8, 148, 125, 31});
  c.push_back({kNoId, K::kLabel, "Error", 14, 162, 22, 9});
  c.push_back({2900, K::kValue, "", 38, 160, 90, 12});

  c.push_back({kNoId, K::kGroup, "Corona detector", 8, 179, 125, 26});
  c.push_back({3400, K::kProgress, "", 14, 190, 114, 9});

  c.push_back({3320, K::kGroup, "Calculated", 8, 205, 125, 43});
  c.push_back({3330, K::kLabel, "Emitter Voltage", 14, 218, 56, 9});
  c.push_back({3310, K::kValue, "", 72, 216, 56, 12});
  c.push_back({3340, K::kLabel, "Wehnelt Current", 14, 232, 56, 9});
  c.push_back({3300, K::kValue, "", 72, 230, 56, 12});

  for (const ModuleGroup& g : kModuleGroups) AddModuleGroup(c, g);

  // Bottom row.
  c.push_back({kNoId, K::kLabel, "Coolant level", 8, 256, 46, 9, true});
  c.push_back({6000, K::kBitmap, "", 55, 254, 14, 13, true});
  c.push_back({kNoId, K::kLabel, "Log file", 76, 257, 28, 9});
  c.push_back({1210, K::kEdit, "74xx", 106, 255, 146, 12});
  c.push_back({kNoId, K::kLabel, "Log T, ms", 257, 257, 35, 9});
  c.push_back({1220, K::kEdit, "100000", 293, 255, 28, 12});
  c.push_back({1200, K::kCheckPush, "Log to file", 326, 255, 38, 12, true});
  c.push_back({8000, K::kPush, "CLOSE", 373, 253, 34, 16});
  return c;
}

}  // namespace

const std::vector<TemplateControl>& PanelControls() {
  static const std::vector<TemplateControl> controls = BuildPanelControls();
  return controls;
}

bool IsModuleGroup(int id) {
  for (const ModuleGroup& g : kModuleGroups) {
    if (g.group == id) return true;
  }
  return false;
}

}  // namespace panel::qt
