#include "supply_class.h"

#include "supply_device.h"

namespace server::tango {
namespace {

// A command without argument or result that calls one method of the device.
class SupplyCommand : public Tango::Command {
 public:
  SupplyCommand(const char* name, const char* description, void (M7401Supply::*action)(),
                Tango::DispLevel level)
      : Tango::Command(name, Tango::DEV_VOID, Tango::DEV_VOID, description, "", level),
        action_(action) {}

  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any&) override {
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
    Tango::DevString name = nullptr;
    extract(in, name);
    static_cast<M7401Supply*>(device)->goTo(name ? name : "");
    return new CORBA::Any();
  }
};

// An admin command that cannot run in this server: refused with the reason.
class RefusedCommand : public Tango::Command {
 public:
  RefusedCommand(const std::string& name, std::string reason)
      : Tango::Command(name.c_str(), Tango::DEV_VOID, Tango::DEV_VOID, "", "", Tango::EXPERT),
        reason_(std::move(reason)) {}

  CORBA::Any* execute(Tango::DeviceImpl*, const CORBA::Any&) override {
    Tango::Except::throw_exception("M7401_NoDatabase", reason_, "740x_server");
  }

 private:
  std::string reason_;
};

}  // namespace

void RefuseAdminRestartWithoutDatabase() {
  if (Tango::Util::_UseDb) return;
  std::vector<Tango::Command*>& commands =
      Tango::Util::instance()->get_dserver_device()->get_device_class()->get_command_list();
  for (Tango::Command*& command : commands) {
    const std::string name = command->get_lower_name();
    if (name != "restartserver" && name != "init") continue;
    const std::string shown = command->get_name();
    delete command;
    command = new RefusedCommand(
        shown, shown + " is not available on a server without a database (-nodb): use Init on "
                       "the supply's device to reconnect, or restart the process");
  }
}

M7401SupplyClass* M7401SupplyClass::instance_ = nullptr;

M7401SupplyClass::M7401SupplyClass(std::string& name) : Tango::DeviceClass(name) {}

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
    M7401Supply* device = new M7401Supply(this, name);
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
