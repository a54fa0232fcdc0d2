// One supply as PVs: one PV per attribute of the table under the supply's
// prefix (PREFIX:AcceleratorVoltage), State and Status, the commands (On,
// Off, Reset, AbortShutdown, Standby: put 1; GoTo: put a point's name) and
// WriteError (why the last write or command through Channel Access was
// refused).
//
// The line thread publishes each snapshot here without waiting (a small
// queue of our own); the server's event thread turns it into values and
// posts monitors: a value once per change beyond the table's threshold
// (its deadband), an alarm whenever severity or condition change.
// Writes go to the line thread as the same station requests the Tango
// server makes (a control system's policy), from a worker of the supply's
// own so that the event thread never waits; Off has a worker of its own,
// so that it never queues behind another request.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "attribute_table.h"
#include "line_thread.h"
#include "server.h"

namespace ca {

// A thread that carries out jobs one at a time, in order.
class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  void add(std::function<void()> job);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

// The PV's description and its value in a snapshot (pure: tests use it).
struct PvDefinition {
  std::string suffix;  // after "PREFIX:"
  PvInfo info;
  bool writable = false;
  double deadband = 0;  // a change smaller than this posts no value event
  // -1: not from the table.
  int entry = -1;
};
// The PVs of a table, in its order, then State, Status, the commands and
// WriteError (GoTo last).
std::vector<PvDefinition> SupplyPvDefinitions(const std::vector<server::AttributeEntry>& table,
                                  const server::Snapshot& first);
// The value of a table's PV in `s`.
PvValue TableValue(const server::AttributeEntry& entry, const PvInfo& info,
                   const server::Snapshot& s);
// The digits after the point in a printf format ("%9.3f" 3, "%10.4e" 4).
int FormatPrecision(const std::string& format);
// Which events a change from `before` to `now` raises.
std::uint16_t ChangeEvents(const PvInfo& info, double deadband, const PvValue& before,
                           const PvValue& now);

class SupplyPvs {
 public:
  // `line` may be null (the supply could not be set up: its PVs show why).
  SupplyPvs(Server& server, std::string prefix, std::shared_ptr<server::LineThread> line,
            const server::Snapshot& first);
  ~SupplyPvs();

  // From the line thread: never waits.
  void offer(const server::Snapshot& snapshot);
  // Ends the workers (after the line was stopped).
  void stop();
  // Whether the server's PV `pv` is one of this supply's.
  bool owns(int pv) const { return !index_.empty() && pv >= index_.front() && pv <= index_.back(); }
  // A client's write of one of its PVs (event thread).
  void write(const WriteRequest& request, WriteDone done);

 private:
  void apply(const server::Snapshot& snapshot);
  void refuse(const std::string& reason, const WriteDone& done);

  Server& server_;
  std::string prefix_;
  std::shared_ptr<server::LineThread> line_;
  std::vector<server::AttributeEntry> table_;
  std::vector<PvDefinition> definitions_;
  std::vector<int> index_;           // server PV index of each definition
  std::vector<PvValue> posted_;      // the last value events went out for
  std::vector<bool> everPosted_;
  int writeError_ = -1;              // index of WriteError in definitions_
  std::string writeErrorText_;       // event thread only
  server::Snapshot latest_;          // event thread only

  std::mutex pendingMutex_;
  std::deque<server::Snapshot> pending_;
  Worker requests_, urgent_;
};

}  // namespace ca
