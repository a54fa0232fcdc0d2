// The dialog shows the supply: every control text, check state, range,
// position and visibility the panel shows comes from here, from what the
// model tells its observers. Numbers are written by printf rules through
// one 256-character buffer (FormatText), with a decimal point whatever the
// locale.
#include "core/dialog/view.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/numeric.h"
#include "core/startup.h"

namespace supply {

namespace {

// The data log as "Log to file" and its two edits ask it. The name is the
// whole text of its edit, spaces inside it included, without the blanks
// around it; an edit with nothing else, or an interval that is no number,
// keeps the previous one.
void AskDataLog(const Window& d, DataLog& log) {
  log.on = d.isChecked(kLogToFileBox);
  if (!log.on || !log.LogRestart) return;  // the edits count when it starts
  const std::string text = d.text(kLogNameEdit);
  const char* blanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(blanks);
  log.name.reset();
  if (first != std::string::npos)
    log.name = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  int period_ms = 0;
  log.intervalTicks.reset();
  if (std::sscanf(d.text(kLogPeriodEdit).c_str(), "%d", &period_ms) == 1)
    log.intervalTicks = period_ms / 100;
}

}  // namespace

Supply::Supply(Window& window, const LinkApi& api)
    : host(window), view(std::make_unique<DialogView>(window)), link(api) {
  log.ask = [&window](DataLog& l) { AskDataLog(window, l); };
}

DialogView* DialogOf(Supply& p) { return static_cast<DialogView*>(p.view.get()); }
const DialogView* DialogOf(const Supply& p) {
  return static_cast<const DialogView*>(p.view.get());
}

void SetDlgItemTextF(Supply& p, int id, const char* format, ...) {
  if (p.view == nullptr) return;  // nothing to format for
  va_list args;
  va_start(args, format);
  const std::string text = FormatTextV(format, args);
  va_end(args);
  DialogOf(p)->window.setText(id, text);
}

namespace {

constexpr int kBarTop = 1000;

// The device type of each of the type buttons (kTypeButton).
constexpr int kTypeOfButton[5] = {7401, 7402, 7403, 7404, 7405};

// A quotient whose divisor is a calibration or full-scale key. A key of 0
// gives 0 (a bar at its bottom) instead of an infinity.
double Ratio(double numerator, double divisor) {
  return divisor == 0 ? 0.0 : numerator / divisor;
}

// A reading's text by `format`, or no text at all when it has no value.
void ShowReading(Window& d, int id, const char* format, double value) {
  d.setText(id, std::isnan(value) ? std::string() : FormatText(format, value));
}

// What the corona detector watches: the Accelerator's voltage or current.
double CoronaInput(const Supply& p, const PollReadings& r) {
  return p.settings.CORONA_BY_VOLTAGE != 0 ? r.Va : r.Ia;
}

// The meters, temperatures, calculated values and corona bar for the
// tick's readings; a corona input without a value leaves the bar.
void ShowReadings(Window& d, const Supply& p, const PollReadings& r) {
  ShowReading(d, kBiasVoltageMeter, "%9.3lf", r.Vb);
  ShowReading(d, kBiasCurrentMeter, "%9.3lf", r.Ib * 1000000);
  ShowReading(d, kAcceleratorVoltageMeter, "%9.3lf", r.Va);
  if (std::isnan(r.Ia))
    d.setText(kAcceleratorCurrentMeter, "");
  else if (p.lock.LockChecked)
    d.setText(kAcceleratorCurrentMeter, FormatText("%0.4lf/%0.4lf", r.Ia * 1000000,
                                                   p.lock.LockReferenceCurrent * 1000000));
  else
    d.setText(kAcceleratorCurrentMeter, FormatText("%0.4lf", r.Ia * 1000000));
  if (!std::isnan(CoronaInput(p, r))) d.setPosition(kCoronaBar, TruncToInt(p.poll.CoronaLevel));
  ShowReading(d, kFilamentVoltageMeter, "%5.3lf", r.Vf);
  ShowReading(d, kFilamentCurrentMeter, "%5.3lf", r.If);
  ShowReading(d, kFilamentPowerField, "%5.3lf", r.Pf);
  ShowReading(d, kFilamentResistanceField, "%5.3lf", r.Rf);
  ShowReading(d, kFilamentTemperatureField, "%4.0lf", r.Tfil);

  // The module temperatures, each without text when it has no value.
  auto temperature_text = [](double t) {
    return std::isnan(t) ? std::string() : FormatText("%4.1lf", t);
  };
  std::string temperatures = temperature_text(r.Ta) + ":" + temperature_text(r.Tb) + ":" +
                             temperature_text(r.Tf);
  if (p.state.DeviceType == 7405) {
    ShowReading(d, kLensVoltageMeter, "%9.3lf", r.Vl);
    ShowReading(d, kLensCurrentMeter, "%9.3lf", r.Il * 1000000);
    temperatures += ":" + temperature_text(r.Tl);
  }
  d.setText(kTemperatureField, temperatures);
  ShowReading(d, kEmitterVoltageField, "%9.3lf", r.Ve);
  ShowReading(d, kWehneltCurrentField, "%9.3lf", r.Ie * 1000000);
}

void ShowSetValue(Window& d, const Supply& p, int module) {
  const ModuleControl& c = kModuleControls[module];
  d.setText(c.edit, FormatText(c.format, p.SetValues[module]));
}

void ShowThumb(Window& d, const Supply& p, int module) {
  d.setPosition(kModuleControls[module].trackbar, SliderPosition(p, module, p.SetValues[module]));
}

// The "to set" fields and output bars for the values the tick applied, and
// the Filament's edit and thumb, which the lock may have moved.
void ShowAppliedValues(Window& d, const Supply& p) {
  const Settings& s = p.settings;
  const std::array<double, 4>& applied = p.poll.AppliedValues;
  d.setText(kAcceleratorAppliedField, FormatText("%d", TruncToInt(applied[kAccelerator] + 0.5)));
  d.setPosition(kAcceleratorOutputBar,
                TruncToInt(Ratio(applied[kAccelerator] + 0.5, s.VscaleAcceleratorAbs) * 1000));
  d.setText(kBiasAppliedField, FormatText("%d", TruncToInt(applied[kBias] + 0.5)));
  d.setPosition(kBiasOutputBar, TruncToInt(Ratio(applied[kBias] + 0.5, s.VscaleBiasAbs) * 1000));
  d.setText(kFilamentAppliedField, FormatText("%6.5f", applied[kFilament]));
  d.setPosition(kFilamentOutputBar,
                TruncToInt(Ratio(applied[kFilament], s.IscaleFilamentAbs) * 1000));
  ShowSetValue(d, p, kFilament);
  ShowThumb(d, p, kFilament);
  if (p.state.DeviceType == 7405) {
    d.setText(kLensAppliedField, FormatText("%6.1f", applied[kLens]));
    d.setPosition(kLensOutputBar, TruncToInt(Ratio(applied[kLens], s.VscaleLensAbs) * 1000));
  }
}

// Which controls the settings show.
void ApplyVisibility(Window& w, const Settings& s) {
  for (int id : kUseBox) w.setVisible(id, false);
  w.setVisible(kLogToFileBox, s.LOGMODE != 0);
  w.setVisible(kLockBox, s.ACC_FILAMENT_FB != 0);
  w.setVisible(kBiasEnableBox, s.PASSIVE_BIAS == 0);
  for (int id : {kCalculatedGroup, kEmitterVoltageLabel, kWehneltCurrentLabel,
                 kEmitterVoltageField, kWehneltCurrentField})
    w.setVisible(id, s.PASSIVE_BIAS != 0);
  for (int id : {kFilamentResistanceField, kFilamentPowerField, kFilamentTemperatureField,
                 kFilamentResistanceLabel, kFilamentPowerLabel, kFilamentTemperatureLabel})
    w.setVisible(id, s.EXTRA_PARAMS != 0);
  for (int id : {kEmitterVoltageField, kEmitterVoltageLabel})
    w.setVisible(id, s.SEPARATED_FEEDBACK == 0);
}

// The dialog rebuilt for the connection and the settings: ranges in panel
// order (the corona bar between the Filament and the Lens), visibility,
// captions, set values, firmware and thumbs.
void ShowConnection(Window& d, const Supply& p) {
  const LinkState& st = p.state;
  const Settings& s = p.settings;
  for (int m = 0; m < 4; ++m) {
    if (m == kLens) d.setRange(kCoronaBar, 0, kBarTop);
    d.setRange(kTrackbar[m], 0, st.SliderRange[m]);
    d.setRange(kOutputBar[m], 0, kBarTop);
  }
  ApplyVisibility(d, s);
  d.setText(kFilamentSetCaption, s.VOLTAGE_CONTROL_F ? "Voltage to set" : "Current to set");
  d.setText(kBiasSetCaption, s.RESISTOR_CONTROL ? "Resistor, kOhm" : "Voltage to set");
  for (int m = 0; m < 4; ++m) ShowSetValue(d, p, m);
  if (st.ModuleConnected[kLens])
    d.setText(kFirmwareField, FormatText("%04x:%04x:%04x:%04x", st.Firmware[0], st.Firmware[1],
                                         st.Firmware[2], st.Firmware[3]));
  else
    d.setText(kFirmwareField,
              FormatText("%04x:%04x:%04x", st.Firmware[0], st.Firmware[1], st.Firmware[2]));
  for (int m = 0; m < 4; ++m) ShowThumb(d, p, m);
}

// Only the current type's button shows, checked.
void ShowTypeButtons(Window& d, const Supply& p) {
  for (int i = 0; i < 5; ++i) {
    const bool current = kTypeOfButton[i] == p.state.DeviceType;
    d.setChecked(kTypeButton[i], current);
    d.setVisible(kTypeButton[i], current);
  }
}

int PanelHeight(const Rect& r) { return r.bottom - r.top; }

// The 7405 panel is 52/40 as tall as created, to show the Lens group; the
// other types have the height it was created with.
void FitPanelToType(Window& d, const Rect& created, int type, int before) {
  int height;
  if (type == 7405 && before != 7405)
    height = PanelHeight(created) * 52 / 40;
  else if (type != 7405 && before == 7405)
    height = PanelHeight(created);
  else
    return;
  Rect now = d.panelRect();
  d.setPanelRect({now.left, now.top, now.left + (created.right - created.left), now.top + height});
}

const char* LinkText(ModuleLink link) {
  switch (link) {
    case ModuleLink::kConnecting: return "connecting";
    case ModuleLink::kNoComm: return "no comm";
    case ModuleLink::kConnected: return "Connected";
    case ModuleLink::kNoAnswer: return "no answer";
    case ModuleLink::kStopped: return "stop";
    case ModuleLink::kNoReadings: return "no readings";
    default: return "";
  }
}

}  // namespace

void DialogView::changed(const Supply& p, Change what, int detail) {
  Window& d = window;
  switch (what) {
    case Change::kCreated: {
      createdRect = d.panelRect();
      const Rect& r = createdRect;
      d.setPanelRect({50, 50, 50 + (r.right - r.left), 50 + (r.bottom - r.top)});
      ShowTypeButtons(d, p);
      for (int i = 0; i < kComButtons; ++i)
        d.setChecked(kFirstComButton + i, i == p.state.PortIndex);
      d.setText(kLogNameEdit, FormatText("%s/74xx", DefaultLogFolder(p.ProgramFolder).c_str()));
      d.setText(kLogPeriodEdit, FormatText("%d", p.log.LogIntervalTicks * 100));
      return;
    }
    case Change::kAlarmInput:
      // The coolant lamp follows changes of the alarm input.
      if (p.poll.AlarmInput == lampState) return;
      d.setLampImage(kCoolantLamp, p.poll.AlarmInput != 0);
      lampState = p.poll.AlarmInput;
      return;
    case Change::kReadings:
      ShowReadings(d, p, p.readings);
      return;
    case Change::kMeterStatus:
      // An error text stays for at least the next ten ticks; a holder's
      // problem stays while there is one.
      if (!p.follow.problem.empty()) return;
      // A trip latched stays in the field until it is cleared.
      if (!p.protection.latched.empty()) return;
      if (errorHold > 0) {
        --errorHold;
        return;
      }
      d.setText(kErrorField, MeterStatusText(p.poll.MeterStatus));
      if (p.poll.MeterStatus != 0) errorHold = 10;
      return;
    case Change::kTrips:
      d.setText(kErrorField, p.protection.latched.empty() ? MeterStatusText(p.poll.MeterStatus)
                                                          : LatestTripReason(p));
      return;
    case Change::kProblem:
      d.setText(kErrorField, p.follow.problem.empty() ? MeterStatusText(p.poll.MeterStatus)
                                                      : p.follow.problem);
      return;
    case Change::kAppliedValues:
      ShowAppliedValues(d, p);
      return;
    case Change::kSetValue:
      ShowSetValue(d, p, detail);
      ShowThumb(d, p, detail);
      return;
    case Change::kSetValueText:
      ShowSetValue(d, p, detail);
      return;
    case Change::kSetValueUnknown:
      d.setText(kModuleControls[detail].edit, "");
      return;
    case Change::kEnable:
      d.setChecked(kEnableBox[detail], p.outputs.EnableAsked[detail]);
      return;
    case Change::kLock:
      d.setChecked(kLockBox, p.lock.LockChecked);
      return;
    case Change::kLockSuspension: {
      const bool paused = p.lock.suspension != LockSuspension::kNone;
      d.setText(kLockBox, paused ? "Paused" : "Lock");
      return;
    }
    case Change::kModuleLink:
      d.setText(kConnectionLamp[detail], LinkText(p.state.ModuleLinks[detail]));
      return;
    case Change::kConnection:
      ShowConnection(d, p);
      return;
    case Change::kDeviceType:
      FitPanelToType(d, createdRect, p.state.DeviceType, detail);
      return;
    case Change::kTypeChoice:
      ShowTypeButtons(d, p);
      return;
    case Change::kAlarmText:
      d.setAlarmText(p.alarm.text);
      return;
    case Change::kReadOnly:
      // A user who may only read sees every value and moves nothing.
      for (int id : kOperatorControls) d.setEnabled(id, !p.follow.readOnly);
      return;
    case Change::kRemoteConnect:
      // No set value is the holder's yet; the holder keeps its own port:
      // the panel chooses none.
      for (const ModuleControl& c : kModuleControls) d.setText(c.edit, "");
      for (int i = 0; i < kComButtons; ++i) d.setEnabled(kFirstComButton + i, false);
      return;
  }
}

void DialogView::event(const Supply& p, SupplyEvent what, int detail) {
  (void)detail;
  switch (what) {
    case SupplyEvent::kAlarmRaised:
      window.beep();
      window.openAlarmWindow();
      return;
    case SupplyEvent::kAlarmAborted:
    case SupplyEvent::kOutputsOff:
      if (p.alarm.windowOpen) window.closeAlarmWindow();
      return;
    default:
      return;
  }
}

bool DialogView::warning(const Supply& p, const Warning& w) {
  (void)p;
  if (w.blocking)
    window.showWarning(w.text);
  else
    window.showWarningLater(w.text, w.closed);
  return true;
}

}  // namespace supply
