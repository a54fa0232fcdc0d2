// Alarm detection and the alarm window's countdown.
//
// Once per tick, after the set values went out, DetectAlarm watches the
// module temperatures, the coolant-level input and whether every module
// answers, while any output is enabled. A temperature or coolant condition
// that holds on eleven consecutive ticks opens the "Alarm" window, and so
// does a module that does not answer (no valid reading on kSilentTicks
// ticks in a row, poll.cpp) at once: its output may be on and nothing
// watches it any more. The window which counts down from AlarmCountdown once a second and,
// when the count runs out, unchecks the four Enable boxes; the poll cycle
// then sends zero with every enable bit clear.
//
// The window does not block: the poll cycle must keep running (and keep
// feeding the modules' watchdogs) while it is open. The log line of the
// cycle that opened the window is therefore written when the window closes.
#include "supply.h"
#include "remote.h"

namespace supply {

namespace {

const char* const kAlarmMessage[3] = {
    "Accelerator module temperature has reached critical point.\n"
    "All outputs will be turned off after %d seonds.",
    "HV module temperature has reached critical point.\n"
    "All outputs will be turned off after %d seonds.",
    "Coolant level has reached critical point.\n"
    "All outputs will be turned off after %d seonds.",
};

// A module that does not answer: its name, then the seconds left.
const char* const kSilentModuleMessage =
    "%s module does not answer\n"
    "All outputs will be turned off after %d seconds.";

const char* const kAlarmLogWord[4] = {"acc_temp", "hv_temp", "level", "no_answer"};

// The first module of the device type that does not answer, or -1.
int SilentModule(const Supply& p) {
  const int modules = ModuleCount(p.state.DeviceType);
  for (int m = 0; m < modules; ++m)
    if (!p.health[m].answering) return m;
  return -1;
}

// Appends the alarm's line to the data log when it is asked to run now. A
// file that cannot be written is ignored.
void LogAlarm(Supply& p, const std::string& word) {
  p.log.line(p, "Alarm message sent: %s\n", word.c_str());
}

// Closes the window (CLOSE or the end of the count) and writes the pending
// log line of the cycle that opened it.
void EndAlarm(Supply& p) {
  p.alarm.windowOpen = false;
  p.alarm.text.clear();
  const std::string word = std::move(p.alarm.pendingLogWord);
  p.alarm.pendingLogWord.clear();
  if (!word.empty()) LogAlarm(p, word);
}

}  // namespace

void DetectAlarm(Supply& p, const PollReadings& r, const std::array<bool, 4>& asked) {
  AlarmState& a = p.alarm;
  if (!(asked[0] || asked[1] || asked[2] || asked[3])) {
    a.AlarmTicks = 0;
    return;
  }
  const double limit = p.settings.ShutdownTemp;
  const bool acc_hot = r.Ta >= limit;
  const bool other_hot = r.Tf >= limit || r.Tb >= limit || r.Tl >= limit;
  const bool level = p.settings.UseLevelShutdown && p.poll.AlarmInput != 0;
  const int silent = SilentModule(p);
  if (!(acc_hot || other_hot || level || silent >= 0)) {
    a.AlarmTicks = 0;
    return;
  }
  // The first tick of a condition sets the count to 10; the eleventh brings
  // it to 0 and raises the alarm. A module that does not answer has been
  // silent for kSilentTicks already: it raises the alarm at once, and again
  // every eleven ticks while it lasts, as a lasting condition does.
  if (a.AlarmTicks == 0 && silent < 0) {
    a.AlarmTicks = 10;
    return;
  }
  if (a.AlarmTicks > 0 && --a.AlarmTicks > 0) return;

  const int kind = acc_hot ? 1 : other_hot ? 2 : level ? 3 : kAlarmSilentModule;
  if (silent >= 0) a.AlarmTicks = 11;
  const std::string word = kAlarmLogWord[kind - 1];
  if (kind == kAlarmSilentModule && !a.windowOpen) a.silentModule = silent;
  if (ShowAlarm(p, kind))
    a.pendingLogWord = word;  // written when the window closes
  else
    LogAlarm(p, word);  // a window is open already: log at once
}

bool ShowAlarm(Supply& p, int kind) {
  AlarmState& a = p.alarm;
  if (a.windowOpen) return false;
  a.windowOpen = true;
  ++a.openings;
  a.kind = kind;
  a.counter = kAlarmCountdown;
  a.pendingLogWord.clear();
  Notify(p, SupplyEvent::kAlarmRaised, kind);
  // The first tick runs at once, so the window opens showing 9.
  AlarmTimerTick(p);
  return true;
}

// The kind (1..4) of an alarm window's text, by its first line; 0 for a
// text that is no alarm's.
int AlarmKindOfText(const std::string& text) {
  const std::string first = text.substr(0, text.find('\n'));
  for (int kind = 1; kind <= 3; ++kind) {
    const std::string message = kAlarmMessage[kind - 1];
    if (first == message.substr(0, message.find('\n'))) return kind;
  }
  const std::string silent = " module does not answer";
  if (first.size() > silent.size() &&
      first.compare(first.size() - silent.size(), silent.size(), silent) == 0)
    return kAlarmSilentModule;
  return 0;
}

void FollowRemoteAlarm(Supply& p, const std::string& text, int secondsLeft, bool anyOutputOn) {
  AlarmState& a = p.alarm;
  if (secondsLeft > 0 && !text.empty()) {
    if (!a.windowOpen) {
      a.windowOpen = true;
      ++a.openings;
      a.kind = AlarmKindOfText(text);
      a.pendingLogWord = a.kind > 0 ? kAlarmLogWord[a.kind - 1] : "";
      Notify(p, SupplyEvent::kAlarmRaised, a.kind);
    }
    a.counter = secondsLeft;
    if (a.text != text) {
      a.text = text;
      Changed(p, Change::kAlarmText);
    }
    return;
  }
  if (!a.windowOpen) return;
  // The holder's countdown ended: at its end every output is off; with an
  // output still on, a CLOSE (here or at another panel) stopped it.
  if (anyOutputOn)
    Notify(p, SupplyEvent::kAlarmAborted);
  else
    Notify(p, SupplyEvent::kOutputsOff);
  EndAlarm(p);
}

void AlarmTimerTick(Supply& p) {
  AlarmState& a = p.alarm;
  // A remote supply's countdown is its holder's (FollowRemoteAlarm).
  if (!a.windowOpen || p.remote != nullptr) return;
  if (--a.counter <= 0) {
    ClearOutputEnables(p);
    Notify(p, SupplyEvent::kOutputsOff);
    // Where trips are watched, the end of a countdown has its record too:
    // the ten ticks before it and the ten after (LastTrip, the data log).
    if (p.protection.active) {
      Trip end;
      end.kind = TripKind::kAlarmEnd;
      end.module = a.kind == kAlarmSilentModule ? a.silentModule : -1;
      end.timeMs = p.host.clockMs();
      end.reason = "Alarm countdown ended, every output off: " + AlarmReason(p);
      p.protection.recorder.begin(end);
    }
    EndAlarm(p);
    return;
  }
  if (a.kind >= 1 && a.kind <= 3)
    a.text = FormatText(kAlarmMessage[a.kind - 1], a.counter);
  else if (a.kind == kAlarmSilentModule && a.silentModule >= 0 && a.silentModule < 4)
    a.text = FormatText(kSilentModuleMessage, kModuleName[a.silentModule], a.counter);
  else
    return;
  Changed(p, Change::kAlarmText);
}

void AlarmCloseCommand(Supply& p) {
  if (!p.alarm.windowOpen) return;
  if (p.remote) p.remote->abortCountdown();
  Notify(p, SupplyEvent::kAlarmAborted);
  EndAlarm(p);
}

void ClearOutputEnables(Supply& p) {
  p.outputs.EnableAsked = {};
  for (int m = 0; m < 4; ++m) Changed(p, Change::kEnable, m);
}

}  // namespace supply
