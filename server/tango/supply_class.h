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

  void command_factory() override;
  void device_factory(const Tango::DevVarStringArray* devices) override;

 private:
  explicit M7401SupplyClass(std::string& name);
  static M7401SupplyClass* instance_;
};

// Without a database (-nodb), Tango 9.3's admin device crashes in its own
// re-initialisation (RestartServer, and Init on the admin device): those two
// commands are replaced by a refusal that says what to do instead. Call
// after the server is initialised.
void RefuseAdminRestartWithoutDatabase();

}  // namespace server::tango
