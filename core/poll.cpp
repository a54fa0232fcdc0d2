// The poll cycle: one tick of timer 1. Reads the alarm input and every
// meter, shows the calibrated readings, then sends every module its set
// value and enable bit, and hands the tick's readings to alarm detection,
// statistics and the log.
#include <algorithm>
#include <cmath>
#include <string>

#include "numeric.h"
#include "panel.h"

namespace panel {
namespace {

// A quotient whose divisor is a calibration or full-scale key. A key of 0
// gives 0 (a bar at its bottom, a zero output) instead of an infinity.
double Ratio(double numerator, double divisor) {
  return divisor == 0 ? 0.0 : numerator / divisor;
}

// One tick's meter reads of a module, in the order voltage, current,
// temperature; every call overwrites MeterStatus.
struct Meters {
  Panel& p;
  int address;
  double Voltage() {
    return p.link.GetVoltage(p.state.PortIndex, address, &p.poll.MeterStatus);
  }
  double Current() {
    return p.link.GetCurrent(p.state.PortIndex, address, &p.poll.MeterStatus);
  }
  double Temperature() {
    return p.link.GetTempearture(p.state.PortIndex, address, &p.poll.MeterStatus);
  }
};

void ShowCoolantLamp(Panel& p, int alarm) {
  if (alarm == p.poll.LampState) return;
  p.win.setLampImage(kCoolantLamp, alarm != 0);
  p.poll.LampState = alarm;
}

void UpdateCorona(Panel& p, const PollReadings& r) {
  bool by_voltage = p.settings.CORONA_BY_VOLTAGE != 0;
  double x = by_voltage ? r.Va : r.Ia;
  double level = CoronaFilter(p, x) * (by_voltage ? 100.0 : 1000000000.0);
  if (level >= 1000) level = 1000;
  p.poll.CoronaLevel = level;
  p.win.setPosition(kCoronaBar, TruncToInt(level));
}

void ReadModules(Panel& p, PollReadings& r) {
  const Settings& s = p.settings;

  Meters bias{p, kModuleAddress[kBias]};
  r.Vb = bias.Voltage() * s.VscaleBias - s.VoffsetBias;
  SetDlgItemTextF(p, kBiasVoltageMeter, "%9.3lf", r.Vb);
  r.Ib = bias.Current() * s.IscaleBias - s.IoffsetBias;
  SetDlgItemTextF(p, kBiasCurrentMeter, "%9.3lf", r.Ib * 1000000);
  r.Tb = bias.Temperature();

  Meters acc{p, kModuleAddress[kAccelerator]};
  r.Va = acc.Voltage() * s.VscaleAccelerator - s.VoffsetAccelerator;
  SetDlgItemTextF(p, kAcceleratorVoltageMeter, "%9.3lf", r.Va);
  r.Ia = acc.Current() * s.IscaleAccelerator - s.IoffsetAccelerator;
  if (p.lock.LockChecked)
    SetDlgItemTextF(p, kAcceleratorCurrentMeter, "%0.4lf/%0.4lf", r.Ia * 1000000,
                    p.lock.LockReferenceCurrent * 1000000);
  else
    SetDlgItemTextF(p, kAcceleratorCurrentMeter, "%0.4lf", r.Ia * 1000000);
  p.poll.LastAcceleratorCurrent = r.Ia;
  UpdateCorona(p, r);
  r.Ta = acc.Temperature();

  Meters fil{p, kModuleAddress[kFilament]};
  r.Vf = fil.Voltage() * s.VscaleFilament - s.VoffsetFilament;
  SetDlgItemTextF(p, kFilamentVoltageMeter, "%5.3lf", r.Vf);
  r.If = fil.Current() * s.IscaleFilament - s.IoffsetFilament;
  SetDlgItemTextF(p, kFilamentCurrentMeter, "%5.3lf", r.If);
  r.Tf = fil.Temperature();

  // Filament power, resistance and temperature; the resistance only from a
  // current and voltage large enough to divide by.
  r.Pf = r.Vf * r.If;
  SetDlgItemTextF(p, kFilamentPowerField, "%5.3lf", r.Pf);
  double resistance = 0, temperature = r.Tf;
  if (r.If > 0.01 && r.Vf > 0.001) {
    resistance = r.Vf / r.If;
    temperature =
        ((resistance - 0.097) * 4.5454545454545454315 - 1) * 217.39130434782609062 + r.Tf;
  }
  r.Rf = resistance;
  r.Tfil = temperature;
  SetDlgItemTextF(p, kFilamentResistanceField, "%5.3lf", resistance);
  SetDlgItemTextF(p, kFilamentTemperatureField, "%4.0lf", temperature);

  bool lens = p.state.DeviceType == 7405;
  if (lens) {
    Meters len{p, kModuleAddress[kLens]};
    r.Vl = len.Voltage() * s.VscaleLens - s.VoffsetLens;
    SetDlgItemTextF(p, kLensVoltageMeter, "%9.3lf", r.Vl);
    r.Il = len.Current() * s.IscaleLens - s.IoffsetLens;
    SetDlgItemTextF(p, kLensCurrentMeter, "%9.3lf", r.Il * 1000000);
    r.Tl = len.Temperature();
    SetDlgItemTextF(p, kTemperatureField, "%4.1lf:%4.1lf:%4.1lf:%4.1lf", r.Ta, r.Tb, r.Tf,
                    r.Tl);
  } else {
    SetDlgItemTextF(p, kTemperatureField, "%4.1lf:%4.1lf:%4.1lf", r.Ta, r.Tb, r.Tf);
  }

  bool passive = s.PASSIVE_BIAS != 0;
  r.Ve = passive ? r.Va - r.Vb : r.Va;
  r.Ie = passive ? r.Ia - r.Ib : r.Ia;
  SetDlgItemTextF(p, kEmitterVoltageField, "%9.3lf", r.Ve);
  SetDlgItemTextF(p, kWehneltCurrentField, "%9.3lf", r.Ie * 1000000);
}

const char* const kModuleName[4] = {"Accelerator", "Bias", "Filament", "Lens"};

// The value a module is sent for a display value: (value + set offset) /
// set scale, and for a resistor-controlled Bias further divided by
// VscaleBiasSetR.
double SetConversion(const Settings& s, int module, double value) {
  switch (module) {
    case kAccelerator:
      return Ratio(value + s.VoffsetAcceleratorSet, s.VscaleAcceleratorSet);
    case kBias: {
      const double sent = Ratio(value + s.VoffsetBiasSet, s.VscaleBiasSet);
      return s.RESISTOR_CONTROL ? Ratio(sent, s.VscaleBiasSetR) : sent;
    }
    case kFilament:
      return Ratio(value + s.IoffsetFilamentSet, s.IscaleFilamentSet);
    default:
      return Ratio(value + s.VoffsetLensSet, s.VscaleLensSet);
  }
}

// The last line of defence before a value goes out: a value that is not a
// finite number, or a set value that would send more than any set value
// within the module's limits sends, is not sent. Such a value can only come
// from a fault elsewhere (a configuration the loader should have refused, a
// set value left from other settings); whatever it is, the module must not
// be commanded more than the operator's set value within its limits allows.
// The conversion is monotonic, so a set value within the limits never
// trips the check. Returns an empty text when `sent` may go out, else the
// warning for the operator.
std::string RefusalOfValue(const Panel& p, int module, bool is_set_value, double sent) {
  const char* name = kModuleName[module];
  if (!std::isfinite(sent))
    return FormatText("The %s was sent 0 with its output off: the value to send to it is not a "
                      "finite number. Check the configuration file.",
                      name);
  if (!is_set_value) return {};
  const double most = std::max(SetConversion(p.settings, module, LowerLimit(p, module)),
                               SetConversion(p.settings, module, UpperLimit(p, module)));
  if (sent > most)
    return FormatText("The %s was sent 0 with its output off: the value to send to it (%.6g) is "
                      "more than any set value within its limits gives (%.6g). Check the "
                      "configuration file.",
                      name, sent, most);
  return {};
}

// One module's value and enable bit, through the last line of defence. A
// refused value goes out as 0 with the enable bit off, the applied value
// becomes 0, and the operator is told once per connection (a warning that
// does not block: the ticks must go on). Returns the applied value.
double SendToModule(Panel& p, int module, double applied, bool is_set_value, bool on) {
  double sent = SetConversion(p.settings, module, applied);
  const std::string refusal = RefusalOfValue(p, module, is_set_value, sent);
  if (!refusal.empty()) {
    applied = 0;
    sent = 0;
    on = false;
    if (!p.poll.RefusalShown[module]) {
      p.poll.RefusalShown[module] = true;
      p.win.showWarningLater(refusal, nullptr);
    }
  }
  p.link.SetValue(p.state.PortIndex, kModuleAddress[module], sent, on ? 1 : 0);
  return applied;
}

// Sends every module its applied value and enable bit. The Bias and the
// Filament are enabled together: either box enables both.
void SendSetValues(Panel& p, const std::array<bool, 4>& enabled) {
  const Settings& s = p.settings;
  std::array<double, 4>& applied = p.poll.AppliedValues;
  const bool bias_and_filament = enabled[kBias] || enabled[kFilament];

  applied[kAccelerator] = SendToModule(p, kAccelerator,
                                       enabled[kAccelerator] ? p.SetValues[kAccelerator] : 0.0,
                                       enabled[kAccelerator], enabled[kAccelerator]);
  SetDlgItemTextF(p, kAcceleratorAppliedField, "%d", TruncToInt(applied[kAccelerator] + 0.5));
  p.win.setPosition(kAcceleratorOutputBar,
                    TruncToInt(Ratio(applied[kAccelerator] + 0.5, s.VscaleAcceleratorAbs) * 1000));

  const bool bias_applied = s.PASSIVE_BIAS != 0 || enabled[kBias];
  applied[kBias] = SendToModule(p, kBias, bias_applied ? p.SetValues[kBias] : 0.0, bias_applied,
                                bias_and_filament);
  SetDlgItemTextF(p, kBiasAppliedField, "%d", TruncToInt(applied[kBias] + 0.5));
  p.win.setPosition(kBiasOutputBar,
                    TruncToInt(Ratio(applied[kBias] + 0.5, s.VscaleBiasAbs) * 1000));

  // The filament lock moves the Filament set value before it is applied.
  if (enabled[kFilament] && p.lock.LockChecked) UpdateLock(p, 1);
  applied[kFilament] =
      SendToModule(p, kFilament, enabled[kFilament] ? p.SetValues[kFilament] : 0.0,
                   enabled[kFilament], bias_and_filament);
  SetDlgItemTextF(p, kFilamentAppliedField, "%6.5f", applied[kFilament]);
  p.win.setPosition(kFilamentOutputBar,
                    TruncToInt(Ratio(applied[kFilament], s.IscaleFilamentAbs) * 1000));
  // The lock may have moved the value: its edit and thumb follow every tick.
  ShowSetValue(p, kFilament);
  p.win.setPosition(kModuleControls[kFilament].trackbar,
                    SliderPosition(p, kFilament, p.SetValues[kFilament]));

  if (p.state.DeviceType == 7405) {
    applied[kLens] = SendToModule(p, kLens, enabled[kLens] ? p.SetValues[kLens] : 0.0,
                                  enabled[kLens], enabled[kLens]);
    SetDlgItemTextF(p, kLensAppliedField, "%6.1f", applied[kLens]);
    p.win.setPosition(kLensOutputBar,
                      TruncToInt(Ratio(applied[kLens], s.VscaleLensAbs) * 1000));
  }
}

}  // namespace

// Steady drift counts nothing; each change of direction adds the size of
// the swing, at most a tenth of the reading, to an average that moves a
// fifth of the way per call. An input of exactly 0 empties it.
//
// The limit is a tenth of the reading's magnitude: a reading below zero (a
// current meter offset above a small current) is limited like its mirror
// image, instead of every swing counting as a full tenth with its sign
// turned over.
double CoronaFilter(Panel& p, double x) {
  PollState& f = p.poll;
  if (x == 0) {
    f.CoronaOutput = 0;
    return 0;
  }
  if (x == f.CoronaPrevInput) return f.CoronaOutput;
  const double lim = 0.1 * std::fabs(x);
  auto limit = [lim](double v) {
    if (v > lim) return lim;
    if (v < -lim) return -lim;
    return v;
  };
  double d = x - f.CoronaPrevInput;
  double jump = 0;
  bool same_way = (d > 0 && f.CoronaPrevStep > 0) || (d < 0 && f.CoronaPrevStep < 0);
  if (!same_way) {
    d = limit(d);
    jump = limit(d - f.CoronaPrevStep);
  }
  f.CoronaOutput += (std::fabs(jump) - f.CoronaOutput) / 5;
  f.CoronaPrevInput = x;
  f.CoronaPrevStep = d;
  return f.CoronaOutput;
}

// Shows the status of the tick's last meter call; an error text stays for
// at least the next ten ticks.
void ShowErrorStatus(Panel& p) {
  if (p.poll.ErrorHold > 0) {
    --p.poll.ErrorHold;
    return;
  }
  const int status = p.poll.MeterStatus;
  switch (status) {
    case 0: p.win.setText(kErrorField, "none"); break;
    case -1: p.win.setText(kErrorField, "Incorrect COM port number"); break;
    case -2: p.win.setText(kErrorField, "Incorrect value of parameter"); break;
    case -3: p.win.setText(kErrorField, "Cannot write to port"); break;
    case -4: p.win.setText(kErrorField, "Cannot read from port"); break;
    case -5: p.win.setText(kErrorField, "Meter overflow"); break;
    case -6: p.win.setText(kErrorField, "Negative value from meter"); break;
    case -7: p.win.setText(kErrorField, "Incorrect checksum"); break;
    case -99: p.win.setText(kErrorField, "Internal error"); break;
    default: SetDlgItemTextF(p, kErrorField, "%d", status); break;
  }
  if (status != 0) p.poll.ErrorHold = 10;
}

bool PollGateOpen(const Panel& p) {
  const LinkState& st = p.state;
  // Nothing to poll without a module, nor on a 7405 whose Lens did not answer.
  if (!st.ModuleConnected[kAccelerator] && !st.ModuleConnected[kBias] &&
      !st.ModuleConnected[kFilament])
    return false;
  return !(st.DeviceType == 7405 && !st.ModuleConnected[kLens]);
}

void PollCycle(Panel& p) {
  const LinkState& st = p.state;
  if (!PollGateOpen(p)) return;

  p.poll.AlarmInput = p.link.GetAlarm(st.PortIndex);
  ShowCoolantLamp(p, p.poll.AlarmInput);

  PollReadings r;
  ReadModules(p, r);
  p.readings = r;

  ShowErrorStatus(p);
  if (p.poll.MeterStatus != 0) Notify(p, PanelEvent::kCommError, p.poll.MeterStatus);

  std::array<bool, 4> enabled;
  for (int m = 0; m < 4; ++m) enabled[m] = p.win.isChecked(kEnableBox[m]);
  SendSetValues(p, enabled);
  for (int m = 0; m < 4; ++m) {
    if (enabled[m] == p.poll.LastEnabled[m]) continue;
    p.poll.LastEnabled[m] = enabled[m];
    Notify(p, enabled[m] ? PanelEvent::kEnableOn : PanelEvent::kEnableOff, m);
  }

  DetectAlarm(p, r, enabled);
  StatisticsStep(p, r);
  LogStep(p, r);
  for (PanelObserver* o : p.observers) o->tickDone(p, enabled);
}

}  // namespace panel
