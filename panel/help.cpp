// Help tips: the text of every control, the help requests (help mode and
// F1) and the placement of the popup next to the request's point.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "panel.h"

namespace panel {
namespace {

// Who made this program and where its documentation lives; heads the texts
// of the logo (100) and of F1 (110).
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

// The control id that stands for the general text (F1).
constexpr int kGeneralHelpId = 110;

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
    case 1035: return "Connection status\n for Accelerator module.";
    case 1036: return "Connection status\n for Bias module.";
    case 1037: return "Connection status\n for Filament module.";
    case 1040: return "Stop connection.";
    case 1050: return "Restart connection.";
    case 1060: return "Firmware revision\n Accelerator module : Bias module : Filament module.";
    case 1090: return "Internal temperature\n Accelerator module : Bias module : Filament module.";
    case 1200: return "Log data to the file \"NamePort.log\".";
    case 1210: return "Name of the log file.\nNumber of the COM port with <.log> extention will be added.";
    case 1220: return "Time interval in milliseconds between log records.";
    case 2900: return "Error status.";
    case 3290: return "Lock and hold Accelerator current by changing Filament setting.";
    case 3300: return "Wehnelt current (calculated): Accelerator minus Bias, µA.";
    case 3310: return "Emitter voltage (calculated): Accelerator minus Bias, V.";
    case 6000: return "Coolant level inside HV tank. Too low if RED.";
    case 8000: return "Turn device off and close application. Use <Ctrl> to reload .ini file.";
    case 8100: return "Open the Trends window (Ctrl+T): every reading plotted against time,\n"
                      "events, zoom, CSV and PNG export, and data log files.";
    case 10000:
    case 10010:
    case 10020:
    case 10030: return "Use mouse wheel to adjust value.";

    case 3200: return "Accelerator internal current meter, µA.";
    case 3210: return "Accelerator internal voltage meter, V.";
    case 3220: return "Output voltage control for Accelerator\n (coarse).";
    case 3240:
    case 3250: return "Output voltage control for Accelerator\n (fine).";
    case 3260: return "Output voltage to set for Accelerator.";
    case 3270: return "Enable output for Accelerator.";

    case 3100: return "Bias internal current meter, µA.";
    case 3110: return "Bias internal voltage meter, V.";
    case 3170: return "Enable output for Bias.";

    case 3000: return "Filament internal current meter, A.";
    case 3010: return "Filament internal voltage meter, V.";
    case 3080: return "Enable output for Filament.";
    case 3500: return "Filament power, W.";
    case 3510: return "Filament resistance, Ohm.";
    case 3520: return "Filament temperature, °C.";

    case 4200: return "Lens internal current meter, µA.";
    case 4210: return "Lens internal voltage meter, V.";
    case 4270: return "Enable output for Lens.";
    default: return nullptr;
  }
}

// The set-point texts of Bias and Lens, which name a resistor when the
// supply's Bias is resistor-controlled, and of the Filament, which name a
// voltage when the Filament is voltage-controlled.
const char* OptionText(const Settings& s, int id) {
  const bool resistor = s.RESISTOR_CONTROL != 0;
  const bool voltageF = s.VOLTAGE_CONTROL_F != 0;
  switch (id) {
    case 3120:
      return resistor ? "Output resistor control for Bias\n (coarse)."
                      : "Output voltage control for Bias\n (coarse).";
    case 3140:
    case 3150:
      return resistor ? "Output resistor control for Bias\n (fine)."
                      : "Output voltage control for Bias\n (fine).";
    case 3160:
      return resistor ? "Output resistor value to set for Bias."
                      : "Output voltage to set for Bias.";
    case 4220:
      return resistor ? "Output resistor control for Lens\n (coarse)."
                      : "Output voltage control for Lens\n (coarse).";
    case 4240:
    case 4250:
      return resistor ? "Output resistor control for Lens\n (fine)."
                      : "Output voltage control for Lens\n (fine).";
    case 4260:
      return resistor ? "Output resistor value to set for Lens."
                      : "Output voltage to set for Lens.";
    case 3020:
      return voltageF ? "Output voltage control for Filament\n (coarse)."
                      : "Output current control for Filament\n (coarse).";
    case 3040:
    case 3050:
      return voltageF ? "Output voltage control for Filament\n (fine)."
                      : "Output current control for Filament\n (fine).";
    case 3070:
      return voltageF ? "Output voltage to set for Filament."
                      : "Output current to set for Filament.";
    default: return nullptr;
  }
}

}  // namespace

std::string HelpText(const Panel& p, int id) {
  switch (id) {
    case 100:
      return Format("%s\n\n%s", kContactBlock, kNotesText);
    case kGeneralHelpId:
      return Format("%s\n\nConfiguration file: %s\n\n%s", kContactBlock,
                    p.ConfigPath.c_str(), kNotesText);
    // Type buttons: the type's port file, numbered after the port button the
    // operator clicked last (COM1 before any click), not the port in use.
    case 500: return Format("Load 7401_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case 501: return Format("Load 7402_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case 502: return Format("Load 7403_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case 503: return Format("Load 7404_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    case 505: return Format("Load 7405_%02d.ini configuration file and restart.", p.state.PortChoice + 1);
    // Port buttons: the file that Start would load on that port.
    case 1000: return Format("After restart use COM1 and %d_01.ini file.", p.state.DeviceType);
    case 1001: return Format("After restart use COM2 and %d_02.ini file.", p.state.DeviceType);
    case 1002: return Format("After restart use COM3 and %d_03.ini file.", p.state.DeviceType);
    case 1003: return Format("After restart use COM4 and %d_04.ini file.", p.state.DeviceType);
    case 1004: return Format("After restart use COM5 and %d_05.ini file.", p.state.DeviceType);
    case 1005: return Format("After restart use COM6 and %d_06.ini file.", p.state.DeviceType);
    case 1006: return Format("After restart use COM7 and %d_07.ini file.", p.state.DeviceType);
    default: break;
  }
  if (const char* text = OptionText(p.settings, id)) return text;
  if (const char* text = FixedText(id)) return text;
  return {};
}

void HelpRequest(Panel& p, int id, int x, int y) {
  if (p.ContextHelpArmed) {
    // The click (or F1) that follows help mode: this control's text at the
    // request's point.
    p.ContextHelpArmed = false;
    ShowHelpTip(p, id, x, y);
    return;
  }
  // F1: the general text, whatever control has the focus, placed from a
  // point 100 pixels left of and above the panel's centre.
  const Rect r = p.win.panelRect();
  ShowHelpTip(p, kGeneralHelpId, (r.left + r.right) / 2 - 100,
              (r.top + r.bottom) / 2 - 100);
}

void ShowHelpTip(Panel& p, int id, int x, int y) {
  // Controls without an id report all ones in the low 16 bits.
  if ((id & 0xFFFF) == 0xFFFF || id == 0) return;
  const std::string text = HelpText(p, id);
  if (text.empty()) return;

  // The popup's first line is empty.
  const std::string shown = "\n" + text;
  const Size measured = p.win.measureHelpText(shown);
  const int width = measured.width + 60;
  const int height = measured.height + 20;

  // Keep the popup 5 pixels inside the primary screen: to the left only
  // while that keeps it right of the panel's left edge, up always.
  const Size screen = p.win.screenSize();
  const int panelLeft = p.win.panelRect().left;
  int overhang = screen.width - (x + width + 5);
  if (overhang < 0 && x + overhang > panelLeft) x += overhang;
  overhang = screen.height - (y + height + 5);
  if (overhang < 0) y += overhang;
  // Open a little left of and above the point, never off the top or left.
  x -= 10;
  if (x < 0) x = 0;
  y -= 2;
  if (y < 0) y = 0;

  p.win.showHelpPopup(shown, Rect{x, y, x + width, y + height});
}

}  // namespace panel
