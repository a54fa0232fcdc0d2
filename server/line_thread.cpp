#include "line_thread.h"

#include <algorithm>

namespace server {

struct LineThread::Request {
  Work work;
  bool memoryOnly = true;
  std::function<void(Station&)> followUp;
  std::promise<Outcome> answer;
  bool taken = false;  // under queueMutex_
  bool urgent = false;
  bool atOnce = false;  // carried out within a tick, sent at once
};

LineThread::LineThread(std::unique_ptr<Station> station,
                       std::function<void(const Snapshot&)> publish)
    : station_(std::move(station)), publish_(std::move(publish)) {
  station_->host().sleeper = [this](int ms) { pause(ms); };
  station_->host().urgentWork = [this] { return cutInWaiting(); };
  station_->host().doUrgentWork = [this] { return cutIn(); };
  station_->markConnecting();
  connecting_ = true;
  this->publish();
  thread_ = std::thread([this] { run(); });
}

LineThread::~LineThread() { stop(); }

void LineThread::stop() {
  std::lock_guard<std::mutex> once(stopMutex_);
  // A second caller waits on stopMutex_ until the first has joined, then finds nothing left to
  // join.
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Outcome LineThread::call(Work work, bool memoryOnly, std::function<void(Station&)> followUp,
                         std::chrono::milliseconds wait) {
  auto request = std::make_shared<Request>();
  request->work = std::move(work);
  request->memoryOnly = memoryOnly;
  request->followUp = std::move(followUp);
  return enqueue(std::move(request), wait);
}

Outcome LineThread::callAtOnce(Work work, bool memoryOnly,
                               std::function<void(Station&)> followUp) {
  auto request = std::make_shared<Request>();
  request->work = std::move(work);
  request->memoryOnly = memoryOnly;
  request->followUp = std::move(followUp);
  request->atOnce = true;
  return enqueue(std::move(request), kDefaultWait);
}

void LineThread::post(Work work) {
  auto request = std::make_shared<Request>();
  request->work = std::move(work);
  request->atOnce = true;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return;
    queue_.push_back(std::move(request));
  }
  wake_.notify_all();
}

Outcome LineThread::enqueue(std::shared_ptr<Request> request, std::chrono::milliseconds wait) {
  std::future<Outcome> answer = request->answer.get_future();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return Outcome::Refused("The line was closed (Init, or the server ends) before the request was carried out");
    queue_.push_back(request);
  }
  wake_.notify_all();
  if (answer.wait_for(wait) != std::future_status::ready) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (!request->taken) {
      queue_.erase(std::remove(queue_.begin(), queue_.end(), request), queue_.end());
      return Outcome::Refused(
          "The line is busy (connecting to the modules); the request was not carried out");
    }
  }
  return answer.get();
}

Outcome LineThread::callUrgent(Work work) {
  auto request = std::make_shared<Request>();
  request->work = std::move(work);
  request->urgent = true;
  request->atOnce = true;
  std::future<Outcome> answer = request->answer.get_future();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return {};  // the stop zeroes every output
    // After the urgent requests already waiting, before everything else.
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [](const std::shared_ptr<Request>& r) { return !r->urgent; });
    queue_.insert(it, request);
  }
  wake_.notify_all();
  while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    if (connecting_) return {};
  }
  return answer.get();
}

Snapshot LineThread::snapshot() const {
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  return snapshot_;
}

void LineThread::publish() {
  Snapshot s = station_->snapshot();
  s.sequence = ++sequence_;
  s.takenAtUs = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    snapshot_ = s;
  }
  if (publish_) publish_(s);
}

void LineThread::carryOut(const std::shared_ptr<Request>& request, bool inTick) {
  Station& st = *station_;
  // A reconnect (Reset) comes after what the requests before it changed.
  if (request->followUp) sendAndAnswer();
  Outcome outcome = request->work(st);
  // A request that reconnects (Reset) shows the connect before it is
  // answered: a client that reads State right after its answer sees INIT,
  // never the stopped line in between.
  if (request->followUp) {
    st.markConnecting();
    connecting_ = true;
  }
  if (request->atOnce && !request->followUp) {
    // Answered once what it changed is on the line, with the others served
    // in the same gap (sendAndAnswer).
    awaitingSend_.emplace_back(request, std::move(outcome));
    return;
  }
  // Published before the answer: a client reads its own change right after.
  publish();
  answer(request, std::move(outcome), false);
  if (request->followUp) {
    if (inTick) {
      afterThisTick_ = request;
      return;
    }
    request->followUp(st);
    connecting_ = false;
    publish();
  }
}

void LineThread::answer(const std::shared_ptr<Request>& request, Outcome outcome, bool sent) {
  if (outcome.ok && outcome.afterNextTick && !sent && station_->snapshot().polling) {
    // Off goes out with a tick of its own, right away.
    if (request->urgent) tickNow_ = true;
    afterTick_.emplace_back(request, std::move(outcome));
  } else {
    request->answer.set_value(std::move(outcome));
  }
}

void LineThread::sendAndAnswer() {
  if (awaitingSend_.empty()) return;
  const bool sent = station_->sendChanges();
  publish();
  for (auto& [request, outcome] : awaitingSend_) answer(request, std::move(outcome), sent);
  awaitingSend_.clear();
}

bool LineThread::alarmSecondDue() const {
  return station_->alarmOpen() && Clock::now() >= nextSecond_;
}

void LineThread::alarmSecond() {
  station_->alarmSecond();
  station_->sendChanges();  // the countdown's end goes out as it ends
  nextSecond_ += std::chrono::seconds(1);
  publish();
}

bool LineThread::cutInWaiting() const {
  if (alarmSecondDue()) return true;
  auto CutsIn = [](const std::shared_ptr<Request>& r) { return r->atOnce; };
  std::lock_guard<std::mutex> lock(queueMutex_);
  return stopping_ || std::any_of(queue_.begin(), queue_.end(), CutsIn);
}

// Only the requests waiting as the gap began: clients that write again as
// soon as they are answered cannot hold the tick up.
bool LineThread::cutIn() {
  if (alarmSecondDue()) alarmSecond();
  auto CutsIn = [](const std::shared_ptr<Request>& r) { return r->atOnce; };
  long left = 0;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    left = std::count_if(queue_.begin(), queue_.end(), CutsIn);
  }
  bool goOn = true;
  for (; left > 0 && !afterThisTick_; --left) {
    std::shared_ptr<Request> next;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (stopping_) {
        goOn = false;
        break;
      }
      auto it = std::find_if(queue_.begin(), queue_.end(), CutsIn);
      if (it == queue_.end()) break;
      next = *it;
      next->taken = true;
      queue_.erase(it);
    }
    carryOut(next, true);
  }
  sendAndAnswer();
  // A stop ends the tick; a Reset stopped the line, the tick ends and its
  // reconnect follows.
  std::lock_guard<std::mutex> lock(queueMutex_);
  return goOn && !stopping_;
}

// Carries out the queued requests, oldest first, those waiting as it began;
// with `memoryOnlyAllowed` only those that touch no line (the rest wait
// their turn).
void LineThread::serve(bool memoryOnlyAllowed) {
  auto allowed = [memoryOnlyAllowed](const std::shared_ptr<Request>& r) {
    return !memoryOnlyAllowed || (r->memoryOnly && !r->followUp);
  };
  long left = 0;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    left = std::count_if(queue_.begin(), queue_.end(), allowed);
  }
  for (; left > 0; --left) {
    std::shared_ptr<Request> next;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      auto it = std::find_if(queue_.begin(), queue_.end(), allowed);
      if (it == queue_.end()) break;
      next = *it;
      next->taken = true;
      queue_.erase(it);
    }
    carryOut(next);
  }
  sendAndAnswer();
}

void LineThread::pause(int ms) {
  // The deadline is fixed at entry, so time spent serving requests counts towards the pause.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      wake_.wait_until(lock, until, [&] {
        return std::any_of(queue_.begin(), queue_.end(), [](const std::shared_ptr<Request>& r) {
          return r->memoryOnly && !r->followUp;
        });
      });
    }
    if (Clock::now() >= until) return;
    serve(true);
  }
}

void LineThread::run() {
  Station& st = *station_;
  st.connect();
  connecting_ = false;
  publish();

  const auto period = std::chrono::milliseconds(std::max(1, st.options().pollPeriodMs));
  Clock::time_point nextTick = Clock::now() + period;
  long seenOpenings = st.alarmOpenings();

  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      wake_.wait_until(lock, std::min(nextTick, nextSecond_),
                       [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
    }
    serve(false);

    Clock::time_point now = Clock::now();
    if (alarmSecondDue()) alarmSecond();
    if (tickNow_) {
      tickNow_ = false;
      nextTick = std::min(nextTick, now);
    }
    if (now >= nextTick) {
      st.tick();
      publish();
      while (!afterTick_.empty()) {
        afterTick_.front().first->answer.set_value(std::move(afterTick_.front().second));
        afterTick_.pop_front();
      }
      if (afterThisTick_) {
        const std::shared_ptr<Request> reset = std::move(afterThisTick_);
        afterThisTick_.reset();
        reset->followUp(st);
        connecting_ = false;
        publish();
      }
      nextTick += period;
      now = Clock::now();
      if (nextTick <= now) nextTick = now + period;  // missed ticks do not pile up
    }
    if (st.alarmOpenings() != seenOpenings) {
      // The alarm window opened in this tick: its timer starts now.
      seenOpenings = st.alarmOpenings();
      nextSecond_ = Clock::now() + std::chrono::seconds(1);
    }
    if (!st.alarmOpen()) nextSecond_ = Clock::time_point::max();
  }

  st.shutdown();
  publish();
  while (!afterTick_.empty()) {
    afterTick_.front().first->answer.set_value(std::move(afterTick_.front().second));
    afterTick_.pop_front();
  }
  std::lock_guard<std::mutex> lock(queueMutex_);
  for (const std::shared_ptr<Request>& r : queue_)
    r->answer.set_value(r->urgent ? Outcome{} : Outcome::Refused("The line was closed (Init, or the server ends) before the request was carried out"));
  queue_.clear();
}

}  // namespace server
