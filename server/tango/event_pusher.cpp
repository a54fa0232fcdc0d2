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

void EventPusher::offer(const Snapshot& snapshot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = snapshot;
  }
  wake_.notify_all();
}

void EventPusher::run() {
  // Tango's monitors know their owner by omniORB's thread object.
  omni_thread::ensure_self self;
  for (;;) {
    Snapshot snapshot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
      if (stopping_) return;
      snapshot = std::move(*pending_);
      pending_.reset();
    }
    if (!ready_) continue;
    try {
      // The device monitor itself (the server keeps Tango's default
      // serialisation by device).
      Tango::AutoTangoMonitor sync(&device_->get_dev_monitor());
      if (ready_) push(snapshot);
    } catch (const Tango::DevFailed& e) {
      // The monitor was held too long, or an attribute went away with an
      // Init: the next snapshot pushes again.
      std::fprintf(stderr, "740x_server: events not pushed: %s\n",
                   e.errors.length() ? e.errors[0].desc.in() : "?");
    }
  }
}

void EventPusher::push(const Snapshot& snapshot) {
  Tango::MultiAttribute* attributes = device_->get_device_attr();
  for (const AttributeEntry& entry : device_->attributeTable()) {
    Tango::Attribute& attribute = attributes->get_attr_by_name(entry.name.c_str());
    // A fire hands the value over and lets it go: each event gets it anew.
    device_->fillAttribute(entry, snapshot, attribute);
    attribute.fire_change_event();
    device_->fillAttribute(entry, snapshot, attribute);
    attribute.fire_archive_event();
  }
  device_->refreshState(snapshot);
  const Tango::DevState state = device_->get_state();
  const std::string status = device_->get_status();
  if (state != lastState_) {
    lastState_ = state;
    device_->push_change_event("State");
    device_->push_archive_event("State");
  }
  if (status != lastStatus_) {
    lastStatus_ = status;
    device_->push_change_event("Status");
    device_->push_archive_event("Status");
  }
}

}  // namespace server::tango
