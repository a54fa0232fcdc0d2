// A supply whose line another program holds (the Tango server): the
// panel's dialog shows it from what that program publishes, and hands the
// operator's requests to it.
//
// The supply's safety is the holder's: its own model connects, polls,
// feeds the watchdogs, watches temperatures, coolant and module health, and
// counts an alarm down. A panel on a remote supply runs none of that; it
// shows the holder's state, and each control the operator moves becomes a
// request the holder answers. A remote panel that ends, or dies, changes
// nothing on the line.
#pragma once

#include <string>
#include <vector>

#include "snapshot.h"

namespace supply {

// What the holder last said of the supply, as the source keeps it.
// A holder's trip latched, for the error field: the reason of its newest
// record while a module of it is tripped, "" otherwise.
std::string HolderTrip(const Snapshot& s);

struct RemoteView {
  // The holder answers. While it does not, nothing below is current.
  bool reachable = false;
  // A whole picture arrived since the source (re)connected: every value
  // below is the holder's, none is left from before.
  bool known = false;
  // Why the holder cannot be reached, in a few words; "" before the first
  // try has ended and while it answers.
  std::string problem;
  // This user may only read: every request would be refused.
  bool readOnly = false;
  // The holder's polled ticks; a new count is a new tick's readings.
  long long tick = 0;
  // When the holder published that tick (calendar time, microseconds).
  long long tickTakenUs = 0;
  // The supply's state in the snapshot's terms: modules (readings with
  // their validity, set values, enables, firmware, whether each answers),
  // alarm, lock, coolant, device type and state.
  Snapshot supply;
  // The configuration in force at the holder, one key and its value a line.
  std::string configuration;
};

// What a request to the holder is about, to tell which are still on their
// way.
enum class RemoteRequest { kSetValue, kEnable, kLock, kAbortCountdown, kCommand };

enum class RemoteCommand { kOn, kOff, kReset, kReload, kStandby, kGoTo };

// The holder's side of a remote panel: a copy of what it published, and a
// queue of requests carried out in the order they were made. Requests do
// not wait for their answer; a refusal comes back through refusals().
class RemoteSupply {
 public:
  virtual ~RemoteSupply() = default;
  // The device as the caption names it.
  virtual std::string name() const = 0;
  // A copy of the latest view (any thread may be filling it).
  virtual RemoteView view() = 0;
  virtual void setValue(int module, double value) = 0;
  virtual void enable(int module, bool on) = 0;
  virtual void lock(bool on) = 0;
  virtual void abortCountdown() = 0;
  virtual void command(RemoteCommand what) = 0;
  // Runs the holder's operating point of that name (its GoTo).
  virtual void goTo(const std::string& point) = 0;
  // A request of this kind (for `module`, -1 for the supply's own) was made
  // and its answer has not been taken into the view yet: the operator's
  // newer value stands until it has.
  virtual bool pending(RemoteRequest what, int module) = 0;
  // The reasons of the requests refused since the last call, oldest first,
  // each ready for the operator's warning box.
  virtual std::vector<std::string> refusals() = 0;
};

}  // namespace supply
