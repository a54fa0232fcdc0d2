#include "interlock_sources.h"

#include <chrono>

#include "tango_headers.h"

namespace server::tango {
namespace {

using Clock = std::chrono::steady_clock;

std::string Why(const Tango::DevFailed& e) {
  return e.errors.length() ? std::string(e.errors[0].desc.in()) : std::string("unknown error");
}

template <typename T>
bool Extract(Tango::DeviceAttribute& a, double& out) {
  T v{};
  if (!(a >> v)) return false;
  out = static_cast<double>(v);
  return true;
}

// A scalar number of any Tango type, or false.
bool NumberOf(Tango::DeviceAttribute& a, double& out) {
  switch (a.get_type()) {
    case Tango::DEV_DOUBLE: return Extract<Tango::DevDouble>(a, out);
    case Tango::DEV_FLOAT: return Extract<Tango::DevFloat>(a, out);
    case Tango::DEV_LONG: return Extract<Tango::DevLong>(a, out);
    case Tango::DEV_LONG64: return Extract<Tango::DevLong64>(a, out);
    case Tango::DEV_SHORT: return Extract<Tango::DevShort>(a, out);
    case Tango::DEV_USHORT: return Extract<Tango::DevUShort>(a, out);
    case Tango::DEV_ULONG: return Extract<Tango::DevULong>(a, out);
    case Tango::DEV_ULONG64: return Extract<Tango::DevULong64>(a, out);
    case Tango::DEV_UCHAR: return Extract<Tango::DevUChar>(a, out);
    case Tango::DEV_BOOLEAN: {
      Tango::DevBoolean v = false;
      if (!(a >> v)) return false;
      out = v ? 1.0 : 0.0;
      return true;
    }
    default: return false;
  }
}

}  // namespace

struct InterlockSources::Source : public Tango::CallBack {
  InterlockSources* owner = nullptr;
  std::size_t rule = 0;
  std::string device, attribute;
  std::unique_ptr<Tango::DeviceProxy> proxy;        // the reads' (the source's thread)
  std::unique_ptr<Tango::DeviceProxy> eventProxy;   // the subscription's (the subscriber)
  int eventId = -1;
  Clock::time_point nextSubscription{};
  std::string subscription;  // how the subscriber left it, for the log
  std::string shown;  // the last condition logged, so that each is logged once
  // The source's time of the newest value handed on, us: a read that was
  // answered after a newer event does not put an older value back.
  std::mutex timeMutex;
  long long newestUs = 0;

  // An event, or a read's answer.
  void take(Tango::DeviceAttribute& a) {
    double value = 0;
    bool valid = false;
    try {
      valid = a.get_quality() != Tango::ATTR_INVALID && NumberOf(a, value);
    } catch (const Tango::DevFailed&) {
      valid = false;
    }
    const Tango::TimeVal& t = a.get_date();
    const long long us = static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
    if (valid) {
      std::lock_guard<std::mutex> lock(timeMutex);
      if (us < newestUs) return;
      newestUs = us;
    }
    owner->hand(rule, value, valid);
  }

  void push_event(Tango::EventData* e) override {
    if (e == nullptr || e->err || e->attr_value == nullptr) {
      owner->hand(rule, 0, false);
      return;
    }
    take(*e->attr_value);
  }
};

void InterlockSources::hand(std::size_t rule, double value, bool valid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
  }
  deliver_(rule, value, valid);
}

InterlockSources::InterlockSources(const std::vector<supply::InterlockRule>& rules,
                                   Deliver deliver, Log log)
    : deliver_(std::move(deliver)), log_(std::move(log)) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    auto source = std::make_unique<Source>();
    source->owner = this;
    source->rule = i;
    source->device = rules[i].device;
    source->attribute = rules[i].attribute;
    sources_.push_back(std::move(source));
  }
  for (const std::unique_ptr<Source>& source : sources_)
    threads_.emplace_back([this, s = source.get()] { follow(*s); });
  threads_.emplace_back([this] { subscribe(); });
}

InterlockSources::~InterlockSources() { stop(); }

void InterlockSources::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  // The threads are done with the proxies; no callback holds our lock here.
  for (const std::unique_ptr<Source>& s : sources_) {
    if (!s->eventProxy || s->eventId < 0) continue;
    try {
      s->eventProxy->unsubscribe_event(s->eventId);
    } catch (const Tango::DevFailed&) {
    }
    s->eventId = -1;
  }
  sources_.clear();
}

void InterlockSources::follow(Source& s) {
  const std::string name = s.device + "/" + s.attribute;
  auto Show = [&](const std::string& condition) {
    if (condition == s.shown) return;
    s.shown = condition;
    if (log_) log_("interlock source " + name + ": " + condition);
  };
  Clock::time_point next = Clock::now();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_until(lock, next, [this] { return stopping_; })) return;
    }
    next += std::chrono::milliseconds(kReadPeriodMs);
    if (next < Clock::now()) next = Clock::now();
    try {
      if (!s.proxy) {
        s.proxy = std::make_unique<Tango::DeviceProxy>(s.device);
        s.proxy->set_timeout_millis(kReadTimeoutMs);
        s.proxy->set_source(Tango::DEV);  // the device's value, not a polled copy
      }
      Tango::DeviceAttribute a = s.proxy->read_attribute(s.attribute);
      s.take(a);
    } catch (const Tango::DevFailed& e) {
      hand(s.rule, 0, false);
      Show("cannot be read: " + Why(e));
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Show(s.subscription);
  }
}

// Tango's client library does not take concurrent subscriptions (nor a
// proxy's end beside one): one thread makes them all, one after another,
// and the sources' reads go on meanwhile.
void InterlockSources::subscribe() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::milliseconds(kReadPeriodMs),
                         [this] { return stopping_; }))
        return;
    }
    for (const std::unique_ptr<Source>& source : sources_) {
      Source& s = *source;
      if (s.eventId >= 0 || Clock::now() < s.nextSubscription) continue;
      std::string how;
      try {
        if (!s.eventProxy) s.eventProxy = std::make_unique<Tango::DeviceProxy>(s.device);
        s.eventId = s.eventProxy->subscribe_event(s.attribute, Tango::CHANGE_EVENT, &s);
        how = "read and followed by change events";
      } catch (const Tango::DevFailed& e) {
        s.nextSubscription = Clock::now() + std::chrono::milliseconds(kSubscribeRetryMs);
        how = "read every 200 ms (no change events: " + Why(e) + ")";
      }
      std::lock_guard<std::mutex> lock(mutex_);
      s.subscription = how;
      if (stopping_) return;
    }
  }
}

}  // namespace server::tango
