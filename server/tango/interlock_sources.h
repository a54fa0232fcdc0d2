// The sources of a device's interlocks: each rule's attribute of another
// Tango device, followed from this process.
//
// Each rule has a thread of its own that reads its attribute from the
// device (not Tango's cache) every kReadPeriodMs, with a time-out of
// kReadTimeoutMs; one more thread subscribes to each rule's change events,
// one subscription after another (Tango's client library does not take
// concurrent ones). An event brings a
// crossing at once; the reads keep a source whose value does not change
// (no events) valid, and tell within a period that a source is gone, which
// Tango's own event channel tells only after about ten seconds. A source
// without change events (not polled, no change criterion) is followed by
// its reads alone; its subscription is tried again every
// kSubscribeRetryMs, so that events come once the facility configures
// them or the device is back.
//
// What comes (a value and its quality; an error event, a failed read or
// subscription as no valid value) is handed on through `deliver`, from
// Tango's event threads and the rules' threads: the device posts it to its
// line thread (LineThread::post), which hands it to the model. Nothing here
// touches the model or waits for the line.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/interlock_rules.h"

namespace server::tango {

inline constexpr int kReadPeriodMs = 200;
inline constexpr int kReadTimeoutMs = 300;
inline constexpr int kSubscribeRetryMs = 10000;

class InterlockSources {
 public:
  using Deliver = std::function<void(std::size_t rule, double value, bool valid)>;
  using Log = std::function<void(const std::string&)>;

  // Starts following every rule's source.
  InterlockSources(const std::vector<supply::InterlockRule>& rules, Deliver deliver, Log log);
  // stop().
  ~InterlockSources();
  InterlockSources(const InterlockSources&) = delete;
  InterlockSources& operator=(const InterlockSources&) = delete;

  // Unsubscribes and ends the threads; nothing is delivered afterwards.
  void stop();

 private:
  struct Source;
  void follow(Source& source);
  void subscribe();
  // Hands on what came, unless stopping.
  void hand(std::size_t rule, double value, bool valid);

  Deliver deliver_;
  Log log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<std::thread> threads_;
};

}  // namespace server::tango
