// One supply, its model in the core (supply::Supply) without the panel's
// dialog, on the line thread's host (LineHost).
//
// The station turns a control system's requests into the core's requests
// (supply::Origin::kControlSystem: a set value outside the limits is
// refused, an enable is refused while an interlock holds, which the core
// decides from its own records), and Stop and the shutdown are the core's
// own. What the server learns of the supply (its device, that a connect is
// due, the last problem met) it keeps in the core's records. The core decides every value and enable bit
// sent to a module; the station only reads what the core holds and says so
// in a Snapshot. The core's warnings reach it as messages (its last error).
//
// The station asks the core to read each connected module's fault flags
// about once a second (one module per tick, supply::FaultWatch), to tell a
// fired watchdog and a restarted module; the panel does not. Whether a
// module answers is the core's module health (supply::Supply::health).
//
// Not thread-safe: one thread (the one that owns the line) calls
// everything. Nothing here sleeps except through the host's sleeper (the
// connect sequence's pause).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_host.h"
#include "core/supply.h"
#include "model_names.h"

namespace server {

struct StationOptions {
  std::string device;          // the device behind the port, for texts
  int port = 0;                // library port index, 0 = COM1
  int deviceType = -1;         // 7401..7405, or -1: the first configuration found
  std::string configFile;      // "" : the configuration files in programFolder
  std::string programFolder;
  int pollPeriodMs = 100;
  int baud = 57600;
  // The facility's interlocks (the Interlocks property); none by default.
  std::vector<supply::InterlockRule> interlocks;
  // The data log: its base name or path ("": none), and its record
  // interval in ticks. It writes what the panel's writes, by the
  // configuration's LOGMODE (or its statistics), to "<name><COM>.log".
  std::string dataLogFile;
  int dataLogIntervalTicks = 10;
};

// The answer to a request.
struct Outcome {
  bool ok = true;
  std::string reason;          // why it was refused
  // The answer is due once the next polled tick has sent what changed (the
  // enable bits), so that a client reads the new state right after.
  bool afterNextTick = false;
  // A short name of the refusal's kind, for the control system's error.
  std::string code;
  static Outcome Refused(std::string why, std::string code = "M7401_Refused") {
    return Outcome{false, std::move(why), false, std::move(code)};
  }
};

// The code of a refusal because an interlock holds.
inline constexpr const char* kInterlockCode = "M7401_Interlock";

class Station : private supply::SupplyObserver {
 public:
  Station(const supply::LinkApi& link, StationOptions options);
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  LineHost& host() { return host_; }
  supply::Supply& panel() { return panel_; }
  const StationOptions& options() const { return options_; }
  // Log lines (default: stderr).
  std::function<void(const std::string&)> log;

  // Loads the configuration (no line traffic) and fixes the device type.
  void configure();
  // The panel's creation: the connect sequence on the port.
  void connect();
  // One tick of the poll timer (nothing while the timer is stopped).
  void tick();
  // One second of the alarm window's timer (nothing while it is closed).
  void alarmSecond();
  // The port is closed for good: outputs zeroed first (the logic's shutdown).
  void shutdown();

  // --- Requests -------------------------------------------------------------
  Outcome setSetValue(int module, double value);
  Outcome setEnabled(int module, bool on);
  Outcome setLock(bool on);
  // Every module present on, with the Enable boxes' couplings.
  Outcome switchOn();
  // Every Enable box cleared, every set value at its lower limit, the lock
  // released. Always allowed.
  Outcome switchOff();
  // The first half of Reset: what Off does, then Stop (outputs zeroed,
  // port closed). finishReset() reconnects: modules reset, zeroed,
  // watchdogs armed again, fault flags cleared.
  Outcome beginReset();
  void finishReset();
  // A ramp rate (unit/s) no faster than the configuration's.
  Outcome setRampRate(int module, bool up, double rate);
  // The trip's limit (A), delay (ms) and action (0 off, 1 ramp down), toward
  // safer values only.
  Outcome setTripCurrent(int module, double amperes);
  Outcome setTripDelay(int module, double ms);
  Outcome setTripAction(int module, double action);
  // Every output ramps down to zero, then switches off.
  Outcome standby();
  // Runs the named operating point; refused while an interlock holds.
  Outcome goTo(const std::string& point);
  // CLOSE on the alarm window: the countdown stops, outputs stay as they are.
  Outcome abortShutdown();
  // What an interlock's source gave (supply::SampleInterlock), at host time `ms`.
  void sampleInterlock(std::size_t rule, double value, bool valid, long long ms);

  // What requests changed goes out now, not with the next tick
  // (supply::SendChanges). Returns whether it could: not while connecting,
  // after the shutdown, nor while nothing is polled.
  bool sendChanges();

  // Marks the station as connecting (INIT) before connect()/finishReset().
  void markConnecting() { panel_.state.Connecting = true; }
  bool connecting() const { return panel_.state.Connecting; }
  bool alarmOpen() const { return panel_.alarm.windowOpen; }
  long alarmOpenings() const { return panel_.alarm.openings; }
  bool pollTimerRunning() const { return host_.pollTimerRunning(); }
  bool polledLastTick() const { return polledLastTick_; }
  bool shutDown() const { return panel_.state.ShutDown; }

  Snapshot snapshot() const;

 private:
  void tickDone(const supply::Supply& p, const std::array<bool, 4>& enabled) override;
  void event(const supply::Supply& p, supply::SupplyEvent what, int detail) override;
  void message(const supply::Supply& p, const std::string& text) override;

  // A request's result as the control system's answer.
  static Outcome answer(const supply::Result& result, bool afterNextTick = false);
  void takeLibraryError();
  void note(const std::string& text);

  StationOptions options_;
  LineHost host_;
  supply::Supply panel_;
  bool polledLastTick_ = false;
  bool commErrorThisTick_ = false;
  long long polledTicks_ = 0;
  std::string pendingFault_;
};

}  // namespace server
