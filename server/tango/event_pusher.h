// Pushes a device's change and archive events from the poll tick.
//
// The line thread offers each new Snapshot and goes on at once (a small
// mutex of the pusher's own). The pusher's thread takes the snapshots in
// order and fires the events of every attribute, State and Status; Tango's
// change and archive criteria (the attributes' thresholds) decide which
// reach the clients.
//
// It never takes the device monitor, which client calls hold: an event
// leaves at its own tick whatever the clients do. Each attribute is filled
// and fired under that attribute's own mutex, the one Tango holds while a
// client's read of it is answered, and the whole push under the device's
// attributes mutex, which Init takes before it rebuilds them.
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

 private:
  static constexpr std::size_t kMaxWaiting = 50;  // 5 s of ticks at 100 ms

  void run();
  void push(const Snapshot& snapshot);

  M7401Supply* device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Snapshot> pending_;
  bool stopping_ = false;
  std::atomic<bool> ready_{false};
  Tango::DevState lastState_ = Tango::UNKNOWN;
  std::string lastStatus_;
  std::thread thread_;
};

}  // namespace server::tango
