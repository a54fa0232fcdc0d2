#include "event_pusher.h"

#include <chrono>
#include <cstdio>

#include "supply_device.h"

namespace server::tango {
namespace {

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Log(const std::string& line) { std::fprintf(stderr, "740x_server: %s\n", line.c_str()); }

// The device monitor for the scope (Tango's own wait gives up after a while
// and throws).
class MonitorHold {
 public:
  explicit MonitorHold(Tango::TangoMonitor& monitor) : monitor_(monitor) { monitor_.get_monitor(); }
  ~MonitorHold() { monitor_.rel_monitor(); }
  MonitorHold(const MonitorHold&) = delete;
  MonitorHold& operator=(const MonitorHold&) = delete;

 private:
  Tango::TangoMonitor& monitor_;
};

std::string DevFailedText(const Tango::DevFailed& e) {
  if (e.errors.length() == 0) return "DevFailed";
  return std::string(e.errors[0].reason.in()) + ": " + e.errors[0].desc.in();
}

}  // namespace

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

std::string EventPusher::stalled() const {
  const long long now = NowMs();
  const long long waiting = waitingSinceMs_.load();
  const long long failing = failingSinceMs_.load();
  std::lock_guard<std::mutex> lock(troubleMutex_);
  if (failing != 0 && now - failing > kStallMs)
    return "Events are not going out (for " + std::to_string((now - failing) / 1000) +
           " s): " + trouble_;
  if (waiting != 0 && now - waiting > kStallMs)
    return "Events are not going out: a push has waited " + std::to_string((now - waiting) / 1000) +
           " s for the device";
  return {};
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
    if (ready_) pushUnderMonitor(snapshot);
  }
}

void EventPusher::pushUnderMonitor(const Snapshot& snapshot) {
  waitingSinceMs_ = NowMs();
  try {
    MonitorHold monitor(device_->get_dev_monitor());
    waitingSinceMs_ = 0;
    std::lock_guard<std::mutex> attributes(device_->attributesMutex());
    if (!ready_) return;
    push(snapshot);
    if (failingSinceMs_ != 0) {
      Log(device_->get_name() + ": events go out again after " + std::to_string(failures_) +
          " failed pushes");
      failingSinceMs_ = 0;
      failures_ = 0;
    }
    return;
  } catch (const Tango::DevFailed& e) {
    if (waitingSinceMs_ != 0) {
      // The device monitor was not had in Tango's time (an Init holds it):
      // this snapshot is dropped, a newer one follows.
      waitingSinceMs_ = 0;
      return;
    }
    failed(DevFailedText(e));
  } catch (const CORBA::Exception& e) {
    failed(std::string("CORBA exception ") + e._name());
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("an exception of unknown type");
  }
}

void EventPusher::failed(const std::string& what) {
  waitingSinceMs_ = 0;
  if (failingSinceMs_ == 0) failingSinceMs_ = NowMs();
  bool say = false;
  {
    std::lock_guard<std::mutex> lock(troubleMutex_);
    say = failures_ == 0 || what != trouble_;
    trouble_ = what;
  }
  ++failures_;
  if (say) Log(device_->get_name() + ": events not pushed: " + what);
}

void EventPusher::push(const Snapshot& snapshot) {
  Tango::MultiAttribute* attributes = device_->get_device_attr();
  const M7401Supply::Condition now = device_->assess(snapshot);
  device_->show(now);
  // State and Status carry the device's own state and status (shown above).
  // They go first, and the attributes that close a tick (PolledTicks) last:
  // their event tells a client that the tick's events have all been sent.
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
  for (bool closing : {false, true}) {
    for (const AttributeEntry& entry : device_->attributeTable()) {
      if (entry.endsTick != closing) continue;
      Tango::Attribute& attribute = attributes->get_attr_by_name(entry.name.c_str());
      omni_mutex_lock reading(*attribute.get_attr_mutex());
      // A fire hands the value over and lets it go: each event gets it anew.
      device_->fillAttribute(entry, snapshot, attribute);
      attribute.fire_change_event();
      device_->fillAttribute(entry, snapshot, attribute);
      attribute.fire_archive_event();
    }
  }
}

}  // namespace server::tango
