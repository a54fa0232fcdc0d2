// The dialog's input: control ids, and the states and positions their
// signals carry, become the model's requests. Nothing here decides; a
// request's answer reaches the controls through the view.
#include <cmath>

#include "core/dialog/view.h"

namespace supply {
namespace {

// The device type of each of the type buttons (kTypeButton).
constexpr int kTypeOfButton[5] = {7401, 7402, 7403, 7404, 7405};

bool IsTypeButton(int id) {
  for (int b : kTypeButton)
    if (b == id) return true;
  return false;
}

bool IsComButton(int id) { return id >= kFirstComButton && id < kFirstComButton + kComButtons; }

// The type of the checked type button, or -1 when none is.
int CheckedType(const Window& d) {
  for (int i = 0; i < 5; ++i)
    if (d.isChecked(kTypeButton[i])) return kTypeOfButton[i];
  return -1;
}

// The port of the checked COM button: COM8 when none is.
int CheckedPort(const Window& d) {
  for (int i = 0; i < kComButtons; ++i)
    if (d.isChecked(kFirstComButton + i)) return i;
  return kComButtons;
}

int ModuleOfGroup(int group_id) {
  for (int m = 0; m < 4; ++m)
    if (kModuleControls[m].group == group_id) return m;
  return -1;
}

}  // namespace

bool PanelCommand(Supply& p, int id, bool ctrl) {
  const DialogView* view = DialogOf(p);
  if (IsTypeButton(id)) {
    ChooseType(p, view ? CheckedType(view->window) : -1);
    return true;
  }
  if (IsComButton(id)) {
    ChoosePort(p, id - kFirstComButton);
    return true;
  }
  for (int m = 0; m < 4; ++m) {
    if (id != kEnableBox[m]) continue;
    // The box shows the operator's click; the supply takes it as a request.
    if (view) RequestEnable(p, m, view->window.isChecked(id), Origin::kOperator);
    return true;
  }
  switch (id) {
    case kStopButton:
      Stop(p);
      return true;
    case kStartButton:
      Start(p, view ? CheckedPort(view->window) : kComButtons);
      return true;
    case kLockBox:
      if (view) RequestLock(p, view->window.isChecked(kLockBox), Origin::kOperator);
      return true;
    case kStandbyButton:
      if (!p.follow.readOnly) RequestStandby(p);
      return true;
    case kCloseButton:
      if (ctrl) {
        Reload(p);
        return true;
      }
      Shutdown(p);
      return false;
    default:
      // Enter and Esc among them: the panel never closes on them.
      return false;
  }
}

// Only a drag of the thumb changes the value; every other trackbar action
// puts the thumb back at the value and moves the focus to the corona bar,
// which takes no input, so that keys and the wheel reach the panel.
void TrackSetValue(Supply& p, int module, SliderAction action, int position) {
  DialogView* view = DialogOf(p);
  if (view == nullptr) return;  // a drag of the dialog's thumb
  Window& d = view->window;
  const ModuleControl& c = kModuleControls[module];
  if (action != SliderAction::kThumbTrack || !RemoteMayAsk(p, module)) {
    d.setPosition(c.trackbar, SliderPosition(p, module, p.SetValues[module]));
    d.setFocus(kCoronaBar);
    return;
  }
  int range = p.state.SliderRange[module];
  if (range == 0) return;  // a trackbar without positions sets nothing
  double candidate = position * FullScale(p, module) / range;
  if (candidate == p.SetValues[module]) return;
  SetSetValue(p, module, candidate, true);
  // A value clamped into the limits puts the thumb where it is.
  if (p.SetValues[module] != candidate)
    d.setPosition(c.trackbar, SliderPosition(p, module, p.SetValues[module]));
}

// One wheel event is one up-down click, whatever its size: away from the
// operator raises the value.
void WheelSetValue(Supply& p, int group_id, int delta) {
  if (delta == 0) return;
  int module = ModuleOfGroup(group_id);
  if (module < 0) return;
  StepSetValue(p, module, delta > 0 ? -1 : +1);
}

}  // namespace supply
