// Set-point controls: the trackbar (coarse), the up-down arrows (fine) and
// the mouse wheel over a module's group box. They change only SetValues and
// the controls that show them; the poll cycle sends the values on its next
// tick.
#include <cmath>

#include "numeric.h"
#include "supply.h"

namespace supply {
namespace {

double Clamp(const Supply& p, int module, double value) {
  double low = LowerLimit(p, module);
  double high = UpperLimit(p, module);
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

int ModuleOfGroup(int group_id) {
  for (int m = 0; m < 4; ++m)
    if (kModuleControls[m].group == group_id) return m;
  return -1;
}

}  // namespace

double FineStep(const Supply& p, int module) {
  switch (module) {
    case kAccelerator: return p.state.AcceleratorStep;
    case kBias: return 0.1;
    case kFilament: return 0.001;
    default: return 0.1;
  }
}

double LowerLimit(const Settings& s, int module) {
  switch (module) {
    case kAccelerator: return s.MinimumAcceleratorSet;
    case kBias: return s.MinimumBiasSet;
    case kFilament: return s.MinimumFilamentSet;
    default: return s.MinimumLensSet;
  }
}

double UpperLimit(const Settings& s, int module) {
  switch (module) {
    case kAccelerator: return s.MaximumAcceleratorSet;
    case kBias: return s.MaximumBiasSet;
    case kFilament: return s.MaximumFilamentSet;
    default: return s.MaximumLensSet;
  }
}

double LowerLimit(const Supply& p, int module) { return LowerLimit(p.settings, module); }

double UpperLimit(const Supply& p, int module) { return UpperLimit(p.settings, module); }

double FullScale(const Supply& p, int module) {
  const Settings& s = p.settings;
  switch (module) {
    case kAccelerator: return s.VscaleAcceleratorAbs;
    case kBias: return s.VscaleBiasAbs;
    case kFilament: return s.IscaleFilamentAbs;
    default: return s.VscaleLensAbs;
  }
}

// trunc(SliderRange * value / full scale). A full scale of 0 has no
// positions to map to: the thumb stays at 0.
int SliderPosition(const Supply& p, int module, double value) {
  double full = FullScale(p, module);
  if (full == 0) return 0;
  return TruncToInt(p.state.SliderRange[module] * value / full);
}

void ShowSetValue(Supply& p, int module) {
  const ModuleControl& c = kModuleControls[module];
  SetDlgItemTextF(p, c.edit, c.format, p.SetValues[module]);
}

void ShowThumb(Supply& p, int module) {
  if (p.dialog)
    p.dialog->setPosition(kModuleControls[module].trackbar,
                          SliderPosition(p, module, p.SetValues[module]));
}

// One fine step. The up-down reports -1 for its upper arrow, so the value
// moves by minus delta steps. The value is not put on the step grid: it
// moves from wherever a drag left it.
void StepSetValue(Supply& p, int module, int delta) {
  // A user who may only read moves nothing, and on a remote supply nothing
  // moves before the holder's limits and set value are known.
  if (!RemoteMayAsk(p, module)) return;
  double value = p.SetValues[module];
  if (module == kAccelerator)
    value -= delta * p.state.AcceleratorStep;  // whole volts
  else
    value -= delta * FineStep(p, module);
  p.SetValues[module] = Clamp(p, module, value);
  ShowSetValue(p, module);
  ShowThumb(p, module);
  OperatorSetValue(p, module);
}

// Only a drag of the thumb changes the value; every other trackbar action
// puts the thumb back at the value and moves the focus to the corona bar,
// which takes no input, so that keys and the wheel reach the panel.
void TrackSetValue(Supply& p, int module, SliderAction action) {
  if (p.dialog == nullptr) return;  // a drag of the dialog's thumb
  Window& d = *p.dialog;
  const ModuleControl& c = kModuleControls[module];
  if (action != SliderAction::kThumbTrack || !RemoteMayAsk(p, module)) {
    d.setPosition(c.trackbar, SliderPosition(p, module, p.SetValues[module]));
    d.setFocus(kCoronaBar);
    return;
  }
  int range = p.state.SliderRange[module];
  if (range == 0) return;  // a trackbar without positions sets nothing
  double candidate = d.position(c.trackbar) * FullScale(p, module) / range;
  if (candidate == p.SetValues[module]) return;
  double value = Clamp(p, module, candidate);
  p.SetValues[module] = value;
  if (value != candidate) d.setPosition(c.trackbar, SliderPosition(p, module, value));
  ShowSetValue(p, module);
  OperatorSetValue(p, module);
}

// A value given as a number (a control system's write): clamped to the
// limits like every other way in, shown in the edit, the thumb moved to it.
// A value that is not a finite number changes nothing.
bool SetSetValue(Supply& p, int module, double value) {
  if (!std::isfinite(value) || !RemoteMayAsk(p, module)) return false;
  p.SetValues[module] = Clamp(p, module, value);
  ShowSetValue(p, module);
  ShowThumb(p, module);
  OperatorSetValue(p, module);
  return true;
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
