// Pushes a device's change and archive events from the poll tick.
//
// The line thread offers each new Snapshot and goes on at once (a small
// mutex of the pusher's own). The pusher's thread takes the snapshots in
// order and fires the events of every attribute, State and Status; Tango's
// change and archive criteria (the attributes' thresholds) decide which
// reach the clients.
//
// Each push holds the device monitor, as Tango's own polling thread does:
// Tango builds the event of a writable attribute from its write value,
// which a client's write replaces holding that monitor only (a push beside
// a write read a sequence in the middle of its replacement and threw CORBA
// BAD_PARAM). Client calls hold the monitor briefly (a write or command
// lets go of it while it waits for the line), and the line thread never
// waits for the pusher. Each attribute is filled and fired under its own
// mutex too (the one Tango holds while a client's read of it is answered),
// and the whole push under the device's attributes mutex, which Init takes
// before it rebuilds them.
//
// Nothing a push throws ends the server: it is logged, and the line and
// the outputs go on under the line thread's control. When pushes fail or
// stall for longer than a second, `stalled()` says so (the device's Status
// carries it).
//
// Every tick's snapshot is pushed (a crossing of a threshold leaves at the
// tick that read it); the snapshots of requests between two ticks replace
// each other. Should the pusher fall far behind, the oldest are dropped:
// clients get the newest values, never an ever longer backlog. Snapshots
// offered while the device is not ready (Init rebuilding it, a device not
// yet listed) wait and go out once it is: Init's first snapshot, State
// INIT, is pushed as Init ends, not with the next one seconds later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "model_names.h"
#include "tango_headers.h"

namespace server::tango {

class M7401Supply;

class EventPusher {
 public:
  explicit EventPusher(M7401Supply* device);
  ~EventPusher();
  EventPusher(const EventPusher&) = delete;
  EventPusher& operator=(const EventPusher&) = delete;

  // From the line thread: never waits for anything a client holds.
  void offer(const Snapshot& snapshot);
  // The device's attributes exist (set with the attributes mutex held).
  void setReady(bool ready);
  // Drops the snapshots that wait (those of a line that was stopped).
  void discardWaiting();
  // Ends the thread (waits for a push in progress).
  void stop();
  // Why events are not going out ("" while they are): a push that has
  // waited or failed for longer than kStallMs.
  std::string stalled() const;

 private:
  static constexpr std::size_t kMaxWaiting = 50;  // 5 s of ticks at 100 ms
  static constexpr long long kStallMs = 1000;

  void run();
  void pushUnderMonitor(const Snapshot& snapshot);
  void push(const Snapshot& snapshot);
  void failed(const std::string& what);

  M7401Supply* device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Snapshot> pending_;
  bool stopping_ = false;
  std::atomic<bool> ready_{false};
  Tango::DevState lastState_ = Tango::UNKNOWN;
  std::string lastStatus_;
  // Since when (steady clock, ms) a push has waited for the device monitor,
  // and since when pushes have failed; 0: not so.
  std::atomic<long long> waitingSinceMs_{0};
  std::atomic<long long> failingSinceMs_{0};
  long failures_ = 0;            // failed pushes in a row (the pusher's thread)
  mutable std::mutex troubleMutex_;
  std::string trouble_;          // the last failure's text
  std::thread thread_;
};

}  // namespace server::tango
