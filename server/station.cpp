/*
 * Drives one supply on behalf of the server and turns its results into outcomes, error texts and
 * snapshots. After the configuration is loaded, connect and tick call into the supply, which calls
 * back through the observer methods while those calls run. The callbacks leave flags and a pending
 * fault, and takeLibraryError joins them with the link library's own text into the state's
 * LastError. Requests go to the supply's functions and their results come back through answer.
 * Nothing here locks, so the calls must come from one thread at a time.
 */
#include "station.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "link_binding.h"

namespace server {
Station::Station(const supply::LinkApi& link, StationOptions options)
    : options_(std::move(options)), panel_(host_, BindLink(link, options_.port, options_.baud)) {
  log = [](const std::string& line) { std::fprintf(stderr, "740x_server: %s\n", line.c_str()); };
  // The supply keeps this pointer and calls back through it, so the station must stay at one
  // address while the panel lives.
  panel_.observers.push_back(this);
}

Station::~Station() = default;

// A text equal to the last one is neither stored nor logged again, so a fault that repeats on
// every tick gives one log line. A different text, or the clearing in finishReset, lets it be
// logged anew.
void Station::note(const std::string& text) {
  std::string& last = panel_.state.LastError;
  if (text == last) return;
  last = text;
  if (log) log(text);
}

void Station::configure() {
  supply::Supply& p = panel_;
  p.ProgramFolder = options_.programFolder;
  p.state.Device = options_.device;
  p.state.PortIndex = options_.port;
  p.state.DeviceType = options_.deviceType;
  if (options_.configFile.empty())
    supply::LoadConfiguration(p, options_.port);
  else
    supply::LoadConfigurationFile(p, options_.configFile);
  p.state.LinkStopped = false;
  // The station reads each connected module's fault flags about once a
  // second, to tell a fired watchdog and a restarted module.
  p.faults.readFlags = true;
  // Turns about one second into whole ticks: a 200 ms period gives 5, 300 ms gives 3, and 1500 ms
  // gives 0, which is raised to 1. The inner maximum keeps a period of zero from dividing by zero.
  p.faults.periodTicks = std::max(1, 1000 / std::max(1, options_.pollPeriodMs));
  supply::ConfigureInterlocks(p, options_.interlocks);
  // The data log runs from the start, as the panel's with "Log to file".
  p.log.on = !options_.dataLogFile.empty();
  if (p.log.on) {
    p.log.name = options_.dataLogFile;
    p.log.intervalTicks = options_.dataLogIntervalTicks;
  }
}

// Connecting stays set for the whole sequence, because requests may be served in its pauses and
// sendChanges must then keep off the line.
void Station::connect() {
  panel_.state.Connecting = true;
  supply::PanelCreate(panel_);
  takeLibraryError();
  panel_.state.Connecting = false;
}

// Both flags are cleared before the cycle, since the callbacks set them while it runs. A cycle
// that never reaches tickDone is not counted and leaves the error text alone; a pending fault then
// waits for a later tick.
void Station::tick() {
  if (!host_.pollTimerRunning()) return;
  polledLastTick_ = false;
  commErrorThisTick_ = false;
  supply::PollCycle(panel_);
  if (!polledLastTick_) return;
  ++polledTicks_;
  takeLibraryError();
}

// The library's last-error text (one per process) is taken after every
// tick, so that it always belongs to this tick's exchanges.
void Station::takeLibraryError() {
  // The zeroed buffer and the bounded length keep the text within its 256 bytes even if the
  // library writes no terminator.
  char buffer[256] = {};
  panel_.link.GetErrorString(buffer, sizeof buffer);
  const std::string library(buffer, strnlen(buffer, sizeof buffer));
  // A communication error outranks a module fault of the same tick. The pending fault is dropped
  // below in either case, so it cannot surface later as news.
  if (commErrorThisTick_) {
    std::string text = supply::MeterStatusText(panel_.poll.MeterStatus);
    if (!library.empty()) text += " (" + library + ")";
    note(text);
  } else if (!pendingFault_.empty()) {
    note(library.empty() ? pendingFault_ : pendingFault_ + " (" + library + ")");
  }
  pendingFault_.clear();
}

void Station::alarmSecond() {
  if (panel_.alarm.windowOpen) supply::AlarmTimerTick(panel_);
}

// The ShutDown check makes a second call harmless: the supply's shutdown is not started again once
// that flag is set.
void Station::shutdown() {
  if (!panel_.state.ShutDown) supply::Shutdown(panel_);
}

// --- Observer -------------------------------------------------------------

void Station::tickDone(const supply::Supply&, const std::array<bool, 4>&) { polledLastTick_ = true; }

void Station::message(const supply::Supply&, const std::string& text) { note(text); }

// Runs inside the supply call that raised the event. Plain news goes to the log, which may be
// unset; the countdown's switch-off goes through note and so stays as the last error; module
// faults wait in pendingFault_ for the library's text.
void Station::event(const supply::Supply&, supply::SupplyEvent what, int detail) {
  using supply::SupplyEvent;
  switch (what) {
    case SupplyEvent::kCommError:
      // An error whose read still delivered a value does not count as a communication error of the
      // tick.
      if (!supply::MeterReadHasValue(detail)) commErrorThisTick_ = true;
      break;
    case SupplyEvent::kAlarmRaised:
      if (log) log("alarm raised (kind " + std::to_string(detail) + "): countdown to outputs off");
      break;
    case SupplyEvent::kAlarmAborted:
      if (log) log("alarm countdown aborted: outputs left as they are");
      break;
    case SupplyEvent::kOutputsOff:
      note("Every output was turned off by the alarm countdown: " + supply::AlarmReason(panel_));
      break;
    case SupplyEvent::kConnected:
      // Ports count from zero here and COM names from one: port 2 is logged as COM3.
      if (log) log("connect sequence ended on COM" + std::to_string(options_.port + 1));
      break;
    case SupplyEvent::kStopped:
      if (log) log("outputs zeroed, port closed");
      break;
    case SupplyEvent::kShutdown:
      if (log) log("shutdown: outputs zeroed, port closed");
      break;
    case SupplyEvent::kFaultFlags:
      // For module events the detail is an index into four-entry tables, so it is checked before
      // use.
      if (detail >= 0 && detail < 4) {
        char text[128];
        std::snprintf(text, sizeof text, "%s module reports fault flags 0x%02x", kModuleName[detail],
                      panel_.faults.flags[detail]);
        // One text is held: a later fault of the same tick replaces this one.
        pendingFault_ = text;
      }
      break;
    case SupplyEvent::kModuleSilent:
      if (detail >= 0 && detail < 4)
        pendingFault_ = std::string(kModuleName[detail]) + " module does not answer";
      break;
    case SupplyEvent::kModuleBack:
      if (log && detail >= 0 && detail < 4) log(std::string(kModuleName[detail]) + " module answers again");
      break;
    case SupplyEvent::kEnableOn:
    case SupplyEvent::kEnableOff:
      if (log && detail >= 0 && detail < 4)
        log(std::string(kModuleName[detail]) +
            (what == SupplyEvent::kEnableOn ? " enable on" : " enable off"));
      break;
    case SupplyEvent::kLockSuspended:
      if (log)
        log(std::string("filament lock suspended: ") +
            supply::LockSuspensionText(static_cast<supply::LockSuspension>(detail)));
      break;
    case SupplyEvent::kLockSuspensionEnded:
      if (log) log("filament lock no longer suspended");
      break;
    case SupplyEvent::kPointStep:
      if (log)
        log("operating point " + panel_.points.stepPoint + ": step " + std::to_string(detail) +
            " of " + std::to_string(panel_.points.stepCount));
      break;
    case SupplyEvent::kPointEnded:
      if (log) log("operating point " + panel_.points.progress);
      break;
    case SupplyEvent::kInterlock:
      // Here the detail selects the rule whose state holds the reason.
      if (log && panel_.interlocks.evaluator)
        log("interlock tripped: " + panel_.interlocks.evaluator->state(detail).reason);
      break;
    default:
      break;
  }
}

// --- Requests -------------------------------------------------------------
// The supply's requests decide, the interlock too; the station states who
// asks (a control system) and answers with the request's result.

Outcome Station::answer(const supply::Result& result, bool afterNextTick) {
  // A refusal by an interlock carries its own code, so a client can tell it from any other
  // refusal.
  if (!result.done())
    return Outcome::Refused(result.reason, result.refusal == supply::Refusal::kInterlock
                                               ? kInterlockCode
                                               : "M7401_Refused");
  Outcome done;
  // Asks the line thread to hold the answer until a polled tick has passed, unless the change was
  // already sent or the line is not polled.
  done.afterNextTick = afterNextTick;
  return done;
}

Outcome Station::setSetValue(int module, double value) {
  return answer(supply::RequestSetValue(panel_, module, value, supply::Origin::kControlSystem));
}

Outcome Station::setEnabled(int module, bool on) {
  return answer(supply::RequestEnable(panel_, module, on, supply::Origin::kControlSystem), true);
}

Outcome Station::setLock(bool on) {
  return answer(supply::RequestLock(panel_, on, supply::Origin::kControlSystem));
}

Outcome Station::switchOn() {
  return answer(supply::RequestAllOn(panel_), true);
}

Outcome Station::switchOff() { return answer(supply::RequestAllOff(panel_), true); }

// The Reset is carried out whatever the interlocks: it switches nothing on.
// An interlock that stays tripped is its answer's refusal.
Outcome Station::beginReset() {
  // The result is ignored on purpose: the stop follows whether or not the switch-off was accepted.
  switchOff();
  supply::RequestStop(panel_);
  // A refusal from here does not undo the stop, and the line thread runs the reconnect all the
  // same.
  const std::string stays = supply::ResetInterlocks(panel_);
  if (stays.empty()) return {};
  return Outcome::Refused("Reset done, but an interlock stays tripped: " + stays, kInterlockCode);
}

void Station::sampleInterlock(std::size_t rule, double value, bool valid, long long ms) {
  supply::SampleInterlock(panel_, rule, value, valid, ms);
}

// Second half of the reset, run after beginReset was answered. The old error is cleared before the
// connect sequence, so whatever the sequence reports is kept, even when it repeats the earlier
// text.
void Station::finishReset() {
  supply::LinkState& st = panel_.state;
  st.Connecting = true;
  st.LastError.clear();
  st.LinkStopped = false;
  supply::ClearTrips(panel_);
  supply::ConnectSequence(panel_);
  takeLibraryError();
  st.Connecting = false;
}

Outcome Station::setRampRate(int module, bool up, double rate) {
  return answer(supply::RequestRampRate(panel_, module, up, rate));
}

Outcome Station::setTripCurrent(int module, double amperes) {
  return answer(supply::RequestTripCurrent(panel_, module, amperes));
}

Outcome Station::setTripDelay(int module, double ms) {
  return answer(supply::RequestTripDelay(panel_, module, ms));
}

Outcome Station::setTripAction(int module, double action) {
  return answer(supply::RequestTripAction(panel_, module, action));
}

Outcome Station::standby() { return answer(supply::RequestStandby(panel_), true); }

// Answered as soon as the supply accepts the request; the steps themselves are reported later
// through kPointStep and kPointEnded.
Outcome Station::goTo(const std::string& point) {
  return answer(supply::RequestGoTo(panel_, point));
}

Outcome Station::abortShutdown() { return answer(supply::RequestAbortCountdown(panel_)); }

// Returning false means nothing went out, and answers marked afterNextTick then wait for a polled
// tick. True lets the line thread answer them at once.
bool Station::sendChanges() {
  const supply::LinkState& st = panel_.state;
  if (st.Connecting || !st.Configured || st.ShutDown || !host_.pollTimerRunning() ||
      !supply::PollGateOpen(panel_))
    return false;
  supply::SendChanges(panel_);
  return true;
}

// --- Snapshot -------------------------------------------------------------

Snapshot Station::snapshot() const {
  const supply::Supply& p = panel_;
  Snapshot s;
  supply::FillSnapshot(p, s);
  // The poll timer is the host's: the modules are polled while it runs.
  s.polling = s.polling && s.configured && host_.pollTimerRunning();
  s.polledTicks = polledTicks_;
  // Being polled is not enough: at least one tick must have passed since the connect. Assess comes
  // last, so that it sees these corrected fields.
  s.readingsValid = s.polling && p.faults.ticksSinceConnect > 0;
  Assess(s);
  return s;
}

}  // namespace server
