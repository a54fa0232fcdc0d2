// The CA repeater on loopback: registration and its confirmation, beacons
// handed to every client but their sender with the sender's address filled
// in, a client whose port closed dropped, and a second repeater on the same
// port finding the first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "loopback_udp.h"
#include "protocol.h"
#include "repeater.h"

namespace ca {
namespace {

// A client's UDP socket on loopback, as a client library's registers.
class Peer : public LoopbackUdp {
 public:
  // The next datagram that is not the no-op a registration sends the
  // others.
  std::optional<std::vector<std::uint8_t>> receiveSkippingNoops(int ms = 2000) {
    for (;;) {
      auto d = receive(ms);
      if (!d || d->size() != 16 || GetU16(d->data()) != kVersion) return d;
    }
  }
  // Registers, as libca does, and waits for the confirmation.
  bool registerWith(std::uint16_t repeater, bool empty = false) {
    std::vector<std::uint8_t> request;
    if (!empty) AppendMessage(request, kRepeaterRegister, 0, 0, 0, INADDR_LOOPBACK);
    sendTo(repeater, request);
    auto confirm = receiveSkippingNoops();
    return confirm && confirm->size() == 16 && GetU16(confirm->data()) == kRepeaterConfirm &&
           GetU32(confirm->data() + 12) == INADDR_LOOPBACK;
  }
};

class RepeaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RepeaterConfig config;
    config.port = 0;
    config.verifyPeriodSeconds = 0.2;
    repeater_ = std::make_unique<Repeater>(config);
    std::string error;
    ASSERT_EQ(repeater_->open(&error), Repeater::Opened::kOpen) << error;
    thread_ = std::thread([this] { repeater_->run(); });
  }
  void TearDown() override {
    repeater_->stop();
    if (thread_.joinable()) thread_.join();
  }
  bool clientsBecome(std::size_t n) {
    for (int i = 0; i < 300; ++i) {
      if (repeater_->clientCount() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::unique_ptr<Repeater> repeater_;
  std::thread thread_;
};

TEST_F(RepeaterTest, BeaconsGoToEveryRegisteredClientButTheirSender) {
  Peer a, b, server;
  ASSERT_TRUE(a.registerWith(repeater_->port()));
  ASSERT_TRUE(b.registerWith(repeater_->port(), /*empty=*/true));  // the form libca sends
  ASSERT_TRUE(a.registerWith(repeater_->port()));  // again: still one client
  EXPECT_TRUE(clientsBecome(2));

  struct Case {
    const char* what;
    std::uint32_t address;   // in the beacon sent
    std::uint32_t expected;  // in the beacon handed on
  } cases[] = {
      {"no address: the sender's", 0, INADDR_LOOPBACK},
      {"an address: kept", 0x0a000007, 0x0a000007},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::uint8_t> beacon;
    AppendMessage(beacon, kBeacon, kMinorVersion, 5064, 9, k.address);
    server.sendTo(repeater_->port(), beacon);
    for (Peer* p : {&a, &b}) {
      auto got = p->receiveSkippingNoops();
      ASSERT_TRUE(got);
      ASSERT_EQ(got->size(), 16u);
      EXPECT_EQ(GetU16(got->data()), kBeacon);
      EXPECT_EQ(GetU16(got->data() + 6), 5064);
      EXPECT_EQ(GetU32(got->data() + 8), 9u);
      EXPECT_EQ(GetU32(got->data() + 12), k.expected);
    }
  }
  // A client's own datagram is not sent back to it.
  std::vector<std::uint8_t> other;
  AppendMessage(other, kEcho, 0, 0, 0, 0);
  a.sendTo(repeater_->port(), other);
  auto atB = b.receiveSkippingNoops();
  ASSERT_TRUE(atB);
  EXPECT_EQ(GetU16(atB->data()), kEcho);
  EXPECT_FALSE(a.receiveSkippingNoops(200));
}

TEST_F(RepeaterTest, AClientWhosePortClosedIsDropped) {
  Peer stays, server;
  auto gone = std::make_unique<Peer>();
  ASSERT_TRUE(stays.registerWith(repeater_->port()));
  ASSERT_TRUE(gone->registerWith(repeater_->port()));
  ASSERT_TRUE(clientsBecome(2));
  gone.reset();
  // Found by the port's probe, or by the refusal of what is sent to it.
  std::vector<std::uint8_t> beacon;
  AppendMessage(beacon, kBeacon, kMinorVersion, 5064, 1, 0);
  server.sendTo(repeater_->port(), beacon);
  EXPECT_TRUE(clientsBecome(1));
  EXPECT_TRUE(stays.receiveSkippingNoops());
}

TEST_F(RepeaterTest, ASecondRepeaterOnThePortFindsTheFirst) {
  RepeaterConfig config;
  config.port = repeater_->port();
  Repeater second(config);
  std::string error;
  EXPECT_EQ(second.open(&error), Repeater::Opened::kAnotherRepeater);
  // A port held by something that answers no registration is an error.
  Peer squatter;
  config.port = squatter.port();
  Repeater third(config);
  EXPECT_EQ(third.open(&error), Repeater::Opened::kFailed);
  EXPECT_NE(error.find("taken, and not by a repeater"), std::string::npos) << error;
}

}  // namespace
}  // namespace ca
