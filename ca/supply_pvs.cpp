/*
 * Exposes a power supply as Channel Access PVs and turns client writes into station requests. The
 * attribute table and the first snapshot fix the PV definitions once, at construction. After that,
 * snapshots flow from offer through a small queue to apply, which computes each value, compares it
 * with what was last posted and passes the resulting events to the server. Writes go the other
 * way: write checks the value and queues a job on one of two workers, which waits for the line
 * thread and then answers the client. The posted values and the latest snapshot have no lock, so
 * they belong to the server's event thread once construction is over.
 */
#include "supply_pvs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ca {

using server::AttributeEntry;
using server::AttributeType;
using server::Outcome;
using server::Snapshot;
using server::Station;
using server::WriteAction;

// --- Worker ---------------------------------------------------------------------

Worker::Worker() : thread_([this] {
  // The thread starts inside the constructor, so thread_ has to stay the last member declared: the
  // mutex, the queue and the flag it uses are then already built.
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A stop with jobs still queued does not end the loop here; they are carried out first, so
      // their clients still get an answer.
      if (jobs_.empty()) return;  // stopping, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released, so add does not wait while a job is blocked on the line
    // thread.
    job();
  }
}) {}

Worker::~Worker() { stop(); }

void Worker::add(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

// Returns once the queued jobs are done and the thread has ended. A later call finds nothing to
// join, which lets the destructor call it again. A job must not call it, since the thread would
// join itself.
void Worker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// --- The PVs ----------------------------------------------------------------------

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class Extra { kState, kStatus, kOn, kOff, kReset, kAbortShutdown, kWriteError, kStandby, kGoTo };
// Table entries are 0 and up, so negative codes cannot collide with them. The same subtraction
// decodes: kGoTo is 8, its entry is -108, and -100 - (-108) gives 8 back.
constexpr int kExtraBase = -100;  // PvDefinition::entry of the extras: kExtraBase - Extra

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The whole text must be a number: "12.5" gives 12.5, while "12.5 kV" or an empty text gives
// `otherwise`.
double Number(const std::string& text, double otherwise) {
  if (text.empty()) return otherwise;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return *end == '\0' ? v : otherwise;
}

// Converts microseconds since 1970 into seconds since the EPICS epoch plus nanoseconds. A
// remainder of 234567 us becomes 234567000 ns. A time at or before the EPICS epoch, such as an
// unset 0, gives 0 in both fields, as the unsigned seconds could not hold a negative number.
void Stamp(const Snapshot& s, PvValue& v) {
  long long us = s.takenAtUs;
  const long long epics = us / 1000000 - kEpicsEpochOffset;
  v.stampSeconds = epics > 0 ? static_cast<std::uint32_t>(epics) : 0;
  v.stampNanoseconds = epics > 0 ? static_cast<std::uint32_t>((us % 1000000) * 1000) : 0;
}

PvDefinition ExtraPv(const char* suffix, Extra which, BaseType native,
             std::vector<std::string> states = {}, bool writable = false) {
  PvDefinition pv;
  pv.suffix = suffix;
  pv.info.native = native;
  pv.info.enumStrings = std::move(states);
  pv.writable = writable;
  pv.entry = kExtraBase - static_cast<int>(which);
  return pv;
}

}  // namespace

int FormatPrecision(const std::string& format) {
  const auto dot = format.find('.');
  if (dot == std::string::npos) return 0;
  // atoi stops at the conversion letter, so "2f" after the point reads as 2.
  return std::atoi(format.c_str() + dot + 1);
}

// Table PVs come first and keep their table position in `entry`, by which apply and write find the
// attribute again. The table must therefore not be reordered afterwards, and a module number of 0
// or more must be a valid index into first.modules.
std::vector<PvDefinition> SupplyPvDefinitions(const std::vector<AttributeEntry>& table, const Snapshot& first) {
  std::vector<PvDefinition> definitions;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const AttributeEntry& e = table[i];
    PvDefinition pv;
    pv.suffix = e.name;
    pv.entry = static_cast<int>(i);
    pv.writable = e.write != WriteAction::kNone;
    pv.deadband = Number(e.absChange, 0);
    PvInfo& info = pv.info;
    info.units = e.unit;
    switch (e.type) {
      case AttributeType::kDouble: info.native = BaseType::kDouble; break;
      case AttributeType::kLong: info.native = BaseType::kLong; break;
      case AttributeType::kString: info.native = BaseType::kString; break;
      case AttributeType::kBool:
        // The position of a label is the value: 0 for false, 1 for true, matching TableValue.
        // Clients may also write the label itself, which write looks up in this list.
        info.native = BaseType::kEnum;
        if (EndsWith(e.name, "Answering"))
          info.enumStrings = {"No", "Yes"};
        else if (e.name == "CoolantAlarm")
          info.enumStrings = {"OK", "Low"};
        else
          info.enumStrings = {"Off", "On"};
        break;
    }
    if (e.type == AttributeType::kDouble) info.precision = FormatPrecision(e.format);
    if (e.write == WriteAction::kSetValue && e.module >= 0) {
      const server::ModuleSnapshot& m = first.modules[static_cast<std::size_t>(e.module)];
      info.displayLow = info.controlLow = m.lowerLimit;
      info.displayHigh = info.controlHigh = m.upperLimit;
    }
    // The reading that follows a set value is shown on the set value's scale.
    if (e.write == WriteAction::kNone && e.module >= 0 && e.type == AttributeType::kDouble &&
        (EndsWith(e.name, "Voltage") || EndsWith(e.name, "Current")) &&
        e.unit == supply::SetValueUnit(first, e.module)) {
      const server::ModuleSnapshot& m = first.modules[static_cast<std::size_t>(e.module)];
      // Zero is kept on the scale, so the reading of an output that is off still lies within it:
      // limits 5 to 30 show as 0 to 30, while -10 to 10 stays as it is.
      info.displayLow = std::min(0.0, m.lowerLimit);
      info.displayHigh = m.upperLimit;
    }
    // Text that is no number becomes NaN, which TableValue takes as no alarm limit.
    if (!e.maxAlarm.empty()) info.alarmHigh = Number(e.maxAlarm, kNaN);
    if (e.type == AttributeType::kBool) {
      info.displayLow = info.controlLow = 0;
      info.displayHigh = info.controlHigh = 1;
    }
    definitions.push_back(std::move(pv));
  }
  std::vector<std::string> states;
  // apply publishes the state's enum number as the index into these names, so they must follow the
  // enum's order without gaps, and kFault must remain its last member.
  for (int state = 0; state <= static_cast<int>(server::SupplyState::kFault); ++state)
    states.push_back(server::StateName(static_cast<server::SupplyState>(state)));
  // The extras are recognised by their entry code, not by their place in the list.
  definitions.push_back(ExtraPv("State", Extra::kState, BaseType::kEnum, states));
  definitions.push_back(ExtraPv("Status", Extra::kStatus, BaseType::kString));
  const std::vector<std::string> command = {"Done", "Run"};
  definitions.push_back(ExtraPv("On", Extra::kOn, BaseType::kEnum, command, true));
  definitions.push_back(ExtraPv("Off", Extra::kOff, BaseType::kEnum, command, true));
  definitions.push_back(ExtraPv("Reset", Extra::kReset, BaseType::kEnum, command, true));
  definitions.push_back(ExtraPv("AbortShutdown", Extra::kAbortShutdown, BaseType::kEnum, command, true));
  definitions.push_back(ExtraPv("WriteError", Extra::kWriteError, BaseType::kString));
  definitions.push_back(ExtraPv("Standby", Extra::kStandby, BaseType::kEnum, command, true));
  // Put an operating point's name; reads empty (OperatingPoint tells the
  // point running or last asked).
  definitions.push_back(ExtraPv("GoTo", Extra::kGoTo, BaseType::kString, {}, true));
  return definitions;
}

// An invalid reading returns early and is not compared with the alarm limit. For a valid one the
// variant must hold the type the entry declares, since std::get throws on a mismatch.
PvValue TableValue(const AttributeEntry& entry, const PvInfo& info, const Snapshot& s) {
  PvValue v;
  Stamp(s, v);
  const server::AttributeValue a = entry.read(entry, s);
  if (!a.valid) {
    // A reading never taken has no value: NaN where the type has one, and
    // INVALID in any case.
    v.number = entry.type == AttributeType::kDouble ? kNaN : 0;
    v.severity = kInvalid;
    // A configured supply without a reading has a communication problem; one that is not
    // configured has a value that was never defined.
    v.condition = s.configured ? kConditionComm : kConditionUdf;
    return v;
  }
  v.severity = kNoAlarm;
  v.condition = kConditionNone;
  switch (entry.type) {
    case AttributeType::kDouble: v.number = std::get<double>(a.value); break;
    case AttributeType::kLong: v.number = static_cast<double>(std::get<long>(a.value)); break;
    case AttributeType::kBool: v.number = std::get<bool>(a.value) ? 1 : 0; break;
    case AttributeType::kString: v.text = std::get<std::string>(a.value); break;
  }
  // The limit itself already counts as an alarm: with a limit of 40, 39.9 is normal and 40 is
  // major.
  if (!std::isnan(info.alarmHigh) && v.number >= info.alarmHigh) {
    v.severity = kMajor;
    v.condition = kConditionHiHi;
  }
  return v;
}

std::uint16_t ChangeEvents(const PvInfo& info, double deadband, const PvValue& before,
                           const PvValue& now) {
  std::uint16_t events = 0;
  if (before.severity != now.severity || before.condition != now.condition) events |= kEventAlarm;
  bool changed;
  if (info.native == BaseType::kString) {
    changed = before.text != now.text;
  } else if (std::isnan(before.number) || std::isnan(now.number)) {
    // NaN differs even from itself, so a plain comparison would post a value event on every
    // snapshot while a reading is missing. Only the step into or out of NaN counts.
    changed = std::isnan(before.number) != std::isnan(now.number);
  } else if (deadband > 0) {
    // `before` is the last posted value, not the last reading, so a slow drift adds up: with a
    // deadband of 0.5 and 10 posted, 10.25 is silent and 10.5 posts.
    changed = std::fabs(now.number - before.number) >= deadband;
  } else {
    changed = now.number != before.number;
  }
  if (changed) events |= kEventValue | kEventLog;
  return events;
}

// --- One supply -------------------------------------------------------------------

SupplyPvs::SupplyPvs(Server& server, std::string prefix, std::shared_ptr<server::LineThread> line,
                     const Snapshot& first)
    : server_(server), prefix_(std::move(prefix)), line_(std::move(line)) {
  table_ = server::BuildAttributeTable(first);
  definitions_ = SupplyPvDefinitions(table_, first);
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    // The indices of one supply must be consecutive: owns tests the range between first and last,
    // and write subtracts the first to find the definition. No other PV may be added to the server
    // in between.
    index_.push_back(server_.addPv(prefix_ + ":" + definitions_[i].suffix, definitions_[i].info,
                                   definitions_[i].writable));
    if (definitions_[i].entry == kExtraBase - static_cast<int>(Extra::kWriteError))
      writeError_ = static_cast<int>(i);
  }
  posted_.assign(definitions_.size(), PvValue{});
  everPosted_.assign(definitions_.size(), false);
  // Called directly, after posted_ and everPosted_ have their sizes. It gives each PV a value and
  // fills latest_, from which write takes the setup error.
  apply(first);
}

SupplyPvs::~SupplyPvs() { stop(); }

void SupplyPvs::stop() {
  urgent_.stop();
  requests_.stop();
}

void SupplyPvs::offer(const Snapshot& snapshot) {
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // A request's snapshot carries its tick's readings: it replaces the
    // one before of the same tick. Far behind, the oldest go.
    if (!pending_.empty() && pending_.back().polledTicks == snapshot.polledTicks)
      pending_.back() = snapshot;
    else
      pending_.push_back(snapshot);
    while (pending_.size() > 50) pending_.pop_front();
  }
  // One task is posted per offer, but the first to run takes the whole queue and those after it
  // may find it empty. The swap keeps the lock short, so the line thread is not held up while the
  // values are worked out.
  server_.post([this] {
    std::deque<Snapshot> taken;
    {
      std::lock_guard<std::mutex> lock(pendingMutex_);
      taken.swap(pending_);
    }
    for (const Snapshot& s : taken) apply(s);
  });
}

void SupplyPvs::apply(const Snapshot& s) {
  latest_ = s;
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    const PvDefinition& pv = definitions_[i];
    PvValue v;
    if (pv.entry >= 0) {
      v = TableValue(table_[static_cast<std::size_t>(pv.entry)], pv.info, s);
    } else {
      Stamp(s, v);
      v.severity = kNoAlarm;
      v.condition = kConditionNone;
      switch (static_cast<Extra>(kExtraBase - pv.entry)) {
        case Extra::kState:
          v.number = static_cast<double>(static_cast<int>(s.state));
          if (s.state == server::SupplyState::kAlarm || s.state == server::SupplyState::kFault) {
            v.severity = kMajor;
            v.condition = 7;  // STATE
          }
          break;
        case Extra::kStatus: v.text = s.status; break;
        // A snapshot knows nothing of refusals, so the server's current value is read back;
        // otherwise the next tick would wipe the reason.
        case Extra::kWriteError:
          // Its own time: the refusal's.
          if (everPosted_[i]) v = server_.value(index_[i]);
          break;
        // The commands and GoTo hold no state: they read 0 ("Done") or an empty text on every
        // snapshot.
        default: v.number = 0; break;
      }
    }
    const std::uint16_t events =
        everPosted_[i] ? ChangeEvents(pv.info, pv.deadband, posted_[i], v)
                       : static_cast<std::uint16_t>(kEventValue | kEventLog | kEventAlarm);
    // Value and alarm are remembered separately. If an alarm change comes with a move inside the
    // deadband, the old number stays the reference and the drift is still measured from it.
    if (events & kEventValue) {
      posted_[i].number = v.number;
      posted_[i].text = v.text;
    }
    if (events & kEventAlarm) {
      posted_[i].severity = v.severity;
      posted_[i].condition = v.condition;
    }
    everPosted_[i] = true;
    // Called even when `events` is 0, so the server gets the newest value and time although no
    // monitor is due.
    server_.update(index_[i], v, events);
  }
}

// Called from the event thread and from both workers, so the change to posted_ is handed to the
// event thread.
void SupplyPvs::refuse(const std::string& reason, const WriteDone& done) {
  // The reason first, then the answer: a client that sees its put fail
  // reads why right after.
  server_.post([this, reason] {
    if (writeError_ < 0) return;
    PvValue v;
    v.text = reason;
    v.severity = kNoAlarm;
    v.condition = kConditionNone;
    // The refusal's own time.
    Snapshot at;
    at.takenAtUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    Stamp(at, v);
    posted_[static_cast<std::size_t>(writeError_)] = v;
    // The events are set outright instead of through ChangeEvents, so the same refusal twice in a
    // row is posted twice.
    server_.update(index_[static_cast<std::size_t>(writeError_)], v, kEventValue | kEventLog);
  });
  done(false, reason);
}

// Runs on the event thread and must not block: anything for the station goes through `run`. The
// client is answered through `done`, either here, by refuse, or later from a worker.
void SupplyPvs::write(const WriteRequest& request, WriteDone done) {
  // A PV number below the first wraps to a huge unsigned value, so the single range check below
  // covers both sides.
  const std::size_t i = static_cast<std::size_t>(request.pv - index_.front());
  if (i >= definitions_.size() || !definitions_[i].writable) {
    done(false, "not writable");
    return;
  }
  const PvDefinition& pv = definitions_[i];
  const std::string name = prefix_ + ":" + pv.suffix;
  if (!line_) {
    refuse(name + ": " + latest_.setupError, done);
    return;
  }
  const bool goTo = pv.entry == kExtraBase - static_cast<int>(Extra::kGoTo);
  // The number written: a state's index or name for an enum, a number's
  // text for a number (GoTo takes its text as it is).
  double value = request.value.number;
  // Labels are tried before numbers: "On" for an Off/On PV gives 1, and "1" gives the same through
  // strtod.
  if (request.value.isText && !goTo) {
    const std::string& text = request.value.text;
    bool found = false;
    for (std::size_t k = 0; k < pv.info.enumStrings.size(); ++k)
      if (text == pv.info.enumStrings[k]) {
        value = static_cast<double>(k);
        found = true;
      }
    if (!found) {
      char* end = nullptr;
      value = std::strtod(text.c_str(), &end);
      while (end && *end == ' ') ++end;
      if (text.empty() || end == nullptr || *end != '\0') {
        refuse(name + ": \"" + text + "\" is not a value of this PV", done);
        return;
      }
    }
  }
  const bool onOff = pv.info.native == BaseType::kEnum;
  if (onOff && value != 0 && value != 1) {
    refuse(name + ": " + std::to_string(static_cast<long long>(value)) + " is neither 0 nor 1", done);
    return;
  }
  const bool on = value == 1;
  // Each job holds its own reference, so the line thread object outlives a job that is still
  // queued.
  std::shared_ptr<server::LineThread> line = line_;
  // Urgent work (Off) is the line thread's first; a set value or an enable
  // goes out at the next gap between two exchanges, as a Tango write does.
  enum Haste { kNextTick, kAtOnce, kUrgent };
  // The job captures by value because write has returned by the time it runs. It also uses `this`,
  // which is why the workers must be stopped before the members go away.
  auto run = [this, line, name, done](server::LineThread::Work work, Haste haste, bool memoryOnly,
                                      std::function<void(Station&)> followUp) {
    (haste == kUrgent ? urgent_ : requests_).add([this, line, name, done, work, haste, memoryOnly,
                                                  followUp] {
      // Each of these calls yields the outcome, so the worker is held until then. Off would wait
      // behind such a request if both shared one worker.
      const Outcome outcome = haste == kUrgent   ? line->callUrgent(work)
                              : haste == kAtOnce ? line->callAtOnce(work, memoryOnly, followUp)
                                                 : line->call(work, memoryOnly, followUp);
      if (outcome.ok)
        done(true, {});
      else
        refuse(name + ": " + outcome.reason, done);
    });
  };
  if (goTo) {
    // The point's name, as the Tango server's GoTo command takes it.
    if (!request.value.isText) {
      refuse(name + ": the name of an operating point, not a number", done);
      return;
    }
    const std::string point = request.value.text;
    run([point](Station& s) { return s.goTo(point); }, kNextTick, true, {});
    return;
  }
  if (pv.entry >= 0) {
    const AttributeEntry& e = table_[static_cast<std::size_t>(pv.entry)];
    const int m = e.module;
    // The station has the last word on a value: an outcome that is not ok ends up in WriteError
    // with its reason.
    switch (e.write) {
      case WriteAction::kSetValue:
        run([m, value](Station& s) { return s.setSetValue(m, value); }, kAtOnce, true, {});
        return;
      case WriteAction::kEnable:
        run([m, on](Station& s) { return s.setEnabled(m, on); }, kAtOnce, true, {});
        return;
      case WriteAction::kLock:
        run([on](Station& s) { return s.setLock(on); }, kNextTick, true, {});
        return;
      case WriteAction::kRampUp:
      case WriteAction::kRampDown: {
        const bool up = e.write == WriteAction::kRampUp;
        run([m, up, value](Station& s) { return s.setRampRate(m, up, value); }, kNextTick, true,
            {});
        return;
      }
      case WriteAction::kTripCurrent:
        run([m, value](Station& s) { return s.setTripCurrent(m, value); }, kNextTick, true, {});
        return;
      case WriteAction::kTripDelay:
        run([m, value](Station& s) { return s.setTripDelay(m, value); }, kNextTick, true, {});
        return;
      case WriteAction::kTripAction:
        run([m, value](Station& s) { return s.setTripAction(m, value); }, kNextTick, true, {});
        return;
      case WriteAction::kNone: break;
    }
    done(false, "not writable");
    return;
  }
  // Writing back the 0 that a command reads as succeeds without reaching the supply.
  if (!on) {  // 0 asks for nothing
    done(true, {});
    return;
  }
  switch (static_cast<Extra>(kExtraBase - pv.entry)) {
    case Extra::kOn: run([](Station& s) { return s.switchOn(); }, kNextTick, true, {}); return;
    case Extra::kOff: run([](Station& s) { return s.switchOff(); }, kUrgent, true, {}); return;
    case Extra::kReset:
      // Reset has two halves: finishReset is handed over as the follow-up to beginReset. It is the
      // one request here with a follow-up and with memoryOnly false.
      run([](Station& s) { return s.beginReset(); }, kNextTick, false,
          [](Station& s) { s.finishReset(); });
      return;
    case Extra::kAbortShutdown:
      run([](Station& s) { return s.abortShutdown(); }, kNextTick, true, {});
      return;
    case Extra::kStandby: run([](Station& s) { return s.standby(); }, kNextTick, true, {}); return;
    default: done(false, "not writable"); return;
  }
}

}  // namespace ca
