// A tick of the model as the protection units see it (protection_input.h).
#include "protection_input.h"

namespace supply {

ProtectionTick ProtectionTickOf(const Supply& p, unsigned restarted) {
  ProtectionTick t;
  const PollReadings& r = p.readings;
  t.timeMs = r.timeMs;
  t.modules = ModuleCount(p.state.DeviceType);
  // Rows follow the module numbers and columns the Quantity values (voltage, current,
  // temperature), as the loops index both by number; `fields` must keep the same column order.
  const double values[4][3] = {
      {r.Va, r.Ia, r.Ta}, {r.Vb, r.Ib, r.Tb}, {r.Vf, r.If, r.Tf}, {r.Vl, r.Il, r.Tl}};
  for (int m = 0; m < kProtectedModules; ++m) {
    ProtectedModule& pm = t.module[m];
    std::optional<double>* fields[3] = {&pm.voltage, &pm.current, &pm.temperature};
    // An invalid reading, or one of a module the device type lacks, leaves its optional
    // unassigned, so kNoValue is not passed on as a measurement.
    for (int q = 0; q < 3; ++q)
      if (m < t.modules && r.isValid(m, static_cast<Quantity>(q))) *fields[q] = values[m][q];
    pm.setValue = p.SetValues[m];
    pm.applied = p.poll.AppliedValues[m];
    pm.enabled = p.outputs.EnableBits[m];
    // Bit m belongs to module m: 5 (binary 101) marks modules 0 and 2.
    pm.restarted = (restarted >> m) & 1u;
  }
  // With CORONA_BY_VOLTAGE at 0, a failed voltage read does not withhold the corona level; a
  // failed current read does.
  const Quantity coronaInput = p.settings.CORONA_BY_VOLTAGE != 0 ? kVoltage : kCurrent;
  if (r.isValid(kAccelerator, coronaInput)) t.corona = p.poll.CoronaLevel;
  return t;
}

}  // namespace supply
