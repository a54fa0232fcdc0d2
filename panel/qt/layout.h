// The panel's controls as a table: id, kind, caption and place in dialog
// units. The window builds its widgets from this table, in this order, so
// that a group box lies below the controls inside it.
#pragma once

#include <vector>

namespace panel::qt {

// A control without an id of its own (labels and frames).
inline constexpr int kNoId = -1;

enum class ControlKind {
  kGroup,       // group box with a caption
  kLabel,       // plain text, left-aligned
  kValue,       // centred text in a sunken frame
  kTypeButton,  // push-like radio button of the device-type group
  kRadio,       // COM port radio button
  kPush,        // push button
  kCheckPush,   // push-like check box
  kProgress,    // progress bar 0..1000 without text
  kTrackbar,    // horizontal trackbar with ticks, no tab stop
  kReadOnlyEdit,
  kEdit,        // editable, scrolls horizontally
  kUpDown,      // arrows beside a read-only edit
  kIcon,        // image with a sunken frame
  kBitmap,      // image without frame
};

struct TemplateControl {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, w, h;  // dialog units
  bool hidden = false;
};

// The panel's size in dialog units as the template defines it; the Lens
// group lies below this height.
inline constexpr int kPanelWidthDu = 418;
inline constexpr int kPanelHeightDu = 272;

// Every control of the panel, in the order of the template.
const std::vector<TemplateControl>& PanelControls();

// True for the four module group boxes, over which the wheel steps a module.
bool IsModuleGroup(int id);

}  // namespace panel::qt
