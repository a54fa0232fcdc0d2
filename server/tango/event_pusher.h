// Pushes a device's change and archive events from the poll tick.
//
// The line thread offers each new Snapshot and goes on at once (a small
// mutex of the pusher's own, never the device monitor). The pusher's thread
// takes the newest snapshot, then the device monitor (which Tango requires
// for a push from a thread of the device's own), and fires the events of
// every attribute; Tango's change and archive criteria (the attributes'
// thresholds) decide which reach the clients. While it waits for the
// monitor it holds nothing the line thread needs, so a client write that
// holds the monitor and waits for the line thread cannot deadlock with it.
// Snapshots that arrive while it is busy replace each other: clients get
// the newest values, never a backlog.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "snapshot.h"
#include "tango_headers.h"

namespace server::tango {

class M7401Supply;

class EventPusher {
 public:
  explicit EventPusher(M7401Supply* device);
  ~EventPusher();
  EventPusher(const EventPusher&) = delete;
  EventPusher& operator=(const EventPusher&) = delete;

  // From the line thread: never waits for the monitor.
  void offer(const Snapshot& snapshot);
  // The device's attributes exist (set with the device monitor held).
  void setReady(bool ready) { ready_ = ready; }
  // Ends the thread (waits for a push in progress).
  void stop();

 private:
  void run();
  void push(const Snapshot& snapshot);

  M7401Supply* device_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Snapshot> pending_;
  bool stopping_ = false;
  std::atomic<bool> ready_{false};
  Tango::DevState lastState_ = Tango::UNKNOWN;
  std::string lastStatus_;
  std::thread thread_;
};

}  // namespace server::tango
