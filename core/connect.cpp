// The connect sequence: opens the link (unless stopped), finds the modules
// that answer, resets and zeroes every module of the device type, arms the
// watchdogs of the answering ones, and tells the views the connection and
// the settings in force (TellConnection). It never
// switches an output on: the Enable boxes are cleared, so that a reconnect
// (Start, a type button, a reload) leaves every output off until the
// operator asks for it again.
#include <cmath>

#include "numeric.h"
#include "supply.h"

namespace supply {
namespace {

// Truncates toward zero, but a quotient that is a whole number in decimal
// arithmetic stays whole even when binary rounding lands a hair below it
// (30000 V at 500 V per position is 60 positions, not 59).
int TruncWhole(double x) {
  const double whole = std::nearbyint(x);
  if (std::fabs(x - whole) <= 1e-9 * std::fmax(1.0, std::fabs(x))) x = whole;
  return TruncToInt(x);
}

// Volts per trackbar position for a full scale; the Accelerator is coarser
// from 10000 V up.
int VoltsPerPosition(double full_scale, bool accelerator) {
  if (full_scale < 1500) return 10;
  if (full_scale < 2500) return 20;
  if (full_scale < 3500) return 25;
  if (full_scale < 5000) return 50;
  if (full_scale < 10000) return 100;
  return accelerator ? 500 : 100;
}

}  // namespace

void DeriveRanges(Supply& p) {
  const Settings& s = p.settings;
  LinkState& st = p.state;
  st.SliderRange[kAccelerator] =
      TruncWhole(s.VscaleAcceleratorAbs / VoltsPerPosition(s.VscaleAcceleratorAbs, true));
  st.SliderRange[kBias] = TruncWhole(s.VscaleBiasAbs / VoltsPerPosition(s.VscaleBiasAbs, false));
  st.SliderRange[kFilament] = TruncWhole(s.IscaleFilamentAbs * 20);
  st.SliderRange[kLens] = TruncWhole(s.VscaleLensAbs / VoltsPerPosition(s.VscaleLensAbs, false));
  if (s.VscaleAcceleratorAbs < 5000)
    st.AcceleratorStep = 0;
  else if (s.VscaleAcceleratorAbs < 20000)
    st.AcceleratorStep = 1;
  else
    st.AcceleratorStep = 5;
}

namespace {

void OpenAndFindModules(Supply& p) {
  LinkState& st = p.state;
  st.OpenResult = p.link.OpenPort(st.PortIndex, kBaud);
  const bool open = st.OpenResult == 0;
  st.ModuleConnected = {open, open, open, st.DeviceType == 7405 && open};
  for (int m = 0; m < 4; ++m) {
    if (!st.ModuleConnected[m]) continue;
    int version = p.link.GetVersion(st.PortIndex, kModuleAddress[m]);
    if (version <= 0) {
      st.ModuleConnected[m] = false;
    } else {
      st.Firmware[m] = version;
    }
  }
}

// Each module of the type linked as it answered or not.
void SetLinks(Supply& p, ModuleLink answered, ModuleLink silent) {
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    SetModuleLink(p, m, p.state.ModuleConnected[m] ? answered : silent);
}

}  // namespace

void TellConnection(Supply& p) {
  Changed(p, Change::kConnection);
  SetLinks(p, ModuleLink::kConnected, ModuleLink::kNoComm);
}

void ConnectSequence(Supply& p) {
  LinkState& st = p.state;
  const LinkApi& link = p.link;
  const int port = st.PortIndex;
  const int modules = ModuleCount(st.DeviceType);

  for (int m = 0; m < 4; ++m) p.SetValues[m] = LowerLimit(p, m);
  p.poll.RefusalShown = {};
  ConfigureProtection(p);
  ClearOutputEnables(p);

  st.Firmware = {};
  if (!st.LinkStopped) {
    // The lamps say that the panel is connecting until the sequence ends;
    // a module that does not answer its version request says so at once.
    for (int m = 0; m < modules; ++m) SetModuleLink(p, m, ModuleLink::kConnecting);
    p.host.showConnectProgress();
    OpenAndFindModules(p);
    SetLinks(p, ModuleLink::kConnecting, ModuleLink::kNoComm);
  }

  DeriveRanges(p);

  // Every module of the type is reset and zeroed, answering or not.
  for (int m = 0; m < modules; ++m) {
    p.host.showConnectProgress();
    link.Reset(port, kModuleAddress[m], 0);
  }
  p.host.showConnectProgress();
  p.host.sleepMs(kConnectPauseMs);
  for (int m = 0; m < modules; ++m) link.SetValue(port, kModuleAddress[m], 0.0, 0);
  p.outputs.EnableBits = {};
  // Every ramp starts again from zero; a control system's rates stay.
  p.ramps.ramping = {};
  p.ramps.standby = false;
  p.ramps.lastSentMs.fill(p.host.clockMs());

  for (int m = 0; m < 4; ++m)
    if (st.ModuleConnected[m]) link.SetWD(port, kModuleAddress[m], kWatchdogTime);
  // The watchdogs run from here; a module that did not answer its version
  // request does not answer until a tick reads it.
  p.poll.LastFeedMs = p.host.clockMs();
  for (int m = 0; m < 4; ++m)
    p.health[m] = {st.ModuleConnected[m], st.ModuleConnected[m] ? 0 : kSilentTicks,
                   st.ModuleConnected[m] ? p.poll.LastFeedMs : -1, false};

  TellConnection(p);
  StartFaultWatch(p);
  Notify(p, SupplyEvent::kConnected);
}

}  // namespace supply
