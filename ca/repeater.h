// A Channel Access repeater: the one process on a host that owns the
// beacon port (EPICS_CA_REPEATER_PORT, 5065), so that every client on the
// host hears the servers' beacons, however many clients there are.
//
// - A client registers (REPEATER_REGISTER, or an empty datagram) from its
//   own UDP socket; it must be on this host (a loopback address, or one a
//   socket here can bind). It gets REPEATER_CONFIRM with its address.
// - Every other datagram that reaches the port (beacons above all) goes to
//   every registered client but its sender. A beacon that names no address
//   gets its sender's, so that a client sees which server it came from, not
//   the repeater.
// - A client whose socket is gone is dropped: each client has a socket of
//   the repeater's connected to it, on which the host's "port unreachable"
//   comes back as an error; and whether its port is still bound is probed
//   at each registration and every verifyPeriod.
// - The number of clients is bounded; every socket is non-blocking.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol.h"

namespace ca {

struct RepeaterConfig {
  std::uint16_t port = kDefaultBeaconPort;  // 0: any (tests)
  std::size_t maxClients = 1000;
  double verifyPeriodSeconds = 30;
};

class Repeater {
 public:
  explicit Repeater(RepeaterConfig config);
  ~Repeater();
  Repeater(const Repeater&) = delete;
  Repeater& operator=(const Repeater&) = delete;

  enum class Opened {
    kOpen,
    kAnotherRepeater,  // a repeater already serves the port: nothing to do
    kFailed,           // see the error
  };
  Opened open(std::string* error);
  std::uint16_t port() const { return port_; }

  // Serves until stop().
  void run();
  // From any thread, and from a signal handler.
  void stop();

  std::size_t clientCount() const { return clientCount_.load(); }
  // Registrations and clients gone (default: none).
  std::function<void(const std::string&)> log;

 private:
  struct Client {
    sockaddr_in address{};
    int fd = -1;  // connected to the client's address
  };

  void receive();
  void registerClient(const sockaddr_in& from);
  // To every client but `from`.
  void fanOut(const sockaddr_in& from, const std::uint8_t* data, std::size_t size);
  // False when the client is gone.
  bool send(const Client& c, const std::uint8_t* data, std::size_t size) const;
  // Drops the clients whose port nobody holds any more.
  void verifyClients();
  void drop(std::size_t index, const char* why);
  void say(const std::string& line) const;

  RepeaterConfig config_;
  int socket_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::vector<Client> clients_;
  std::atomic<std::size_t> clientCount_{0};
  bool fullSaid_ = false;
};

// Whether a repeater answers a registration on the loopback port `port`
// within `ms`.
bool RepeaterAnswers(std::uint16_t port, int ms);

}  // namespace ca
