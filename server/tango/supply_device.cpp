#include "supply_device.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "device_setup.h"
#include "event_pusher.h"
#include "interlock_sources.h"
#include "library_link.h"
#include "core/startup.h"
#include "supply_class.h"
#include "supply_attribute.h"

namespace server::tango {
namespace {

// The devices of the process and what they hold: each serves a port of its
// own (the link library's ports share nothing, and each device's line
// thread is the only one on its port), and the signal path stops every line.
std::mutex g_devicesMutex;
std::map<int, std::string> g_portOwners;  // port -> device name
std::set<std::shared_ptr<LineThread>> g_lines;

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

// Lets go of the device monitor that Tango took for this client call (all
// its levels) and takes it again at the end of the scope. Tango serialises
// the device's calls with it; a call that waits for the line thread holding
// it would hold up every read and every Off behind that wait.
class MonitorLetGo {
 public:
  explicit MonitorLetGo(Tango::TangoMonitor& monitor) : monitor_(monitor) {
    omni_thread* self = omni_thread::self();
    if (self == nullptr || monitor_.get_locking_thread_id() != self->id()) return;
    levels_ = monitor_.get_locking_ctr();
    for (long i = 0; i < levels_; ++i) monitor_.rel_monitor();
  }
  ~MonitorLetGo() {
    for (long i = 0; i < levels_; ++i) {
      // Tango's own wait gives up after a while; Tango's code after this
      // call expects the monitor, so wait on.
      for (;;) {
        try {
          monitor_.get_monitor();
          break;
        } catch (const Tango::DevFailed&) {
        }
      }
    }
  }
  MonitorLetGo(const MonitorLetGo&) = delete;
  MonitorLetGo& operator=(const MonitorLetGo&) = delete;

 private:
  Tango::TangoMonitor& monitor_;
  long levels_ = 0;
};

// A value beside one alarm or warning level of an attribute, as a line of
// Status, or "" when it is within.
template <typename T>
std::string BeyondLevels(Tango::Attribute& attribute, T value) {
  const auto& levels = attribute.is_alarmed();
  const std::string& name = attribute.get_name();
  T level{};
  if (levels.test(Tango::Attribute::max_level)) {
    attribute.get_max_alarm(level);
    if (value >= level) return name + " is at or above its alarm level";
  }
  if (levels.test(Tango::Attribute::min_level)) {
    attribute.get_min_alarm(level);
    if (value <= level) return name + " is at or below its alarm level";
  }
  if (levels.test(Tango::Attribute::max_warn)) {
    attribute.get_max_warning(level);
    if (value >= level) return name + " is at or above its warning level";
  }
  if (levels.test(Tango::Attribute::min_warn)) {
    attribute.get_min_warning(level);
    if (value <= level) return name + " is at or below its warning level";
  }
  return {};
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

M7401Supply::~M7401Supply() {
  delete_device();
  pusher_->stop();
}

void M7401Supply::readProperties(ServerProperties& properties) {
  if (!Tango::Util::_UseDb) return;  // -nodb: environment and defaults
  Tango::DbData data;
  for (const char* name : {"SerialDevice", "DeviceType", "ConfigFile", "PollPeriodMs", "Baud",
                           "DataLogFile", "DataLogInterval"})
    data.push_back(Tango::DbDatum(name));
  std::optional<std::string>* fields[] = {&properties.serialDevice,   &properties.deviceType,
                                          &properties.configFile,     &properties.pollPeriodMs,
                                          &properties.baud,           &properties.dataLogFile,
                                          &properties.dataLogInterval};
  data.push_back(Tango::DbDatum("Interlocks"));
  get_db_device()->get_property(data);
  if (!data.back().is_empty()) {
    std::vector<std::string> lines;
    data.back() >> lines;
    properties.interlocks = lines;
  }
  data.pop_back();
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
  DropPolledCommands(this);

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
    // The port is chosen and claimed in one step: another device's Init may
    // run at the same time.
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    setup = ResolveSetup(properties, supply::ProgramFolder(), Environment::Process(),
                         [](int port) {
                           auto owner = g_portOwners.find(port);
                           return owner == g_portOwners.end() ? std::string() : owner->second;
                         });
    error = setup.error;
    if (error.empty()) {
      g_portOwners[setup.options.port] = get_name();
      port_ = setup.options.port;
    }
  }

  if (!error.empty()) {
    Log(get_name() + ": " + error);
    failedSetup_ = Snapshot{};
    failedSetup_.configured = false;
    failedSetup_.setupError = error;
    failedSetup_.device = OptionalText(properties.serialDevice);
    // The attributes of its type (of a 7405 while the type is not known),
    // each INVALID, so that a client's write of one is refused with why.
    failedSetup_.deviceType = setup.options.deviceType > 0 ? setup.options.deviceType : 7405;
    for (int m = 0; m < supply::ModuleCount(failedSetup_.deviceType); ++m)
      failedSetup_.modules[m].present = true;
    Assess(failedSetup_);
    {
      std::lock_guard<std::mutex> rebuilding(attributesMutex_);
      table_ = BuildAttributeTable(failedSetup_);
      buildAttributes(failedSetup_);
    }
    show(assess(failedSetup_));
    if (listed_) pusher_->setReady(true);
    return;
  }

  const std::vector<supply::InterlockRule> interlocks = setup.options.interlocks;
  auto station = std::make_unique<Station>(LibraryLinkApi(), setup.options);
  const std::string name = get_name();
  station->log = [name](const std::string& line) { Log(name + ": " + line); };
  station->configure();
  const Snapshot first = station->snapshot();
  {
    std::lock_guard<std::mutex> rebuilding(attributesMutex_);
    table_ = BuildAttributeTable(first);
    buildAttributes(first);
    applyLimits(first);
    for (const AttributeEntry& entry : table_)
      showInForce(entry, first, get_device_attr()->get_attr_by_name(entry.name.c_str()));
  }
  Log(name + ": type " + std::to_string(first.deviceType) + " on COM" +
      std::to_string(setup.options.port + 1) + " (" + setup.options.device + "), configuration " +
      first.configPath);

  EventPusher* pusher = pusher_.get();
  line_ = std::make_shared<LineThread>(std::move(station),
                                       [pusher](const Snapshot& s) { pusher->offer(s); });
  {
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    g_lines.insert(line_);
  }
  if (!interlocks.empty()) {
    // From Tango's event threads and the sources' own: posted, never waited for.
    std::weak_ptr<LineThread> line = line_;
    sources_ = std::make_unique<InterlockSources>(
        interlocks,
        [line](std::size_t rule, double value, bool valid) {
          if (std::shared_ptr<LineThread> l = line.lock())
            l->post([rule, value, valid](Station& s) {
              s.sampleInterlock(rule, value, valid, s.host().clockMs());
              return Outcome{};
            });
        },
        [name](const std::string& line) { Log(name + ": " + line); });
  }
  set_change_event("State", true, false);
  set_change_event("Status", true, false);
  set_archive_event("State", true, false);
  set_archive_event("Status", true, false);
  show(assess(line_->snapshot()));
  // A device not yet listed starts its events once listed
  // (keepOwnAttributesOnly).
  if (listed_) pusher_->setReady(true);
}

// Init and the end of the process: every output zeroed and the port closed
// before anything else.
void M7401Supply::delete_device() {
  {
    // A push in progress ends before the attributes may change.
    std::lock_guard<std::mutex> rebuilding(attributesMutex_);
    pusher_->setReady(false);
  }
  sources_.reset();  // unsubscribed before the line stops
  if (line_) {
    line_->stop();
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    g_lines.erase(line_);
  }
  line_.reset();
  // The stopped line's last snapshots are not this device's any more.
  pusher_->discardWaiting();
  // The port is closed: another device may take it.
  std::lock_guard<std::mutex> lock(g_devicesMutex);
  if (port_ >= 0) g_portOwners.erase(port_);
  port_ = -1;
}

void M7401Supply::StopEveryLine() {
  std::set<std::shared_ptr<LineThread>> lines;
  {
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    lines = g_lines;
  }
  for (const std::shared_ptr<LineThread>& line : lines) line->stop();
}

void M7401Supply::buildAttributes(const Snapshot&) {
  std::string key;
  for (const AttributeEntry& entry : table_) key += entry.name + '[' + entry.unit + ']';
  if (key != tableKey_) {
    for (const std::string& name : dynamicNames_) {
      std::string n = name;
      remove_attribute(n, true, false);
    }
    dynamicNames_.clear();
    for (const AttributeEntry& entry : table_) {
      add_attribute(new SupplyAttribute(entry, TangoType(entry.type)));
      dynamicNames_.insert(entry.name);
    }
    tableKey_ = key;
    if (listed_) keepOwnAttributesOnly();
  }
  cells_.assign(table_.size(), Cell{});
  for (const AttributeEntry& entry : table_) {
    set_change_event(entry.name, true, true);
    set_archive_event(entry.name, true, true);
  }
}

// The devices of one server share the class's attributes: a device gets
// every attribute that another device made before it, with that device's
// defaults. A supply keeps only the attributes of its own table (a 7403
// has no Lens) and its own units (a Bias set as a resistor). Tango removes
// an attribute only from a device in its class's list: the class calls
// this once it listed the device, Init (buildAttributes) afterwards.
void M7401Supply::keepOwnAttributesOnly() {
  const bool first = !listed_;
  listed_ = true;
  std::vector<std::string> foreign;
  for (Tango::Attribute* attribute : get_device_attr()->get_attribute_list()) {
    const std::string& name = attribute->get_name();
    if (name == "State" || name == "Status") continue;
    if (std::none_of(table_.begin(), table_.end(),
                     [&name](const AttributeEntry& e) { return e.name == name; }))
      foreign.push_back(name);
  }
  for (std::string& name : foreign) remove_attribute(name, false, false);
  for (const AttributeEntry& entry : table_) {
    if (entry.type != AttributeType::kDouble) continue;
    Tango::Attribute& attribute = get_device_attr()->get_attr_by_name(entry.name.c_str());
    Tango::MultiAttrProp<Tango::DevDouble> properties;
    attribute.get_properties(properties);
    if (properties.unit == entry.unit) continue;
    properties.unit = entry.unit;
    attribute.set_properties(properties);
  }
  // Its attributes are its own now: its events may go out.
  if (first) pusher_->setReady(true);
}

// The limits a facility stored in the database for the set values, NaN
// where none is stored (and for every limit without a database).
std::map<std::string, std::pair<double, double>> M7401Supply::storedWriteLimits() {
  std::map<std::string, std::pair<double, double>> stored;
  if (!Tango::Util::_UseDb) return stored;
  Tango::DbData data;
  for (const AttributeEntry& entry : table_)
    if (entry.write == WriteAction::kSetValue) data.push_back(Tango::DbDatum(entry.name));
  if (data.empty()) return stored;
  get_db_device()->get_attribute_property(data);
  for (std::size_t i = 0; i < data.size();) {
    const std::string name = data[i].name;
    long count = 0;
    data[i] >> count;
    std::pair<double, double>& limits = stored[name];
    limits = {NAN, NAN};
    for (long k = 1; k <= count && i + k < data.size(); ++k) {
      Tango::DbDatum& property = data[i + k];
      double value = NAN;
      if (property.is_empty() || !(property >> value)) continue;
      if (property.name == "min_value") limits.first = value;
      if (property.name == "max_value") limits.second = value;
    }
    i += static_cast<std::size_t>(count) + 1;
  }
  return stored;
}

// The configured limits on every set value, narrowed by the facility's
// stored ones (never widened by them). A limit is set only where it
// differs from the one in force: Tango writes each one to the database.
void M7401Supply::applyLimits(const Snapshot& first) {
  Tango::MultiAttribute* attributes = get_device_attr();
  std::map<std::string, std::pair<double, double>> stored;
  bool storedKnown = true;
  try {
    stored = storedWriteLimits();
  } catch (const Tango::DevFailed&) {
    storedKnown = false;  // the database is away: the limits in force stand for it
  }
  for (const AttributeEntry& entry : table_) {
    if (entry.write == WriteAction::kSetValue) {
      const ModuleSnapshot& m = first.modules[entry.module];
      Tango::WAttribute& attribute = attributes->get_w_attr_by_name(entry.name.c_str());
      double low = NAN, high = NAN;
      if (attribute.is_min_value()) attribute.get_min_value(low);
      if (attribute.is_max_value()) attribute.get_max_value(high);
      std::pair<double, double> kept(NAN, NAN);
      if (!storedKnown) kept = {low, high};
      else if (auto it = stored.find(entry.name); it != stored.end()) kept = it->second;
      const WriteLimits w =
          NarrowedWriteLimits(m.lowerLimit, m.upperLimit, kept.first, kept.second);
      if (w.high < m.upperLimit || w.low > StrictLowerLimit(m.lowerLimit, m.upperLimit))
        Log(get_name() + ": " + entry.name + " limited to " + NumberText(w.low) + " .. " +
            NumberText(w.high) + " as stored in the database");
      if (w.low != low || w.high != high) SetWriteLimits(attribute, w.low, w.high);
    }
    if (!entry.maxAlarm.empty())
      attributes->get_attr_by_name(entry.name.c_str()).set_max_alarm(first.shutdownTemp);
  }
}

Snapshot M7401Supply::latest() const { return line_ ? line_->snapshot() : failedSetup_; }

// Tango starts every client call (reads, writes, commands) here, under the
// device monitor.
void M7401Supply::always_executed_hook() { readingInCall_ = false; }

// The attributes of a read come from a snapshot taken now.
void M7401Supply::read_attr_hardware(std::vector<long>&) {
  readingInCall_ = false;
  callSnapshot();
}

// One client call sees one snapshot. A read of several attributes asks State
// and Status last: they are assessed from the snapshot the other attributes
// came from, so a call never pairs OFF with readings of the tick before,
// which were not yet valid.
const Snapshot& M7401Supply::callSnapshot() {
  if (!readingInCall_) {
    reading_ = latest();
    readingInCall_ = true;
  }
  return reading_;
}

void M7401Supply::fillAttribute(const AttributeEntry& entry, const Snapshot& snapshot,
                                Tango::Attribute& attribute) {
  const std::size_t index = static_cast<std::size_t>(&entry - table_.data());
  Cell& cell = cells_.at(index);
  const AttributeValue v = entry.read(entry, snapshot);
  if (!v.valid) {
    attribute.set_value_flag(false);
    attribute.set_quality(Tango::ATTR_INVALID);
    return;
  }
  switch (entry.type) {
    case AttributeType::kDouble:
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
      cell.sp = const_cast<char*>(cell.s.c_str());
      attribute.set_value(&cell.sp);
      break;
  }
  // The time of the tick (or request) the value comes from.
  struct timeval taken;
  if (snapshot.takenAtUs > 0) {
    taken.tv_sec = static_cast<time_t>(snapshot.takenAtUs / 1000000);
    taken.tv_usec = static_cast<suseconds_t>(snapshot.takenAtUs % 1000000);
  } else {
    gettimeofday(&taken, nullptr);
  }
  attribute.set_date(taken);
  // Tango checks the alarm levels of the value it sends (read or event).
  attribute.set_quality(Tango::ATTR_VALID);
}

void M7401Supply::readAttribute(const AttributeEntry& entry, Tango::Attribute& attribute) {
  fillAttribute(entry, reading_, attribute);
  showInForce(entry, reading_, attribute);
}

// A generic client shows the write value beside the reading and offers to
// send it again: it is the value in force (the set value the logic holds,
// the Enable box as it stands), never Tango's initial 0 below the limits.
void M7401Supply::showInForce(const AttributeEntry& entry, const Snapshot& snapshot,
                              Tango::Attribute& attribute) {
  if (entry.write == WriteAction::kNone) return;
  const AttributeValue v = entry.read(entry, snapshot);
  if (!v.valid) return;
  auto& written = static_cast<Tango::WAttribute&>(attribute);
  try {
    if (entry.type == AttributeType::kDouble)
      written.set_write_value(std::get<double>(v.value));
    else if (entry.type == AttributeType::kBool)
      written.set_write_value(static_cast<Tango::DevBoolean>(std::get<bool>(v.value)));
  } catch (const Tango::DevFailed&) {
    // Outside limits a client narrowed: the client's own last value stays.
  }
}

void M7401Supply::writeAttribute(const AttributeEntry& entry, Tango::WAttribute& attribute) {
  const int m = entry.module;
  switch (entry.write) {
    case WriteAction::kSetValue: {
      Tango::DevDouble value = 0;
      attribute.get_write_value(value);
      carryOut("write", [m, value](Station& s) { return s.setSetValue(m, value); }, true, {},
               Haste::kAtOnce);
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
    case WriteAction::kRampUp:
    case WriteAction::kRampDown: {
      Tango::DevDouble rate = 0;
      attribute.get_write_value(rate);
      const bool up = entry.write == WriteAction::kRampUp;
      carryOut("write", [m, up, rate](Station& s) { return s.setRampRate(m, up, rate); });
      break;
    }
    case WriteAction::kTripCurrent: {
      Tango::DevDouble amperes = 0;
      attribute.get_write_value(amperes);
      carryOut("write", [m, amperes](Station& s) { return s.setTripCurrent(m, amperes); });
      break;
    }
    case WriteAction::kTripDelay:
    case WriteAction::kTripAction: {
      Tango::DevLong value = 0;
      attribute.get_write_value(value);
      const bool delay = entry.write == WriteAction::kTripDelay;
      carryOut("write", [m, delay, value](Station& s) {
        return delay ? s.setTripDelay(m, value) : s.setTripAction(m, value);
      });
      break;
    }
    case WriteAction::kNone:
      break;
  }
}

void M7401Supply::carryOut(const char* what, LineThread::Work work, bool memoryOnly,
                           std::function<void(Station&)> followUp, Haste haste) {
  const std::string origin = std::string("M7401Supply::") + what;
  if (!line_) {
    // Nothing was set up, so nothing is on: Off has nothing to do.
    if (haste == Haste::kUrgent) return;
    Tango::Except::throw_exception("M7401_NotSetUp", failedSetup_.setupError, origin.c_str());
  }
  const std::shared_ptr<LineThread> line = line_;  // Init may replace line_ meanwhile
  Outcome outcome;
  {
    MonitorLetGo letGo(get_dev_monitor());
    switch (haste) {
      case Haste::kUrgent:
        outcome = line->callUrgent(std::move(work));
        break;
      case Haste::kAtOnce:
        outcome = line->callAtOnce(std::move(work), memoryOnly, std::move(followUp));
        break;
      case Haste::kInTurn:
        outcome = line->call(std::move(work), memoryOnly, std::move(followUp));
        break;
    }
  }
  if (!outcome.ok)
    Tango::Except::throw_exception(outcome.code.c_str(), outcome.reason, origin.c_str());
}

void M7401Supply::on() {
  carryOut("On", [](Station& s) { return s.switchOn(); });
}

void M7401Supply::off() {
  carryOut("Off", [](Station& s) { return s.switchOff(); }, true, {}, Haste::kUrgent);
}

void M7401Supply::reset() {
  carryOut(
      "Reset", [](Station& s) { return s.beginReset(); }, false,
      [](Station& s) { s.finishReset(); }, Haste::kAtOnce);
}

void M7401Supply::goTo(const std::string& point) {
  carryOut("GoTo", [point](Station& s) { return s.goTo(point); });
}

void M7401Supply::standby() {
  carryOut("Standby", [](Station& s) { return s.standby(); });
}

void M7401Supply::abortShutdown() {
  carryOut("AbortShutdown", [](Station& s) { return s.abortShutdown(); });
}

std::vector<std::string> M7401Supply::attributesInAlarm(const Snapshot& snapshot) {
  std::vector<std::string> lines;
  Tango::MultiAttribute* attributes = get_device_attr();
  try {
    // Clients change the levels (set_attribute_config) under this monitor.
    Tango::AutoTangoMonitor configuration(&get_att_conf_monitor());
    for (const AttributeEntry& entry : table_) {
      if (entry.type != AttributeType::kDouble && entry.type != AttributeType::kLong) continue;
      Tango::Attribute& attribute = attributes->get_attr_by_name(entry.name.c_str());
      if (!attribute.is_alarmed().any()) continue;
      const AttributeValue v = entry.read(entry, snapshot);
      if (!v.valid) continue;
      const std::string line =
          entry.type == AttributeType::kDouble
              ? BeyondLevels(attribute, std::get<double>(v.value))
              : BeyondLevels(attribute, static_cast<Tango::DevLong>(std::get<long>(v.value)));
      if (!line.empty()) lines.push_back(line);
    }
  } catch (const Tango::DevFailed&) {
    // The levels are being changed right now: the next look sees them.
  }
  return lines;
}

M7401Supply::Condition M7401Supply::assess(const Snapshot& snapshot) {
  Condition c{TangoState(snapshot.state), snapshot.status};
  // The line and the outputs go on whatever becomes of the events; a
  // client that reads is told when they stall.
  if (const std::string stall = pusher_->stalled(); !stall.empty()) c.status += "\n" + stall;
  const bool settled = c.state == Tango::ON || c.state == Tango::MOVING || c.state == Tango::OFF;
  if (!snapshot.readingsValid || !settled) return c;
  // An attribute beyond its alarm or warning levels (a client may set them
  // on any reading) puts the device in ALARM, as Tango's own check would;
  // Tango's check itself re-reads the attributes and must not run inside
  // a client's read.
  const std::vector<std::string> alarmed = attributesInAlarm(snapshot);
  if (alarmed.empty()) return c;
  c.state = Tango::ALARM;
  for (const std::string& line : alarmed) c.status += "\n" + line;
  return c;
}

void M7401Supply::show(const Condition& condition) {
  set_state(condition.state);
  set_status(condition.status);
}

Tango::DevState M7401Supply::dev_state() { return assess(callSnapshot()).state; }

// Status is assessed here too: a client may read Status without State.
Tango::ConstDevString M7401Supply::dev_status() {
  // Tango copies the text before this thread asks again.
  thread_local std::string status;
  status = assess(callSnapshot()).status;
  return status.c_str();
}

namespace {
[[noreturn]] void RefuseConfigurationWithoutDatabase() {
  Tango::Except::throw_exception(
      "M7401_NoDatabase",
      "Attribute configuration cannot be changed on a server without a database (-nodb): "
      "start it with a Tango database or a -file= database to change and keep it",
      "M7401Supply::set_attribute_config");
}
}  // namespace

void M7401Supply::set_attribute_config(const Tango::AttributeConfigList& conf) {
  if (!Tango::Util::_UseDb) RefuseConfigurationWithoutDatabase();
  TANGO_BASE_CLASS::set_attribute_config(conf);
}

void M7401Supply::set_attribute_config_3(const Tango::AttributeConfigList_3& conf) {
  if (!Tango::Util::_UseDb) RefuseConfigurationWithoutDatabase();
  TANGO_BASE_CLASS::set_attribute_config_3(conf);
}

void M7401Supply::set_attribute_config_4(const Tango::AttributeConfigList_3& conf,
                                         const Tango::ClntIdent& client) {
  if (!Tango::Util::_UseDb) RefuseConfigurationWithoutDatabase();
  TANGO_BASE_CLASS::set_attribute_config_4(conf, client);
}

void M7401Supply::set_attribute_config_5(const Tango::AttributeConfigList_5& conf,
                                         const Tango::ClntIdent& client) {
  if (!Tango::Util::_UseDb) RefuseConfigurationWithoutDatabase();
  TANGO_BASE_CLASS::set_attribute_config_5(conf, client);
}

}  // namespace server::tango
