// The Channel Access server: the name service on UDP, beacons, and the
// virtual circuits on TCP, all on one event thread (poll). It serves a fixed
// list of PVs whose values the owner updates on that thread; nothing here
// knows the supply.
//
// - Every socket is non-blocking; a client is never waited for. What a
//   circuit cannot take yet waits in its send queue, and a circuit whose
//   queue grows beyond its bound (a client that does not read) is closed.
// - Circuits, channels per circuit, subscriptions per circuit and writes in
//   progress per circuit are bounded; every length and count a client sends
//   is checked before it is used.
// - Writes are handed to the write handler with a completion that may be
//   called from any thread; the answer goes out on the event thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"

namespace ca {

struct ServerConfig {
  // The interfaces to serve on (network order), the name service and the
  // circuits on each; empty: every interface (INADDR_ANY).
  std::vector<in_addr_t> interfaceAddresses;
  std::uint16_t serverPort = kDefaultServerPort;  // UDP name service; TCP when free
  // Where beacons go (port included).
  std::vector<sockaddr_in> beaconAddresses;
  double beaconPeriodSeconds = 15.0;
  std::size_t maxCircuits = 64;
  std::size_t maxChannelsPerCircuit = 1024;
  std::size_t maxSubscriptionsPerCircuit = 4096;
  std::size_t maxWritesPerCircuit = 32;
  std::size_t maxSendQueueBytes = 4u << 20;
  std::size_t maxPayload = 16384;
  // Elements of a string PV read as a char array ("NAME$").
  std::uint32_t longStringSize = 8000;
};

// What a client claims to be (host and user names are its own words).
struct ClientIdentity {
  std::string host;
  std::string user;
  std::string address;  // the peer's address, as the socket saw it
};

struct WriteRequest {
  int pv = -1;
  WrittenValue value;
  ClientIdentity client;
};
// The answer to a write: ok, or the reason it was refused. May be called
// from any thread, exactly once.
using WriteDone = std::function<void(bool ok, const std::string& reason)>;

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // --- Before start() ---------------------------------------------------------
  // Adds a PV; returns its index.
  int addPv(const std::string& name, const PvInfo& info, bool writable);
  std::function<void(WriteRequest, WriteDone)> onWrite;
  // Whether a client may write (writable PVs only); default: nobody.
  std::function<bool(const ClientIdentity&)> mayWrite;
  std::function<void(const std::string&)> log;

  // Opens the sockets; false with the reason when it cannot.
  bool open(std::string* error);
  // Runs the event thread.
  void start();
  // Closes every circuit and socket and ends the event thread.
  void stop();

  // Where it serves, after open(): one an interface address.
  struct Endpoint {
    in_addr_t address = 0;  // network order; INADDR_ANY: every interface
    std::uint16_t udpPort = 0, tcpPort = 0;
  };
  std::vector<Endpoint> endpoints() const;
  // The first endpoint's ports.
  std::uint16_t tcpPort() const;
  std::uint16_t udpPort() const;

  // --- From any thread ---------------------------------------------------------
  // Runs `task` on the event thread.
  void post(std::function<void()> task);

  // --- On the event thread ---------------------------------------------------------
  // A PV's new value; subscriptions whose mask meets `events` get it.
  void update(int pv, const PvValue& value, std::uint16_t events);
  const PvValue& value(int pv) const { return pvs_[static_cast<std::size_t>(pv)].value; }
  std::size_t circuitCount() const { return circuits_.size(); }

  // One UDP datagram as the first endpoint's name service answers it
  // (tests and fuzzing).
  std::vector<std::uint8_t> answerDatagram(const std::uint8_t* data, std::size_t size);
  // The bytes a new circuit would send for `data` received (fuzzing):
  // every request handled as on a socket, without one.
  std::vector<std::uint8_t> answerCircuit(const std::uint8_t* data, std::size_t size);

 private:
  struct Pv {
    std::string name;
    PvInfo info;
    PvValue value;
    bool writable = false;
  };
  struct Channel {
    std::uint32_t cid = 0;
    int pv = -1;
    std::uint32_t rights = 0;
    bool longString = false;  // "NAME$": the string as a char array
  };
  struct Subscription {
    std::uint32_t sid = 0;
    int pv = -1;
    DbrType type;
    std::uint32_t count = 1;
    bool longString = false;
    std::uint16_t mask = 0;
    bool missed = false;  // an update came while events were off
  };
  struct Circuit;
  // The name service and the circuits on one interface address.
  struct Interface {
    in_addr_t address = 0;  // network order
    int udp = -1;           // bound to the address: searches, replies, beacons
    int broadcast = -1;     // bound to its broadcast address (a specific address only)
    int tcp = -1;
    std::uint16_t udpPort = 0, tcpPort = 0;
  };

  bool openInterface(Interface& i, std::string* error);
  const Interface& interfaceAt(std::size_t index) const;
  void run();
  void wake();
  void runPosted();
  void serveUdp(int fd, const Interface& i);
  void accept(std::size_t interface);
  void readCircuit(Circuit& c);
  void writeCircuit(Circuit& c);
  void closeCircuit(std::uint64_t id, const char* why);
  void handle(Circuit& c, const Message& m);
  void sendBeacon();
  void queue(Circuit& c, std::uint16_t command, std::uint16_t dataType, std::uint32_t count,
             std::uint32_t param1, std::uint32_t param2, const std::vector<std::uint8_t>& payload = {});
  void sendError(Circuit& c, const Header& request, std::uint32_t cid, std::uint32_t status,
                 const std::string& text);
  void sendEvent(Circuit& c, std::uint32_t subscriptionId, const Subscription& s);
  // A value as a channel asks it; the count it has.
  bool encode(const Pv& pv, bool longString, DbrType type, std::uint32_t count,
              std::vector<std::uint8_t>& out, std::uint32_t* sent) const;
  // The most elements a request of `type` may ask of the channel.
  std::uint32_t maxCount(const Channel& ch, DbrType type) const;
  // The channel's PV for a name, or -1; `longString` for "NAME$".
  int find(const std::string& name, bool* longString) const;
  std::uint32_t rightsOf(const Circuit& c, int pv) const;
  void identityChanged(Circuit& c);
  void searchReply(std::vector<std::uint8_t>& out, const Message& m, bool tcp,
                   const Interface& i) const;
  std::vector<std::uint8_t> answerDatagram(const std::uint8_t* data, std::size_t size,
                                           const Interface& i) const;
  void onEventsOn(Circuit& c);

  ServerConfig config_;
  std::vector<Pv> pvs_;
  std::map<std::string, int> byName_;

  std::vector<Interface> interfaces_;
  int wake_ = -1;
  std::map<std::uint64_t, std::unique_ptr<Circuit>> circuits_;
  std::uint64_t nextCircuit_ = 1;
  std::uint32_t beaconId_ = 0;
  double beaconInterval_ = 0.02;
  std::int64_t nextBeaconMs_ = 0;

  std::mutex postMutex_;
  std::vector<std::function<void()>> posted_;
  bool stopping_ = false;  // under postMutex_
  std::thread thread_;
};

}  // namespace ca
