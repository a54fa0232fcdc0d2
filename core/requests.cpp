// Requests to the supply from the operator at the panel or from a control
// system, each with its answer: done, or refused with a kind and a reason.
// The policies that differ between the two are in supply.h beside the
// declarations; this file is the one place that applies them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "supply.h"
#include "remote.h"
#include "snapshot.h"

namespace supply {
namespace {

bool ModuleOfType(const Supply& p, int module) {
  return module >= 0 && module < ModuleCount(p.state.DeviceType);
}

Result NoSuchModule() {
  return Result::Refused(Refusal::kNoSuchModule, "No such module on this device type");
}

}  // namespace

std::string ExactNumber(double value) {
  char buffer[64];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  return buffer;
}

Result RequestSetValue(Supply& p, int module, double value, Origin who) {
  const bool any = module >= 0 && module < 4;
  if (who == Origin::kOperator ? !any : !ModuleOfType(p, module)) return NoSuchModule();
  if (!std::isfinite(value))
    return Result::Refused(Refusal::kNotANumber, "A set value must be a finite number");
  if (who == Origin::kControlSystem) {
    const double low = LowerLimit(p, module);
    const double high = UpperLimit(p, module);
    if (value < low || value > high)
      return Result::Refused(Refusal::kOutsideLimits,
                             std::string(kModuleName[module]) + " set value " +
                                 ExactNumber(value) + " is outside its configured limits " +
                                 ExactNumber(low) + " .. " + ExactNumber(high));
  }
  SetSetValue(p, module, value);  // the operator's value is clamped into the limits
  return {};
}

Result RequestEnable(Supply& p, int module, bool on, Origin who) {
  if (on) {
    // A trip latched holds its output off, for the operator too.
    const std::string tripped = TripRefusal(p, module);
    if (!tripped.empty()) {
      Changed(p, Change::kEnable, module);  // the box shows the enable as it stands
      return Result::Refused(Refusal::kInterlock, tripped);
    }
  }
  if (who == Origin::kOperator) {
    // Every Enable box of the panel is the operator's; the tick sends only
    // the modules of the type.
    if (module < 0 || module > 3) return NoSuchModule();
  } else {
    if (!ModuleOfType(p, module)) return NoSuchModule();
    if (module == kBias && p.settings.PASSIVE_BIAS)
      return Result::Refused(
          Refusal::kNoEnableOfItsOwn,
          "The Bias has no Enable of its own (PASSIVE_BIAS): it is on while the Filament is");
    if (on) {
      const std::string interlock = Interlock(p);
      if (!interlock.empty()) return Result::Refused(Refusal::kInterlock, interlock);
    }
  }
  if (on && !RemoteMayAsk(p, -1)) {
    // Before the holder's configuration is in, nothing is switched on.
    Changed(p, Change::kEnable, module);
    return Result::Refused(Refusal::kInterlock, "The supply's server has not been followed yet");
  }
  p.outputs.EnableAsked[module] = on;
  if (on) p.ramps.standby = false;  // switching on ends Standby
  Changed(p, Change::kEnable, module);
  if (p.remote) p.remote->enable(module, on);
  return {};
}

Result RequestAllOn(Supply& p) {
  const std::string interlock = Interlock(p);
  if (!interlock.empty()) return Result::Refused(Refusal::kInterlock, interlock);
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m) {
    if (m == kBias && p.settings.PASSIVE_BIAS) continue;  // no enable of its own
    RequestEnable(p, m, true, Origin::kControlSystem);
  }
  return {};
}

Result RequestAllOff(Supply& p) {
  p.ramps.standby = false;
  ClearOutputEnables(p);
  for (int m = 0; m < 4; ++m) SetSetValue(p, m, LowerLimit(p, m));
  RequestLock(p, false, Origin::kControlSystem);
  return {};
}

Result RequestLock(Supply& p, bool on, Origin who) {
  if (who == Origin::kControlSystem) {
    if (on && !p.settings.ACC_FILAMENT_FB)
      return Result::Refused(Refusal::kNoLock,
                             "The filament lock is not configured (ACC_FILAMENT_FB is 0)");
    // The Lock box's command engages on every call: only a change is one.
    if (p.lock.LockChecked == on) return {};
  }
  if (on && !RemoteMayAsk(p, -1)) {
    Changed(p, Change::kLock);  // the Lock box shows the lock as it stands
    return Result::Refused(Refusal::kInterlock, "The supply's server has not been followed yet");
  }
  p.lock.LockChecked = on;
  // The operator's Lock box shows the click already.
  if (who == Origin::kControlSystem) Changed(p, Change::kLock);
  if (p.remote) {
    // The holder's model regulates the Filament; the box shows the request.
    p.remote->lock(on);
    return {};
  }
  UpdateLock(p, on ? 1 : 0);
  Notify(p, on ? SupplyEvent::kLockOn : SupplyEvent::kLockOff);
  return {};
}

Result RequestAbortCountdown(Supply& p) {
  if (!p.alarm.windowOpen) return Result::Refused(Refusal::kNoCountdown, "No alarm countdown runs");
  AlarmCloseCommand(p);
  return {};
}

std::array<bool, 4> EnableBitsFor(const Supply& p, const std::array<bool, 4>& asked) {
  const bool biasAndFilament = asked[kBias] || asked[kFilament];
  return {asked[kAccelerator], biasAndFilament, biasAndFilament,
          p.state.DeviceType == 7405 && asked[kLens]};
}

// What the tick does (SendSetValues): the module is applied its set value
// and its enable bit goes out on.
bool Delivers(const Supply& p, int module) {
  if (module < 0 || module > 3) return false;
  const std::array<bool, 4>& asked = p.outputs.EnableAsked;
  return EnableBitsFor(p, asked)[module] && DeliversFor(p, module, asked);
}

}  // namespace supply
