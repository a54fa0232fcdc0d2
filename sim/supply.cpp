/*
 * Plays the far end of the serial line as a queue of timed events. Host bytes go into to_modules_
 * stamped with their arrival time; advance_to takes the due events in order, moves clock and
 * physics up to each one and hands request bytes to deliver_to_module, which gathers a frame for
 * handle_request. The answer passes through send_reply into to_host_ and, on arrival, into
 * host_rx_, where host_read collects it. Watchdog deadlines run through the same loop, so an
 * output goes off at its own moment even when the host calls late. The clock now_ does not move
 * back.
 */
#include "sim/supply.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {
namespace {

// Stands for "no event": it loses every std::min against a real time, and wake_time returns it
// when nothing is due.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Meter noise: a small positive zero offset and a bell-shaped spread, both
// in parts of the meter's full scale, plus a relative spread of the value.
constexpr double kMeterZeroOffset = 8e-5;
// Must stay well below the zero offset: bell() reaches about 3.46, and 3.46 * 2e-5 = 6.9e-5 is
// still under 8e-5, so the noise cannot turn a zero reading negative.
constexpr double kMeterNoise = 2e-5;
constexpr double kMeterRelativeNoise = 1e-4;
constexpr double kTemperatureNoise = 0.02;  // degrees

// The low 8 bits of the byte sum. For the request 04 F0 32 the sum is 0x126, so the checksum byte
// is 0x26.
std::uint8_t checksum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

ModuleId module_at(int i) { return static_cast<ModuleId>(i); }

}  // namespace

Supply::Supply(SupplyOptions options)
    : options_(options), physics_(options.ambient_c), random_(options.seed),
      discharge_random_(options.seed ^ 0xD15C4A2Eull) {
  physics_.set_filament_overshoot(options.filament_overshoot);
  const bool lens = options_.device_type == 7405;
  // Serial numbers come from a generator of their own, so drawing them does not shift the meter
  // noise.
  Random serials(options_.seed ^ 0x5EED5EEDull);
  for (int i = 0; i < kModuleCount; ++i) {
    Module& m = modules_[i];
    m.fitted = i != index(ModuleId::Lens) || lens;
    // Factory EEPROM: device type, module address and a serial number; the
    // rest erased.
    m.eeprom.fill(0xFF);
    // High byte first: 7405 is 0x1CED and is stored as 1C ED.
    m.eeprom[0] = static_cast<std::uint8_t>(options_.device_type >> 8);
    m.eeprom[1] = static_cast<std::uint8_t>(options_.device_type);
    m.eeprom[2] = static_cast<std::uint8_t>(module_address(module_at(i)));
    // Drawn for an unfitted Lens too, so the serial numbers of the modules depend on the seed
    // alone and not on the device type.
    const auto serial = static_cast<std::uint16_t>(serials.next());
    m.eeprom[3] = static_cast<std::uint8_t>(serial >> 8);
    m.eeprom[4] = static_cast<std::uint8_t>(serial);
  }
}

std::int64_t Supply::byte_time_us() const {
  if (!options_.line_timing || baud_ <= 0) return 0;
  // Ten bits in microseconds, rounded to nearest: at 57600 baud 173.6 becomes 174.
  return (10'000'000 + baud_ / 2) / baud_;
}

// ---------------------------------------------------------------- time

void Supply::integrate_to(std::int64_t t) {
  // Discharges up to t are recorded before the clock moves, so that discharging() already knows of
  // them when a request at t reads a meter.
  play_random_discharges(t);
  if (t > now_) {
    physics_.advance(double(t - now_) * 1e-6);
    now_ = t;
  }
}

void Supply::advance_to(std::int64_t t) {
  // The first call sets the origin of time. Without it the physics would be integrated from 0 up
  // to whatever the host's clock happens to read.
  if (!started_) {
    started_ = true;
    now_ = t;
    host_tx_free_ = module_tx_free_ = t;
    for (Module& m : modules_) m.deaf_until = t;
  }
  for (;;) {
    // The earliest event due by t: a watchdog running out comes before a
    // byte arriving at the same moment.
    std::int64_t when = kNever;
    int watchdog = -1;
    for (int i = 0; i < kModuleCount; ++i) {
      const auto& d = modules_[i].watchdog_deadline;
      // The strict comparison lets the module with the lower index go first when two deadlines are
      // equal.
      if (d && *d < when) {
        when = *d;
        watchdog = i;
      }
    }
    const std::int64_t module_byte = to_modules_.empty() ? kNever : to_modules_.front().at;
    const std::int64_t host_byte = to_host_.empty() ? kNever : to_host_.front().at;
    const std::int64_t next = std::min({when, module_byte, host_byte});
    if (next > t) break;
    // The physics must reach the moment of the event before the event is handled, because a
    // request reads the meters and changes the outputs as of that time.
    integrate_to(next);
    if (watchdog >= 0 && when == next) {
      watchdog_expired(module_at(watchdog));
    } else if (module_byte == next) {
      const WireByte b = to_modules_.front();
      to_modules_.pop_front();
      // This may queue reply bytes in to_host_. The loop looks at the queues afresh on every pass,
      // so replies already due by t are delivered in the same call.
      deliver_to_module(b);
    } else {
      const WireByte b = to_host_.front();
      to_host_.pop_front();
      // A module drives the host's receive line only while it is selected.
      if (b.source < 0 || b.source == index(selected_)) host_rx_.push_back(b.value);
    }
  }
  integrate_to(t);
}

std::int64_t Supply::wake_time(std::size_t want) const {
  if (host_rx_.size() >= want) return now_;
  std::int64_t next = kNever;
  for (const auto& m : modules_) {
    if (m.watchdog_deadline) next = std::min(next, *m.watchdog_deadline);
  }
  // While request bytes are still under way they may trigger a reply that is not queued yet, so
  // the search below would be premature; wake at the next request byte instead.
  if (!to_modules_.empty()) return std::min(next, to_modules_.front().at);
  // Only replies and stray bytes are on their way: find when the wanted
  // count will be in, as long as the selection stays.
  std::size_t have = host_rx_.size();
  for (const WireByte& b : to_host_) {
    // The same selection test as in advance_to: bytes of a deselected module will be discarded on
    // arrival and must not count.
    if (b.source >= 0 && b.source != index(selected_)) continue;
    if (++have >= want) return std::min(next, b.at);
  }
  // Fewer bytes than wanted are coming: wake when the last of them is in
  // (the host then waits out its time-out).
  if (!to_host_.empty()) return std::min(next, to_host_.back().at);
  return next;
}

// ---------------------------------------------------------------- line

void Supply::set_baud(int baud, std::int64_t now_us) {
  // Catching up first matters only for order: bytes already queued keep the arrival times they
  // were stamped with, and the new rate applies to bytes queued from here on.
  advance_to(now_us);
  baud_ = baud;
}

void Supply::set_lines(bool dtr, bool rts, std::int64_t now_us) {
  // Bytes that arrived before the switch must still reach the old module. Those still in flight go
  // to whichever module is selected when they arrive, and the old module's late reply bytes are
  // discarded.
  advance_to(now_us);
  const ModuleId next = module_on_lines(dtr, rts);
  if (next == selected_) return;
  // The module that loses its selection drops a half-heard request.
  modules_[index(selected_)].frame.clear();
  selected_ = next;
}

void Supply::host_write(const std::uint8_t* data, std::size_t count, std::int64_t now_us) {
  advance_to(now_us);
  const std::int64_t bt = byte_time_us();
  // Bytes follow one another on the wire, even across calls: a write made while an earlier one is
  // still going out starts at host_tx_free_. At 174 us a byte, three bytes written at 0 on an idle
  // line arrive at 174, 348 and 522.
  std::int64_t at = std::max(now_us, host_tx_free_);
  for (std::size_t i = 0; i < count; ++i) {
    at += bt;
    to_modules_.push_back({at, data[i], -1});
  }
  host_tx_free_ = at;
  advance_to(now_us);  // with line timing off the modules hear it at once
}

std::size_t Supply::host_read(std::uint8_t* buffer, std::size_t want, std::int64_t now_us) {
  advance_to(now_us);
  std::size_t got = 0;
  while (got < want && !host_rx_.empty()) {
    buffer[got++] = host_rx_.front();
    host_rx_.pop_front();
  }
  return got;
}

void Supply::purge_host_input(std::int64_t now_us) {
  advance_to(now_us);
  // Drops what has already arrived; bytes still in to_host_ come in later as usual.
  host_rx_.clear();
}

void Supply::set_unplugged(bool unplugged) {
  // Counted on the change to unplugged alone, so a repeated call or plugging in again leaves the
  // generation as it is.
  if (unplugged && !unplugged_) ++plug_generation_;
  unplugged_ = unplugged;
}

void Supply::queue_for_host(const WireByte& b) {
  // Keep arrival order; stray bytes may fall between reply bytes.
  auto pos = std::upper_bound(to_host_.begin(), to_host_.end(), b.at,
                              [](std::int64_t at, const WireByte& x) { return at < x.at; });
  // upper_bound places a byte after those of equal time. With line timing off a whole reply shares
  // one time, and its bytes would come out reversed otherwise.
  to_host_.insert(pos, b);
}

// ---------------------------------------------------------------- faults

void Supply::set_module_absent(ModuleId m, bool absent) {
  modules_[index(m)].absent = absent;
  modules_[index(m)].frame.clear();
}

void Supply::set_module_silent(ModuleId m, bool silent) { modules_[index(m)].silent = silent; }

void Supply::set_output_interlock_open(ModuleId m, bool open) {
  modules_[index(m)].interlock_open = open;
  // The target is kept. Closing the interlock does not switch the output on again.
  if (open) physics_.set_on(m, false);
}

void Supply::queue_reply_fault(ModuleId m, const ReplyFault& fault, int times) {
  for (int i = 0; i < times; ++i) modules_[index(m)].faults.push_back(fault);
}

void Supply::inject_stray_bytes(const std::vector<std::uint8_t>& bytes, std::int64_t at_us) {
  const std::int64_t bt = byte_time_us();
  std::int64_t at = at_us;
  for (std::uint8_t v : bytes) {
    // The first byte arrives one byte time after at_us. Stray bytes take no account of
    // module_tx_free_, so they can land in the middle of a reply.
    at += bt;
    queue_for_host({at, v, -1});
  }
}

void Supply::force_temperature(ModuleId m, std::optional<double> celsius) {
  modules_[index(m)].forced_temperature = celsius;
}

void Supply::latch_fault_flags(ModuleId m, std::uint8_t flags) {
  modules_[index(m)].fault_flags |= flags;
}

void Supply::set_overcurrent(ModuleId id, std::optional<double> amperes) {
  Module& m = modules_[index(id)];
  // No change, no event: clear_injected_faults can call this for every module without reporting an
  // OvercurrentOff that had no over-current before it.
  if (amperes == m.overcurrent) return;
  m.overcurrent = amperes;
  if (fault_observer_) {
    fault_observer_({amperes ? FaultEvent::Kind::Overcurrent : FaultEvent::Kind::OvercurrentOff, id,
                     amperes.value_or(0.0), now_});
  }
}

bool Supply::inject_discharge(ModuleId id) {
  if (id == ModuleId::Filament || !modules_[index(id)].fitted) return false;
  discharge(id, now_);
  return true;
}

bool Supply::set_discharge_rate(ModuleId id, double per_minute) {
  // std::isfinite also turns away NaN, which would pass the comparison with 0.
  if (id == ModuleId::Filament || !modules_[index(id)].fitted || !std::isfinite(per_minute) ||
      per_minute < 0)
    return false;
  Module& m = modules_[index(id)];
  m.discharge_rate = per_minute;
  if (per_minute > 0) m.next_discharge = next_discharge_after(per_minute, now_);
  return true;
}

// An exponential wait of mean 60 / per_minute seconds, at least 1 us.
std::int64_t Supply::next_discharge_after(double per_minute, std::int64_t t) {
  const double u = (discharge_random_.uniform() + 1.0) / 2.0;  // [0, 1)
  // 1 - u lies in (0, 1], so the logarithm is finite. At 6 per minute the mean is 10 s, and u =
  // 0.5 gives a wait of 6.93 s.
  const double wait_s = -std::log(1.0 - u) * 60.0 / per_minute;
  // The cap keeps the cast to an integer in range for very small rates, and the minimum of 1 us
  // below makes the loop in play_random_discharges advance even when u is 0.
  const double wait_us = std::min(wait_s * 1e6, 1e15);
  return t + std::max<std::int64_t>(1, static_cast<std::int64_t>(wait_us));
}

void Supply::play_random_discharges(std::int64_t t) {
  for (int i = 0; i < kModuleCount; ++i) {
    Module& m = modules_[i];
    while (m.discharge_rate > 0 && m.next_discharge <= t) {
      const std::int64_t at = m.next_discharge;
      // The next wait starts at the discharge just played, not at t, so the sequence does not
      // depend on how often or in what strides the supply is advanced.
      m.next_discharge = next_discharge_after(m.discharge_rate, at);
      discharge(module_at(i), at);
    }
  }
}

void Supply::discharge(ModuleId id, std::int64_t at) {
  Module& m = modules_[index(id)];
  // One start time is kept per module, so a discharge that begins during another restarts the
  // window of kDischargeUs.
  m.discharge_at = at;
  ++m.discharges;
  if (fault_observer_) fault_observer_({FaultEvent::Kind::Discharge, id, 0.0, at});
}

bool Supply::discharging(ModuleId id) const {
  const Module& m = modules_[index(id)];
  // The window includes its start and excludes its end: a discharge at 1000000 shows up to
  // 1149999.
  return m.discharge_at && now_ >= *m.discharge_at && now_ < *m.discharge_at + kDischargeUs &&
         physics_.on(id);
}

void Supply::clear_injected_faults() {
  coolant_alarm_ = false;
  set_unplugged(false);
  for (int i = 0; i < kModuleCount; ++i) {
    // Goes through the setter so that the fault observer hears of each over-current that ends.
    set_overcurrent(module_at(i), std::nullopt);
    modules_[i].discharge_rate = 0.0;
  }
  for (Module& m : modules_) {
    m.absent = false;
    m.silent = false;
    m.interlock_open = false;
    m.forced_temperature.reset();
    m.faults.clear();
  }
}

// ---------------------------------------------------------------- firmware

void Supply::deliver_to_module(const WireByte& b) {
  Module& m = modules_[index(selected_)];
  if (!m.fitted || m.absent || b.at < m.deaf_until) return;
  // Three byte times take over from the fixed gap on slow lines: at 300 baud a byte takes 33333
  // us, so the limit becomes 99999 us.
  if (!m.frame.empty() && b.at - m.last_byte_at > std::max(kFrameGapUs, 3 * byte_time_us())) {
    m.frame.clear();  // the rest of that request never came
  }
  m.last_byte_at = b.at;
  // The length byte counts the whole frame. The least is 3 (length, command, checksum), which
  // handle_request relies on when it reads frame[1] and computes n - 3; 13 leaves room for 10
  // argument bytes.
  if (m.frame.empty() && (b.value < 3 || b.value > 13)) {
    m.fault_flags |= kFaultRejected;  // not a length byte: wait for one
    return;
  }
  m.frame.push_back(b.value);
  if (m.frame.size() < m.frame.front()) return;
  // The request is moved out before it is handled, because a reset command clears m.frame while
  // handle_request is still reading the bytes.
  const std::vector<std::uint8_t> frame = std::move(m.frame);
  m.frame.clear();
  if (observer_) observer_({FrameEvent::Kind::Request, selected_, frame, b.at});
  handle_request(selected_, frame, b.at);
}

std::uint8_t Supply::status_of(ModuleId id) const {
  const Module& m = modules_[index(id)];
  std::uint8_t s = 0;
  if (physics_.on(id)) s |= kStatusOutputOn;
  if (m.watchdog_value > 0) s |= kStatusWatchdogArmed;
  if (physics_.settled(id)) s |= kStatusSettled;
  if (m.fault_flags) s |= kStatusFaults;
  return s;
}

std::uint32_t Supply::meter_word(ModuleId id, Quantity q) {
  const double scale = meter_scale(id, q);
  const Module& m = modules_[index(id)];
  double value = q == Quantity::Voltage ? physics_.voltage(id) : physics_.current(id);
  // The extra current is added before the noise, so the relative spread covers it as well.
  if (q == Quantity::Current && m.overcurrent && physics_.on(id)) value += *m.overcurrent;
  const double noisy = value + scale * (kMeterZeroOffset + kMeterNoise * random_.bell()) +
                       std::abs(value) * kMeterRelativeNoise * random_.bell();
  if (discharging(id)) {
    // The noise is drawn all the same, so that the words after it are the
    // ones of a run without the discharge.
    return encode_meter(id, q, q == Quantity::Voltage ? noisy * kDischargeVoltageShare
                                                      : scale * kDischargeCurrentShare);
  }
  return encode_meter(id, q, noisy);
}

std::uint16_t Supply::temperature_word(ModuleId id) {
  const Module& m = modules_[index(id)];
  // Drawn even when a forced temperature makes it unused, so that forcing one does not change the
  // noise of later readings.
  const double noise = kTemperatureNoise * random_.bell();
  if (m.forced_temperature) return encode_temperature(id, *m.forced_temperature);
  return encode_temperature(id, physics_.module_temperature(id) + noise);
}

void Supply::watchdog_expired(ModuleId id) {
  Module& m = modules_[index(id)];
  // Only the deadline goes; watchdog_value stays, so the next well-formed request starts the
  // countdown again. The output remains off until a new set-value request.
  m.watchdog_deadline.reset();
  m.fault_flags |= kFaultWatchdog;
  physics_.set_on(id, false);
  physics_.set_target(id, 0.0);
}

void Supply::restart(ModuleId id, bool clear_faults, std::int64_t at) {
  Module& m = modules_[index(id)];
  physics_.set_on(id, false);
  physics_.set_target(id, 0.0);
  m.watchdog_value = 0;
  m.watchdog_deadline.reset();
  m.frame.clear();
  if (clear_faults) m.fault_flags = 0;
  // Set after the optional clearing, so both kinds of reset leave this flag latched. EEPROM
  // contents and injected faults are not touched here.
  m.fault_flags |= kFaultRestarted;
  m.deaf_until = at + (options_.line_timing ? kRestartUs : 0);
}

void Supply::handle_request(ModuleId id, const std::vector<std::uint8_t>& frame, std::int64_t at) {
  Module& m = modules_[index(id)];
  const std::size_t n = frame.size();
  if (checksum(frame.data(), n - 1) != frame[n - 1]) {
    m.fault_flags |= kFaultChecksum;
    return;  // no reply: the request may not be what the host sent
  }
  ++m.requests;
  // Any well-formed request shows that the host is alive.
  if (m.watchdog_value > 0) m.watchdog_deadline = at + m.watchdog_value * kWatchdogStepUs;

  const std::uint8_t command = frame[1];
  const std::uint8_t* arg = frame.data() + 2;
  const std::size_t args = n - 3;
  const bool filament = id == ModuleId::Filament;
  const std::int64_t turnaround = options_.line_timing ? kTurnaroundUs : 0;
  std::vector<std::uint8_t> payload;
  auto three = [&payload](std::uint32_t v) {
    payload = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  };
  auto two = [&payload](std::uint16_t v) { payload = {std::uint8_t(v >> 8), std::uint8_t(v)}; };
  // Shared by the three pairs of meter commands: the lower code of a pair reads the voltage, the
  // next one the current. Returning false for the wrong module or stray arguments gets the request
  // refused.
  auto meter = [&](std::uint8_t voltage_cmd, bool ok_here) {
    if (!ok_here || args != 0) return false;
    three(meter_word(id, command == voltage_cmd ? Quantity::Voltage : Quantity::Current));
    return true;
  };

  bool ok = false;
  std::int64_t ready = at + turnaround;
  switch (command) {
    case 0x02:
      ok = args == 0;
      if (ok) two(temperature_word(id));
      break;
    case 0x10:
    case 0x11:
    case 0x20:
    case 0x21:
      // 0x20 and 0x21 belong to the Filament, 0x10 and 0x11 to the other modules. The lowest bit
      // switches the output on, and the count comes high byte first: 01 02 03 is 66051.
      ok = args == 3 && filament == (command >= 0x20);
      if (ok) {
        const std::uint32_t count = (arg[0] << 16) | (arg[1] << 8) | arg[2];
        physics_.set_target(id, decode_set_value(id, count));
        // With the interlock open the target is still taken over and the request is accepted, but
        // the output stays off.
        physics_.set_on(id, (command & 1) && !m.interlock_open);
      }
      break;
    case 0xE0:
    case 0xE1: ok = meter(0xE0, id == ModuleId::Bias || id == ModuleId::Lens); break;
    case 0xE2:
    case 0xE3: ok = meter(0xE2, filament); break;
    case 0xF9:
    case 0xFA: ok = meter(0xF9, id == ModuleId::Accelerator); break;
    case 0xF0:
      ok = args == 1;
      if (ok) {
        m.watchdog_value = arg[0];
        if (m.watchdog_value > 0) {
          m.watchdog_deadline = at + m.watchdog_value * kWatchdogStepUs;
        } else {
          m.watchdog_deadline.reset();
        }
      }
      break;
    case 0xF1:
      ok = args == 2 && arg[0] < kEepromSize;
      if (ok) {
        m.eeprom[arg[0]] = arg[1];
        if (options_.line_timing) ready += kEepromWriteUs;  // answers once written
      }
      break;
    case 0xF2:
      ok = args == 1 && arg[0] < kEepromSize;
      if (ok) payload = {m.eeprom[arg[0]]};
      break;
    case 0xF3:
      ok = args == 0;
      if (ok) two(options_.firmware_version);
      break;
    case 0xF4:
    case 0xF5:
      // With arguments present ok stays false, and the request is refused below instead of
      // restarting the module.
      if (args == 0) {
        restart(id, command == 0xF5, at);
        return;  // restarting: no reply
      }
      break;
    case 0xF8:
      ok = args == 0;
      if (ok) m.fault_flags = 0;
      break;
    case 0xFC:
      ok = args == 0;
      if (ok) payload = {m.fault_flags};
      break;
    default: break;
  }
  if (!ok) {
    // Latched before status_of is called, so the refusing reply already carries kStatusFaults
    // along with kStatusRejected.
    m.fault_flags |= kFaultRejected;
    send_reply(id, status_of(id) | kStatusRejected, {}, ready);
    return;
  }
  send_reply(id, status_of(id), payload, ready);
}

void Supply::send_reply(ModuleId id, std::uint8_t status, const std::vector<std::uint8_t>& payload,
                        std::int64_t ready_at) {
  Module& m = modules_[index(id)];
  // A silent module has carried out the request by now. Its queued reply faults are not used up,
  // and the reply is not counted.
  if (m.silent) return;
  ++m.replies;
  std::vector<std::uint8_t> frame;
  frame.push_back(static_cast<std::uint8_t>(payload.size() + 3));  // leading byte: frame length
  frame.push_back(status);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(checksum(frame.data(), frame.size()));

  ReplyFault fault{};
  bool faulty = false;
  if (!m.faults.empty()) {
    fault = m.faults.front();
    m.faults.pop_front();
    faulty = true;
  }
  // The modules share one transmit line, so a reply waits until the previous one has gone out.
  std::int64_t start = std::max(ready_at, module_tx_free_);
  std::size_t pieces = 1;
  if (faulty) {
    switch (fault.kind) {
      // The fault is used up and the reply counted, but the line is not marked busy and the
      // observer is not called.
      case ReplyFault::Kind::Drop: return;
      case ReplyFault::Kind::Truncate:
        frame.resize(std::min<std::size_t>(frame.size(), std::max(fault.keep, 0)));
        break;
      case ReplyFault::Kind::Split:
        // No more pieces than bytes, and at least one.
        pieces = std::clamp<std::size_t>(std::max(fault.pieces, 1), 1, frame.size());
        break;
      case ReplyFault::Kind::Delay: start += fault.gap_us; break;
      case ReplyFault::Kind::BadChecksum: frame.back() = static_cast<std::uint8_t>(frame.back() + 0x5A); break;
    }
  }
  const std::int64_t bt = byte_time_us();
  if (observer_ && !frame.empty()) observer_({FrameEvent::Kind::Reply, id, frame, start});
  std::int64_t at = start;
  const std::size_t size = frame.size();
  std::size_t piece = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Byte i belongs to piece i * pieces / size; pieces are gap_us apart.
    if (const std::size_t p = i * pieces / size; p != piece) {
      at += fault.gap_us;
      piece = p;
    }
    at += bt;
    queue_for_host({at, frame[i], index(id)});
  }
  module_tx_free_ = at;
}

// ---------------------------------------------------------------- inspection

ModuleView Supply::module(ModuleId id) const {
  // A snapshot as of now_: it does not advance the supply, so events due later are not in it yet.
  const Module& m = modules_[index(id)];
  ModuleView v;
  v.fitted = m.fitted;
  v.absent = m.absent;
  v.silent = m.silent;
  v.output_on = physics_.on(id);
  v.target = physics_.target(id);
  v.watchdog_value = m.watchdog_value;
  v.watchdog_running = m.watchdog_deadline.has_value();
  v.fault_flags = m.fault_flags;
  v.status = status_of(id);
  v.requests = m.requests;
  v.replies = m.replies;
  return v;
}

std::uint8_t Supply::eeprom(ModuleId m, int address) const {
  // Addresses wrap around instead of running past the array: 130 reads cell 2, and -1 reads cell
  // 127.
  return modules_[index(m)].eeprom[static_cast<std::size_t>(address) % kEepromSize];
}

}  // namespace sim
