// The simulated supply: up to four modules on one serial line, seen from the
// line's far end.
//
// The host side drives it through the calls of the "line" group, each with
// the current time of the line clock in microseconds: it selects a module
// with DTR and RTS, writes request bytes, and reads whatever reply bytes
// have arrived by then. Only the module that the select lines address hears
// a byte, and only its reply bytes reach the host. With line timing on,
// every byte takes 10 bit times at the configured baud and a module starts
// its reply after a short turnaround; with line timing off both are zero.
//
// Everything happens in order of time: each call first brings the supply up
// to the given time (bytes that have arrived are parsed, requests answered,
// watchdogs checked, the physics advanced). The supply keeps no clock of its
// own and never sleeps, so it runs on a virtual clock as well as on the real
// one. It is not thread-safe by itself: one thread drives it, and code that
// reaches it from another thread as well (the control socket of
// link/sim_control.h) holds mutex() around every call, as the simulated line
// does.
//
// Firmware behaviour (see docs/simulated-supply.md): a reply frame is
// [length of the frame] [status] [payload] [checksum]; the status and fault
// bits are below; the watchdog counts in 10 ms units.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/coding.h"
#include "sim/physics.h"
#include "sim/random.h"

namespace sim {

// Status byte, sent in every reply.
constexpr std::uint8_t kStatusOutputOn = 0x01;
constexpr std::uint8_t kStatusWatchdogArmed = 0x02;
constexpr std::uint8_t kStatusSettled = 0x04;    // output at its set value
constexpr std::uint8_t kStatusFaults = 0x08;     // some fault flag is latched
constexpr std::uint8_t kStatusRejected = 0x80;   // this request was refused

// Fault flags (command 0xFC), latched until command 0xF8 or reset 0xF5.
constexpr std::uint8_t kFaultWatchdog = 0x01;    // watchdog expired, output switched off
constexpr std::uint8_t kFaultChecksum = 0x02;    // a request with a bad checksum was dropped
constexpr std::uint8_t kFaultRejected = 0x04;    // a malformed or unknown request was refused
constexpr std::uint8_t kFaultRestarted = 0x10;   // power-up or reset

// Watchdog unit: one step of the value sent with 0xF0.
constexpr std::int64_t kWatchdogStepUs = 10000;
// Reply turnaround and the other module times (with line timing on).
constexpr std::int64_t kTurnaroundUs = 300;
constexpr std::int64_t kEepromWriteUs = 5000;
constexpr std::int64_t kRestartUs = 50000;
// A request whose bytes pause longer than this is abandoned.
constexpr std::int64_t kFrameGapUs = 50000;

constexpr int kEepromSize = 128;

// A fault applied to one reply of a module.
struct ReplyFault {
  enum class Kind {
    Drop,         // no reply at all
    Truncate,     // only the first `keep` bytes go out
    Split,        // the frame goes out in `pieces` parts, `gap_us` apart
    Delay,        // the reply starts `gap_us` later than usual
    BadChecksum,  // the checksum byte is wrong
  };
  Kind kind = Kind::Drop;
  int keep = 0;
  int pieces = 2;
  std::int64_t gap_us = 0;
};

struct SupplyOptions {
  int device_type = 7405;          // 7401..7405; only 7405 has the Lens
  std::uint64_t seed = 1;          // noise generator and serial numbers
  bool line_timing = true;
  std::uint16_t firmware_version = 0x0103;
  double ambient_c = 25.0;
  // The filament's wire overshoots on a fast rise (ElectronSource::
  // set_filament_overshoot); off, the model of before.
  bool filament_overshoot = false;
};

// A frame on the line as the modules see it: a request frame a module
// gathered (whatever its checksum), or a reply a module put on the line
// (after any reply fault: what really went out).
struct FrameEvent {
  enum class Kind { Request, Reply };
  Kind kind = Kind::Request;
  ModuleId module = ModuleId::Accelerator;
  std::vector<std::uint8_t> bytes;
  std::int64_t at_us = 0;  // request: its last byte heard; reply: its first byte starts
};

// A fault of the modules' own that the simulated supply played (not a
// frame): a discharge began, or an over-current was set or taken away.
struct FaultEvent {
  enum class Kind { Discharge, Overcurrent, OvercurrentOff };
  Kind kind = Kind::Discharge;
  ModuleId module = ModuleId::Accelerator;
  double amperes = 0.0;  // Overcurrent: the extra current
  std::int64_t at_us = 0;
};

// A discharge as the meters see it: for this long the module's voltage
// reads kDischargeVoltageShare of its value and its current meter reads
// kDischargeCurrentShare of its scale (over range), so that a poll every
// 100 ms sees it in one or two readings; then it reads as before.
constexpr std::int64_t kDischargeUs = 150000;
constexpr double kDischargeVoltageShare = 0.1;
constexpr double kDischargeCurrentShare = 1.2;

// What a test can see of one module.
struct ModuleView {
  bool fitted = false;         // part of this device type
  bool absent = false;         // fault: not on the line
  bool silent = false;         // fault: hears but never answers
  bool output_on = false;
  double target = 0.0;         // volts, or amperes for the Filament
  int watchdog_value = 0;      // 0: off
  bool watchdog_running = false;
  std::uint8_t fault_flags = 0;
  std::uint8_t status = 0;
  int requests = 0;            // well-formed requests heard
  int replies = 0;             // replies sent (whatever faults did to them)
};

class Supply {
 public:
  explicit Supply(SupplyOptions options = {});

  int device_type() const { return options_.device_type; }
  std::uint64_t seed() const { return options_.seed; }

  // ---- The line, as the host's port drives it.
  void advance_to(std::int64_t now_us);
  void set_baud(int baud, std::int64_t now_us);
  void set_lines(bool dtr, bool rts, std::int64_t now_us);
  void host_write(const std::uint8_t* data, std::size_t count, std::int64_t now_us);
  // Takes up to `want` bytes that have reached the host by now.
  std::size_t host_read(std::uint8_t* buffer, std::size_t want, std::int64_t now_us);
  // The earliest time at which the host may hold `want` bytes (the time of
  // the next event on the line if that cannot be known yet); INT64_MAX when
  // nothing is on its way.
  std::int64_t wake_time(std::size_t want) const;
  void purge_host_input(std::int64_t now_us);
  std::size_t host_pending() const { return host_rx_.size(); }
  bool carrier_detect() const { return coolant_alarm_; }
  int baud() const { return baud_; }

  // Line timing: byte times and module turnaround on (true) or zero.
  void set_line_timing(bool on) { options_.line_timing = on; }
  bool line_timing() const { return options_.line_timing; }
  // One byte on the line (10 bit times), 0 with line timing off.
  std::int64_t byte_time_us() const;

  // The line pulled out: every read and write of a port fails until the
  // port is opened again after set_unplugged(false).
  void set_unplugged(bool unplugged);
  bool unplugged() const { return unplugged_; }
  // Changes with every unplug; a port opened before it stays dead.
  std::uint64_t plug_generation() const { return plug_generation_; }

  // ---- Faults on demand.
  void set_module_absent(ModuleId m, bool absent);
  void set_module_silent(ModuleId m, bool silent);
  // Applies `fault` to the next `times` replies of module m.
  void queue_reply_fault(ModuleId m, const ReplyFault& fault, int times = 1);
  // Bytes that reach the host at `at_us` whichever module is selected.
  void inject_stray_bytes(const std::vector<std::uint8_t>& bytes, std::int64_t at_us);
  // A module's temperature reads `celsius` (std::nullopt: the model again).
  void force_temperature(ModuleId m, std::optional<double> celsius);
  // The cathode's emission drifts by `per_second` (relative, compounding).
  void set_emission_drift(double per_second) { physics_.set_emission_drift(per_second); }
  void set_coolant_alarm(bool on) { coolant_alarm_ = on; }
  // The module's output interlock opened by a chain outside the host (a
  // door or vacuum switch): the output is held off whatever the host
  // sends, and the module answers as before. Closed again, the output
  // follows the next set-value frame.
  void set_output_interlock_open(ModuleId m, bool open);
  // Latches fault flags in module m, as the module's own faults do: they
  // read with 0xFC until 0xF8 or reset 0xF5 clears them.
  void latch_fault_flags(ModuleId m, std::uint8_t flags);
  // The module draws `amperes` more current while its output is on (a load
  // beyond what it should carry); std::nullopt: no longer.
  void set_overcurrent(ModuleId m, std::optional<double> amperes);
  std::optional<double> overcurrent(ModuleId m) const { return modules_[index(m)].overcurrent; }
  // A single discharge of a high-voltage module (not the Filament) from
  // the time the supply has been brought up to: a short collapse of its
  // voltage with a current spike (kDischargeUs). Nothing shows while its
  // output is off. False for the Filament or a module not fitted.
  bool inject_discharge(ModuleId m);
  // Random discharges at a mean of `per_minute` (a Poisson process from a
  // generator of their own, so the meters' noise stays as it was); 0 stops
  // them. False for the Filament, a module not fitted, or a rate below 0
  // or not finite.
  bool set_discharge_rate(ModuleId m, double per_minute);
  double discharge_rate(ModuleId m) const { return modules_[index(m)].discharge_rate; }
  // Discharges that began so far, single and random.
  int discharges(ModuleId m) const { return modules_[index(m)].discharges; }
  // Every fault injected by the calls above off: coolant alarm, forced
  // temperatures, absent and silent modules, open output interlocks,
  // over-currents, discharge rates, an unplugged line (plugged in again),
  // queued reply faults. Latched fault flags stay until the host
  // clears them, as flags the module latched itself do.
  void clear_injected_faults();

  // ---- Sharing across threads. Recursive: a program's last resort (a
  // fault signal) may run on a thread that it interrupted inside a call of
  // the simulated line, and must still reach the modules.
  std::recursive_mutex& mutex() { return mutex_; }

  // ---- Observation: called for every frame event, in order of time, by
  // the thread that drives the supply. nullptr stops it.
  void set_frame_observer(std::function<void(const FrameEvent&)> observer) {
    observer_ = std::move(observer);
  }
  // The same for the faults the supply plays (FaultEvent).
  void set_fault_observer(std::function<void(const FaultEvent&)> observer) {
    fault_observer_ = std::move(observer);
  }

  // ---- Inspection.
  ModuleView module(ModuleId m) const;
  std::uint8_t eeprom(ModuleId m, int address) const;
  const ElectronSource& physics() const { return physics_; }
  ElectronSource& physics() { return physics_; }
  // The time the supply has been brought up to.
  std::int64_t now_us() const { return now_; }

 private:
  struct WireByte {
    std::int64_t at;
    std::uint8_t value;
    int source;  // module index, or -1 for a stray byte
  };
  struct Module {
    bool fitted = true;
    bool absent = false;
    bool silent = false;
    bool interlock_open = false;
    std::vector<std::uint8_t> frame;  // request bytes gathered so far
    std::int64_t last_byte_at = 0;
    std::int64_t deaf_until = 0;      // restarting after a reset
    int watchdog_value = 0;
    std::optional<std::int64_t> watchdog_deadline;
    std::uint8_t fault_flags = kFaultRestarted;
    std::array<std::uint8_t, kEepromSize> eeprom{};
    std::deque<ReplyFault> faults;
    std::optional<double> forced_temperature;
    std::optional<double> overcurrent;    // extra amperes while the output is on
    double discharge_rate = 0.0;          // per minute; 0: none
    std::int64_t next_discharge = 0;      // the next random one, while a rate is set
    std::optional<std::int64_t> discharge_at;  // the last discharge's start
    int discharges = 0;
    int requests = 0;
    int replies = 0;
  };

  void integrate_to(std::int64_t t);
  void deliver_to_module(const WireByte& b);
  void handle_request(ModuleId id, const std::vector<std::uint8_t>& frame, std::int64_t at);
  void restart(ModuleId id, bool clear_faults, std::int64_t at);
  void send_reply(ModuleId id, std::uint8_t status, const std::vector<std::uint8_t>& payload,
                  std::int64_t ready_at);
  std::uint8_t status_of(ModuleId id) const;
  std::uint32_t meter_word(ModuleId id, Quantity q);
  std::uint16_t temperature_word(ModuleId id);
  void watchdog_expired(ModuleId id);
  void queue_for_host(const WireByte& b);
  void discharge(ModuleId id, std::int64_t at);
  void play_random_discharges(std::int64_t t);
  std::int64_t next_discharge_after(double per_minute, std::int64_t t);
  bool discharging(ModuleId id) const;

  SupplyOptions options_;
  ElectronSource physics_;
  Random random_;
  Random discharge_random_;
  std::array<Module, kModuleCount> modules_{};
  ModuleId selected_ = ModuleId::Accelerator;
  int baud_ = 57600;
  bool started_ = false;
  std::int64_t now_ = 0;
  std::int64_t host_tx_free_ = 0;    // the host's transmit line is busy until then
  std::int64_t module_tx_free_ = 0;  // the modules' transmit line is busy until then
  std::deque<WireByte> to_modules_;
  std::deque<WireByte> to_host_;     // kept in order of arrival
  std::deque<std::uint8_t> host_rx_;
  bool coolant_alarm_ = false;
  bool unplugged_ = false;
  std::uint64_t plug_generation_ = 0;
  std::recursive_mutex mutex_;
  std::function<void(const FrameEvent&)> observer_;
  std::function<void(const FaultEvent&)> fault_observer_;
};

}  // namespace sim
