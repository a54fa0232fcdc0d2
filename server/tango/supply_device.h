// M7401Supply: one supply (one serial port) as a Tango device.
//
// The device owns the LineThread, the one thread that talks to the line.
// Client threads never call the link library: attribute reads copy the
// latest Snapshot (under the line thread's own small mutex, not the device
// monitor), writes and commands are handed to the line thread and answered
// when it has carried them out. The line thread never takes the device
// monitor; events are pushed by an EventPusher thread of the device, which
// takes the monitor while it holds nothing the line thread needs.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "attribute_table.h"
#include "device_setup.h"
#include "line_thread.h"
#include "tango_headers.h"

namespace server::tango {

class EventPusher;

class M7401Supply : public TANGO_BASE_CLASS {
 public:
  M7401Supply(Tango::DeviceClass* cl, std::string& name);
  M7401Supply(Tango::DeviceClass* cl, const char* name);
  M7401Supply(Tango::DeviceClass* cl, const char* name, const char* description);
  ~M7401Supply() override;

  void init_device() override;
  void delete_device() override;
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

  // The latest snapshot (the line thread's, or the setup's failure).
  Snapshot latest() const;
  // Sets a Tango attribute's value, quality and date from `snapshot`.
  // Called with the device monitor held (a read, or the event pusher).
  void fillAttribute(const AttributeEntry& entry, const Snapshot& snapshot,
                     Tango::Attribute& attribute);
  // The state and status a snapshot gives, with the attributes' own alarm
  // limits checked; sets them on the device. Monitor held.
  void refreshState(const Snapshot& snapshot);
  const std::vector<AttributeEntry>& attributeTable() const { return table_; }

  // Zeroes the outputs and closes the port now (the signal path): the line
  // thread's shutdown. Safe from any thread.
  static void StopEveryLine();

 private:
  void setUp();
  void readProperties(ServerProperties& properties);
  void buildAttributes(const Snapshot& first);
  void applyLimits(const Snapshot& first);
  // Throws the request's refusal as a DevFailed.
  void carryOut(const char* what, LineThread::Work work, bool memoryOnly = true,
                std::function<void(Station&)> followUp = {});

  std::shared_ptr<LineThread> line_;
  Snapshot failedSetup_;           // when the station could not be built
  Snapshot reading_;               // the snapshot of the read in progress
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
  std::unique_ptr<EventPusher> pusher_;
  bool owner_ = false;             // this device holds the process's one supply
};

}  // namespace server::tango
