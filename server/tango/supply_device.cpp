/*
 * Carries Tango requests to the supply's line thread and its snapshots back to the clients.
 * init_device resolves the setup, builds the attributes from the table and starts a LineThread
 * that is given the Station; delete_device stops and drops that line. Reads take their values from
 * a Snapshot, while writes and commands go through carryOut, which turns a refused Outcome into
 * DevFailed. When the setup fails there is no line, and failedSetup_ takes the place of the live
 * snapshots. table_ and cells_ share one index, so they must be rebuilt together.
 */
#include "supply_device.h"

#include <sys/time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "device_setup.h"
#include "event_pusher.h"
#include "library_link.h"
#include "startup.h"
#include "supply_attribute.h"

namespace server::tango {
namespace {

// One process serves one supply: the link library keeps one last-error
// text per process and its ports are process-wide.
std::atomic<bool> g_supplyTaken{false};

// The line of the process's supply, for the signal path.
std::mutex g_lineMutex;
std::shared_ptr<LineThread> g_line;

void Log(const std::string& line) { std::fprintf(stderr, "740x_server: %s\n", line.c_str()); }

Tango::DevState TangoState(SupplyState state) {
  switch (state) {
    case SupplyState::kInit: return Tango::INIT;
    case SupplyState::kOff: return Tango::OFF;
    case SupplyState::kOn: return Tango::ON;
    case SupplyState::kMoving: return Tango::MOVING;
    case SupplyState::kAlarm: return Tango::ALARM;
    case SupplyState::kFault: return Tango::FAULT;
  }
  return Tango::UNKNOWN;
}

Tango::CmdArgType TangoType(AttributeType type) {
  switch (type) {
    case AttributeType::kDouble: return Tango::DEV_DOUBLE;
    case AttributeType::kBool: return Tango::DEV_BOOLEAN;
    case AttributeType::kLong: return Tango::DEV_LONG;
    case AttributeType::kString: return Tango::DEV_STRING;
  }
  return Tango::DEV_DOUBLE;
}

// Sets the limits of a written value. Tango wants min < max at every step,
// so the order of the two settings depends on where the old ones lie.
void SetWriteLimits(Tango::WAttribute& attribute, double low, double high) {
  // With old limits 0..100 and new ones 200..300, the maximum goes first and both calls pass. With
  // old 200..300 and new 0..100, a maximum of 100 below the old minimum throws, and the other
  // order works: minimum 0, then maximum 100.
  try {
    attribute.set_max_value(high);
    attribute.set_min_value(low);
  } catch (const Tango::DevFailed&) {
    attribute.set_min_value(low);
    attribute.set_max_value(high);
  }
}

std::string OptionalText(const std::optional<std::string>& value) {
  return value ? *value : std::string();
}

}  // namespace

M7401Supply::M7401Supply(Tango::DeviceClass* cl, std::string& name)
    : TANGO_BASE_CLASS(cl, name.c_str()) {
  // The pusher must exist before init_device, which marks it ready and gives its address to the
  // line's callback.
  pusher_ = std::make_unique<EventPusher>(this);
  init_device();
}

M7401Supply::M7401Supply(Tango::DeviceClass* cl, const char* name) : TANGO_BASE_CLASS(cl, name) {
  pusher_ = std::make_unique<EventPusher>(this);
  init_device();
}

M7401Supply::M7401Supply(Tango::DeviceClass* cl, const char* name, const char* description)
    : TANGO_BASE_CLASS(cl, name, description) {
  pusher_ = std::make_unique<EventPusher>(this);
  init_device();
}

// The line is stopped before the pusher, since its callback offers snapshots to the pusher. The
// pusher's thread is joined before the members it reads through the device pointer are destroyed.
// A device that never owned the supply leaves the claim alone.
M7401Supply::~M7401Supply() {
  delete_device();
  pusher_->stop();
  if (owner_) g_supplyTaken = false;
}

void M7401Supply::readProperties(ServerProperties& properties) {
  if (!Tango::Util::_UseDb) return;  // -nodb: environment and defaults
  Tango::DbData data;
  for (const char* name : {"SerialDevice", "DeviceType", "ConfigFile", "PollPeriodMs", "Baud"})
    data.push_back(Tango::DbDatum(name));
  get_db_device()->get_property(data);
  // The pointers stand in the same order as the names above, because the loop pairs them by index.
  // A property that is not in the database leaves its optional unset.
  std::optional<std::string>* fields[] = {&properties.serialDevice, &properties.deviceType,
                                          &properties.configFile, &properties.pollPeriodMs,
                                          &properties.baud};
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i].is_empty()) continue;
    std::string value;
    data[i] >> value;
    *fields[i] = value;
  }
}

void M7401Supply::init_device() {
  set_state(Tango::INIT);
  set_status("Connecting");

  ServerProperties properties;
  std::string error;
  try {
    readProperties(properties);
  } catch (const Tango::DevFailed& e) {
    error = std::string("Cannot read the device properties: ") +
            (e.errors.length() ? e.errors[0].desc.in() : "");
  }
  ResolvedSetup setup;
  if (error.empty()) {
    setup = ResolveSetup(properties, panel::ProgramFolder(), Environment::Process());
    error = setup.error;
  }
  // The claim outlives delete_device, so an Init on the same device skips this step, while a
  // second device in the process finds the flag taken and fails here.
  if (error.empty() && !owner_) {
    bool expected = false;
    owner_ = g_supplyTaken.compare_exchange_strong(expected, true);
    if (!owner_)
      error = "One 740x_server process serves one supply: start another server instance for " +
              get_name();
  }

  if (!error.empty()) {
    Log(get_name() + ": " + error);
    // A failed setup still leaves a device that clients can read: its attributes and state come
    // from this snapshot, and carryOut refuses each request with the same error text. line_ stays
    // null, and a later Init tries again.
    failedSetup_ = Snapshot{};
    failedSetup_.configured = false;
    failedSetup_.setupError = error;
    failedSetup_.device = OptionalText(properties.serialDevice);
    Assess(failedSetup_);
    table_ = BuildAttributeTable(failedSetup_);
    buildAttributes(failedSetup_);
    refreshState(failedSetup_);
    pusher_->setReady(true);
    return;
  }

  auto station = std::make_unique<Station>(LibraryLinkApi(), setup.options);
  const std::string name = get_name();
  station->log = [name](const std::string& line) { Log(name + ": " + line); };
  // Loads the configuration without line traffic, so the device type and limits are known and the
  // attributes can be built before the line thread starts.
  station->configure();
  const Snapshot first = station->snapshot();
  table_ = BuildAttributeTable(first);
  buildAttributes(first);
  applyLimits(first);
  Log(name + ": type " + std::to_string(first.deviceType) + " on COM" +
      std::to_string(setup.options.port + 1) + " (" + setup.options.device + "), configuration " +
      first.configPath);

  // The raw pointer stays valid for the callback: pusher_ lives as long as the device, and
  // delete_device stops the line before that.
  EventPusher* pusher = pusher_.get();
  line_ = std::make_shared<LineThread>(std::move(station),
                                       [pusher](const Snapshot& s) { pusher->offer(s); });
  {
    std::lock_guard<std::mutex> lock(g_lineMutex);
    g_line = line_;
  }
  // The last argument turns off Tango's own change check, because EventPusher compares State and
  // Status with the last ones it sent. The table's attributes pass true instead and leave the
  // filtering to their thresholds.
  set_change_event("State", true, false);
  set_change_event("Status", true, false);
  set_archive_event("State", true, false);
  set_archive_event("Status", true, false);
  refreshState(line_->snapshot());
  // Comes last: until now the pusher drops the snapshots it is offered, so it cannot push while
  // the attributes and event settings are still being built.
  pusher_->setReady(true);
}

// Init and the end of the process: every output zeroed and the port closed
// before anything else.
void M7401Supply::delete_device() {
  // Events are held back first, since an Init that follows may replace the table and cells a push
  // works on.
  pusher_->setReady(false);
  if (line_) {
    line_->stop();
    std::lock_guard<std::mutex> lock(g_lineMutex);
    if (g_line == line_) g_line.reset();
  }
  line_.reset();
}

// The lock covers just the copying of the pointer, so delete_device is not held up at g_lineMutex
// while the line stops. The copy keeps the LineThread alive even if the device drops its own
// pointer meanwhile. Without a line this does nothing.
void M7401Supply::StopEveryLine() {
  std::shared_ptr<LineThread> line;
  {
    std::lock_guard<std::mutex> lock(g_lineMutex);
    line = g_line;
  }
  if (line) line->stop();
}

void M7401Supply::buildAttributes(const Snapshot&) {
  std::string key;
  // The key joins names and units, for example "x[V]y[A]". An Init that gives the same key keeps
  // the existing Tango attributes; a different one replaces the whole set.
  for (const AttributeEntry& entry : table_) key += entry.name + '[' + entry.unit + ']';
  if (key != tableKey_) {
    for (const std::string& name : dynamicNames_) {
      std::string n = name;
      // Frees the attribute object but leaves its stored properties in the database, so settings
      // made there survive the rebuild.
      remove_attribute(n, true, false);
    }
    dynamicNames_.clear();
    for (const AttributeEntry& entry : table_) {
      add_attribute(new SupplyAttribute(entry, TangoType(entry.type)));
      dynamicNames_.insert(entry.name);
    }
    tableKey_ = key;
  }
  // Sized once for the whole table and not grown afterwards, because Tango is given pointers into
  // these cells.
  cells_.assign(table_.size(), Cell{});
  for (const AttributeEntry& entry : table_) {
    set_change_event(entry.name, true, true);
    set_archive_event(entry.name, true, true);
  }
}

// Replaces the limits made from the table's texts with the numbers of the loaded configuration. It
// needs the attributes in place, so it follows buildAttributes.
void M7401Supply::applyLimits(const Snapshot& first) {
  Tango::MultiAttribute* attributes = get_device_attr();
  for (const AttributeEntry& entry : table_) {
    if (entry.write == WriteAction::kSetpoint) {
      const ModuleSnapshot& m = first.modules[entry.module];
      SetWriteLimits(attributes->get_w_attr_by_name(entry.name.c_str()),
                     StrictLowerLimit(m.lowerLimit, m.upperLimit), m.upperLimit);
    }
    if (!entry.maxAlarm.empty())
      attributes->get_attr_by_name(entry.name.c_str()).set_max_alarm(first.shutdownTemp);
  }
}

Snapshot M7401Supply::latest() const { return line_ ? line_->snapshot() : failedSetup_; }

// Tango calls this once per read request, before the single attributes are read. Values read
// together therefore come from one snapshot, even if the line thread delivers a new one in
// between.
void M7401Supply::read_attr_hardware(std::vector<long>&) { reading_ = latest(); }

void M7401Supply::fillAttribute(const AttributeEntry& entry, const Snapshot& snapshot,
                                Tango::Attribute& attribute) {
  // The row's address gives its index, so entry must be an element of table_: the third row gives
  // 2 and uses cells_[2].
  const std::size_t index = static_cast<std::size_t>(&entry - table_.data());
  Cell& cell = cells_.at(index);
  const AttributeValue v = entry.read(entry, snapshot);
  if (!v.valid) {
    // Drops any value set earlier, so an invalid reading goes out without a stale number.
    attribute.set_value_flag(false);
    attribute.set_quality(Tango::ATTR_INVALID);
    return;
  }
  switch (entry.type) {
    case AttributeType::kDouble:
      // set_value keeps the pointer and does not copy the number, so the value has to live in the
      // cell and not in a local variable.
      cell.d = std::get<double>(v.value);
      attribute.set_value(&cell.d);
      break;
    case AttributeType::kBool:
      cell.b = std::get<bool>(v.value);
      attribute.set_value(&cell.b);
      break;
    case AttributeType::kLong:
      cell.l = static_cast<Tango::DevLong>(std::get<long>(v.value));
      attribute.set_value(&cell.l);
      break;
    case AttributeType::kString:
      cell.s = std::get<std::string>(v.value);
      // Tango wants a pointer to a char pointer for strings. Both sp and the text it points to
      // stay in the cell until the value has been sent.
      cell.sp = const_cast<char*>(cell.s.c_str());
      attribute.set_value(&cell.sp);
      break;
  }
  // The time of the tick (or request) the value comes from.
  struct timeval taken;
  // Splits microseconds into the two fields: 1700000000250000 becomes 1700000000 s and 250000 us.
  // A snapshot without a time gets the present one.
  if (snapshot.takenAtUs > 0) {
    taken.tv_sec = static_cast<time_t>(snapshot.takenAtUs / 1000000);
    taken.tv_usec = static_cast<suseconds_t>(snapshot.takenAtUs % 1000000);
  } else {
    gettimeofday(&taken, nullptr);
  }
  attribute.set_date(taken);
  attribute.set_quality(Tango::ATTR_VALID);
  // check_alarm throws when no alarm level is set, hence the test. It follows set_quality because
  // it may change the quality from valid to alarm.
  if (attribute.is_alarmed().any()) attribute.check_alarm();
}

void M7401Supply::readAttribute(const AttributeEntry& entry, Tango::Attribute& attribute) {
  fillAttribute(entry, reading_, attribute);
}

void M7401Supply::writeAttribute(const AttributeEntry& entry, Tango::WAttribute& attribute) {
  const int m = entry.module;
  switch (entry.write) {
    case WriteAction::kSetpoint: {
      Tango::DevDouble value = 0;
      attribute.get_write_value(value);
      // The lambda takes its values by copy, since it is handed to the line thread and must not
      // refer to this stack frame or the Tango attribute.
      carryOut("write", [m, value](Station& s) { return s.setSetpoint(m, value); });
      break;
    }
    case WriteAction::kEnable: {
      Tango::DevBoolean on = false;
      attribute.get_write_value(on);
      carryOut("write", [m, on](Station& s) { return s.setEnabled(m, on); });
      break;
    }
    case WriteAction::kLock: {
      Tango::DevBoolean on = false;
      attribute.get_write_value(on);
      carryOut("write", [on](Station& s) { return s.setLock(on); });
      break;
    }
    case WriteAction::kNone:
      break;
  }
}

// Hands the work to the line and waits for its Outcome. A refusal becomes a DevFailed with the
// station's code and reason, so a client sees why; without a line the setup error is thrown
// instead.
void M7401Supply::carryOut(const char* what, LineThread::Work work, bool memoryOnly,
                           std::function<void(Station&)> followUp) {
  const std::string origin = std::string("M7401Supply::") + what;
  if (!line_)
    Tango::Except::throw_exception("M7401_NotSetUp", failedSetup_.setupError, origin.c_str());
  const Outcome outcome = line_->call(std::move(work), memoryOnly, std::move(followUp));
  if (!outcome.ok)
    Tango::Except::throw_exception(outcome.code.c_str(), outcome.reason, origin.c_str());
}

void M7401Supply::on() {
  carryOut("On", [](Station& s) { return s.switchOn(); });
}

void M7401Supply::off() {
  carryOut("Off", [](Station& s) { return s.switchOff(); });
}

// The reconnect is passed as the follow-up, which returns nothing, so the Outcome the client gets
// is that of beginReset.
void M7401Supply::reset() {
  carryOut(
      "Reset", [](Station& s) { return s.beginReset(); }, false,
      [](Station& s) { s.finishReset(); });
}

void M7401Supply::abortShutdown() {
  carryOut("AbortShutdown", [](Station& s) { return s.abortShutdown(); });
}

void M7401Supply::refreshState(const Snapshot& snapshot) {
  const Tango::DevState mine = TangoState(snapshot.state);
  set_status(snapshot.status);
  // In INIT, FAULT and ALARM, or without valid readings, the supply's own state stands and the
  // attributes' alarm levels are not consulted.
  const bool settled = mine == Tango::ON || mine == Tango::MOVING || mine == Tango::OFF;
  if (!snapshot.readingsValid || !settled) {
    set_state(mine);
    return;
  }
  // An attribute outside its alarm limits (a client may set them on any
  // reading) puts the device in ALARM: Tango checks them in state ON.
  set_state(Tango::ON);
  Tango::DevState checked = mine;
  try {
    checked = TANGO_BASE_CLASS::dev_state();
  } catch (const Tango::DevFailed&) {
    // An attribute that cannot be read now decides nothing here.
  }
  // Only ALARM is taken over from Tango's check. A supply that is OFF with a reading beyond a
  // client's limit shows ALARM; with no such reading it goes back from the temporary ON to OFF.
  set_state(checked == Tango::ALARM ? Tango::ALARM : mine);
}

// Works from the latest snapshot at each request, so State does not depend on the pusher having
// run.
Tango::DevState M7401Supply::dev_state() {
  refreshState(latest());
  return get_state();
}

// Status is refreshed here too: a client may read Status without State.
Tango::ConstDevString M7401Supply::dev_status() {
  refreshState(latest());
  return TANGO_BASE_CLASS::dev_status();
}

}  // namespace server::tango
