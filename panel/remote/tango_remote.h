// The supply behind a Tango device of class M7401Supply (740x_server): a
// RemoteSupply for the panel, from the device's change events, with the
// operator's requests as attribute writes and commands.
//
// Two threads of its own, so that the panel's thread never waits on the
// network: the watch thread pings the device every kPingPeriodMs, subscribes
// to its attributes' change events once it answers (each subscription reads
// the attribute first), reads the few that push no event, and forgets
// everything the moment the device stops answering; the request thread
// carries out the requests in the order they were made. Tango's event
// thread fills the copy of the device's state, each attribute stored by its
// row of the supply's vocabulary (core/vocabulary.h); the event of the row
// that closes a tick (PolledTicks) tells the panel that a tick is complete.
// A server whose events cannot be followed, or whose events stopped, has
// every attribute read at the panel's tick instead (that row last).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/remote.h"
#include "core/vocabulary.h"

namespace Tango {
class DeviceProxy;
}

namespace panel::remote {

class TangoRemote : public supply::RemoteSupply {
 public:
  // Within this a device that stopped answering is seen as lost.
  static constexpr int kPingPeriodMs = 200;
  static constexpr int kPingTimeoutMs = 400;

  // `device`: a Tango device name (through TANGO_HOST's database) or a full
  // address such as tango://host:port/a/b/c#dbase=no. Its attributes are
  // taken by their rows of `words`.
  explicit TangoRemote(std::string device,
                       const supply::Vocabulary& words = supply::Vocabulary::Supply());
  ~TangoRemote() override;
  TangoRemote(const TangoRemote&) = delete;
  TangoRemote& operator=(const TangoRemote&) = delete;

  // Called from the source's threads when something the panel shows has
  // changed: a tick completed, the device was lost or found. It must only
  // hand the news to the panel's thread. Safe to change while they run.
  void onChange(std::function<void()> changed);
  void start();

  std::string name() const override { return device_; }
  supply::RemoteView view() override;
  void setValue(int module, double value) override;
  void enable(int module, bool on) override;
  void lock(bool on) override;
  void abortCountdown() override;
  void command(supply::RemoteCommand what) override;
  void goTo(const std::string& point) override;
  bool pending(supply::RemoteRequest what, int module) override;
  std::vector<std::string> refusals() override;

  // Why the device cannot be reached, "" while it answers (for the log).
  std::string lastProblem();
  // The device's values are read at every tick, as its events cannot be
  // followed or stopped coming.
  bool followsByReads() const { return byReadsShown_; }
  // Error events since the start (a heartbeat that did not come, ...).
  int eventErrors();
  // From Tango's event thread: an error event arrived.
  void eventsFailed(const std::string& why);

  // An attribute's new value or error, from Tango's event thread (public
  // for the callback object).
  struct Value;
  void take(const std::string& attribute, const Value& value);

 private:
  struct Request {
    supply::RemoteRequest kind;
    int module = -1;
    double value = 0;
    bool on = false;
    supply::RemoteCommand command = supply::RemoteCommand::kOn;
    std::string point{};  // GoTo's
  };
  class Events;

  void watch();
  bool connect();
  bool EventsFollowable(std::string& why);
  void readAll();
  // `why` for the log, `brief` for the panel.
  void lose(const std::string& why, const std::string& brief);
  void carryOut();
  void ask(const Request& request);
  void perform(const Request& request);
  void notify();

  const std::string device_;
  const supply::Vocabulary& words_;
  std::mutex changeMutex_;  // the receiver of the news
  std::function<void()> changed_;

  std::mutex mutex_;  // the view, the requests, the refusals
  supply::RemoteView view_;
  std::map<std::string, bool> seen_;  // lower-case attribute names with a value
  std::vector<std::string> expected_;  // lower-case names a whole picture needs
  std::string problem_;
  std::deque<Request> requests_;
  std::map<std::pair<int, int>, int> pending_;  // (kind, module): requests not answered
  std::vector<std::string> refusals_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool eventsFailed_ = false;  // an error event came since the last (re)connect
  std::string eventProblem_;
  int eventErrors_ = 0;
  std::atomic<bool> byReadsShown_{false};

  // The watch thread's own.
  std::unique_ptr<Tango::DeviceProxy> proxy_;
  std::unique_ptr<Events> events_;
  std::vector<int> subscriptions_;
  std::vector<std::string> unpushed_;  // attributes read at every ping
  std::vector<std::string> wanted_;    // every attribute taken, those closing a tick last
  bool following_ = false;  // the device answered and its picture is being followed
  bool byReads_ = false;    // read at every tick instead of its events

  // The request thread's own connection.
  std::unique_ptr<Tango::DeviceProxy> writer_;

  std::thread watcher_;
  std::thread requester_;
};

}  // namespace panel::remote
