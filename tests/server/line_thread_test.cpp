// The one thread that owns the line, on the real clock and a simulated
// supply with its line timing: requests from many threads are carried out
// between ticks and answered, work that needs the line waits for the
// connect sequence, and stopping leaves every output off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

#include "line_sim.h"
#include "line_thread.h"
#include "m7401.h"
#include "sim/supply.h"
#include "support/static_link.h"

namespace server {
namespace {

constexpr int kPort = 4;  // COM5

class LineThreadOnSim : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("M7401_COM5", "sim", 1);
    sim::SupplyOptions options;
    options.device_type = 7403;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
    config = std::filesystem::temp_directory_path() /
             ("line_thread_" + std::to_string(getpid()) + "_7403.ini");
    std::ofstream(config) << "ShutdownTemp 60\n";
  }
  void TearDown() override {
    line.reset();
    M7401_ClosePort(kPort);
    m7401::attach_simulated_supply(kPort, nullptr);
    std::filesystem::remove(config);
  }
  void Start() {
    StationOptions o;
    o.device = "sim";
    o.port = kPort;
    o.deviceType = 7403;
    o.configFile = config.string();
    auto station = std::make_unique<Station>(supply::testing::StaticLinkApi(), o);
    station->log = [](const std::string&) {};
    station->configure();
    line = std::make_unique<LineThread>(std::move(station), [this](const Snapshot& s) {
      published = s.sequence;
      if (onPublish) onPublish(s);
    });
  }
  void WaitConnected() {
    while (line->snapshot().connecting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::shared_ptr<sim::Supply> supply;
  std::filesystem::path config;
  std::unique_ptr<LineThread> line;
  std::atomic<long long> published{0};
  std::function<void(const Snapshot&)> onPublish;  // on the line's thread; set before Start()
};

TEST_F(LineThreadOnSim, FourClientsAtOnceAreAllAnswered) {
  Start();
  WaitConnected();
  line->call([](Station& s) { return s.setEnabled(supply::kAccelerator, true); });
  const long long ticksBefore = line->snapshot().polledTicks;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 40; ++i) {
        const double value = 1000.0 * c + i;
        if (!line->call([value](Station& s) { return s.setSetValue(supply::kAccelerator, value); })
                 .ok)
          ++failed;
        const Snapshot s = line->snapshot();
        if (!s.readingsValid || s.state == SupplyState::kFault) ++failed;
        // Spread over several ticks, so that requests also arrive mid-tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failed, 0);
  const Snapshot s = line->snapshot();
  EXPECT_GT(s.polledTicks, ticksBefore);  // the ticks went on meanwhile
  EXPECT_EQ(s.commErrorTicks, 0);
  EXPECT_EQ(s.lastError, "");
  EXPECT_EQ(published.load(), s.sequence);
}

TEST_F(LineThreadOnSim, DuringTheConnectOnlyWorkWithoutTheLineIsTakenUp) {
  Start();
  // The resets keep the line busy for about two seconds: work that needs the
  // line is withdrawn when it cannot wait that long...
  const Outcome busy = line->call([](Station&) { return Outcome{}; }, false, {},
                                  std::chrono::milliseconds(200));
  EXPECT_FALSE(busy.ok);
  EXPECT_NE(busy.reason.find("The line is busy"), std::string::npos);
  // ...while a set value is carried out in the connect sequence's pause.
  const Outcome set = line->call([](Station& s) { return s.setSetValue(supply::kBias, 1500); });
  EXPECT_TRUE(set.ok) << set.reason;
  EXPECT_TRUE(line->snapshot().connecting);
  WaitConnected();
  EXPECT_DOUBLE_EQ(line->snapshot().modules[supply::kBias].setValue, 1500);
}

TEST_F(LineThreadOnSim, OffGoesBeforeEveryWaitingRequest) {
  Start();
  WaitConnected();
  std::atomic<int> order{0};
  std::atomic<int> offAt{-1};
  auto slow = [&](Station&) {
    ++order;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return Outcome{};
  };
  std::vector<std::thread> writers;
  writers.emplace_back([&] { line->call(slow); });
  while (order == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 3; ++i) writers.emplace_back([&] { line->call(slow); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the three wait in the queue
  const Outcome off = line->callUrgent([&](Station& s) {
    offAt = order.load();
    return s.switchOff();
  });
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(offAt, 1);  // right after the request that held the thread
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(order, 4);
}

TEST_F(LineThreadOnSim, OffDuringTheConnectIsAnsweredAtOnceAndDoneBeforeTheFirstTick) {
  Start();
  ASSERT_TRUE(line->call([](Station& s) { return s.setSetValue(supply::kBias, 1500); }).ok);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(line->callUrgent([](Station& s) { return s.switchOff(); }).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(line->snapshot().connecting);  // every output is still off
  WaitConnected();
  while (line->snapshot().polledTicks == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_DOUBLE_EQ(line->snapshot().modules[supply::kBias].setValue, 500);
  // Once the line is stopped, there is nothing left on: Off is done.
  line->stop();
  EXPECT_TRUE(line->callUrgent([](Station& s) { return s.switchOff(); }).ok);
}

TEST_F(LineThreadOnSim, EnableIsAnsweredOnceItWentOutAndStopTurnsItOff) {
  Start();
  WaitConnected();
  line->call([](Station& s) { return s.setSetValue(supply::kAccelerator, 2000); });
  const Outcome on = line->call([](Station& s) { return s.switchOn(); });
  ASSERT_TRUE(on.ok) << on.reason;
  EXPECT_TRUE(line->snapshot().modules[supply::kAccelerator].enableBit);
  line->stop();
  EXPECT_FALSE(supply->module(sim::ModuleId::Accelerator).output_on);
  EXPECT_FALSE(supply->module(sim::ModuleId::Filament).output_on);
  EXPECT_TRUE(line->snapshot().stopped);
  const Outcome late = line->call([](Station& s) { return s.switchOn(); });
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.reason, "The line was closed (Init, or the server ends) before the request was carried out");
}

TEST_F(LineThreadOnSim, AResetIsAnsweredOnlyOnceItsConnectShows) {
  // A client that reads State right after Reset's answer must see INIT, not
  // the stopped line before the connect: the connect is published first.
  std::atomic<bool> resetting{false};
  std::atomic<bool> answered{false};
  std::atomic<bool> answeredBeforeTheConnectShowed{false};
  std::atomic<bool> looked{false};
  onPublish = [&](const Snapshot& s) {
    if (!resetting || !s.connecting || looked.exchange(true)) return;
    // An answer already given has time to arrive at the client meanwhile.
    for (int i = 0; i < 30 && !answered; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answeredBeforeTheConnectShowed = answered.load();
  };
  Start();
  WaitConnected();
  resetting = true;
  const Outcome reset = line->call([](Station& s) { return s.beginReset(); }, false,
                                   [](Station& s) { s.finishReset(); });
  answered = true;
  EXPECT_TRUE(reset.ok) << reset.reason;
  EXPECT_TRUE(line->snapshot().connecting);
  EXPECT_EQ(line->snapshot().state, SupplyState::kInit);
  WaitConnected();
  EXPECT_TRUE(looked);
  EXPECT_FALSE(answeredBeforeTheConnectShowed);
}

TEST_F(LineThreadOnSim, ASetValueIsOnTheLineWhenItsWriteIsAnswered) {
  // Written at every phase of the tick cycle, right after a tick's sends
  // among them, a set value goes out at the next gap between exchanges,
  // never a tick later.
  Start();
  WaitConnected();
  ASSERT_TRUE(line->call([](Station& s) { return s.setEnabled(supply::kAccelerator, true); }).ok);
  for (int i = 0; i < 24; ++i) {
    if (i % 2 == 0) {
      const long long ticks = line->snapshot().polledTicks;
      while (line->snapshot().polledTicks == ticks)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(9 * i % 100));
    }
    const double value = 1000.0 + 100 * i;
    ASSERT_TRUE(line->callAtOnce([value](Station& s) {
                      return s.setSetValue(supply::kAccelerator, value);
                    }).ok);
    const sim::ModuleView accelerator = supply->module(sim::ModuleId::Accelerator);
    EXPECT_TRUE(accelerator.output_on);
    EXPECT_NEAR(accelerator.target, value, 1.0) << "write " << i;
  }
}

TEST_F(LineThreadOnSim, AStopWithASilentModuleEndsTheTickAfterItsExchangeInProgress) {
  // Each exchange with the silent Bias waits out its 100 ms time-out, four
  // of them a tick. The stop (Init, the end of the server) waits for the
  // one in progress, then zeroes every module: the Bias's own zero frame
  // waits out its time-out once more.
  Start();
  WaitConnected();
  ASSERT_TRUE(line->call([](Station& s) { return s.setSetValue(supply::kAccelerator, 3000); }).ok);
  ASSERT_TRUE(line->call([](Station& s) { return s.switchOn(); }).ok);
  supply->set_module_silent(sim::ModuleId::Bias, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // within the silent reads
  const auto start = std::chrono::steady_clock::now();
  line->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_FALSE(supply->module(sim::ModuleId::Accelerator).output_on);
  EXPECT_FALSE(supply->module(sim::ModuleId::Filament).output_on);
}

TEST_F(LineThreadOnSim, TheCountdownOfASilentModuleKeepsItsSecondsWithinTheTicks) {
  // The ticks wait out the silent Bias's time-outs most of the time; the
  // alarm window's seconds cut into them, each on time to within an
  // exchange, and its end switches the outputs off as it comes.
  using Ms = std::chrono::milliseconds;
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> seconds;
  bool onAtTheEnd = true;
  std::atomic<bool> ended{false};
  onPublish = [&](const Snapshot& s) {
    const int left = s.alarmCountdown;
    if (ended || (seconds.empty() ? left == 0 : left == seconds.back().second)) return;
    seconds.emplace_back(std::chrono::steady_clock::now(), left);
    if (left != 0) return;
    onAtTheEnd = supply->module(sim::ModuleId::Accelerator).output_on;
    ended = true;
  };
  Start();
  WaitConnected();
  ASSERT_TRUE(line->call([](Station& s) { return s.setSetValue(supply::kAccelerator, 3000); }).ok);
  ASSERT_TRUE(line->call([](Station& s) { return s.switchOn(); }).ok);
  supply->set_module_silent(sim::ModuleId::Bias, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(Ms(50));
  }
  line->stop();  // `seconds` is the line thread's until now
  ASSERT_GE(seconds.size(), 3u);
  EXPECT_EQ(seconds.back().second, 0);
  EXPECT_FALSE(onAtTheEnd);
  for (std::size_t i = 1; i < seconds.size(); ++i) {
    const auto gap = std::chrono::duration_cast<Ms>(seconds[i].first - seconds[i - 1].first);
    EXPECT_GT(gap, Ms(850)) << "second " << i;
    EXPECT_LT(gap, Ms(1150)) << "second " << i;
  }
}

}  // namespace
}  // namespace server
