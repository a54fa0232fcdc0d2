// M7401Supply: one supply (one serial port) as a Tango device.
//
// The device owns the LineThread, the one thread that talks to the line.
// Client threads never call the link library: attribute reads copy the
// latest Snapshot (under the line thread's own small mutex), writes and
// commands are handed to the line thread and answered when it has carried
// them out. Tango serialises a device's client calls with its device
// monitor; a write or command lets go of that monitor while it waits for
// the line thread, so that reads and Off never queue behind a wait. The
// line thread never takes the device monitor; an EventPusher thread of the
// device fires the events holding it for each push (as Tango's polling
// does) and each attribute's own mutex (the one Tango's reads take).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "attribute_table.h"
#include "device_setup.h"
#include "line_thread.h"
#include "tango_headers.h"

namespace server::tango {

class EventPusher;
class InterlockSources;

class M7401Supply : public TANGO_BASE_CLASS {
 public:
  M7401Supply(Tango::DeviceClass* cl, std::string& name);
  M7401Supply(Tango::DeviceClass* cl, const char* name);
  M7401Supply(Tango::DeviceClass* cl, const char* name, const char* description);
  ~M7401Supply() override;

  void init_device() override;
  void delete_device() override;
  void always_executed_hook() override;
  void read_attr_hardware(std::vector<long>& attributes) override;
  Tango::DevState dev_state() override;
  Tango::ConstDevString dev_status() override;

  // Attribute access from the attribute objects.
  void readAttribute(const AttributeEntry& entry, Tango::Attribute& attribute);
  void writeAttribute(const AttributeEntry& entry, Tango::WAttribute& attribute);

  // Commands.
  void on();
  void off();
  void reset();
  void abortShutdown();
  void standby();
  void goTo(const std::string& point);

  // The latest snapshot (the line thread's, or the setup's failure).
  Snapshot latest() const;
  // Sets a Tango attribute's value, quality and date from `snapshot`.
  // Called with the attribute's mutex held (a read, or the event pusher).
  void fillAttribute(const AttributeEntry& entry, const Snapshot& snapshot,
                     Tango::Attribute& attribute);
  // The state and status a snapshot gives, with the attributes' own alarm
  // limits checked against the snapshot's values. Sets nothing: clients
  // and the event pusher call it at the same time.
  struct Condition {
    Tango::DevState state = Tango::UNKNOWN;
    std::string status;
  };
  Condition assess(const Snapshot& snapshot);
  // Makes `condition` the device's state and status (what State and Status
  // events carry). Only the event pusher calls it once the device is up.
  void show(const Condition& condition);
  const std::vector<AttributeEntry>& attributeTable() const { return table_; }
  // Drops the attributes that other devices of the class made and this
  // supply has not, and sets its own units (once the class lists it).
  void keepOwnAttributesOnly();
  // Held by the event pusher while it fires, and by Init while it rebuilds
  // the attributes.
  std::mutex& attributesMutex() { return attributesMutex_; }

  // Without a database (-nodb), Tango 9.3 writes attribute configuration
  // to a database that does not exist and crashes: refused there.
  void set_attribute_config(const Tango::AttributeConfigList& conf) override;
  void set_attribute_config_3(const Tango::AttributeConfigList_3& conf) override;
  void set_attribute_config_4(const Tango::AttributeConfigList_3& conf,
                              const Tango::ClntIdent& client) override;
  void set_attribute_config_5(const Tango::AttributeConfigList_5& conf,
                              const Tango::ClntIdent& client) override;

  // Zeroes the outputs and closes the port of every device now (the signal
  // path): each line thread's shutdown. Safe from any thread.
  static void StopEveryLine();

 private:
  void setUp();
  void readProperties(ServerProperties& properties);
  void buildAttributes(const Snapshot& first);

  void applyLimits(const Snapshot& first);
  std::map<std::string, std::pair<double, double>> storedWriteLimits();
  // Sets a writable attribute's write value to the value in force.
  void showInForce(const AttributeEntry& entry, const Snapshot& snapshot,
                   Tango::Attribute& attribute);
  // How the line thread takes a request up: in its turn between ticks, at
  // once (within the tick under way: a set value, Reset), or before every
  // other and never refused for time (Off).
  enum class Haste { kInTurn, kAtOnce, kUrgent };
  // Hands `work` to the line thread, the device monitor let go while it
  // waits; throws the request's refusal as a DevFailed.
  void carryOut(const char* what, LineThread::Work work, bool memoryOnly = true,
                std::function<void(Station&)> followUp = {}, Haste haste = Haste::kInTurn);
  // Alarm and warning levels the snapshot's values are beyond, one line each.
  std::vector<std::string> attributesInAlarm(const Snapshot& snapshot);

  std::shared_ptr<LineThread> line_;
  Snapshot failedSetup_;           // when the station could not be built
  Snapshot reading_;               // the snapshot of the read in progress
  const Snapshot& callSnapshot();  // reading_, taken now if the call has none yet
  bool readingInCall_ = false;     // reading_ belongs to the client call in progress
  std::vector<AttributeEntry> table_;
  std::set<std::string> dynamicNames_;
  std::string tableKey_;           // names and units of the attributes made
  // Values handed to Tango stay here until the next read or push.
  struct Cell {
    Tango::DevDouble d = 0;
    Tango::DevBoolean b = false;
    Tango::DevLong l = 0;
    std::string s;
    Tango::DevString sp = nullptr;
  };
  std::vector<Cell> cells_;
  std::mutex attributesMutex_;
  std::unique_ptr<EventPusher> pusher_;
  // The interlocks' sources (the Interlocks property), while the line runs.
  std::unique_ptr<InterlockSources> sources_;
  int port_ = -1;                  // the library port this device serves
  bool listed_ = false;            // in the class's device list
};

}  // namespace server::tango
