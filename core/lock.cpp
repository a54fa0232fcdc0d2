// Filament lock: holds the Accelerator current at the value it had when the
// Lock box was checked, by moving the Filament set value a little on every
// tick in which the Filament output is enabled.
#include <cmath>

#include "panel.h"

namespace supply {

namespace {
// Keeps the relative error finite when the reference current is near zero.
constexpr double kReferenceFloor = 2e-6;  // amperes
}  // namespace

void UpdateLock(Panel& p, int on) {
  LockState& lock = p.lock;
  if (!on) {
    // Released: the Filament set value stays where the lock left it.
    lock.LockEngaged = false;
    return;
  }
  if (!lock.LockEngaged) {
    // A tick without an Accelerator current gives no reference: the lock
    // engages on the next tick that has one.
    if (std::isnan(p.poll.LastAcceleratorCurrent)) return;
    lock.LockReferenceCurrent = p.poll.LastAcceleratorCurrent;
    lock.LockEngaged = true;
    return;
  }
  // One regulation step: a current below the reference raises the filament
  // set value, one above lowers it. The shortfall is taken relative to the
  // reference's magnitude plus 2 uA: a reference below zero (a current
  // meter offset above a small current) regulates like its mirror image,
  // so the divisor never comes near zero nor turns the step's sign over.
  const double error = (lock.LockReferenceCurrent - p.poll.LastAcceleratorCurrent) /
                       (std::fabs(lock.LockReferenceCurrent) + kReferenceFloor);
  double value = p.SetValues[kFilament] + error * p.settings.AccFbGain;
  // A step that is no finite number (from a reading that is none) is not
  // taken: the set value stays.
  if (!std::isfinite(value)) return;
  if (value < p.settings.MinimumFilamentSet)
    value = p.settings.MinimumFilamentSet;
  else if (value > p.settings.MaximumFilamentSet)
    value = p.settings.MaximumFilamentSet;
  if (value == p.SetValues[kFilament]) return;
  p.SetValues[kFilament] = value;
  Notify(p, PanelEvent::kSetValue, kFilament);
}

}  // namespace supply
