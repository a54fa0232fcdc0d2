// The operator's set values and their limits: the arrows' fine steps and a
// value given as a number (the trackbar's, a drag's). They change only
// SetValues and tell the views; the poll cycle sends the values on its next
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
  Changed(p, Change::kSetValue, module);
  OperatorSetValue(p, module);
}

// A value given as a number: clamped to the limits like every other way
// in. A value that is not a finite number changes nothing.
bool SetSetValue(Supply& p, int module, double value, bool thumbAt) {
  if (!std::isfinite(value) || !RemoteMayAsk(p, module)) return false;
  p.SetValues[module] = Clamp(p, module, value);
  Changed(p, thumbAt ? Change::kSetValueText : Change::kSetValue, module);
  OperatorSetValue(p, module);
  return true;
}

}  // namespace supply
