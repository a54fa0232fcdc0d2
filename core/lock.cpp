// Filament lock: holds the Accelerator current at the value it had when the
// Lock box was checked, by moving the Filament set value a little on every
// tick in which the Filament output is enabled.
//
// The lock regulates emission. While the Accelerator delivers none (its
// output off, or its voltage far below the value applied), while its
// readings have no value, or while the supply is not sound (a module that
// does not answer, a running alarm countdown), a falling current says
// nothing about the cathode, and stepping on would drive the Filament to
// its maximum: the lock is suspended and makes no step. However sound the
// conditions, it never raises the Filament more than AccFbMaxRise above
// the value it engaged at.
#include <algorithm>
#include <cmath>

#include "supply.h"

namespace supply {

namespace {
// Keeps the relative error finite when the reference current is near zero.
constexpr double kReferenceFloor = 2e-6;  // amperes
}  // namespace

const char* LockSuspensionText(LockSuspension why) {
  switch (why) {
    case LockSuspension::kNone: return "";
    case LockSuspension::kAcceleratorOff: return "the Accelerator output is off";
    case LockSuspension::kModuleSilent: return "a module does not answer";
    case LockSuspension::kCountdown: return "an alarm countdown runs";
    case LockSuspension::kNoAcceleratorReading:
      return "the Accelerator voltage or current has no reading";
    case LockSuspension::kAcceleratorNotDelivering:
      return "the Accelerator voltage is far below the value applied";
  }
  return "";
}

LockSuspension LockSuspensionFor(const Supply& p, const PollReadings& r, bool acceleratorBit,
                                 double acceleratorApplied) {
  if (!acceleratorBit) return LockSuspension::kAcceleratorOff;
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    if (!p.health[m].answering) return LockSuspension::kModuleSilent;
  if (p.alarm.windowOpen) return LockSuspension::kCountdown;
  if (!r.isValid(kAccelerator, kCurrent) || !r.isValid(kAccelerator, kVoltage))
    return LockSuspension::kNoAcceleratorReading;
  // Nothing applied is nothing delivered; a NaN compares false.
  if (!(acceleratorApplied > 0) || !(r.Va >= kAcceleratorDeliversShare * acceleratorApplied))
    return LockSuspension::kAcceleratorNotDelivering;
  return LockSuspension::kNone;
}

void SetLockSuspension(Supply& p, LockSuspension why) {
  LockState& lock = p.lock;
  if (why == lock.suspension) return;
  const bool wasSuspended = lock.suspension != LockSuspension::kNone;
  const bool suspended = why != LockSuspension::kNone;
  lock.suspension = why;
  if (suspended != wasSuspended) Changed(p, Change::kLockSuspension);
  Notify(p, suspended ? SupplyEvent::kLockSuspended : SupplyEvent::kLockSuspensionEnded,
         static_cast<int>(why));
}

void UpdateLock(Supply& p, int on) {
  LockState& lock = p.lock;
  if (!on) {
    // Released: the Filament set value stays where the lock left it.
    lock.LockEngaged = false;
    SetLockSuspension(p, LockSuspension::kNone);
    return;
  }
  if (!lock.LockEngaged) {
    // A tick without an Accelerator current gives no reference: the lock
    // engages on the next tick that has one.
    if (std::isnan(p.poll.LastAcceleratorCurrent)) return;
    lock.LockReferenceCurrent = p.poll.LastAcceleratorCurrent;
    lock.LockEngagedFilament = p.SetValues[kFilament];
    lock.LockEngaged = true;
    return;
  }
  if (lock.suspension != LockSuspension::kNone) return;
  // One regulation step: a current below the reference raises the filament
  // set value, one above lowers it. The shortfall is taken relative to the
  // reference's magnitude plus 2 uA: a reference below zero (a current
  // meter offset above a small current) regulates like its mirror image,
  // so the divisor never comes near zero nor turns the step's sign over.
  const double error = (lock.LockReferenceCurrent - p.poll.LastAcceleratorCurrent) /
                       (std::fabs(lock.LockReferenceCurrent) + kReferenceFloor);
  const double present = p.SetValues[kFilament];
  double value = present + error * p.settings.AccFbGain;
  // A step that is no finite number (from a reading that is none) is not
  // taken: the set value stays.
  if (!std::isfinite(value)) return;
  // A rise stops AccFbMaxRise above the value the lock engaged at; a value
  // the operator set above that stays, but the lock adds nothing to it.
  const double ceiling = lock.LockEngagedFilament + p.settings.AccFbMaxRise;
  if (value > present && value > ceiling) value = std::max(present, ceiling);
  if (value < p.settings.MinimumFilamentSet)
    value = p.settings.MinimumFilamentSet;
  else if (value > p.settings.MaximumFilamentSet)
    value = p.settings.MaximumFilamentSet;
  if (value == p.SetValues[kFilament]) return;
  p.SetValues[kFilament] = value;
  Notify(p, SupplyEvent::kSetValue, kFilament);
}

}  // namespace supply
