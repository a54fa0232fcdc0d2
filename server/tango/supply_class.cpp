#include "supply_class.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "supply_device.h"

namespace server::tango {
namespace {

void Log(const std::string& line) { std::fprintf(stderr, "740x_server: %s\n", line.c_str()); }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Tango's polling thread carries out a polled command as if a client had
// called it, every period, and a polling stored in the database starts
// again with every start of the server. Only reading commands may be
// polled: nothing that changes an output runs from there.
bool PollableCommand(const std::string& name) {
  const std::string lower = Lower(name);
  return lower == "state" || lower == "status";
}

bool InTangosPollingThread() {
  return dynamic_cast<Tango::PollThread*>(omni_thread::self()) != nullptr;
}

[[noreturn]] void RefusePolledCommand(const std::string& name) {
  Tango::Except::throw_exception(
      "M7401_NotPollable",
      name + " acts on the supply and is never carried out by Tango's polling: poll only State "
             "and Status (the attributes push their own events)",
      "740x_server");
}

// A command without argument or result that calls one method of the device.
class SupplyCommand : public Tango::Command {
 public:
  SupplyCommand(const char* name, const char* description, void (M7401Supply::*action)(),
                Tango::DispLevel level)
      : Tango::Command(name, Tango::DEV_VOID, Tango::DEV_VOID, description, "", level),
        action_(action) {}

  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any&) override {
    if (InTangosPollingThread()) RefusePolledCommand(get_name());
    (static_cast<M7401Supply*>(device)->*action_)();
    return new CORBA::Any();
  }

 private:
  void (M7401Supply::*action_)();
};

// GoTo: the operating point's name in, nothing out.
class GoToCommand : public Tango::Command {
 public:
  GoToCommand()
      : Tango::Command("GoTo", Tango::DEV_STRING, Tango::DEV_VOID,
                       "The name of an operating point (OperatingPoints) to run", "",
                       Tango::OPERATOR) {}
  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
    if (InTangosPollingThread()) RefusePolledCommand(get_name());
    Tango::DevString name = nullptr;
    extract(in, name);
    static_cast<M7401Supply*>(device)->goTo(name ? name : "");
    return new CORBA::Any();
  }
};

// One of Tango's own commands with a check before it: `check` throws the
// refusal, or lets the call through to the command it stands in for.
class GuardedCommand : public Tango::Command {
 public:
  using Check = std::function<void(Tango::DeviceImpl*, const CORBA::Any&)>;
  GuardedCommand(Tango::Command* guarded, Check check)
      : Tango::Command(guarded->get_name().c_str(), guarded->get_in_type(),
                       guarded->get_out_type(), guarded->get_in_type_desc().c_str(),
                       guarded->get_out_type_desc().c_str(), guarded->get_disp_level()),
        guarded_(guarded),
        check_(std::move(check)) {}
  ~GuardedCommand() override { delete guarded_; }

  bool is_allowed(Tango::DeviceImpl* device, const CORBA::Any& in) override {
    return guarded_->is_allowed(device, in);
  }
  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
    check_(device, in);
    return guarded_->execute(device, in);
  }

 private:
  Tango::Command* guarded_;
  Check check_;
};

// Replaces the command `name` of `commands` by a GuardedCommand.
void Guard(std::vector<Tango::Command*>& commands, const std::string& name,
           GuardedCommand::Check check) {
  for (Tango::Command*& command : commands)
    if (command->get_lower_name() == Lower(name)) command = new GuardedCommand(command, check);
}

[[noreturn]] void RefuseMalformed(const std::string& why) {
  Tango::Except::throw_exception("M7401_MalformedSubscription", why, "740x_server");
}

// EventSubscriptionChange and ZmqEventSubscriptionChange take device,
// attribute, action and event names. Tango 9.3 files a subscription to an
// event name it does not know one past the end of an array when the action
// is not "subscribe" (Attribute::set_client_lib): the server crashed. A
// client only ever asks to subscribe, to events Tango knows.
void CheckSubscription(const CORBA::Any& in, bool zmq) {
  const Tango::DevVarStringArray* names = nullptr;
  if (!(in >>= names) || names == nullptr) RefuseMalformed("the argument is not a string array");
  if (zmq && names->length() == 1) return;  // "info": Tango's own answer
  if (names->length() < 4)
    RefuseMalformed("needs a device name, an attribute name, the action and the event name");
  const std::string action = Lower((*names)[2].in());
  if (action != "subscribe")
    RefuseMalformed("unknown action \"" + std::string((*names)[2].in()) +
                    "\": the only action is subscribe");
  std::string event = Lower((*names)[3].in());
  if (event.rfind(Tango::EVENT_COMPAT, 0) == 0) event.erase(0, Tango::EVENT_COMPAT_IDL5_SIZE);
  for (int i = 0; i < Tango::numEventType; ++i)
    if (event == Tango::EventName[i]) return;
  RefuseMalformed("unknown event \"" + std::string((*names)[3].in()) + "\"");
}

// AddObjPolling takes [period] and [device, "command" or "attribute", name].
void CheckPolling(const CORBA::Any& in) {
  const Tango::DevVarLongStringArray* request = nullptr;
  if (!(in >>= request) || request == nullptr || request->svalue.length() < 3) return;
  if (Lower(request->svalue[1].in()) != "command") return;
  const std::string name = request->svalue[2].in();
  if (PollableCommand(name)) return;
  Log("polling of " + name + " on " + request->svalue[0].in() + " refused");
  RefusePolledCommand(name);
}

}  // namespace

void GuardAdminCommands() {
  Tango::DServer* admin = Tango::Util::instance()->get_dserver_device();
  std::vector<Tango::Command*>& commands = admin->get_device_class()->get_command_list();
  Guard(commands, "AddObjPolling",
        [](Tango::DeviceImpl*, const CORBA::Any& in) { CheckPolling(in); });
  Guard(commands, "EventSubscriptionChange",
        [](Tango::DeviceImpl*, const CORBA::Any& in) { CheckSubscription(in, false); });
  Guard(commands, "ZmqEventSubscriptionChange",
        [](Tango::DeviceImpl*, const CORBA::Any& in) { CheckSubscription(in, true); });
  // Nothing a polling thread carries out rebuilds the devices.
  for (const char* name : {"Init", "RestartServer", "DevRestart"})
    Guard(commands, name, [name](Tango::DeviceImpl*, const CORBA::Any&) {
      if (InTangosPollingThread()) RefusePolledCommand(name);
    });
}

void DropPolledCommands(Tango::DeviceImpl* device) {
  std::vector<std::string>& polled = device->get_polled_cmd();  // name, period, name, period...
  std::vector<std::string> kept;
  std::vector<std::string> dropped;
  for (std::size_t i = 0; i + 1 < polled.size(); i += 2) {
    if (PollableCommand(polled[i])) {
      kept.push_back(polled[i]);
      kept.push_back(polled[i + 1]);
    } else {
      dropped.push_back(polled[i]);
    }
  }
  if (dropped.empty()) return;
  polled = kept;
  for (const std::string& name : dropped)
    Log(device->get_name() + ": polling of " + name +
        " dropped: a command that acts on the supply is never polled");
  if (!Tango::Util::_UseDb) return;
  try {
    Tango::DbData data;
    Tango::DbDatum property("polled_cmd");
    if (kept.empty()) {
      data.push_back(property);
      device->get_db_device()->delete_property(data);
    } else {
      property << kept;
      data.push_back(property);
      device->get_db_device()->put_property(data);
    }
  } catch (const Tango::DevFailed& e) {
    Log(device->get_name() + ": the polling dropped stays in the database: " +
        (e.errors.length() ? e.errors[0].desc.in() : ""));
  }
}

M7401SupplyClass* M7401SupplyClass::instance_ = nullptr;

M7401SupplyClass::M7401SupplyClass(std::string& name) : Tango::DeviceClass(name) {}

// The admin device's Init and RestartServer delete the class and make it
// anew: the next init() must not hand out the deleted one.
M7401SupplyClass::~M7401SupplyClass() {
  if (instance_ == this) instance_ = nullptr;
}

// The first call creates the object; later calls return the same one and ignore the name. The
// local string is there because the constructor takes a non-const reference.
M7401SupplyClass* M7401SupplyClass::init(const char* name) {
  if (instance_ == nullptr) {
    std::string s(name);
    instance_ = new M7401SupplyClass(s);
  }
  return instance_;
}

M7401SupplyClass* M7401SupplyClass::instance() {
  if (instance_ == nullptr) {
    Tango::Except::throw_exception("API_ClassNotInitialised", "M7401Supply is not initialised",
                                   "M7401SupplyClass::instance");
  }
  return instance_;
}

void M7401SupplyClass::command_factory() {
  // Tango's Init (outputs zeroed, a new connect) is never a polled command.
  Guard(command_list, "Init", [](Tango::DeviceImpl*, const CORBA::Any&) {
    if (InTangosPollingThread()) RefusePolledCommand("Init");
  });
  command_list.push_back(new SupplyCommand(
      "On",
      "Every output on at its set value (the Enable boxes' couplings); refused while an "
      "interlock holds",
      &M7401Supply::on, Tango::OPERATOR));
  command_list.push_back(new SupplyCommand(
      "Off", "Every output off, every set value at its lower limit, the filament lock released",
      &M7401Supply::off, Tango::OPERATOR));
  command_list.push_back(new SupplyCommand(
      "Reset",
      "Outputs off, port closed, then reconnect: modules reset, fault flags cleared, watchdogs "
      "armed again",
      &M7401Supply::reset, Tango::OPERATOR));
  command_list.push_back(new SupplyCommand(
      "Standby",
      "Every output ramps down to zero at its down rate, then switches off; the set values "
      "stay",
      &M7401Supply::standby, Tango::OPERATOR));
  command_list.push_back(new GoToCommand());
  command_list.push_back(new SupplyCommand(
      "AbortShutdown",
      "Stops a running alarm countdown and leaves the outputs as they are",
      &M7401Supply::abortShutdown, Tango::EXPERT));
}

void M7401SupplyClass::device_factory(const Tango::DevVarStringArray* devices) {
  for (CORBA::ULong i = 0; i < devices->length(); ++i) {
    const char* name = (*devices)[i];
    // A device made by the admin device's Init, after the server's start,
    // is not listed yet while it sets its attributes' limits, and Tango
    // looks for it in the list unless it is restarting (DevRestart's way).
    Tango::Util* tg = Tango::Util::instance();
    std::string restarting = name;
    const bool mark = !tg->is_svr_starting() && !tg->is_device_restarting(restarting);
    if (mark) tg->add_restarting_device(restarting);
    M7401Supply* device = nullptr;
    try {
      device = new M7401Supply(this, name);
    } catch (...) {
      if (mark) tg->delete_restarting_device(restarting);
      throw;
    }
    if (mark) tg->delete_restarting_device(restarting);
    device_list.push_back(device);
    device->keepOwnAttributesOnly();
    // Without a database the device is exported under its own name.
    if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
      export_device(device);
    else
      export_device(device, device->get_name().c_str());
  }
}

}  // namespace server::tango

// The server's one class.
void Tango::DServer::class_factory() {
  add_class(server::tango::M7401SupplyClass::init("M7401Supply"));
}
