// The one thread that talks to the line.
//
// The link library takes no locks and keeps one last-error text per
// process, so exactly one thread may call it. This thread owns the Station
// (and with it the supply's model and the port): it runs the connect sequence,
// then the poll tick on a steady schedule (tick n falls due at start + n
// periods; a tick that falls due while the thread is busy runs once,
// afterwards, as the panel's timer does), and the alarm window's
// one-second timer while a countdown runs. Between ticks it carries out the
// requests that other threads hand it, one at a time, and answers each
// when done. An urgent request (Off) goes before every other waiting
// request and is never refused for time. Off, a set value and Reset do not
// wait for the tick under way: the tick carries them out between two of
// its exchanges (LineHost::urgentWork), and what they changed goes out on
// the line right there (supply::SendChanges), or at once between ticks; a
// stop ends the tick under way after its exchange in progress. The alarm
// window's seconds cut in likewise, and the end of its countdown goes out
// as it ends.
//
// After every tick and every request it publishes a Snapshot: readers copy
// it under a mutex of its own, and the publisher callback (an event pusher)
// gets it on this thread and must not block.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model_names.h"
#include "station.h"

namespace server {

class LineThread {
 public:
  using Clock = std::chrono::steady_clock;
  using Work = std::function<Outcome(Station&)>;

  // How long a request may wait for the thread to take it up (the connect
  // sequence keeps the thread busy for seconds); once taken up it is
  // always carried out and answered.
  static constexpr std::chrono::milliseconds kDefaultWait{2500};

  // Takes over a configured station and starts the thread: the connect
  // sequence first, then the ticks. `publish` runs on the line thread after
  // each publication.
  LineThread(std::unique_ptr<Station> station, std::function<void(const Snapshot&)> publish);
  // stop().
  ~LineThread();
  LineThread(const LineThread&) = delete;
  LineThread& operator=(const LineThread&) = delete;

  // Hands `work` to the thread and waits for its answer. `memoryOnly` work
  // touches no line and may also run during the connect sequence's pause.
  // `followUp` (optional) runs on the thread after the answer went out,
  // under State INIT (Reset's reconnect).
  Outcome call(Work work, bool memoryOnly = true, std::function<void(Station&)> followUp = {},
               std::chrono::milliseconds wait = kDefaultWait);

  // As call(), for work that must not wait for the tick under way (a set
  // value, Reset): it is carried out between two exchanges of a tick, or
  // between ticks, and what it changed goes out on the line at once. A
  // `followUp` runs once that tick has ended.
  Outcome callAtOnce(Work work, bool memoryOnly = true,
                     std::function<void(Station&)> followUp = {});

  // Hands `work`, which touches no line (Off), to the thread before every
  // other waiting request and waits for its answer, however long the
  // thread is busy, except while a connect sequence runs: every output is
  // off then, and the work is answered at once and carried out in the
  // sequence's pause or right after it, before any tick. It is carried out
  // as callAtOnce's work is, and answered once what it changed went out. A
  // stop answers it as done (the stop zeroes every output).
  Outcome callUrgent(Work work);

  // Hands `work`, which touches no line, to the thread without waiting for
  // it: carried out as callAtOnce's work (within the tick under way, or
  // between ticks, or in the connect sequence's pause); its outcome goes to
  // nobody. For threads that must not wait for the line (Tango's event
  // threads: an interlock's samples). Dropped once the thread stops.
  void post(Work work);

  // The latest snapshot.
  Snapshot snapshot() const;

  // Zeroes every output and closes the port (the logic's shutdown), then
  // ends the thread. Requests still waiting are refused. Safe to call more
  // than once and from any thread but the line thread itself.
  void stop();

 private:
  struct Request;

  void run();
  Outcome enqueue(std::shared_ptr<Request> request, std::chrono::milliseconds wait);
  void serve(bool memoryOnlyAllowed);
  // `inTick`: between two exchanges of a tick, whose end a follow-up waits for.
  void carryOut(const std::shared_ptr<Request>& request, bool inTick = false);
  // Answers a request, or keeps the answer for after the next tick.
  void answer(const std::shared_ptr<Request>& request, Outcome outcome, bool sent);
  // Sends what the at-once requests carried out changed, publishes, and
  // answers them.
  void sendAndAnswer();
  // The tick's questions between two exchanges: whether a request waits
  // that may not wait for its end, or a stop; carrying them out (false:
  // the line is to be closed now).
  bool cutInWaiting() const;
  bool cutIn();
  // The alarm window's one-second timer, within a tick too.
  bool alarmSecondDue() const;
  void alarmSecond();
  void publish();
  // The window's sleep: waits until `ms` have passed, serving memory-only
  // requests meanwhile.
  void pause(int ms);

  std::unique_ptr<Station> station_;
  std::function<void(const Snapshot&)> publish_;

  mutable std::mutex queueMutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Request>> queue_;
  bool stopping_ = false;
  // The connect sequence runs (set and cleared on the line thread).
  std::atomic<bool> connecting_{false};

  mutable std::mutex snapshotMutex_;
  Snapshot snapshot_;
  long long sequence_ = 0;

  // An urgent request wants its tick now (line thread only).
  bool tickNow_ = false;
  // The alarm window's next second while it is open (line thread only).
  Clock::time_point nextSecond_ = Clock::time_point::max();
  // Answers due after the next polled tick.
  std::deque<std::pair<std::shared_ptr<Request>, Outcome>> afterTick_;
  // A request carried out within a tick whose follow-up waits for its end.
  std::shared_ptr<Request> afterThisTick_;
  // At-once requests carried out, waiting for their changes to go out.
  std::vector<std::pair<std::shared_ptr<Request>, Outcome>> awaitingSend_;

  std::mutex stopMutex_;
  std::thread thread_;
};

}  // namespace server
