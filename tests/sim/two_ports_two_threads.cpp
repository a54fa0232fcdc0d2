// Two ports driven at the same time from two threads, as a program with
// several supplies drives them: each thread's exchanges and last-error text
// are its own. COM6 answers every request; COM7's line is unplugged, so
// every request on it fails at once and records a message.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "line_sim.h"
#include "m7401.h"
#include "sim_port.h"

namespace {

constexpr int kGood = 5;  // COM6
constexpr int kDead = 6;  // COM7
constexpr int kRounds = 20000;

std::string TakeError() {
  char text[257] = {};
  M7401_GetErrorString(text, 256);
  return text;
}

class TwoPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("M7401_COM6", "sim", 1);
    setenv("M7401_COM7", "sim", 1);
    good_ = std::make_shared<sim::Supply>(simtest::untimed(7405, 1));
    dead_ = std::make_shared<sim::Supply>(simtest::untimed(7405, 2));
    m7401::attach_simulated_supply(kGood, good_);
    m7401::attach_simulated_supply(kDead, dead_);
    ASSERT_EQ(M7401_OpenPort(kGood, 57600), 0);
    ASSERT_EQ(M7401_OpenPort(kDead, 57600), 0);
    std::lock_guard<std::recursive_mutex> lock(dead_->mutex());
    dead_->set_unplugged(true);
  }
  void TearDown() override {
    M7401_ClosePort(kGood);
    M7401_ClosePort(kDead);
    m7401::attach_simulated_supply(kGood, nullptr);
    m7401::attach_simulated_supply(kDead, nullptr);
    unsetenv("M7401_COM6");
    unsetenv("M7401_COM7");
  }

  std::shared_ptr<sim::Supply> good_, dead_;
};

// In lock step: the dead port's thread fails, then the good port's thread
// makes a good exchange and finds no message, then the dead port's thread
// finds its own.
TEST_F(TwoPorts, EachThreadReadsItsOwnErrorText) {
  std::mutex mutex;
  std::condition_variable turn;
  int step = 0;  // even: the dead port's thread, odd: the good port's
  auto waitFor = [&](int parity) {
    std::unique_lock<std::mutex> lock(mutex);
    turn.wait(lock, [&] { return step % 2 == parity; });
  };
  auto pass = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++step;
    turn.notify_all();
  };
  std::vector<std::string> deadTexts;
  std::thread dead([&] {
    for (int i = 0; i < 20; ++i) {
      waitFor(0);
      if (i > 0) deadTexts.push_back(TakeError());
      M7401_GetVersion(kDead, M7401_BIAS);
      pass();
    }
  });
  std::vector<std::string> goodTexts;
  for (int i = 0; i < 20; ++i) {
    waitFor(1);
    EXPECT_EQ(M7401_GetVersion(kGood, M7401_ACCELERATOR), 0x0103);
    goodTexts.push_back(TakeError());
    pass();
  }
  dead.join();
  EXPECT_EQ(goodTexts, std::vector<std::string>(20, ""));
  ASSERT_EQ(deadTexts.size(), 19u);
  for (const std::string& text : deadTexts) EXPECT_NE(text.find("<sendpacket>"), std::string::npos);
}

// Both ports at full speed at once: every exchange on the good port
// succeeds, every one on the dead port fails.
TEST_F(TwoPorts, RunAtTheSameTime) {
  int goodFailures = 0, deadSuccesses = 0;
  std::atomic<bool> go{false};
  std::thread dead([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i)
      if (M7401_GetVersion(kDead, M7401_BIAS) >= 0) ++deadSuccesses;
  });
  go = true;
  for (int i = 0; i < kRounds; ++i)
    if (M7401_GetVersion(kGood, M7401_ACCELERATOR) != 0x0103) ++goodFailures;
  dead.join();
  EXPECT_EQ(goodFailures, 0);
  EXPECT_EQ(deadSuccesses, 0);
}

}  // namespace
