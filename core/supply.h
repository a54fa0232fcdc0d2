// The panel's state and its entry points.
//
// All state of the operator panel lives in one Supply, in a few plain
// records named after what they hold, so that a test can build a fresh
// panel on an in-memory window. The functions below are the panel's logic;
// each group lives in the file named beside it.
#pragma once

#include <array>
#include <cstdarg>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discharge.h"
#include "link_api.h"
#include "overcurrent.h"
#include "points.h"
#include "protection.h"
#include "trip_record.h"
#include "settings.h"
#include "host.h"
#include "interlocks.h"
#include "log.h"
#include "observer.h"

namespace supply {

// Modules in panel order, and their addresses on the line.
enum Module { kAccelerator = 0, kBias = 1, kFilament = 2, kLens = 3 };
inline constexpr int kModuleAddress[4] = {0, 16, 17, 18};

inline constexpr int kBaud = 57600;
inline constexpr int kPollPeriodMs = 100;
inline constexpr int kConnectPauseMs = 1000;
inline constexpr int kWatchdogTime = 1000;
inline constexpr int kAlarmCountdown = 10;
// Polled ticks in a row without a valid reading of a module after which it
// counts as not answering.
inline constexpr int kSilentTicks = 5;
// A module without a valid reading for this long, seen at the end of a
// tick, is a fault of the supply at once (health.cpp). Every request to a
// module that does not answer waits out its 100 ms read time-out, so its
// ticks take about four periods each: kSilentTicks of them take seconds,
// where this takes the first tick after it fell silent.
inline constexpr int kNoReadingFaultMs = 400;

// What a reading stands for when it has no value: a meter read that failed
// gives no number, so that no 0 is ever shown, logged or compared as one.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// A module's three meters, in the order each tick reads them.
enum Quantity { kVoltage = 0, kCurrent = 1, kTemperature = 2 };

// One tick's calibrated readings. A reading whose meter read failed is
// kNoValue (NaN) and its `valid` flag is clear; a value computed from it
// (the emitter values, filament power, resistance and temperature) is
// kNoValue too. The Lens is read on a 7405 only; on the other types its
// readings stay 0 and invalid.
struct PollReadings {
  double Va = 0, Ia = 0, Ta = 0;
  double Vb = 0, Ib = 0, Tb = 0;
  double Vf = 0, If = 0, Tf = 0;
  double Vl = 0, Il = 0, Tl = 0;
  // Calculated values as the panel shows them: emitter voltage and current
  // (Accelerator minus Bias with a passive Bias), filament power,
  // resistance (0 while too small to divide by) and temperature.
  double Ve = 0, Ie = 0;
  double Pf = 0, Rf = 0, Tfil = 0;
  // Per module (panel order) and quantity: the meter answered this tick.
  std::array<std::array<bool, 3>, 4> valid{};
  // The host's clock (Host::clockMs) when the tick read them.
  long long timeMs = 0;

  bool isValid(int module, Quantity q) const { return valid[module][q]; }
  // Any of the module's three meters gave a value this tick.
  bool hasReading(int module) const {
    return valid[module][kVoltage] || valid[module][kCurrent] || valid[module][kTemperature];
  }
};

// Whether a module answers, from its meter reads (poll.cpp). A module that
// gave no valid reading on kSilentTicks polled ticks in a row does not
// answer: its lamp says so and the shutdown countdown starts (alarm.cpp).
// One without a valid reading for kNoReadingFaultMs is overdue (health.cpp):
// the supply's state names it as not answering from then on (snapshot.cpp).
// The connect sequence starts it afresh from the version request (a module
// that did not answer it does not answer until a tick reads it).
struct ModuleHealth {
  bool answering = true;
  int ticksWithoutReading = 0;
  // Host clock of the tick of its last valid reading, or of the connect
  // sequence it answered; -1: none yet.
  long long lastReadingMs = -1;
  // At the end of the last tick: no valid reading for kNoReadingFaultMs.
  bool readingOverdue = false;
  // Its last exchange (a meter read or a set value) got no answer.
  bool lastExchangeFailed = false;
};

// What the supply knows of a module's link, as its lamp shows it: the
// connect sequence under way, no answer to it, connected, connected but
// silent now (ModuleHealth), the port closed by Stop, or (a remote supply)
// the holder's readings not coming.
enum class ModuleLink { kNone, kConnecting, kNoComm, kConnected, kNoAnswer, kStopped, kNoReadings };

// The link as the panel sees it (commands.cpp, connect.cpp).
struct LinkState {
  int DeviceType = -1;
  int PreviousDeviceType = -1;
  int PortIndex = 0;
  int PortChoice = 0;
  int OpenResult = 0;  // the last port open: 0, or why it failed (an errno)
  std::array<bool, 4> ModuleConnected{};
  bool LinkStopped = false;
  // A configuration is in force (a load ran, whether or not it found its
  // file): without one, a control system switches nothing on.
  bool Configured = false;
  // A connect sequence runs, or is due at once (a reconnect under way).
  bool Connecting = false;
  // Shut down for good (Shutdown): the port stays closed.
  bool ShutDown = false;
  // The device behind the port, for texts ("sim", "/dev/ttyUSB0"; "" unknown).
  std::string Device;
  // The last problem met, for a front without a dialog: line errors with the
  // library's text, configuration warnings, faults, outputs turned off.
  std::string LastError;
  std::array<ModuleLink, 4> ModuleLinks{};
  std::array<int, 4> Firmware{};
  std::array<int, 4> SliderRange{};
  int AcceleratorStep = 0;
};

// The poll cycle's state that lives from tick to tick (poll.cpp).
struct PollState {
  std::array<double, 4> AppliedValues{};
  double LastAcceleratorCurrent = 0;
  double CoronaLevel = 0;
  double CoronaPrevInput = 0, CoronaPrevStep = 0, CoronaOutput = 0;
  int MeterStatus = 0;
  int AlarmInput = 0;
  // Enable boxes as the previous tick sent them, to tell a change.
  std::array<bool, 4> LastEnabled{};
  // A module's value was refused before it went out and the operator was
  // told; the connect sequence clears it, so that each connection tells
  // once per module.
  std::array<bool, 4> RefusalShown{};
  // Host clock (Host::clockMs) of the last set values sent, by a tick or
  // by the connect sequence; -1 while nothing feeds the watchdogs.
  long long LastFeedMs = -1;
};

// The modules' latched fault flags and the line's failures (health.cpp).
// Reading the fault flags is line traffic of its own, which a front asks
// for (the Tango server does; the panel does not, so that its frames on the
// line stay as they are): each connected module once per `periodTicks`
// polled ticks, one module per tick.
inline constexpr int kFaultWatchdogFired = 0x01;  // its watchdog switched it off
inline constexpr int kFaultRestarted = 0x10;      // it restarted: its watchdog is not armed
// Polled ticks in a row on which every meter read failed (the line, not one
// module) after which the line counts as failed.
inline constexpr int kLineFailureTicks = 3;

struct FaultWatch {
  bool readFlags = false;
  int periodTicks = 10;
  std::array<int, 4> flags{};         // latched since the connect sequence
  long long ticksSinceConnect = 0;    // polled ticks since then
  int lineFailureTicks = 0;           // polled ticks in a row without any reading
};

// Alarm detection and the alarm window (alarm.cpp).
// Alarm kinds: 1..3 as the alarm window names them, and a module that does
// not answer (its module in `silentModule`).
inline constexpr int kAlarmSilentModule = 4;

struct AlarmState {
  int AlarmTicks = 0;
  bool windowOpen = false;
  int kind = 0;
  int silentModule = -1;  // the module named by a kAlarmSilentModule window
  int counter = 0;
  long openings = 0;  // counts the windows opened, so a host can start their timer
  std::string text;   // the alarm window's text, while it is open
  // Log word of the cycle that opened the window, written when it closes.
  std::string pendingLogWord;
};

// What a panel on a remote supply has taken from its holder (remote.cpp).
struct RemoteFollow {
  long long tick = -1;        // the holder's last tick shown
  bool shown = false;         // the dialog shows a view the holder gave
  std::string configuration;  // the holder's configuration in force
  int deviceType = -1;
  bool readOnly = false;      // this user may only read: the controls are greyed out
  // The holder's configuration was taken: its limits, not the built-in
  // ones, bound what the operator asks. Nothing is asked before.
  bool configured = false;
  // The holder gave each module's set value as a finite number.
  std::array<bool, 4> setKnown{};
  long long tickSeenMs = -1;  // host clock when the last new tick came
  long long tickTakenUs = 0;  // that tick's time at the holder
  long long tickPeriodUs = 0; // the holder's tick period, as its ticks came
  bool stale = false;         // no new tick for too long: no reading is shown
  std::string problem;        // the holder's problem shown in the error field
  std::string interlockState; // the holder's interlocks, one rule a line (InterlockStateText)
};

// Filament lock (lock.cpp).
//
// The lock regulates emission: while the Accelerator draws none, or its
// readings or the supply cannot be trusted, there is nothing to regulate
// and it makes no step. Why it is suspended, checked in this order:
enum class LockSuspension {
  kNone = 0,
  kAcceleratorOff,            // the tick sent the Accelerator's enable bit off
  kModuleSilent,              // a module of the type does not answer
  kCountdown,                 // an alarm countdown runs
  kNoAcceleratorReading,      // the Accelerator's current or voltage has no value
  kAcceleratorNotDelivering,  // its voltage is far below the value applied (or none is)
};
// The Accelerator delivers while its voltage reading is at least this share
// of the value applied: more than 10 % below it, the high voltage has
// collapsed or is on its way down (a beam near its space-charge limit
// already loses current there), or has not yet risen to the value.
inline constexpr double kAcceleratorDeliversShare = 0.9;
// The reason in words, for Status lines, marks and help ("" for kNone).
const char* LockSuspensionText(LockSuspension why);

struct LockState {
  bool LockChecked = false;
  bool LockEngaged = false;
  double LockReferenceCurrent = 0;
  // The Filament set value when the lock engaged: it never raises the
  // Filament more than Settings::AccFbMaxRise above it.
  double LockEngagedFilament = 0;
  // Why the checked lock makes no step now (kNone: it regulates, or rests
  // with the Filament off).
  LockSuspension suspension = LockSuspension::kNone;
};

// Ramps (ramp.cpp): the value applied to an enabled module moves toward
// its set value by at most the rate in force times the time since the
// value last sent to it. The configuration's rates bound them; a control
// system may only make one slower.
struct RampState {
  // A control system's rates, unit/s, [0] up and [1] down; 0: none asked.
  std::array<std::array<double, 4>, 2> asked{};
  // Host clock (Host::clockMs) of the last value sent to each module, by a
  // tick or between exchanges; -1: none since the connect sequence.
  std::array<long long, 4> lastSentMs{-1, -1, -1, -1};
  // The value applied is still on its way to the set value.
  std::array<bool, 4> ramping{};
  // Standby runs: every output ramps down to zero, then its enable goes off.
  bool standby = false;
};

// Trips and discharges (trips.cpp): the protection units fed by the tick,
// and the trips latched. Runs only where the configuration asks for a trip
// (a TripCurrent<Module> or MaxDischargesPerMinute above 0): without one,
// nothing is fed, counted, told or logged.
struct ProtectionState {
  bool active = false;
  // Trips of another source are configured (the facility's interlocks): the
  // tick is fed to the recorder as where a trip key is, so that their
  // records hold the ticks around them. ConfigureProtection keeps it.
  bool otherTrips = false;
  OvercurrentTrip overcurrent;
  DischargeCounter discharges;
  TripRecorder recorder;
  // The trips latched since the last Reset or Start, oldest first: a
  // module's output stays off (a trip without a module refuses every
  // switching on) until they are cleared (ClearTrips).
  std::vector<Trip> latched;
  // A trip's ramp down runs on the module: its value goes to 0 at its down
  // rate, then its enable goes off.
  std::array<bool, 4> rampingDown{};
  // Modules whose restart flag the fault watch newly read, for the next tick.
  unsigned restartedPending = 0;
};

struct Supply;
class RemoteSupply;
class Window;

// What the logic tells a front besides the window's controls, so that
// trends, a control-system server or a test can follow the supply without
// reading control texts. Detail: the module for kEnableOn/kEnableOff,
// kModuleSilent, kModuleBack, kWatchdogOff, kFaultFlags, kSetValue and
// kValueRefused, the alarm kind (1..4) for kAlarmRaised, the meter status
// for kCommError, the LockSuspension for kLockSuspended. The countdown
// starts with kAlarmRaised and ends with kAlarmAborted (CLOSE) or
// kOutputsOff (its end).
enum class SupplyEvent {
  kConnected,       // the connect sequence ended
  kStopped,         // Stop: outputs zeroed, port closed
  kConfigReloaded,  // a configuration file was loaded again
  kEnableOn,        // a module's enable bit went out on
  kEnableOff,       // ... and off
  kLockOn,
  kLockOff,
  kAlarmRaised,     // the alarm window opened and its countdown runs
  kAlarmAborted,    // the operator closed the alarm window before the end
  kOutputsOff,      // the countdown ended: every Enable box cleared
  kCommError,       // a tick's meter status (its first failure) was not 0
  kShutdown,        // outputs zeroed, port closed, program ends
  kModuleSilent,    // a module gave no valid reading on kSilentTicks ticks in a row
  kModuleBack,      // ... and gave one again
  kWatchdogOff,     // a module's watchdog switched it off: its Enable box was cleared
  kFaultFlags,      // a module latched fault flags it had not latched before (faults.flags)
  kSetValue,        // a module's set value changed (a request, the operator, the lock's step)
  kValueRefused,    // the last line of defence refused a module's value (once per connection)
  kLockSuspended,   // the checked lock makes no step (detail: why; again when that changes)
  kLockSuspensionEnded,  // ... and may step again, or was released
  kPointStep,       // an operating point's run began a step (detail: its number from 1;
                    // p.points.stepPoint and stepCount name the point and its steps)
  kPointEnded,      // the run ended (detail: 1 reached, 0 aborted); p.points.progress says how
  kPointProgress,   // the run's progress text changed (p.points.progress)
  kInterlock,       // an interlock of the facility's signals tripped (detail: its rule;
                    // p.interlocks names it, its value and what it did)
  kTripped,         // a trip latched (detail: its module, -1 for none; the newest of
                    // p.protection.latched)
  kDischarge,       // a module counted a discharge (detail: the module)
  kTripsCleared,    // Reset or Start cleared the trips latched
};

// A part of what the views show changed (the dialog follows them; other
// observers may ignore them). Detail: the module for kSetValue,
// kSetValueText, kSetValueUnknown, kEnable and kModuleLink; the type shown
// before for kDeviceType.
enum class Change {
  kCreated,         // PanelCreate: the port chosen, the log's name and interval
  kAlarmInput,      // p.poll.AlarmInput
  kReadings,        // p.readings, the corona level and the lock's reference current
  kMeterStatus,     // a tick's p.poll.MeterStatus
  kProblem,         // p.follow.problem: a holder's problem, or none any more
  kAppliedValues,   // p.poll.AppliedValues, and the Filament's set value the lock moves
  kSetValue,        // a module's set value
  kSetValueText,    // ... where the thumb already stands at it (a drag)
  kSetValueUnknown, // a remote supply's module whose set value is not known
  kEnable,          // the enable asked of a module (p.outputs.EnableAsked)
  kLock,            // p.lock.LockChecked
  kLockSuspension,  // p.lock.suspension
  kModuleLink,      // p.state.ModuleLinks of a module
  kConnection,      // ranges, firmware, the settings' captions and visibility, set values
  kDeviceType,      // p.state.DeviceType
  kTypeChoice,      // a type chosen that is not taken: the device type stands
  kAlarmText,       // p.alarm.text
  kReadOnly,        // p.follow.readOnly
  kRemoteConnect,   // a remote supply: nothing known of its holder yet, no port to choose
  kTrips,           // p.protection.latched: a trip latched, or the trips cleared
};

// What the operator or a control system asked of the outputs, and what the
// last polled tick sent (requests.cpp, poll.cpp). The Enable boxes show
// `EnableAsked`; they do not hold it.
struct OutputState {
  // The enable each module was asked for, in panel order.
  std::array<bool, 4> EnableAsked{};
  // The enable bits the last polled tick sent, couplings applied (the Bias
  // and the Filament go out together); all clear until a tick polls.
  std::array<bool, 4> EnableBits{};
};

struct Supply {
  // The supply with the panel's dialog, which is also its host: the
  // dialog's view (core/dialog/view.h) follows it.
  Supply(Window& window, const LinkApi& api);
  // The supply without a dialog (the Tango server): nothing is formatted
  // for controls, and warnings reach the observers as messages.
  Supply(Host& h, const LinkApi& api) : host(h), link(api) {}

  ~Supply();
  Supply(const Supply&) = delete;
  Supply& operator=(const Supply&) = delete;

  Host& host;
  // The view the supply was made with (the panel's), or nullptr: an
  // observer told first, before `observers`, and nothing else.
  std::unique_ptr<SupplyObserver> view;
  LinkApi link;
  Settings settings;
  // Its configuration text for the snapshots (FillSnapshot), kept while the
  // settings stay as they are.
  mutable SettingsTextCache settingsText;
  std::string ProgramFolder;
  std::string ConfigPath;
  // The window caption says so when the supply is simulated.
  bool simulated = false;

  LinkState state;
  std::array<double, 4> SetValues{};
  OutputState outputs;
  PollState poll;
  PollReadings readings;  // the latest tick's readings
  std::array<ModuleHealth, 4> health;  // whether each module answers
  FaultWatch faults;
  // The data log (log.h), an observer every supply has: told right after
  // the view, before `observers`; `log` names it, and the model writes its
  // own lines through it (DataLog::line).
  const std::unique_ptr<DataLog> ownLog = std::make_unique<DataLog>();
  DataLog& log = *ownLog;
  AlarmState alarm;
  LockState lock;
  RampState ramps;
  PointsState points;
  Interlocks interlocks;  // the facility's interlocks (interlocks.h), none by default
  ProtectionState protection;

  // Fronts that follow the logic; not owned.
  std::vector<SupplyObserver*> observers;

  // A supply whose line another program holds (remote.h), or nullptr: the
  // panel then shows what the holder publishes and hands it the requests.
  RemoteSupply* remote = nullptr;
  RemoteFollow follow;

  // Calendar time for the log; tests fix it.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// The condition of the running countdown: the first line of the alarm
// window's text ("" while none runs).
inline std::string AlarmReason(const Supply& p) {
  return p.alarm.text.substr(0, p.alarm.text.find('\n'));
}

// Calls `f` with each observer: the dialog's view first, where there is
// one, the data log, then p.observers in their order.
template <class F>
void ForEachObserver(const Supply& p, F f) {
  if (p.view) f(*p.view);
  f(p.log);
  for (SupplyObserver* o : p.observers) f(*o);
}

inline void Notify(const Supply& p, SupplyEvent what, int detail = 0) {
  ForEachObserver(p, [&](SupplyObserver& o) { o.event(p, what, detail); });
}

inline void Changed(const Supply& p, Change what, int detail = 0) {
  ForEachObserver(p, [&](SupplyObserver& o) { o.changed(p, what, detail); });
}

// A warning to the observers (Warning): one that blocks (Warn), and one
// that does not, for warnings raised by the poll cycle (WarnLater).
// `closed` runs when the box is closed, at once where no observer shows
// one.
void Warn(const Supply& p, const std::string& text);
void WarnLater(const Supply& p, const std::string& text, std::function<void()> closed = nullptr);
// The text of a meter status as the error field shows it ("none" for 0).
std::string MeterStatusText(int status);

// --- text.cpp ---------------------------------------------------------------
// printf into a std::string of at most 255 characters, through one
// 256-character buffer, with a decimal point whatever the locale.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args);

// The modules of a device type, in panel order, are the first this many:
// the Lens on a 7405 only.
inline int ModuleCount(int device_type) { return device_type == 7405 ? 4 : 3; }

// A meter read has a value when the module answered: status 0, or a range
// status (-5 meter overflow, -6 negative value) with which the library
// still returns the scaled value. Any other status is a failed exchange.
inline bool MeterReadHasValue(int status) { return status == 0 || status == -5 || status == -6; }

// The name of a module in texts: "Accelerator", "Bias", "Filament", "Lens".
inline constexpr const char* kModuleName[4] = {"Accelerator", "Bias", "Filament", "Lens"};
// A module's set value as text (its edit in the dialog): a value whose
// text would not fit in 10 characters is none.
inline constexpr const char* kSetValueFormat[4] = {"%6.0f", "%6.1f", "%6.3f", "%6.1f"};

// --- commands.cpp -------------------------------------------------------
// Supply creation: the views told (Change::kCreated), timer 1, then
// ConnectSequence (or, on a remote supply, RemoteConnect).
void PanelCreate(Supply& p);
// The operator's commands: a device type chosen (`type` 7401 .. 7405; a
// new one zeroes the old type's modules, then loads and connects), a port
// chosen for the next Start, Stop, Start on port `port` (0-based, 7 for
// COM8), the configuration loaded again (the close button with Ctrl).
// On a remote supply they become requests to the holder.
void ChooseType(Supply& p, int type);
void ChoosePort(Supply& p, int port);
void Stop(Supply& p);
void Start(Supply& p, int port);
void Reload(Supply& p);
// Sets a module's link and tells the views.
void SetModuleLink(Supply& p, int module, ModuleLink link);
// The title bar's close button (and Alt+F4, SIGTERM, SIGINT, SIGHUP).
void Shutdown(Supply& p);
// Stop's and the shutdown's outputs-off: every module zeroed with its
// enable bit off, then the port closed. Without the window, so that a front
// may call it where its window can no longer be used (a fault signal,
// std::terminate, a lost display connection).
void ZeroOutputsAndClose(Supply& p);
// The same for a front's last resort, which may have cut an exchange short
// (a fault signal on the panel's thread): a module whose zero frame was not
// answered is sent it once more.
void ZeroOutputsAtLastResort(Supply& p);

// --- remote.cpp ---------------------------------------------------------
// A panel on a remote supply (p.remote): creation's part instead of the
// connect sequence, and the poll tick, which follows the holder's view.
void RemoteConnect(Supply& p);
// The poll tick of a remote supply: it follows the holder's latest view.
void FollowHolder(Supply& p);
// The operator moved a module's set value: a remote supply is asked for it.
void OperatorSetValue(Supply& p, int module);
// Whether the operator's controls may ask something of the supply: on a
// remote supply only once the holder's configuration has been taken (and,
// for a module's set value, with `module` >= 0, once the holder gave it as
// a number). Always on a local supply.
bool RemoteMayAsk(const Supply& p, int module);
// A new tick of the holder not come within this many of its tick periods:
// its readings are not coming (no number shown).
inline constexpr int kRemoteStaleTicks = 5;
// The bounds of that wait, also while the holder's period is not known.
inline constexpr long long kRemoteStaleMinMs = 500, kRemoteStaleMaxMs = 2500;

// --- connect.cpp --------------------------------------------------------
void ConnectSequence(Supply& p);
// Trackbar ranges and the Accelerator's fine step from the full scales.
void DeriveRanges(Supply& p);
// The connection and the settings in force told to the views: each module
// of the type connected or not (its link), ranges, captions, set values.
void TellConnection(Supply& p);

// --- poll.cpp -----------------------------------------------------------
// Whether a tick polls at all: once any of the Accelerator, Bias and
// Filament answered, and on a 7405 only while its Lens answers. A tick that
// polls reads and writes every module of the type, answering or not.
bool PollGateOpen(const Supply& p);
void PollCycle(Supply& p);
// A module's watchdog switched its output off (its fault flag read back by
// a front that reads them): its Enable box is cleared, so that the next
// tick does not switch it on again, and the operator is told.
void WatchdogFired(Supply& p, int module);
double CoronaFilter(Supply& p, double x);
// The value a module is sent for a display value: (value + set offset) /
// set scale, and for a resistor-controlled Bias further divided by
// VscaleBiasSetR. A scale of 0 gives 0.
double SetConversion(const Settings& s, int module, double value);
// The most that any set value within the module's limits sends.
double MostSent(const Settings& s, int module);
// `sent` is more than any set value within the module's limits sends (a
// value of 0 or below never is: it goes out as a count of 0).
bool SendsBeyondLimits(const Settings& s, int module, double sent);
// The words for outputs: the enable *asked* (outputs.EnableAsked, what the
// operator or a control system asked), the enable *bit* sent (EnableBits,
// EnableBitsFor: couplings applied), and a module that *delivers* its set
// value (Delivers: its bit on and its value applied).
// Whether a module delivers its set value for the enables `asked`: while it
// is asked on (a passive Bias always); AppliedValue is that value, else 0.
bool DeliversFor(const Supply& p, int module, const std::array<bool, 4>& asked);
double AppliedValue(const Supply& p, int module, const std::array<bool, 4>& asked);
// The calculated values of a tick's readings (emitter voltage and current,
// filament power, resistance and temperature), none from a reading that
// has none.
void DeriveReadings(const Settings& s, PollReadings& r);
// The corona level (a display of the Accelerator reading).
void UpdateCorona(Supply& p, const PollReadings& r);
// Sends now each module of the type whose applied value or enable bit
// differs from what last went out to it, through the tick's own rules (the
// enable bits of EnableBitsFor, the last line of defence), those whose last
// exchange was answered first, so that a silent one's time-out delays no
// other. Nothing while the poll gate is closed, the link is stopped or the
// supply is remote. For a front that carries out requests between the
// exchanges of a tick or between ticks (the server); the panel's frames
// come with its ticks only.
void SendChanges(Supply& p);
// Between two exchanges of a tick: the host's waiting work (Host::
// workWaiting) is carried out and what it changed is sent (SendChanges).
// Returns false when the tick is to end now: the host closes the line, or
// the work stopped the link (Reset) or closed the poll gate.
bool BetweenExchanges(Supply& p);
// The tick is written once. Its line part (reads, health, sends) is
// PollCycle's; a remote supply's tick takes the holder's readings instead
// (FollowHolder). Both end here:
// The tick's readings and their first failed status (the meter status): kept,
// shown, and a failure told.
void TakeReadings(Supply& p, const PollReadings& r, int status);
// The tick's end, with the enables it went out with: the applied values
// shown, enable changes told, alarm detection and the fault watch (on the
// line; a holder does its own), then tickDone (the data log's step among
// them).
void FinishTick(Supply& p, const PollReadings& r, const std::array<bool, 4>& asked);
// kEnableOn / kEnableOff for each module whose enable differs from the one
// the previous tick went out with.
void NotifyEnableChanges(Supply& p, const std::array<bool, 4>& asked);

// --- health.cpp ---------------------------------------------------------
// After a connect sequence: the fault watch starts afresh, and flags latched
// before it (the modules' restart among them) are read once to clear them.
void StartFaultWatch(Supply& p);
// After a polled tick: counts the ticks without any reading, and reads one
// module's fault flags when its turn has come. A watchdog flag read back
// clears that module's enable (WatchdogFired).
void WatchFaults(Supply& p);

// --- set_values.cpp -----------------------------------------------------
double FineStep(const Supply& p, int module);
double LowerLimit(const Supply& p, int module);
double UpperLimit(const Supply& p, int module);
double LowerLimit(const Settings& s, int module);
double UpperLimit(const Settings& s, int module);
double FullScale(const Supply& p, int module);
int SliderPosition(const Supply& p, int module, double value);
// The operator's set value: `value` clamped to the module's limits, told
// to the views (kSetValue, or kSetValueText where `thumbAt` says the thumb
// stands at it already) and, on a remote supply, asked of the holder; false
// (nothing changed) for a value that is not a finite number or one not to
// be asked yet (RemoteMayAsk).
bool SetSetValue(Supply& p, int module, double value, bool thumbAt = false);
// One click of a module's arrows: `delta` fine steps down (its upper arrow
// reports -1), the Accelerator's in whole volts, clamped.
void StepSetValue(Supply& p, int module, int delta);

// --- lock.cpp -----------------------------------------------------------
// Release (on 0), engage, or one regulation step, which is not taken while
// p.lock.suspension is set.
void UpdateLock(Supply& p, int on);
// Why the lock may make no step in a tick with readings `r` that sent the
// Accelerator `acceleratorBit` and `acceleratorApplied`.
LockSuspension LockSuspensionFor(const Supply& p, const PollReadings& r, bool acceleratorBit,
                                 double acceleratorApplied);
// Sets p.lock.suspension; a change is told to the observers and shown on
// the Lock box ("Paused" while suspended).
void SetLockSuspension(Supply& p, LockSuspension why);

// --- alarm.cpp ----------------------------------------------------------
// Alarm detection, once per tick after the set values were sent.
void DetectAlarm(Supply& p, const PollReadings& r, const std::array<bool, 4>& asked);
// Opens the alarm window for `kind` (1..4, kAlarmSilentModule naming
// p.alarm.silentModule) unless this program's alarm window is open
// already. Returns true when it opened a window.
bool ShowAlarm(Supply& p, int kind);
void AlarmTimerTick(Supply& p);
void AlarmCloseCommand(Supply& p);
// The alarm window of a remote supply follows its holder's countdown: it
// opens with a beep when one runs, shows the holder's text (`secondsLeft`
// above 0), and closes when the countdown has ended. CLOSE asks the holder
// to stop it.
void FollowRemoteAlarm(Supply& p, const std::string& text, int secondsLeft, bool anyOutputOn);
void ClearOutputEnables(Supply& p);

// --- log.cpp ------------------------------------------------------------
// p.log.write: printf into the data log's file in force (the log itself,
// log.h, writes its lines through DataLog::line).
int WriteLog(const Supply& p, bool truncate, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// --- requests.cpp -------------------------------------------------------
// What the supply is asked, by whom, and the answer. Where the operator at
// the panel and a control system are treated differently, it is said here:
//
//   request            operator at the panel           control system
//   set value          clamped into the limits         refused outside them
//   enable             taken                           refused while an
//                                                      interlock holds; no
//                                                      Bias enable with a
//                                                      passive Bias
//   lock               the Lock box's state            refused unless
//                                                      ACC_FILAMENT_FB
//   a module           every Enable box of the panel   only modules of the type
//
// Every request runs on the thread that owns the line; a value it changes
// goes out with the next polled tick, or at once where the front asks for
// it (SendChanges, BetweenExchanges).
enum class Origin { kOperator, kControlSystem };

enum class Refusal {
  kNone,
  kNoSuchModule,      // not a module of this device type
  kNotANumber,        // a set value that is no finite number
  kOutsideLimits,     // a set value outside the configured limits
  kNoEnableOfItsOwn,  // the Bias of a passive Bias
  kInterlock,         // an interlock forbids switching an output on
  kNoLock,            // the filament lock is not configured
  kNoCountdown,       // no alarm countdown runs
  kNoSuchPoint,       // no operating point of that name
};

struct Result {
  Refusal refusal = Refusal::kNone;
  std::string reason;  // why it was refused, for the one who asked
  bool done() const { return refusal == Refusal::kNone; }
  static Result Refused(Refusal kind, std::string why) { return {kind, std::move(why)}; }
};

// A set value for `module`, in display units.
Result RequestSetValue(Supply& p, int module, double value, Origin who);
// A module's output on or off. A control system's switching on is refused
// while an interlock holds (Interlock, snapshot.h, from the supply's own
// records).
Result RequestEnable(Supply& p, int module, bool on, Origin who);
// Every output of the type on (a passive Bias comes with the Filament);
// refused while an interlock holds.
Result RequestAllOn(Supply& p);
// Every output off, every set value at its lower limit, the lock released.
Result RequestAllOff(Supply& p);
// The filament lock on or off.
Result RequestLock(Supply& p, bool on, Origin who);
// CLOSE on the alarm window: the countdown stops, the outputs stay.
Result RequestAbortCountdown(Supply& p);
// Stop (commands.cpp): every module zeroed with its enable bit off, the
// port closed; the connection lamps read "stop".
Result RequestStop(Supply& p);

// The enable bits a tick sends for the enables asked: the Bias and the
// Filament go out together, either asks for both; the Lens on a 7405 only.
std::array<bool, 4> EnableBitsFor(const Supply& p, const std::array<bool, 4>& asked);
// Whether `module` delivers its set value when its enable bit is on: a
// passive Bias does whenever the Filament is asked for, the others when
// they are asked for themselves.
bool Delivers(const Supply& p, int module);
// The shortest text that reads back as `value`, so that a refusal shows why
// (30000.001 is not 30000).
std::string ExactNumber(double value);

// --- ramp.cpp -----------------------------------------------------------
// The rate in force for `module`, up (away from zero) or down, unit/s; 0:
// no ramp. The configuration's rate, or the control system's where it is
// slower (or where the configuration has none).
double RampRate(const Supply& p, int module, bool up);
// The value applied to `module` at host time `now` for the value asked
// `target` and the enable bit `on`: with the bit off, `target` at once
// (switching off is never ramped); with it on, a step from the value last
// applied (0 when its bit was off) toward `target` of at most the rate in
// force times the time since the value last sent to it (at most
// kWatchdogTime).
double RampedValue(const Supply& p, int module, double target, bool on, long long now);
// The most the Filament's value may be raised to at `now` (its up rate), or
// +infinity without an up ramp: the filament lock steps no faster.
double RampCeiling(const Supply& p, int module, long long now);
// A control system's rate: refused faster than the configuration's, or 0
// (no ramp) where the configuration has one; a rate that is not a finite
// number or below 0 is refused.
Result RequestRampRate(Supply& p, int module, bool up, double rate);
// Standby: every output ramps down at its down rate to zero, then its
// enable goes off; the set values stay. The lock is released. Switching an
// output on ends it.
Result RequestStandby(Supply& p);
// After a module's value was sent: during Standby, an output at zero has its
// enable cleared, and Standby ends once none is left.
void StandbyStep(Supply& p, int module);
// Any module still ramping.
bool AnyRamping(const Supply& p);
// The configuration has a ramp rate for a module of the type: the panel
// then offers Standby.
bool RampConfigured(const Supply& p);

// --- points.cpp ---------------------------------------------------------
// Reads the operating points from the file beside the configuration (its
// name with ".points" for its extension); none without the file.
void LoadOperatingPoints(Supply& p);
// Runs the named point from its first step; refused for a name not in the
// file, or while an interlock holds (Interlock, snapshot.h).
Result RequestGoTo(Supply& p, const std::string& name);
// Once a tick, before the set values go out: the run's abort conditions,
// then its steps as far as they can go now.
void StepOperatingPoint(Supply& p);
// Ends a running point for `why`: left where it is, or ramped down where the
// point says so.
void AbortOperatingPoint(Supply& p, const std::string& why);
// The operator's Go to: on a remote supply the holder is asked (its GoTo);
// else the model runs the point, refused as for a control system (a name
// not in the file, an interlock), the refusal in a warning.
void OperatorGoTo(Supply& p, const std::string& name);
// The names a front offers for Go to: the file's, or on a remote supply the
// holder's.
std::vector<std::string> OperatingPointNames(const Supply& p);
// A remote supply takes its holder's points, point and progress; a step the
// progress names (and those before it that had no wait) is told and logged
// as a local run's is.
void FollowOperatingPoint(Supply& p, const std::vector<std::string>& names,
                          const std::string& point, const std::string& progress);
// The progress text's step: the point's name, the step's number (from 1)
// and the count of steps; false for a text without one.
bool ProgressStep(const std::string& progress, std::string& point, int& step, int& count);

// --- trips.cpp ----------------------------------------------------------
// The configuration's trip limits and discharge thresholds taken (after a
// load; a control system's stricter values stay where they are stricter).
void ConfigureProtection(Supply& p);
// Once a polled tick on the line, after its readings and before its values
// go out: the protection units fed, each discharge told and logged, each
// trip decided latched and carried out (TripSupply).
void ProtectionStep(Supply& p);
// A trip decided (an over-current, a discharge rate, an interlock): latched,
// its record begun, told (kTripped, Change::kTrips, a data-log line), a
// running operating point aborted, and its action carried out at once on
// the trip's module, or on every module of the type for a trip without one:
// kOff clears its enable (with the Bias and the Filament, which share their
// bits), kRampDown ramps its value to 0 at its down rate and then clears it,
// kRefuse switches nothing off. What changed goes out before it returns
// (SendChanges). While latched, switching on what it holds is refused
// (TripRefusal). The same trip again while latched (its kind and module,
// an interlock's reason) acts again and is told, recorded and logged once.
// Nothing on a remote supply: its holder decides.
void TripSupply(Supply& p, const Trip& trip);
// Reset (the server's) and the panel's Start: every trip latched cleared,
// the units' latches, waits and counts reset; nothing is switched on.
void ClearTrips(Supply& p);
// Why switching `module` on is refused by a trip latched ("" when none
// holds): a trip of that module or of one whose enable bit it shares, or a
// trip without a module.
std::string TripRefusal(const Supply& p, int module);
// A trip latched holds `module` off.
bool Tripped(const Supply& p, int module);
// The newest trip latched, in words ("" when none).
std::string LatestTripReason(const Supply& p);
// A control system's trip limit for `module` (A), delay (ms) and action
// (0 off, 1 ramp down): taken only toward safer values (a lower current, a
// shorter delay, off instead of ramp down), refused otherwise with why.
Result RequestTripCurrent(Supply& p, int module, double amperes);
Result RequestTripDelay(Supply& p, int module, double ms);
Result RequestTripAction(Supply& p, int module, double action);
// After a module's value was sent: a trip's ramp down that reached 0
// clears its enable.
void TripRampStep(Supply& p, int module);

}  // namespace supply
