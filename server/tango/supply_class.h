// The Tango class M7401Supply: its commands and how its devices are made.
// The attributes are made by each device from the attribute table, since
// the modules present depend on the device type its configuration gives.
#pragma once

#include "tango_headers.h"

namespace server::tango {

class M7401SupplyClass : public Tango::DeviceClass {
 public:
  static M7401SupplyClass* init(const char* name);
  static M7401SupplyClass* instance();
  ~M7401SupplyClass() override;

  void command_factory() override;
  void device_factory(const Tango::DevVarStringArray* devices) override;

 private:
  explicit M7401SupplyClass(std::string& name);
  static M7401SupplyClass* instance_;
};

// Puts checks before the admin device's commands (call once the server is
// initialised):
// - AddObjPolling refuses the polling of any command but State and Status
//   (an On polled every second switched the high voltage on);
// - EventSubscriptionChange and ZmqEventSubscriptionChange refuse an
//   unknown action or event (Tango 9.3 crashed on them);
// - Init, RestartServer and DevRestart are never carried out by Tango's
//   polling.
void GuardAdminCommands();

// Drops the polling of every command but State and Status from `device`'s
// polling configuration (read from the database when the device is made)
// and from the database, with a log line: Tango would start it again at
// each start of the server.
void DropPolledCommands(Tango::DeviceImpl* device);

}  // namespace server::tango
