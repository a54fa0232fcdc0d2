// Supply creation, the operator's commands and the shutdown.
#include <optional>
#include <string>

#include "config.h"
#include "supply.h"
#include "remote.h"
#include "startup.h"

namespace supply {

Supply::~Supply() = default;

namespace {

// Loads the configuration for the current port and runs the connect
// sequence. The warning that names refused values comes last: while it is
// open the ticks go on, and by then the connect sequence has zeroed every
// output and set every set value from the new settings, so that no tick
// sends a set value chosen under the old settings by the new ones.
void LoadAndConnect(Supply& p) {
  const std::string refused = LoadConfigurationReportingRefused(p, p.state.PortIndex);
  ConnectSequence(p);
  if (!refused.empty()) Warn(p, refused);
}

// Zero with the enable bit off, in panel order, every module of device
// type `type`, while the link is open.
void ZeroModulesOfType(Supply& p, int type) {
  if (p.state.LinkStopped) return;
  for (int m = 0; m < ModuleCount(type); ++m)
    p.link.SetValue(p.state.PortIndex, kModuleAddress[m], 0.0, 0);
}

// Output to zero with the enable bit off, in panel order, for each module
// that answered the connect sequence and for every module the poll cycle
// writes; then the port is closed. The poll cycle drives all modules of the
// type once any of them answered, so a module that missed its version
// request may be on (and has no watchdog armed): it is switched off too.
void ZeroEveryModule(Supply& p, int attempts) {
  // A remote supply's line is its holder's: a panel on it ending changes
  // nothing there.
  if (p.remote) return;
  p.outputs.EnableBits = {};
  const int port = p.state.PortIndex;
  const bool polled = PollGateOpen(p);
  const int modules = ModuleCount(p.state.DeviceType);
  for (int m = 0; m < 4; ++m) {
    if (!(p.state.ModuleConnected[m] || (polled && m < modules))) continue;
    for (int attempt = 0; attempt < attempts; ++attempt)
      if (p.link.SetValue(port, kModuleAddress[m], 0.0, 0) == 0) break;
  }
  p.link.ClosePort(port);
}

}  // namespace

void ZeroOutputsAndClose(Supply& p) { ZeroEveryModule(p, 1); }

void SetModuleLink(Supply& p, int module, ModuleLink link) {
  p.state.ModuleLinks[module] = link;
  Changed(p, Change::kModuleLink, module);
}

// A new device type: the modules of the old type are zeroed and switched
// off first, since the new type's connect sequence, Stop and the shutdown
// reach only the new type's modules (from a 7405, the Lens would stay on).
// A remote supply's type is its holder's: the choice is not taken.
void ChooseType(Supply& p, int type) {
  if (p.remote) {
    Changed(p, Change::kTypeChoice);  // the holder's type stays
    return;
  }
  const int old_type = p.state.DeviceType;
  if (type >= 7401 && type <= 7405) p.state.DeviceType = type;
  if (p.state.DeviceType != old_type) ZeroModulesOfType(p, old_type);
  Changed(p, Change::kDeviceType, p.state.PreviousDeviceType);
  p.state.PreviousDeviceType = p.state.DeviceType;
  LoadAndConnect(p);
}

// A remote supply's holder keeps its own port.
void ChoosePort(Supply& p, int port) {
  if (!p.remote) p.state.PortChoice = port;
}

// On a remote supply: every output off, asked of the holder.
void Stop(Supply& p) {
  if (p.remote) {
    if (!p.follow.readOnly) p.remote->command(RemoteCommand::kOff);
    return;
  }
  ZeroOutputsAndClose(p);
  p.state.ModuleConnected = {};
  p.state.LinkStopped = true;
  for (int m = 0; m < 4; ++m) SetModuleLink(p, m, ModuleLink::kStopped);
  Notify(p, SupplyEvent::kStopped);
}

// Start reopens the link on `port`, unless the Accelerator, Bias and
// Filament all answer already. The port is not closed first. On a remote
// supply it asks the holder for a reconnect.
void Start(Supply& p, int port) {
  LinkState& st = p.state;
  if (p.remote) {
    if (p.follow.readOnly) return;
    bool all = true;
    for (int m : {kAccelerator, kBias, kFilament})
      all = all && p.health[m].answering && st.ModuleConnected[m];
    // A trip the holder latched is cleared by its Reset.
    if (!all || !HolderTrip(p.remote->view().supply).empty()) p.remote->command(RemoteCommand::kReset);
    return;
  }
  // Start clears the trips latched, whether or not it reconnects.
  ClearTrips(p);
  if (st.ModuleConnected[kAccelerator] && st.ModuleConnected[kBias] &&
      st.ModuleConnected[kFilament])
    return;
  st.PortIndex = port;
  st.LinkStopped = false;
  LoadAndConnect(p);
}

// Reload the configuration and reconnect on the same port; a remote
// supply's holder is asked to read its own again.
void Reload(Supply& p) {
  if (p.remote) {
    if (!p.follow.readOnly) p.remote->command(RemoteCommand::kReload);
    return;
  }
  Notify(p, SupplyEvent::kConfigReloaded);
  LoadAndConnect(p);
}

// The last resort may interrupt an exchange: the first zero frame can then
// go out behind the pieces of a cut one and be lost. Its failed exchange
// waited out the reply's time-out, so the module has dropped those pieces
// and takes the zero frame sent once more.
void ZeroOutputsAtLastResort(Supply& p) { ZeroEveryModule(p, 2); }

void PanelCreate(Supply& p) {
  Changed(p, Change::kCreated);
  p.host.startPollTimer(kPollPeriodMs);
  if (p.remote)
    RemoteConnect(p);
  else
    ConnectSequence(p);
}

Result RequestStop(Supply& p) {
  Stop(p);
  return {};
}

void Shutdown(Supply& p) {
  p.state.ShutDown = true;
  ZeroOutputsAndClose(p);
  Notify(p, SupplyEvent::kShutdown);
  p.host.stopPollTimer();
  p.host.quit(0);
}


}  // namespace supply
