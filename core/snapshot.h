// What a view sees of one supply at one moment: its modules, what each is
// asked and sent, its readings with their validity, alarms, lock, and the
// supply's condition decided from them (state and status, the interlock
// that forbids switching an output on, which reading follows which set
// value). The model fills it (FillSnapshot); a front without the supply's
// thread (the Tango server's client threads) reads copies.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace supply {

struct Supply;

// The supply's state in the terms control systems use.
enum class SupplyState {
  kInit,    // connecting
  kOff,     // every output off
  kOn,      // some output on and at its set value
  kMoving,  // an output on and still on its way to its set value
  kAlarm,   // a countdown runs, coolant low, or a module over temperature
  kFault,   // port not open, a module does not answer, a watchdog fired
};

const char* StateName(SupplyState state);

struct ModuleSnapshot {
  bool present = false;    // part of the device type (the Lens on a 7405 only)
  bool connected = false;  // answered the connect sequence
  // Connected, and the logic's module health says it answers: no valid
  // reading on kSilentTicks ticks, or for kNoReadingFaultMs, and it does not.
  bool answering = false;
  double voltage = 0, current = 0, temperature = 0;  // V, A, degC; NaN without a value
  // The last polled tick's meter read of each gave a value.
  bool voltageValid = false, currentValid = false, temperatureValid = false;
  double setValue = 0;      // display units: V (kOhm for a resistor-set Bias), A or V
  double applied = 0;       // the value the last tick sent, 0 while disabled
  bool ramping = false;     // the value applied is on its way to the set value (a ramp)
  double lowerLimit = 0, upperLimit = 0, fullScale = 0;
  bool enableAsked = false; // the enable asked (the module's Enable box)
  bool delivers = false;    // the module delivers its set value (box and couplings)
  bool enableBit = false;   // the enable bit the last tick sent
  int faultFlags = 0;       // latched since the last connect
  int firmware = 0;
  // Trips and discharges (trips.cpp): the over-current limit in force (A;
  // 0: none), its delay (ms) and action (0 off, 1 ramp down), a trip latched
  // holding it off, its discharges since the last Reset and in the last
  // minute.
  double tripCurrent = 0;
  int tripDelayMs = 0;
  int tripAction = 0;
  bool tripped = false;
  long discharges = 0;
  int dischargeRate = 0;
};

struct Snapshot {
  long long sequence = 0;      // counts the snapshots published
  long long takenAtUs = 0;     // calendar time of publication (after its tick), us
  long long polledTicks = 0;   // ticks that reached the modules
  bool configured = false;     // false: the device could not be set up
  bool connecting = false;
  bool polling = false;        // the last tick polled the modules
  bool stopped = false;        // the port was closed (Stop, shutdown)
  int openResult = 0;          // the last port open: 0 or an errno
  int deviceType = 0;
  int port = 0;                // library port index, 0 = COM1
  std::string device;          // the device behind the port ("sim", "/dev/...")
  std::string configPath;
  std::string settingsText;    // the configuration in force (SettingsText, settings.h)
  std::array<ModuleSnapshot, 4> modules;
  // The ramp rates in force per module, unit/s (RampRate; 0: no ramp), and
  // whether Standby runs.
  std::array<double, 4> rampUp{}, rampDown{};
  bool standby = false;
  // The operating points' names, the one running or last reached, and the
  // run's step and time left (or how it ended).
  std::vector<std::string> operatingPoints;
  std::string operatingPoint, operatingProgress;

  bool readingsValid = false;  // the readings come from a polled tick
  bool coolantAlarm = false;   // carrier detect: coolant level low
  bool useLevelShutdown = false;
  double shutdownTemp = 60;
  int alarmCountdown = 0;      // seconds left, 0 when none runs
  std::string alarmReason;     // the condition of the running countdown
  std::string alarmText;       // the alarm window's text

  bool lockAvailable = false;  // ACC_FILAMENT_FB
  bool filamentLock = false;
  double lockReference = 0;    // A
  std::string lockSuspension;  // why the checked lock makes no step, "" while it may
  bool passiveBias = false;
  bool resistorControl = false;
  bool voltageControlFilament = false;

  // NaN when a reading they come from has no value.
  double emitterVoltage = 0;       // V
  double filamentResistance = 0;   // Ohm
  double filamentPower = 0;        // W
  double filamentTemperature = 0;  // degC
  int meterStatus = 0;
  int commErrorTicks = 0;      // consecutive ticks on which every meter read failed
  std::string lastError;
  std::string setupError;      // why the device could not be set up

  // The facility's interlocks: the first tripped one's reason (the refusal
  // of every switching on, "" when none trips), a Status line per tripped
  // one, and one line per rule with its state ("" without interlocks).
  std::string interlockRefusal;
  std::vector<std::string> interlocksTripped;
  std::string interlockState;

  // The trips latched, each its reason, oldest first: a fault until Reset.
  std::vector<std::string> trips;
  double maxDischargesPerMinute = 0;  // 0: no discharge trip
  std::string lastTrip;               // the newest trip record as text ("" none)

  SupplyState state = SupplyState::kInit;
  std::string status;
};

// Fills everything the model holds: the modules, readings, set values,
// enables, fault flags, alarm, lock and options, whether a configuration is
// in force, a connect runs, the port is closed, the device's name and the
// last problem met. What only a front knows (its poll timer, its counters)
// the front sets itself.
void FillSnapshot(const Supply& p, Snapshot& s);

// Decides state and status from everything else in the snapshot. A
// suspended filament lock adds its line to the status of every state but
// INIT; it does not change the state.
void Assess(Snapshot& s);

// The interlock that forbids a control system to switch an output on now,
// or "" when none holds. The operator at the panel is not bound by it (the
// alarm countdown watches the panel's outputs).
std::string Interlock(const Snapshot& s);
// The same, decided from the supply's own records; a supply without a
// configuration in force switches nothing on for a control system.
std::string Interlock(const Supply& p);

// The unit of a module's set value: volts, kilo-ohms for a resistor-set
// Bias, amperes (or volts) for the Filament.
const char* SetValueUnit(const Snapshot& s, int module);
// The reading that follows a module's set value, in the set value's
// units; false when the set value is no quantity a meter reads (a Bias set
// as a resistor).
bool FollowingReading(const Snapshot& s, int module, double* reading);

}  // namespace supply
