// The panel's dialog as a view of the supply: it shows what the model tells
// its observers (readings, applied values, the error field, lamps, the
// corona bar, set values and thumbs, enables, the connection and the type,
// the alarm window), and its input side (input.cpp) turns the controls' ids
// into the model's requests. Nothing of the model's safety lives here: the
// dialog keeps only what it needs to show (how long an error text stands,
// the lamp image shown, the panel's size as created).
#pragma once

#include <string>

#include "core/supply.h"
#include "core/dialog/controls.h"
#include "core/dialog/window.h"

namespace supply {

// Each module's controls in its group, and the format of its set value's
// edit.
struct ModuleControl {
  int group, trackbar, updown, edit;
  const char* format;
};
inline constexpr ModuleControl kModuleControls[4] = {
    {kAcceleratorGroup, kAcceleratorTrackbar, kAcceleratorUpDown, kAcceleratorSetEdit,
     kSetValueFormat[kAccelerator]},
    {kBiasGroup, kBiasTrackbar, kBiasUpDown, kBiasSetEdit, kSetValueFormat[kBias]},
    {kFilamentGroup, kFilamentTrackbar, kFilamentUpDown, kFilamentSetEdit,
     kSetValueFormat[kFilament]},
    {kLensGroup, kLensTrackbar, kLensUpDown, kLensSetEdit, kSetValueFormat[kLens]},
};

class DialogView : public SupplyObserver {
 public:
  explicit DialogView(Window& window) : window(window) {}

  void changed(const Supply& p, Change what, int detail) override;
  void event(const Supply& p, SupplyEvent what, int detail) override;
  bool warning(const Supply& p, const Warning& w) override;

  Window& window;
  // Ticks the error field keeps the last error text for.
  int errorHold = 0;
  // The coolant lamp's image as shown: the alarm input it shows, -1 none yet.
  int lampState = -1;
  // The panel's rectangle as the program created it (PanelCreate): the
  // height every type but the 7405 has.
  Rect createdRect;
  // Help mode: the next click (or F1) asks for that control's help.
  bool contextHelpArmed = false;
};

// The dialog of a supply made with one, or nullptr.
DialogView* DialogOf(Supply& p);
const DialogView* DialogOf(const Supply& p);

// Formats by printf rules into one 256-character buffer and sets the result
// as the control's text; nothing without a dialog.
void SetDlgItemTextF(Supply& p, int id, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// --- input.cpp: the operator's controls as the model's requests ---------
// A command from control `id`; `ctrl` is the state of the Ctrl key.
// Returns true when handled (false: the shutdown and unknown ids).
bool PanelCommand(Supply& p, int id, bool ctrl);
// Trackbar notification kinds the Qt layer reports, with the position its
// signal carries.
enum class SliderAction { kThumbTrack, kOther };
void TrackSetValue(Supply& p, int module, SliderAction action, int position);
// A wheel event over control `group_id` (the module group boxes
// kAcceleratorGroup .. kLensGroup and anything inside them report the
// group's id).
void WheelSetValue(Supply& p, int group_id, int delta);

// --- help.cpp -----------------------------------------------------------
// The text for a control id, or "" when it has none.
std::string HelpText(const Supply& p, int id);
// A help request for control `id` at screen point (x, y): a help-mode click
// (when contextHelpArmed) or F1.
void HelpRequest(Supply& p, int id, int x, int y);
void ShowHelpTip(Supply& p, int id, int x, int y);

}  // namespace supply
