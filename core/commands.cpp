// Supply creation, the operator's commands and the shutdown.
#include <optional>
#include <string>

#include "config.h"
#include "supply.h"
#include "remote.h"
#include "startup.h"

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


int PanelHeight(const Rect& r) { return r.bottom - r.top; }

}  // namespace

void ShowTypeButtons(Supply& p) {
  if (p.dialog == nullptr) return;
  for (int i = 0; i < 5; ++i) {
    const bool current = kTypeOfButton[i] == p.state.DeviceType;
    p.dialog->setChecked(kTypeButton[i], current);
    p.dialog->setVisible(kTypeButton[i], current);
  }
}

void FitPanelToType(Supply& p) {
  LinkState& st = p.state;
  int height;
  if (st.DeviceType == 7405 && st.PreviousDeviceType != 7405)
    height = PanelHeight(st.PanelRect) * 52 / 40;
  else if (st.DeviceType != 7405 && st.PreviousDeviceType == 7405)
    height = PanelHeight(st.PanelRect);
  else
    return;
  if (p.dialog == nullptr) return;
  Rect now = p.dialog->panelRect();
  p.dialog->setPanelRect(
      {now.left, now.top, now.left + (st.PanelRect.right - st.PanelRect.left), now.top + height});
}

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

// A new device type: the modules of the old type are zeroed and switched
// off first, since the new type's connect sequence, Stop and the shutdown
// reach only the new type's modules (from a 7405, the Lens would stay on).
void TypeCommand(Supply& p) {
  const int old_type = p.state.DeviceType;
  for (int i = 0; i < 5; ++i) {
    if (p.dialog && p.dialog->isChecked(kTypeButton[i])) {
      p.state.DeviceType = kTypeOfButton[i];
      break;
    }
  }
  if (p.state.DeviceType != old_type) ZeroModulesOfType(p, old_type);
  FitPanelToType(p);
  p.state.PreviousDeviceType = p.state.DeviceType;
  LoadAndConnect(p);
}

void Stop(Supply& p) {
  ZeroOutputsAndClose(p);
  p.state.ModuleConnected = {};
  p.state.LinkStopped = true;
  if (p.dialog)
    for (int id : kConnectionLamp) p.dialog->setText(id, "stop");
  Notify(p, SupplyEvent::kStopped);
}

// Start reopens the link on the chosen COM port, unless the Accelerator,
// Bias and Filament all answer already. The port is not closed first.
void Start(Supply& p) {
  LinkState& st = p.state;
  if (st.ModuleConnected[kAccelerator] && st.ModuleConnected[kBias] &&
      st.ModuleConnected[kFilament])
    return;
  st.PortIndex = kComButtons;  // COM8 when no button is checked
  for (int i = 0; i < kComButtons; ++i) {
    if (p.dialog && p.dialog->isChecked(kFirstComButton + i)) {
      st.PortIndex = i;
      break;
    }
  }
  st.LinkStopped = false;
  LoadAndConnect(p);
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

// The last resort may interrupt an exchange: the first zero frame can then
// go out behind the pieces of a cut one and be lost. Its failed exchange
// waited out the reply's time-out, so the module has dropped those pieces
// and takes the zero frame sent once more.
void ZeroOutputsAtLastResort(Supply& p) { ZeroEveryModule(p, 2); }

void PanelCreate(Supply& p) {
  LinkState& st = p.state;
  if (Window* d = p.dialog) {
    st.PanelRect = d->panelRect();
    const Rect& r = st.PanelRect;
    d->setPanelRect({50, 50, 50 + (r.right - r.left), 50 + (r.bottom - r.top)});

    ShowTypeButtons(p);
    for (int i = 0; i < kComButtons; ++i) d->setChecked(kFirstComButton + i, i == st.PortIndex);

    SetDlgItemTextF(p, kLogNameEdit, "%s/74xx", DefaultLogFolder(p.ProgramFolder).c_str());
    SetDlgItemTextF(p, kLogPeriodEdit, "%d", p.log.LogIntervalTicks * 100);
  }

  p.host.startPollTimer(kPollPeriodMs);
  if (p.remote)
    RemoteConnect(p);
  else
    ConnectSequence(p);
}

namespace {

// The panel's commands on a remote supply: its holder keeps the line and
// the device type. Stop asks for every output off, Start for a reconnect
// (unless the Accelerator, Bias and Filament all answer), Ctrl+CLOSE for
// the configuration read again; the type and COM buttons choose nothing.
// Returns PanelCommand's answer, or nothing for a control that does the
// same as on a line (the Enable boxes, the Lock box).
std::optional<bool> RemoteCommandOf(Supply& p, int id, bool ctrl) {
  if (IsTypeButton(id)) {
    ShowTypeButtons(p);  // the holder's type stays
    return true;
  }
  if (IsComButton(id)) return true;
  if (id == kCloseButton && !ctrl) {
    Shutdown(p);
    return false;
  }
  if (id != kStopButton && id != kStartButton && id != kCloseButton) return std::nullopt;
  if (p.follow.readOnly) return true;  // a user who may only read asks nothing
  if (id == kStopButton) {
    p.remote->command(RemoteCommand::kOff);
  } else if (id == kCloseButton) {
    p.remote->command(RemoteCommand::kReload);
  } else {
    const LinkState& st = p.state;
    bool all = true;
    for (int m : {kAccelerator, kBias, kFilament})
      all = all && p.health[m].answering && st.ModuleConnected[m];
    if (!all) p.remote->command(RemoteCommand::kReset);
  }
  return true;
}

}  // namespace

bool PanelCommand(Supply& p, int id, bool ctrl) {
  if (p.remote)
    if (const std::optional<bool> handled = RemoteCommandOf(p, id, ctrl)) return *handled;
  if (IsTypeButton(id)) {
    TypeCommand(p);
    return true;
  }
  if (IsComButton(id)) {
    p.state.PortChoice = id - kFirstComButton;
    return true;
  }
  for (int m = 0; m < 4; ++m) {
    if (id != kEnableBox[m]) continue;
    // The box shows the operator's click; the supply takes it as a request.
    if (p.dialog) RequestEnable(p, m, p.dialog->isChecked(id), Origin::kOperator);
    return true;
  }
  switch (id) {
    case kStopButton:
      Stop(p);
      return true;
    case kStartButton:
      Start(p);
      return true;
    case kLockBox:
      if (p.dialog) RequestLock(p, p.dialog->isChecked(kLockBox), Origin::kOperator);
      return true;
    case kStandbyButton:
      if (!p.follow.readOnly) RequestStandby(p);
      return true;
    case kCloseButton:
      if (ctrl) {
        // Reload the configuration and reconnect on the same port.
        Notify(p, SupplyEvent::kConfigReloaded);
        LoadAndConnect(p);
        return true;
      }
      Shutdown(p);
      return false;
    default:
      // Enter and Esc among them: the panel never closes on them.
      return false;
  }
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
