#include "tango_remote.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include <tango.h>

#include "core/supply.h"
#include "core/vocabulary.h"

namespace panel::remote {
namespace {

using supply::RemoteCommand;
using supply::RemoteRequest;

using supply::LowerCase;

// The attribute's own name in an event's full name
// (tango://host:port/a/b/c/name, with #dbase=no after it without a database).
std::string AttributeOf(const std::string& full) {
  const std::string name = full.substr(0, full.find('#'));
  const std::size_t slash = name.rfind('/');
  return LowerCase(slash == std::string::npos ? name : name.substr(slash + 1));
}

std::string Describe(const Tango::DevErrorList& errors) {
  if (errors.length() == 0) return "no reason given";
  std::string text = errors[0].desc.in();
  const std::string reason = errors[0].reason.in();
  // Tango's own refusals (access control's API_ReadOnlyMode among them)
  // name their kind; the server's say why in words.
  if (reason.rfind("API_", 0) == 0) text += " (" + reason + ")";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string Describe(const Tango::DevFailed& e) { return Describe(e.errors); }

// Why the device cannot be reached, in a few words for the panel's error
// field (the whole of Tango's text goes to the log).
std::string Briefly(const Tango::DevFailed& e) {
  for (CORBA::ULong i = 0; i < e.errors.length(); ++i) {
    const std::string reason = e.errors[i].reason.in();
    if (reason == "API_DeviceNotDefined" || reason == "DB_DeviceNotDefined")
      return "no such device at its server";
    if (reason == "API_DeviceNotExported") return "device not running";
    if (reason == "API_CantConnectToDatabase" || reason == "API_TangoHostNotSet")
      return "no Tango database";
    if (reason.find("Timeout") != std::string::npos ||
        reason.find("TimedOut") != std::string::npos)
      return "server does not answer";
  }
  return "server not reachable";
}

const char* CommandName(RemoteCommand what) {
  switch (what) {
    case RemoteCommand::kOn: return "On";
    case RemoteCommand::kOff: return "Off";
    case RemoteCommand::kReset: return "Reset";
    case RemoteCommand::kReload: return "Init";
    case RemoteCommand::kStandby: return "Standby";
    case RemoteCommand::kGoTo: return "GoTo";
  }
  return "";
}

}  // namespace

// One attribute's value as an event or a read gave it.
struct TangoRemote::Value {
  bool valid = false;
  int type = -1;  // the Tango data type it came as
  double d = 0;
  bool b = false;
  long l = 0;
  std::string s;
  long long dateUs = 0;  // the value's time stamp, calendar microseconds
};

namespace {

// Extracts the attribute's value as a `T` into `out`; false when it holds none.
template <typename T, typename Out>
bool Extract(Tango::DeviceAttribute& attribute, Out& out) {
  T value{};
  const bool read = static_cast<bool>(attribute >> value);
  out = static_cast<Out>(value);
  return read;
}

TangoRemote::Value ValueOf(Tango::DeviceAttribute& attribute) {
  TangoRemote::Value v;
  if (attribute.has_failed() || attribute.get_quality() == Tango::ATTR_INVALID) return v;
  // A spectrum or an image is no value of a scalar attribute.
  if (attribute.get_data_format() != Tango::SCALAR) return v;
  v.valid = true;
  v.type = attribute.get_type();
  const Tango::TimeVal& date = attribute.get_date();
  v.dateUs = static_cast<long long>(date.tv_sec) * 1000000 + date.tv_usec;
  switch (attribute.get_type()) {
    case Tango::DEV_DOUBLE: v.valid = Extract<Tango::DevDouble>(attribute, v.d); break;
    case Tango::DEV_BOOLEAN: v.valid = Extract<Tango::DevBoolean>(attribute, v.b); break;
    case Tango::DEV_LONG: v.valid = Extract<Tango::DevLong>(attribute, v.l); break;
    case Tango::DEV_STRING: v.valid = Extract<std::string>(attribute, v.s); break;
    case Tango::DEV_STATE: v.valid = Extract<Tango::DevState>(attribute, v.l); break;
    default: v.valid = false;
  }
  return v;
}

}  // namespace

// Tango's event callbacks: each event's value goes into the copy.
class TangoRemote::Events : public Tango::CallBack {
 public:
  explicit Events(TangoRemote* owner) : owner_(owner) {}
  void push_event(Tango::EventData* event) override {
    if (event == nullptr) return;
    const std::string name = AttributeOf(event->attr_name);
    Value v;  // an error event: no value until the next one
    if (!event->err && event->attr_value != nullptr) v = ValueOf(*event->attr_value);
    owner_->take(name, v);
    if (event->err) owner_->eventsFailed(Describe(event->errors));
  }

 private:
  TangoRemote* owner_;
};

TangoRemote::TangoRemote(std::string device, const supply::Vocabulary& words)
    : device_(std::move(device)), words_(words) {}

TangoRemote::~TangoRemote() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (requester_.joinable()) requester_.join();
}

void TangoRemote::onChange(std::function<void()> changed) {
  std::lock_guard<std::mutex> lock(changeMutex_);
  changed_ = std::move(changed);
}

void TangoRemote::start() {
  watcher_ = std::thread([this] { watch(); });
  requester_ = std::thread([this] { carryOut(); });
}

void TangoRemote::notify() {
  // Held while the news is handed on, so that onChange({}) returns only
  // once nobody can call the old receiver any more.
  std::lock_guard<std::mutex> lock(changeMutex_);
  if (changed_) changed_();
}

supply::RemoteView TangoRemote::view() {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_;
}

std::string TangoRemote::lastProblem() {
  std::lock_guard<std::mutex> lock(mutex_);
  return problem_;
}

namespace {

// A value as the row's type takes it: of another type than the attribute's,
// or a reading that is not a finite number, it is no value.
supply::Received AsReceived(supply::WordType type, const TangoRemote::Value& v) {
  supply::Received r;
  r.dateUs = v.dateUs;
  if (!v.valid) return r;
  switch (type) {
    case supply::WordType::kDouble:
      r.has = v.type == Tango::DEV_DOUBLE && std::isfinite(v.d);
      r.number = v.d;
      break;
    case supply::WordType::kBool:
      r.has = v.type == Tango::DEV_BOOLEAN;
      r.flag = v.b;
      break;
    case supply::WordType::kLong:
      r.has = v.type == Tango::DEV_LONG;
      r.whole = v.l;
      break;
    case supply::WordType::kString:
      r.has = v.type == Tango::DEV_STRING;
      r.text = v.s;
      break;
  }
  return r;
}

}  // namespace

void TangoRemote::take(const std::string& attribute, const Value& v) {
  const supply::WordOf row = words_.find(attribute);
  bool tick = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (row.word != nullptr && row.word->store != nullptr) {
      const supply::Received r = AsReceived(row.word->type, v);
      row.word->store(view_, row.module, r);
      tick = row.word->endsTick && r.has;
    } else if (attribute == "state") {
      // Tango's own attribute: INIT while the holder connects.
      if (v.valid && v.type == Tango::DEV_STATE)
        view_.supply.connecting = static_cast<Tango::DevState>(v.l) == Tango::INIT;
    }
    if (view_.reachable) {
      seen_[attribute] = true;
      if (!view_.known) {
        bool whole = true;
        for (const std::string& name : expected_) whole = whole && seen_.count(name) != 0;
        view_.known = whole;
        tick = tick || whole;
      }
    }
  }
  if (tick) notify();
}

// --- The watch thread -----------------------------------------------------------

bool TangoRemote::connect() {
  try {
    if (!proxy_) {
      proxy_ = std::make_unique<Tango::DeviceProxy>(device_.c_str());
      proxy_->set_timeout_millis(kPingTimeoutMs);
    }
    proxy_->ping();
  } catch (const Tango::DevFailed& e) {
    lose(Describe(e), Briefly(e));
    return false;
  }
  if (following_) return true;

  // Found (again): a whole new picture, nothing kept from before.
  try {
    std::unique_ptr<std::vector<std::string>> names(proxy_->get_attribute_list());
    // The attributes the panel takes: those whose row stores into the view,
    // and the device's State (INIT while it connects).
    std::vector<std::string> wanted;
    for (const std::string& name : *names) {
      const supply::WordOf row = words_.find(name);
      if ((row.word != nullptr && row.word->store != nullptr) || LowerCase(name) == "state")
        wanted.push_back(name);
    }
    // Read together, the attributes that close a tick come last.
    std::stable_partition(wanted.begin(), wanted.end(), [this](const std::string& n) {
      const supply::WordOf row = words_.find(n);
      return row.word == nullptr || !row.word->endsTick;
    });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      view_ = supply::RemoteView{};
      view_.reachable = true;
      view_.readOnly = proxy_->get_access_control() == Tango::ACCESS_READ;
      view_.supply.readingsValid = true;
      for (int m = 0; m < 4; ++m) {
        const std::string voltage = std::string(supply::kModuleName[m]) + "Voltage";
        view_.supply.modules[m].present =
            std::find(wanted.begin(), wanted.end(), voltage) != wanted.end();
        view_.supply.modules[m].setValue = supply::kNoValue;  // none taken yet
        view_.supply.modules[m].applied = supply::kNoValue;   // a holder may not publish it
      }
      seen_.clear();
      expected_.clear();
      for (const std::string& name : wanted) expected_.push_back(LowerCase(name));
      problem_.clear();
      eventsFailed_ = false;
    }
    wanted_ = wanted;
    following_ = true;
    std::string why;
    byReads_ = !EventsFollowable(why);
    if (byReads_) {
      std::fprintf(stderr, "740x_test: %s: its server's events cannot be followed (%s): "
                   "its attributes are read at every tick\n", device_.c_str(), why.c_str());
    } else {
      if (!events_) events_ = std::make_unique<Events>(this);
      // The subscriptions' reads may take longer than a ping.
      proxy_->set_timeout_millis(3000);
      for (const std::string& name : wanted) {
        try {
          subscriptions_.push_back(
              proxy_->subscribe_event(name, Tango::CHANGE_EVENT, events_.get()));
        } catch (const Tango::DevFailed&) {
          unpushed_.push_back(name);  // no change event: read at every ping
        }
      }
      proxy_->set_timeout_millis(kPingTimeoutMs);
    }
    byReadsShown_ = byReads_;
  } catch (const Tango::DevFailed& e) {
    lose(Describe(e), Briefly(e));
    return false;
  }
  notify();
  return true;
}

// Whether Tango's event system can follow this server. Its client learns
// the name of the server's heartbeat from the admin device's answer to a
// subscription (the channel's name, the last of its strings, since Tango
// 9.3). For a device without a database that name must carry "#dbase=no",
// as the heartbeat is published: without it no heartbeat is ever taken,
// the events are declared lost after ten seconds, and Tango 9.3.4's
// keep-alive thread, reconnecting through a database that does not exist,
// goes on with an admin proxy it has deleted and ends the process.
bool TangoRemote::EventsFollowable(std::string& why) {
  if (LowerCase(device_).find("#dbase=no") == std::string::npos) return true;
  try {
    std::string adminName = proxy_->adm_name();
    Tango::DeviceProxy admin(adminName);
    admin.set_timeout_millis(3000);
    std::string attribute = wanted_.empty() ? std::string("State") : wanted_.back();
    std::vector<std::string> args = {proxy_->dev_name(), LowerCase(attribute), "subscribe", "change",
                                     "5"};
    Tango::DeviceData in;
    in << args;
    Tango::DeviceData out = admin.command_inout("ZmqEventSubscriptionChange", in);
    const Tango::DevVarLongStringArray* answer = nullptr;
    if (!(out >> answer) || answer == nullptr) {
      why = "its admin device gave no answer to a subscription";
      return false;
    }
    const CORBA::ULong n = answer->svalue.length();
    if (answer->lvalue.length() == 0 || answer->lvalue[0] < 930 || n < 2) return true;
    const std::string channel = answer->svalue[n - 1].in();
    if (LowerCase(channel).find("#dbase=no") != std::string::npos) return true;
    why = "it announces its heartbeat as " + channel + ".heartbeat, without #dbase=no";
  } catch (const Tango::DevFailed& e) {
    why = Describe(e);
  }
  return false;
}

void TangoRemote::eventsFailed(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++eventErrors_;
  if (eventsFailed_) return;
  eventsFailed_ = true;
  eventProblem_ = why;
}

int TangoRemote::eventErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return eventErrors_;
}

void TangoRemote::readAll() {
  try {
    std::unique_ptr<std::vector<Tango::DeviceAttribute>> values(
        proxy_->read_attributes(wanted_));
    for (std::size_t i = 0; i < values->size() && i < wanted_.size(); ++i)
      take(LowerCase(wanted_[i]), ValueOf((*values)[i]));
  } catch (const Tango::DevFailed& e) {
    lose(Describe(e), Briefly(e));
  }
}

void TangoRemote::lose(const std::string& why, const std::string& brief) {
  bool was = false, changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was = view_.reachable;
    changed = view_.problem != brief;
    view_.reachable = false;
    view_.known = false;
    view_.problem = brief;
    seen_.clear();
    problem_ = why;
  }
  if (proxy_) {
    for (int id : subscriptions_) {
      try {
        proxy_->unsubscribe_event(id);
      } catch (const Tango::DevFailed&) {
      }
    }
  }
  subscriptions_.clear();
  unpushed_.clear();
  following_ = false;
  byReads_ = false;
  proxy_.reset();
  if (was) {
    // Requests still waiting never go out: nothing old is sent once the
    // server is back.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Request& r : requests_) {
      --pending_[{static_cast<int>(r.kind), r.module}];
      refusals_.push_back("Not sent: the supply's server " + device_ + " does not answer.");
    }
    requests_.clear();
  }
  if (stopping_) return;
  if (was || changed) {
    std::fprintf(stderr, "740x_test: %s does not answer: %s\n", device_.c_str(), why.c_str());
    notify();
  }
}

void TangoRemote::watch() {
  omni_thread::ensure_self self;
  for (;;) {
    if (connect()) {
      bool failed = false;
      std::string why;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failed = eventsFailed_ && !byReads_;
        why = eventProblem_;
      }
      if (failed) {
        // The subscriptions stay (Tango's keep-alive thread may bring the
        // events back); meanwhile every tick's values are read.
        byReads_ = byReadsShown_ = true;
        std::fprintf(stderr, "740x_test: %s: its events stopped (%s): its attributes are read "
                     "at every tick\n", device_.c_str(), why.c_str());
      }
      if (byReads_) {
        readAll();
      } else {
        for (std::string name : unpushed_) {
          try {
            Tango::DeviceAttribute a = proxy_->read_attribute(name);
            take(LowerCase(name), ValueOf(a));
          } catch (const Tango::DevFailed&) {
            take(LowerCase(name), Value{});
          }
        }
      }
    }
    // Without events the panel reads at its own tick.
    const int period = following_ && byReads_ ? supply::kPollPeriodMs : kPingPeriodMs;
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::milliseconds(period), [&] { return stopping_; }))
      break;
  }
  lose("the panel ends", "the panel ends");
}

// --- Requests ---------------------------------------------------------------

void TangoRemote::ask(const Request& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!view_.reachable) {
      // Never kept for later: a request the server did not get is gone, so
      // that nothing old goes out when it is back.
      refusals_.push_back("Not sent: the supply's server " + device_ + " does not answer.");
      return;
    }
    // A drag of a thumb asks many values: only the newest still waiting goes.
    if (request.kind == RemoteRequest::kSetValue && !requests_.empty() &&
        requests_.back().kind == RemoteRequest::kSetValue &&
        requests_.back().module == request.module) {
      requests_.back().value = request.value;
      return;
    }
    requests_.push_back(request);
    ++pending_[{static_cast<int>(request.kind), request.module}];
  }
  wake_.notify_all();
}

void TangoRemote::setValue(int module, double value) {
  Request r{RemoteRequest::kSetValue, module};
  r.value = value;
  ask(r);
}

void TangoRemote::enable(int module, bool on) {
  Request r{RemoteRequest::kEnable, module};
  r.on = on;
  ask(r);
}

void TangoRemote::goTo(const std::string& point) {
  Request r{RemoteRequest::kCommand, -1};
  r.command = RemoteCommand::kGoTo;
  r.point = point;
  ask(r);
}

void TangoRemote::lock(bool on) {
  Request r{RemoteRequest::kLock, -1};
  r.on = on;
  ask(r);
}

void TangoRemote::abortCountdown() { ask(Request{RemoteRequest::kAbortCountdown, -1}); }

void TangoRemote::command(RemoteCommand what) {
  Request r{RemoteRequest::kCommand, -1};
  r.command = what;
  ask(r);
}

bool TangoRemote::pending(RemoteRequest what, int module) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = pending_.find({static_cast<int>(what), module});
  return it != pending_.end() && it->second > 0;
}

std::vector<std::string> TangoRemote::refusals() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(refusals_);
  return taken;
}

void TangoRemote::perform(const Request& r) {
  const std::string module = r.module >= 0 ? supply::kModuleName[r.module] : "";
  std::string what;
  // The attributes whose values the answer changes, read back before the
  // request counts as answered, so that the panel never shows the value
  // from before its own request once it is done.
  std::array<bool, 4> present{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int m = 0; m < 4; ++m) present[m] = view_.supply.modules[m].present;
  }
  std::vector<std::string> readBack = words_.readBack(r.kind, r.module, present);
  try {
    if (!writer_) writer_ = std::make_unique<Tango::DeviceProxy>(device_.c_str());
    // A write is answered once the tick that sent it has ended.
    writer_->set_timeout_millis(3000);
    auto write = [this, &r](supply::WriteAction action, auto value) {
      std::string name = words_.written(action, r.module);
      Tango::DeviceAttribute a(name, value);
      writer_->write_attribute(a);
    };
    switch (r.kind) {
      case RemoteRequest::kSetValue:
        what = "the " + module + " set value " + supply::ExactNumber(r.value);
        write(supply::WriteAction::kSetValue, static_cast<Tango::DevDouble>(r.value));
        break;
      case RemoteRequest::kEnable:
        what = std::string("switching the ") + module + (r.on ? " on" : " off");
        write(supply::WriteAction::kEnable, r.on);
        break;
      case RemoteRequest::kLock:
        what = std::string("the filament lock ") + (r.on ? "on" : "off");
        write(supply::WriteAction::kLock, r.on);
        break;
      case RemoteRequest::kAbortCountdown:
        what = "CLOSE (AbortShutdown)";
        writer_->command_inout("AbortShutdown");
        break;
      case RemoteRequest::kCommand:
        what = CommandName(r.command);
        // A reconnect and a reload run the connect sequence (seconds).
        if (r.command == RemoteCommand::kReset || r.command == RemoteCommand::kReload)
          writer_->set_timeout_millis(10000);
        if (r.command == RemoteCommand::kGoTo) {
          what = "GoTo " + r.point;
          Tango::DeviceData in;
          std::string point = r.point;
          in << point;
          writer_->command_inout("GoTo", in);
          readBack.insert(readBack.end(), {"OperatingPoint", "OperatingProgress"});
        } else {
          writer_->command_inout(CommandName(r.command));
        }
        break;
    }
    for (std::string name : readBack) {
      Tango::DeviceAttribute a = writer_->read_attribute(name);
      take(LowerCase(name), ValueOf(a));
    }
  } catch (const Tango::DevFailed& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_.push_back("The supply's server refused " + what + ": " + Describe(e));
  }
}

void TangoRemote::carryOut() {
  omni_thread::ensure_self self;
  for (;;) {
    Request r;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !requests_.empty(); });
      if (stopping_) break;
      r = requests_.front();
      requests_.pop_front();
    }
    perform(r);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --pending_[{static_cast<int>(r.kind), r.module}];
    }
    notify();
  }
  writer_.reset();
}

}  // namespace panel::remote
