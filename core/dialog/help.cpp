// Help tips: the text of every control, the help requests (help mode and
// F1) and the placement of the popup next to the request's point.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/dialog/view.h"
#include "core/remote.h"

namespace supply {
namespace {

// Who made this program and where its documentation lives; heads the texts
// of the logo (kLogo) and of F1 (kGeneralHelp).
constexpr const char* kContactBlock =
    "740x_test, the 740x Control Panel\n"
    "Operator panel for the 7401 to 7405 power supplies\n"
    "Read first: README.md beside the sources\n"
    "Operator and integrator notes: docs/";

constexpr const char* kNotesText =
    "Notes:\n Do not open same port from different applications.\n\n"
    " Two formats of configuration file are available:\n"
    "a) 740x.ini, where <x> is type of device, or\n"
    "b) 740x_pp.ini, where <pp> is number of COM port.\n"
    "Type <a> is used if Type <b> is not found.";

// printf into a string of whatever length the result needs: the general
// text carries the configuration path, which has no fixed bound here.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return out;
}

// The texts that do not depend on the panel's state.
const char* FixedText(int id) {
  switch (id) {
    case kAcceleratorLamp: return "Connection status\n for Accelerator module.";
    case kBiasLamp: return "Connection status\n for Bias module.";
    case kFilamentLamp: return "Connection status\n for Filament module.";
    case kStopButton: return "Stop connection.";
    case kStartButton: return "Restart connection.";
    case kFirmwareField: return "Firmware revision\n Accelerator module : Bias module : Filament module.";
    case kTemperatureField: return "Internal temperature\n Accelerator module : Bias module : Filament module.";
    case kLogToFileBox: return "Log data to the file \"NamePort.log\".";
    case kLogNameEdit: return "Name of the log file.\nNumber of the COM port with <.log> extention will be added.";
    case kLogPeriodEdit: return "Time interval in milliseconds between log records.";
    case kErrorField: return "Error status.";
    case kLockBox: return "Lock and hold Accelerator current by changing Filament setting.";
    case kWehneltCurrentField: return "Wehnelt current (calculated): Accelerator minus Bias, µA.";
    case kEmitterVoltageField: return "Emitter voltage (calculated): Accelerator minus Bias, V.";
    case kCoolantLamp: return "Coolant level inside HV tank. Too low if RED.";
    case kCloseButton: return "Turn device off and close application. Use <Ctrl> to reload .ini file.";
    case kTrendsButton: return "Open the Trends window (Ctrl+T): every reading plotted against time,\n"
                               "events, zoom, CSV and PNG export, and data log files.";
    case kGoToButton: return "Go to (Ctrl+G): runs an operating point of the .points file beside the\n"
                             "configuration, step by step. Any change you make to a value it drives,\n"
                             "Stop, Standby or an alarm aborts it.";
    case kStandbyButton: return "Standby (Ctrl+B): every output ramps down to zero at its ramp rate,\n"
                                "then its Enable box is cleared. The set values stay.";
    case kAcceleratorGroup:
    case kBiasGroup:
    case kFilamentGroup:
    case kLensGroup: return "Use mouse wheel to adjust value.";

    case kAcceleratorCurrentMeter: return "Accelerator internal current meter, µA.";
    case kAcceleratorVoltageMeter: return "Accelerator internal voltage meter, V.";
    case kAcceleratorTrackbar: return "Output voltage control for Accelerator\n (coarse).";
    case kAcceleratorUpDown:
    case kAcceleratorSetEdit: return "Output voltage control for Accelerator\n (fine).";
    case kAcceleratorAppliedField: return "Output voltage to set for Accelerator.";
    case kAcceleratorEnableBox: return "Enable output for Accelerator.";

    case kBiasCurrentMeter: return "Bias internal current meter, µA.";
    case kBiasVoltageMeter: return "Bias internal voltage meter, V.";
    case kBiasEnableBox: return "Enable output for Bias.";

    case kFilamentCurrentMeter: return "Filament internal current meter, A.";
    case kFilamentVoltageMeter: return "Filament internal voltage meter, V.";
    case kFilamentEnableBox: return "Enable output for Filament.";
    case kFilamentPowerField: return "Filament power, W.";
    case kFilamentResistanceField: return "Filament resistance, Ohm.";
    case kFilamentTemperatureField: return "Filament temperature, °C.";

    case kLensCurrentMeter: return "Lens internal current meter, µA.";
    case kLensVoltageMeter: return "Lens internal voltage meter, V.";
    case kLensEnableBox: return "Enable output for Lens.";
    default: return nullptr;
  }
}

// The set-value texts of Bias and Lens, which name a resistor when the
// supply's Bias is resistor-controlled, and of the Filament, which name a
// voltage when the Filament is voltage-controlled.
const char* OptionText(const Settings& s, int id) {
  const bool resistor = s.RESISTOR_CONTROL != 0;
  const bool voltageF = s.VOLTAGE_CONTROL_F != 0;
  switch (id) {
    case kBiasTrackbar:
      return resistor ? "Output resistor control for Bias\n (coarse)."
                      : "Output voltage control for Bias\n (coarse).";
    case kBiasUpDown:
    case kBiasSetEdit:
      return resistor ? "Output resistor control for Bias\n (fine)."
                      : "Output voltage control for Bias\n (fine).";
    case kBiasAppliedField:
      return resistor ? "Output resistor value to set for Bias."
                      : "Output voltage to set for Bias.";
    case kLensTrackbar:
      return resistor ? "Output resistor control for Lens\n (coarse)."
                      : "Output voltage control for Lens\n (coarse).";
    case kLensUpDown:
    case kLensSetEdit:
      return resistor ? "Output resistor control for Lens\n (fine)."
                      : "Output voltage control for Lens\n (fine).";
    case kLensAppliedField:
      return resistor ? "Output resistor value to set for Lens."
                      : "Output voltage to set for Lens.";
    case kFilamentTrackbar:
      return voltageF ? "Output voltage control for Filament\n (coarse)."
                      : "Output current control for Filament\n (coarse).";
    case kFilamentUpDown:
    case kFilamentSetEdit:
      return voltageF ? "Output voltage control for Filament\n (fine)."
                      : "Output current control for Filament\n (fine).";
    case kFilamentAppliedField:
      return voltageF ? "Output voltage to set for Filament."
                      : "Output current to set for Filament.";
    default: return nullptr;
  }
}

}  // namespace

namespace {

// The controls that mean something else on a remote supply: its server
// holds the port, the type and the configuration, and closing the panel
// leaves the supply as the server keeps it.
std::string RemoteText(const Supply& p, int id) {
  for (int b : kTypeButton)
    if (id == b) return "The device type of the supply, as its server has it.";
  if (id >= kFirstComButton && id < kFirstComButton + kComButtons)
    return "The supply's server holds its port.";
  switch (id) {
    case kGeneralHelp:
      return Format("%s\n\nSupply of the Tango device %s, whose server holds its port and "
                    "configuration.\n\n%s",
                    kContactBlock, p.remote->name().c_str(), kNotesText);
    case kStopButton: return "Ask the supply's server to turn every output off.";
    case kStartButton: return "Ask the supply's server to restart its connection.";
    case kCloseButton:
      return "Close this panel: the supply stays as its server keeps it. Use <Ctrl> to have the "
             "server reload its .ini file.";
    default: return {};
  }
}

}  // namespace

std::string HelpText(const Supply& p, int id) {
  if (p.remote)
    if (std::string text = RemoteText(p, id); !text.empty()) return text;
  switch (id) {
    case kLogo:
      return Format("%s\n\n%s", kContactBlock, kNotesText);
    case kGeneralHelp:
      return Format("%s\n\nConfiguration file: %s\n\n%s", kContactBlock,
                    p.ConfigPath.c_str(), kNotesText);
    // Type buttons: the type's port file, numbered after the port button the
    // operator clicked last (COM1 before any click), not the port in use.
    case kType7401Button: return Format("Load 7401_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case kType7402Button: return Format("Load 7402_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case kType7403Button: return Format("Load 7403_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case kType7404Button: return Format("Load 7404_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case kType7405Button: return Format("Load 7405_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    // Port buttons: the file that Start would load on that port.
    case kFirstComButton + 0: return Format("After restart use COM1 and %d_01.ini file.", p.state.DeviceType);
    case kFirstComButton + 1: return Format("After restart use COM2 and %d_02.ini file.", p.state.DeviceType);
    case kFirstComButton + 2: return Format("After restart use COM3 and %d_03.ini file.", p.state.DeviceType);
    case kFirstComButton + 3: return Format("After restart use COM4 and %d_04.ini file.", p.state.DeviceType);
    case kFirstComButton + 4: return Format("After restart use COM5 and %d_05.ini file.", p.state.DeviceType);
    case kFirstComButton + 5: return Format("After restart use COM6 and %d_06.ini file.", p.state.DeviceType);
    case kFirstComButton + 6: return Format("After restart use COM7 and %d_07.ini file.", p.state.DeviceType);
    // While the lock is suspended its box reads "Paused", and its help says why.
    case kLockBox:
      if (p.lock.suspension != LockSuspension::kNone)
        return Format("%s\n\nPaused: %s.", FixedText(kLockBox),
                      LockSuspensionText(p.lock.suspension));
      break;
    // The run's progress, or how the last one ended.
    case kGoToButton:
      if (!p.points.progress.empty())
        return Format("%s\n\n%s", FixedText(kGoToButton), p.points.progress.c_str());
      break;
    default: break;
  }
  if (const char* text = OptionText(p.settings, id)) return text;
  if (const char* text = FixedText(id)) return text;
  return {};
}

void HelpRequest(Supply& p, int id, int x, int y) {
  DialogView* view = DialogOf(p);
  if (view == nullptr) return;  // help is the dialog's
  if (view->contextHelpArmed) {
    // The click (or F1) that follows help mode: this control's text at the
    // request's point.
    view->contextHelpArmed = false;
    ShowHelpTip(p, id, x, y);
    return;
  }
  // F1: the general text, whatever control has the focus, placed from a
  // point 100 pixels left of and above the centre of the whole window.
  const Rect r = view->window.frameRect();
  ShowHelpTip(p, kGeneralHelp, (r.left + r.right) / 2 - 100,
              (r.top + r.bottom) / 2 - 100);
}

void ShowHelpTip(Supply& p, int id, int x, int y) {
  DialogView* view = DialogOf(p);
  if (view == nullptr) return;  // help is the dialog's
  Window& d = view->window;
  // Controls without an id report all ones in the low 16 bits.
  if ((id & kUnnamedControl) == kUnnamedControl || id == 0) return;
  const std::string text = HelpText(p, id);
  if (text.empty()) return;

  // The popup's first line is empty.
  const std::string shown = "\n" + text;
  const Size measured = d.measureHelpText(shown);
  const int width = measured.width + 60;
  const int height = measured.height + 20;

  // Keep the popup 5 pixels inside the primary screen: to the left only
  // while that keeps it right of the panel's left edge, up always.
  const Size screen = d.screenSize();
  const int panelLeft = d.frameRect().left;
  int overhang = screen.width - (x + width + 5);
  if (overhang < 0 && x + overhang > panelLeft) x += overhang;
  overhang = screen.height - (y + height + 5);
  if (overhang < 0) y += overhang;
  // Open a little left of and above the point, never off the top or left.
  x -= 10;
  if (x < 0) x = 0;
  y -= 2;
  if (y < 0) y = 0;

  d.showHelpPopup(shown, Rect{x, y, x + width, y + height});
}

}  // namespace supply
