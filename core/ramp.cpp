// Ramps and Standby. The value applied to an enabled module moves toward
// the value asked by at most the rate in force times the host time since
// the value last sent to it; the poll tick and the sends between exchanges
// (poll.cpp) both take it from RampedValue, before the last line of
// defence. A module whose enable bit goes out off is sent its value at
// once: switching off (Off, Stop, the countdown's end, a lost line, every
// exit) is never slowed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "supply.h"
#include "remote.h"

namespace supply {
namespace {

double ConfiguredRate(const Settings& s, int module, bool up) {
  switch (module) {
    case kAccelerator: return up ? s.RampUpAccelerator : s.RampDownAccelerator;
    case kBias: return up ? s.RampUpBias : s.RampDownBias;
    case kFilament: return up ? s.RampUpFilament : s.RampDownFilament;
    default: return up ? s.RampUpLens : s.RampDownLens;
  }
}

// The elapsed time a step may take, in seconds: from the last value sent,
// at most the watchdog time (a longer gap has switched the outputs off).
double Elapsed(const Supply& p, int module, long long now) {
  const long long last = p.ramps.lastSentMs[module];
  if (last < 0) return 0;
  return static_cast<double>(std::clamp<long long>(now - last, 0, kWatchdogTime)) / 1000.0;
}

// Where a ramp starts: the value last applied while the bit was on, else 0.
double RampStart(const Supply& p, int module) {
  return p.outputs.EnableBits[module] ? p.poll.AppliedValues[module] : 0.0;
}

}  // namespace

double RampRate(const Supply& p, int module, bool up) {
  if (module < 0 || module > 3) return 0;
  const double configured = ConfiguredRate(p.settings, module, up);
  const double asked = p.ramps.asked[up ? 0 : 1][module];
  if (asked <= 0) return configured;
  return configured <= 0 ? asked : std::min(configured, asked);
}

double RampedValue(const Supply& p, int module, double target, bool on, long long now) {
  if (!on || !std::isfinite(target)) return target;
  const double from = RampStart(p, module);
  const bool up = std::fabs(target) > std::fabs(from);
  const double rate = RampRate(p, module, up);
  if (rate <= 0) return target;
  const double step = rate * Elapsed(p, module, now);
  return from + std::clamp(target - from, -step, step);
}

double RampCeiling(const Supply& p, int module, long long now) {
  const double rate = RampRate(p, module, true);
  if (rate <= 0) return std::numeric_limits<double>::infinity();
  return RampStart(p, module) + rate * Elapsed(p, module, now);
}

Result RequestRampRate(Supply& p, int module, bool up, double rate) {
  if (module < 0 || module >= ModuleCount(p.state.DeviceType))
    return Result::Refused(Refusal::kNoSuchModule, "No such module on this device type");
  const std::string what = std::string(kModuleName[module]) + (up ? " ramp up" : " ramp down");
  if (!std::isfinite(rate) || rate < 0)
    return Result::Refused(Refusal::kNotANumber, what + " rate must be a number of 0 or more");
  const double configured = ConfiguredRate(p.settings, module, up);
  if (configured > 0 && rate == 0)
    return Result::Refused(Refusal::kOutsideLimits,
                           what + ": the configuration asks for a ramp of " +
                               ExactNumber(configured) + " per second; 0 (no ramp) is faster");
  if (configured > 0 && rate > configured)
    return Result::Refused(Refusal::kOutsideLimits,
                           what + " rate " + ExactNumber(rate) +
                               " is faster than the configuration's " + ExactNumber(configured));
  p.ramps.asked[up ? 0 : 1][module] = rate;
  return {};
}

Result RequestStandby(Supply& p) {
  if (p.remote) {
    // The holder's model ramps its outputs down.
    p.remote->command(RemoteCommand::kStandby);
    return {};
  }
  RequestLock(p, false, Origin::kControlSystem);
  bool any = false;
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m) any = any || p.outputs.EnableAsked[m];
  p.ramps.standby = any;
  return {};
}

void StandbyStep(Supply& p, int module) {
  if (!p.ramps.standby) return;
  if (p.outputs.EnableAsked[module] && p.poll.AppliedValues[module] == 0)
    RequestEnable(p, module, false, Origin::kOperator);
  bool any = false;
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m) any = any || p.outputs.EnableAsked[m];
  if (!any) p.ramps.standby = false;
}

bool RampConfigured(const Supply& p) {
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    if (ConfiguredRate(p.settings, m, true) > 0 || ConfiguredRate(p.settings, m, false) > 0)
      return true;
  return false;
}

bool AnyRamping(const Supply& p) {
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    if (p.ramps.ramping[m]) return true;
  return false;
}

}  // namespace supply
