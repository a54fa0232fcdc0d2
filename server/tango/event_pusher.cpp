#include "event_pusher.h"

#include <cstdio>

#include "supply_device.h"

namespace server::tango {

EventPusher::EventPusher(M7401Supply* device) : device_(device) {
  thread_ = std::thread([this] { run(); });
}

EventPusher::~EventPusher() { stop(); }

void EventPusher::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EventPusher::setReady(bool ready) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = ready;
  }
  wake_.notify_all();
}

void EventPusher::discardWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
}

void EventPusher::offer(const Snapshot& snapshot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A request's snapshot carries the same tick's readings as the one
    // before it: the newer replaces it.
    if (!pending_.empty() && pending_.back().polledTicks == snapshot.polledTicks)
      pending_.back() = snapshot;
    else
      pending_.push_back(snapshot);
    while (pending_.size() > kMaxWaiting) pending_.pop_front();
  }
  wake_.notify_all();
}

void EventPusher::run() {
  // Tango's monitors and mutexes know their owner by omniORB's thread object.
  omni_thread::ensure_self self;
  for (;;) {
    Snapshot snapshot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || (ready_ && !pending_.empty()); });
      if (stopping_) return;
      snapshot = std::move(pending_.front());
      pending_.pop_front();
    }
    try {
      std::lock_guard<std::mutex> attributes(device_->attributesMutex());
      if (ready_) push(snapshot);
    } catch (const Tango::DevFailed& e) {
      std::fprintf(stderr, "740x_server: events not pushed: %s\n",
                   e.errors.length() ? e.errors[0].desc.in() : "?");
    }
  }
}

void EventPusher::push(const Snapshot& snapshot) {
  Tango::MultiAttribute* attributes = device_->get_device_attr();
  const M7401Supply::Condition now = device_->assess(snapshot);
  device_->show(now);
  // State and Status carry the device's own state and status (shown above).
  // They go first: the table's last attribute (PolledTicks) is the last
  // event of a snapshot, which tells a client that the tick's events have
  // all been sent.
  if (now.state != lastState_) {
    lastState_ = now.state;
    Tango::Attribute& state = attributes->get_attr_by_name("State");
    state.fire_change_event();
    state.fire_archive_event();
  }
  if (now.status != lastStatus_) {
    lastStatus_ = now.status;
    Tango::Attribute& status = attributes->get_attr_by_name("Status");
    status.fire_change_event();
    status.fire_archive_event();
  }
  for (const AttributeEntry& entry : device_->attributeTable()) {
    Tango::Attribute& attribute = attributes->get_attr_by_name(entry.name.c_str());
    omni_mutex_lock reading(*attribute.get_attr_mutex());
    // A fire hands the value over and lets it go: each event gets it anew.
    device_->fillAttribute(entry, snapshot, attribute);
    attribute.fire_change_event();
    device_->fillAttribute(entry, snapshot, attribute);
    attribute.fire_archive_event();
  }
}

}  // namespace server::tango
