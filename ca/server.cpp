/*
 * Serves PV values to Channel Access clients from one poll loop, run(), on the event thread that
 * start() creates. UDP searches are answered from answerDatagram(), while each TCP connection
 * becomes a Circuit whose bytes go from readCircuit() through its MessageReader to handle().
 * Answers are not sent where they are made: queue() appends them to the circuit's buffer, and
 * writeCircuit() sends them at the end of the loop pass. The circuits belong to the event thread
 * and carry no lock; other threads reach them through post(), which guards only the task list and
 * the stop flag. The owner adds PVs and sets the handlers first, then calls open(), start() and
 * finally stop().
 */
#include "server.h"

#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace ca {
namespace {

// Longest host or user name a client may claim, and longest PV name.
constexpr std::size_t kMaxClaim = 255;
constexpr std::size_t kMaxName = 255;

}  // namespace

// State of one TCP connection. circuits_ holds it through a unique_ptr, so a reference stays good
// while the map changes around it, but dies as soon as closeCircuit() erases the entry.
struct Server::Circuit {
  explicit Circuit(std::size_t maxPayload) : reader(maxPayload) {}
  std::uint64_t id = 0;
  int fd = -1;
  std::size_t interface = 0;  // the one that accepted it
  sockaddr_in peer{};
  ClientIdentity identity;
  MessageReader reader;
  std::vector<std::uint8_t> out;
  std::size_t sent = 0;  // bytes of `out` already written
  std::map<std::uint32_t, Channel> channels;  // by server id
  std::map<std::uint32_t, Subscription> subscriptions;  // by the client's subscription id
  std::uint32_t nextSid = 1;
  // Goes up in handle() just before onWrite and comes down in the task its completion posts; it is
  // compared with maxWritesPerCircuit.
  std::size_t writesInProgress = 0;
  bool eventsOff = false;
  // Set when the unsent bytes pass the limit. It is a mark rather than a close because the code
  // that queues still holds a reference to the circuit; readCircuit() and update() do the closing
  // once they are done with it.
  bool closing = false;
};

Server::Server(ServerConfig config) : config_(std::move(config)) {}

// stop() comes first: it joins the event thread, so nothing polls the descriptors while they are
// closed here. Those that were never opened are still -1.
Server::~Server() {
  stop();
  for (const Interface& i : interfaces_)
    for (int fd : {i.udp, i.broadcast, i.tcp})
      if (fd >= 0) close(fd);
  if (wake_ >= 0) close(wake_);
}

// The index returned is the position in pvs_, which only grows, so channels and subscriptions can
// keep it for good. If a name is added twice, searches find the later entry.
int Server::addPv(const std::string& name, const PvInfo& info, bool writable) {
  Pv pv;
  pv.name = name;
  pv.info = info;
  pv.writable = writable;
  pvs_.push_back(std::move(pv));
  const int index = static_cast<int>(pvs_.size() - 1);
  byName_[name] = index;
  return index;
}

namespace {

// The broadcast address of the interface that has `address`, if it has one.
std::optional<in_addr_t> BroadcastOf(in_addr_t address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<in_addr_t> found;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Some interfaces have no address at all, so the null test must come before the family is
    // read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr != address) continue;
    // The flag has to be tested as well: on Linux this pointer shares its storage with the peer
    // address of a point-to-point link.
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr != nullptr)
      found = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr;
    break;
  }
  // The search above ends with break instead of a return so that the list is freed on that path
  // too; the address found was copied by value.
  freeifaddrs(list);
  return found;
}

int UdpSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fd;
  const int one = 1;
  // Several servers on one host share the name service's port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Without this option the kernel refuses to send a beacon to a broadcast address.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  return fd;
}

}  // namespace

// Opens the sockets of one address in a fixed order: UDP, TCP, then the broadcast socket, which
// needs the UDP port found before it. On failure the descriptors opened so far stay in `i`, and
// since `i` is already in interfaces_, the destructor closes them.
bool Server::openInterface(Interface& i, std::string* error) {
  const std::string where = i.address == htonl(INADDR_ANY) ? "" : " on " + AddressText(i.address);
  auto fail = [error](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = i.address;
  address.sin_port = htons(config_.serverPort);

  i.udp = UdpSocket();
  if (i.udp < 0) return fail("UDP socket");
  // There is no fallback to another port here, unlike for TCP: clients send their searches to a
  // port they know beforehand, while the TCP port is told to them in the reply.
  if (bind(i.udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail("UDP port " + std::to_string(config_.serverPort) + where);

  i.tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (i.tcp < 0) return fail("TCP socket");
  const int one = 1;
  // Lets a restarted server take its port again while old connections are still in TIME_WAIT.
  setsockopt(i.tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(i.tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Another server holds the port: any port will do, the name service
    // tells it.
    address.sin_port = 0;
    if (bind(i.tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return fail("TCP port" + where);
  }
  if (listen(i.tcp, 16) != 0) return fail("listen" + where);
  // Asks the kernel which port was really bound. If the configured one was taken and the kernel
  // picked 40123, tcpPort becomes 40123, and that is what search replies and beacons announce.
  socklen_t length = sizeof address;
  getsockname(i.tcp, reinterpret_cast<sockaddr*>(&address), &length);
  i.tcpPort = ntohs(address.sin_port);
  // getsockname() overwrites the length, so it is set anew before the second call.
  length = sizeof address;
  getsockname(i.udp, reinterpret_cast<sockaddr*>(&address), &length);
  i.udpPort = ntohs(address.sin_port);

  // A socket bound to one address hears no broadcast: the interface's
  // broadcast address gets a socket of its own, for clients that search
  // by broadcast.
  if (i.address != htonl(INADDR_ANY)) {
    // An interface without a broadcast address is no error: `broadcast` stays -1 and run() leaves
    // it out of the poll.
    if (const std::optional<in_addr_t> broadcast = BroadcastOf(i.address)) {
      address.sin_addr.s_addr = *broadcast;
      address.sin_port = htons(i.udpPort);
      i.broadcast = UdpSocket();
      if (i.broadcast < 0 ||
          bind(i.broadcast, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("UDP port " + std::to_string(i.udpPort) + " on the broadcast address " +
                    AddressText(*broadcast));
    }
  }
  return true;
}

// The eventfd is made first, as wake() and the poll loop rely on it. One address that cannot be
// opened fails the whole call; what was opened before it is left for the destructor.
bool Server::open(std::string* error) {
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  std::vector<in_addr_t> addresses = config_.interfaceAddresses;
  if (addresses.empty()) addresses.push_back(htonl(INADDR_ANY));
  for (in_addr_t a : addresses) {
    // The entry goes into the list before its sockets are opened, so that a failure halfway leaves
    // no descriptor without an owner.
    interfaces_.emplace_back();
    interfaces_.back().address = a;
    if (!openInterface(interfaces_.back(), error)) return false;
  }
  return true;
}

std::vector<Server::Endpoint> Server::endpoints() const {
  std::vector<Endpoint> out;
  for (const Interface& i : interfaces_) out.push_back({i.address, i.udpPort, i.tcpPort});
  return out;
}

// 0 until open() has added an interface.
std::uint16_t Server::tcpPort() const { return interfaces_.empty() ? 0 : interfaces_[0].tcpPort; }
std::uint16_t Server::udpPort() const { return interfaces_.empty() ? 0 : interfaces_[0].udpPort; }

void Server::start() {
  // The first beacon is due at once, so the first poll does not wait. The value is set before the
  // thread exists and belongs to that thread afterwards.
  nextBeaconMs_ = NowMs();
  thread_ = std::thread([this] { run(); });
}

// Sets the flag, wakes the poll, joins the thread, and only then touches circuits_, which by now
// no event thread uses. A second call finds nothing left to do, which the destructor relies on. It
// must not be called on the event thread, which cannot join itself. The flag is never cleared, so
// the server cannot be started again, and the interface sockets stay open until the destructor.
void Server::stop() {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  for (auto& [id, c] : circuits_) close(c->fd);
  circuits_.clear();
}

// Tasks run in the order they were posted. After stop() has set its flag new ones are dropped, and
// those still waiting when run() sees the flag are not run, so a task must not be the only place
// where something vital happens.
void Server::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    if (stopping_) return;
    posted_.push_back(std::move(task));
  }
  wake();
}

// Adds one to the eventfd's counter, which makes it readable and ends the poll. Several wake-ups
// before the next pass merge into one. A write that fails because the counter is full does no
// harm, as the descriptor is readable already.
void Server::wake() {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
}

void Server::runPosted() {
  std::uint64_t count;
  // The counter is drained before the tasks are taken, and the order matters: a task posted after
  // the swap raises it again and wakes the next poll. Drained after the swap, the wake-up of a
  // task posted in between would be lost.
  while (read(wake_, &count, sizeof count) > 0) {
  }
  // The tasks are moved out so that they run without the mutex. One that calls post() itself does
  // not deadlock; its new task runs in the next pass.
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

void Server::run() {
  // What each polled descriptor is: the wake-up, a name service socket or
  // a listening socket of an interface, or a circuit.
  enum class Kind { kWake, kUdp, kListen, kCircuit };
  struct Polled {
    Kind kind;
    // A circuit is named by its id, which is not reused, because it may be closed in the middle of
    // a pass and the kernel may hand its descriptor number to a new connection.
    std::uint64_t index;  // the interface, or the circuit's id
  };
  std::vector<pollfd> fds;
  std::vector<Polled> what;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      if (stopping_) return;
    }
    fds.clear();
    what.clear();
    fds.push_back({wake_, POLLIN, 0});
    what.push_back({Kind::kWake, 0});
    // With the circuits at their limit the listening sockets are polled for nothing. New
    // connections then wait in the kernel's backlog, and poll() does not return again and again
    // for connections that accept() would not take.
    const short listening = static_cast<short>(circuits_.size() < config_.maxCircuits ? POLLIN : 0);
    for (std::size_t i = 0; i < interfaces_.size(); ++i) {
      for (int fd : {interfaces_[i].udp, interfaces_[i].broadcast}) {
        if (fd < 0) continue;
        fds.push_back({fd, POLLIN, 0});
        what.push_back({Kind::kUdp, i});
      }
      fds.push_back({interfaces_[i].tcp, listening, 0});
      what.push_back({Kind::kListen, i});
    }
    for (auto& [id, c] : circuits_) {
      short events = POLLIN;
      // Asked for only while bytes are waiting: an idle socket is nearly always writable and would
      // keep the loop spinning.
      if (c->sent < c->out.size()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
      what.push_back({Kind::kCircuit, id});
    }
    // The wait runs until the next beacon, held between 0 and 1000 ms. A beacon 15 s away gives
    // 1000, one 20 ms away gives 20, and an overdue one gives 0.
    const std::int64_t wait = std::max<std::int64_t>(0, nextBeaconMs_ - NowMs());
    const int n = poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(wait, 1000)));
    if (n < 0 && errno != EINTR) {
      if (log) log(std::string("poll: ") + std::strerror(errno));
      return;
    }
    // After an interrupted poll n is -1 and the revents mean nothing, so the loop body is skipped
    // and the pass goes on to the sends and the beacon.
    for (std::size_t k = 0; k < fds.size() && n > 0; ++k) {
      const short revents = fds[k].revents;
      if (revents == 0) continue;
      switch (what[k].kind) {
        // The wake-up is entry 0, so posted tasks run before the sockets are served. They may call
        // update(), which can close circuits, hence the lookup by id below.
        case Kind::kWake: runPosted(); break;
        case Kind::kUdp: serveUdp(fds[k].fd, interfaces_[what[k].index]); break;
        case Kind::kListen: accept(what[k].index); break;
        case Kind::kCircuit: {
          auto it = circuits_.find(what[k].index);
          if (it == circuits_.end()) break;
          // Hang-ups and errors are reported without being asked for. They go to the read path,
          // where recv() returns the end or the error and the circuit is closed.
          if (revents & (POLLIN | POLLHUP | POLLERR)) readCircuit(*it->second);
          // Looked up again because readCircuit() may have closed the circuit and freed it.
          it = circuits_.find(what[k].index);
          if (it != circuits_.end() && (revents & POLLOUT)) writeCircuit(*it->second);
          break;
        }
      }
    }
    // Answers queued by the posted tasks and the reads go out now.
    std::vector<std::uint64_t> all;
    // The ids are copied first: writeCircuit() erases a circuit whose connection failed, which
    // would break a loop over the map itself.
    for (auto& [id, c] : circuits_) all.push_back(id);
    for (std::uint64_t id : all) {
      auto it = circuits_.find(id);
      if (it != circuits_.end() && it->second->sent < it->second->out.size()) writeCircuit(*it->second);
    }
    if (NowMs() >= nextBeaconMs_) sendBeacon();
  }
}

// --- Beacons ------------------------------------------------------------------

void Server::sendBeacon() {
  // Each interface's beacon: minor version, its TCP port, the beacon
  // number, its address (0: the datagram's source address), from its own
  // socket.
  const std::uint32_t id = beaconId_++;
  // The interfaces share one beacon number per round. Sending is best effort: a datagram that
  // cannot go out now is not repeated.
  for (const Interface& i : interfaces_) {
    std::vector<std::uint8_t> out;
    AppendMessage(out, kBeacon, kMinorVersion, i.tcpPort, id, ntohl(i.address));
    for (const sockaddr_in& to : config_.beaconAddresses)
      sendto(i.udp, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Fast at first, so that clients see a new server at once, then the
  // period.
  nextBeaconMs_ = NowMs() + static_cast<std::int64_t>(beaconInterval_ * 1000);
  // The wait set above used the value before doubling. From 0.02 s the waits are 20, 40, 80 ms and
  // so on up to 10.24 s; the next doubling gives 20.48 s, which the default period cuts to 15 s.
  beaconInterval_ = std::min(beaconInterval_ * 2, config_.beaconPeriodSeconds);
}

// --- Name service -----------------------------------------------------------------

void Server::searchReply(std::vector<std::uint8_t>& out, const Message& m, bool tcp,
                         const Interface& i) const {
  const std::optional<std::string> name = PayloadName(m.payload, kMaxName);
  bool longString = false;
  // A UDP search may have been broadcast to servers that do not have the name, so a miss is
  // answered only if the client asked for that. On a circuit the miss is always answered. The
  // request's own fields go back with it so that the client can match them.
  if (!name || find(*name, &longString) < 0) {
    if (tcp || m.header.dataType == kSearchDoReply)
      AppendMessage(out, kNotFound, m.header.dataType, m.header.count, m.header.param1,
                    m.header.param2);
    return;
  }
  std::vector<std::uint8_t> payload;
  PutU16(payload, kMinorVersion);
  // The circuits' port on the interface the search came in on, and its
  // address; all ones on every interface: the client takes the reply's
  // source address.
  const std::uint32_t address = i.address == htonl(INADDR_ANY) ? 0xffffffffu : ntohl(i.address);
  // The port travels in the data type field, and the param1 of the search comes back as param2, by
  // which the client tells which search is answered.
  AppendMessage(out, kSearch, i.tcpPort, 0, address, m.header.param1, payload);
}

const Server::Interface& Server::interfaceAt(std::size_t index) const {
  // Before open() (fuzzing) there is none: no port, every address.
  static const Interface kNone{};
  return index < interfaces_.size() ? interfaces_[index] : kNone;
}

std::vector<std::uint8_t> Server::answerDatagram(const std::uint8_t* data, std::size_t size) {
  return answerDatagram(data, size, interfaceAt(0));
}

std::vector<std::uint8_t> Server::answerDatagram(const std::uint8_t* data, std::size_t size,
                                                 const Interface& i) const {
  // The loop ends at the first thing that is not a whole message, be it a cut-off one or one with
  // a payload over this limit. Replies made before that point still go out.
  MessageReader reader(1024);
  reader.feed(data, size);
  std::vector<std::uint8_t> replies;
  std::uint32_t sequence = 0;
  Message m;
  while (reader.next(m) == MessageReader::Result::kMessage) {
    if (m.header.command == kVersion) {
      // The client's sequence number is returned in the VERSION message that heads the reply, so
      // the client can tell which datagram is being answered. It is 0 if none was sent.
      sequence = m.header.param1;
    } else if (m.header.command == kSearch) {
      // Tested before each search, so the last reply added may go a little past the mark; the
      // searches after it get no reply from this datagram.
      if (replies.size() > 1400) break;  // one datagram's worth
      searchReply(replies, m, false, i);
    } else if (m.header.command == kEcho) {
      AppendMessage(replies, kEcho, 0, 0, 0, 0);
    }
  }
  // The VERSION header is put in front only when there is something to say. An empty result tells
  // serveUdp() to send nothing.
  if (replies.empty()) return {};
  std::vector<std::uint8_t> out;
  AppendMessage(out, kVersion, 0, kMinorVersion, sequence, 0);
  out.insert(out.end(), replies.begin(), replies.end());
  return out;
}

std::vector<std::uint8_t> Server::answerCircuit(const std::uint8_t* data, std::size_t size) {
  // This circuit has no socket and is not in circuits_, so its answers simply collect in `out`.
  // The VERSION message that accept() queues for a real connection is not part of the result.
  Circuit c(config_.maxPayload);
  c.id = 0;  // never among the circuits: write answers find nothing
  c.reader.feed(data, size);
  Message m;
  for (;;) {
    const MessageReader::Result r = c.reader.next(m);
    if (r == MessageReader::Result::kNeedMore) break;
    if (r == MessageReader::Result::kTooLarge) {
      sendError(c, c.reader.lastHeader(), 0, kEcaTooLarge, "request too large");
      break;
    }
    handle(c, m);
    if (c.closing) break;
  }
  return c.out;
}

// A datagram on `fd`, the interface's own socket or its broadcast one; the
// answer goes out from its own.
void Server::serveUdp(int fd, const Interface& i) {
  std::uint8_t buffer[4096];
  // At most 64 datagrams per pass, so that a flood of searches cannot keep the circuits waiting.
  // What is left makes the next poll return at once.
  for (int k = 0; k < 64; ++k) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    const std::vector<std::uint8_t> reply = answerDatagram(buffer, static_cast<std::size_t>(n), i);
    if (!reply.empty())
      sendto(i.udp, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<sockaddr*>(&from), length);
  }
}

// --- Circuits ------------------------------------------------------------------

void Server::accept(std::size_t interface) {
  for (;;) {
    // Checked in each round, because one pass may accept several connections.
    if (circuits_.size() >= config_.maxCircuits) return;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(interfaces_[interface].tcp, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    // Answers are small; without this option the kernel could hold them back to join them with
    // later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that vanished without a word is found by the keep-alives.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // A silent peer is probed after 30 s and then every 5 s. Three probes without an answer end
    // the connection, about 45 s after the last sign of life.
    const int idle = 30, interval = 5, probes = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    auto c = std::make_unique<Circuit>(config_.maxPayload);
    c->id = nextCircuit_++;
    c->fd = fd;
    c->interface = interface;
    c->peer = peer;
    c->identity.address = AddressText(peer);
    // Taken before the pointer is moved into the map; the object itself stays where it is.
    Circuit& circuit = *c;
    circuits_[c->id] = std::move(c);
    // A 4.11+ server tells its version first.
    queue(circuit, kVersion, 0, kMinorVersion, 0, 0);
  }
}

// Frees the circuit, so a caller must not touch its reference afterwards. Unsent bytes are
// dropped, and an unknown id is ignored, which makes a second close harmless. A null `why` closes
// without a log line, as when the client itself hangs up.
void Server::closeCircuit(std::uint64_t id, const char* why) {
  auto it = circuits_.find(id);
  if (it == circuits_.end()) return;
  if (log && why) log("circuit " + it->second->identity.address + " closed: " + why);
  close(it->second->fd);
  circuits_.erase(it);
}

void Server::readCircuit(Circuit& c) {
  std::uint8_t buffer[16384];
  // Copied because `c` may be gone by the time the id is needed.
  const std::uint64_t id = c.id;
  // At most 16 reads of 16 KiB, or 256 KiB, per pass, so that one busy client leaves the others
  // their turn.
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
      closeCircuit(id, nullptr);
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      closeCircuit(id, std::strerror(errno));
      return;
    }
    c.reader.feed(buffer, static_cast<std::size_t>(n));
    Message m;
    for (;;) {
      // One read may hold several requests or only part of one; the reader keeps an incomplete
      // request until the next feed.
      const MessageReader::Result r = c.reader.next(m);
      if (r == MessageReader::Result::kNeedMore) break;
      if (r == MessageReader::Result::kTooLarge) {
        sendError(c, c.reader.lastHeader(), 0, kEcaTooLarge,
                  "request of " + std::to_string(c.reader.lastHeader().payloadSize) +
                      " bytes is larger than this server takes (" +
                      std::to_string(config_.maxPayload) + ")");
        // One attempt to get the error out before the close. It may itself close the circuit on a
        // failed send, which is why the next call goes by the id.
        writeCircuit(c);
        closeCircuit(id, "request too large");
        return;
      }
      handle(c, m);
      // onWrite may call update(), which can close this very circuit. The test uses the saved id,
      // as reading `c` would already be too late.
      if (circuits_.find(id) == circuits_.end()) return;
      if (c.closing) {
        closeCircuit(id, "send queue full (the client does not read)");
        return;
      }
    }
  }
}

void Server::writeCircuit(Circuit& c) {
  while (c.sent < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a broken connection into an error; otherwise SIGPIPE would end
    // the process.
    const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      // The kernel takes no more for now. The rest stays in `out`, and run() asks for POLLOUT
      // until it is gone.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      closeCircuit(c.id, std::strerror(errno));
      return;
    }
    c.sent += static_cast<std::size_t>(n);
  }
  if (c.sent == c.out.size()) {
    c.out.clear();
    c.sent = 0;
  } else if (c.sent > 65536) {
    // Erasing moves the remaining bytes to the front, so it is put off until more than 64 KiB have
    // been sent. With 200000 bytes queued and 70000 sent, 130000 are moved and `sent` returns to
    // 0; with only 5000 sent nothing is moved.
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(c.sent));
    c.sent = 0;
  }
}

// Only appends; the bytes leave in writeCircuit(). The limit counts unsent bytes and is tested
// after appending, so one message may pass it. Once the circuit is marked as closing, later
// messages are dropped without notice to the caller.
void Server::queue(Circuit& c, std::uint16_t command, std::uint16_t dataType, std::uint32_t count,
                   std::uint32_t param1, std::uint32_t param2,
                   const std::vector<std::uint8_t>& payload) {
  if (c.closing) return;
  AppendMessage(c.out, command, dataType, count, param1, param2, payload);
  // A client that does not read its answers is let go, never waited for.
  if (c.out.size() - c.sent > config_.maxSendQueueBytes) c.closing = true;
}

void Server::sendError(Circuit& c, const Header& request, std::uint32_t cid, std::uint32_t status,
                       const std::string& text) {
  std::vector<std::uint8_t> payload;
  PutU16(payload, request.command);
  // The error repeats the request's header in its short form, where a size of 0xffff marks an
  // extended header. A larger size is therefore cut to 0xfffe: 70000 is reported as 65534.
  PutU16(payload, static_cast<std::uint16_t>(std::min<std::uint32_t>(request.payloadSize, 0xfffe)));
  PutU16(payload, request.dataType);
  PutU16(payload, static_cast<std::uint16_t>(std::min<std::uint32_t>(request.count, 0xffff)));
  PutU32(payload, request.param1);
  PutU32(payload, request.param2);
  // At most 512 characters of text are kept; the zero after them ends the string for the client.
  payload.insert(payload.end(), text.begin(), text.begin() + static_cast<long>(std::min<std::size_t>(text.size(), 512)));
  payload.push_back(0);
  queue(c, kError, 0, 0, cid, status, payload);
}

// Reading is open to everyone. Writing takes a writable PV, a mayWrite handler and its consent, so
// without a handler nobody may write.
std::uint32_t Server::rightsOf(const Circuit& c, int pv) const {
  std::uint32_t rights = kAccessRead;
  if (pvs_[static_cast<std::size_t>(pv)].writable && mayWrite && mayWrite(c.identity))
    rights |= kAccessWrite;
  return rights;
}

// A client may send its names after it has created channels, and mayWrite may judge by them. The
// rights are worked out again for each channel, and only the changes are sent.
void Server::identityChanged(Circuit& c) {
  for (auto& [sid, ch] : c.channels) {
    const std::uint32_t rights = rightsOf(c, ch.pv);
    if (rights == ch.rights) continue;
    ch.rights = rights;
    queue(c, kAccessRights, 0, 0, ch.cid, rights);
  }
}

// The exact name is tried first, so a PV whose own name ends in "$" wins over the long form of
// another. "ABC$" then finds "ABC", but only if that is a string PV. `longString` is written in
// each case and must not be null.
int Server::find(const std::string& name, bool* longString) const {
  *longString = false;
  auto it = byName_.find(name);
  if (it != byName_.end()) return it->second;
  if (name.size() > 1 && name.back() == '$') {
    it = byName_.find(name.substr(0, name.size() - 1));
    if (it != byName_.end() && pvs_[static_cast<std::size_t>(it->second)].info.native == BaseType::kString) {
      *longString = true;
      return it->second;
    }
  }
  return -1;
}

bool Server::encode(const Pv& pv, bool longString, DbrType type, std::uint32_t count,
                    std::vector<std::uint8_t>& out, std::uint32_t* sent) const {
  if (longString && type.base == BaseType::kChar) {
    // Count 0 asks for the elements there are: the text and its end.
    std::uint32_t n = count;
    // The text "hello" gives 6, its end included; a text of 9000 characters is cut to the default
    // 8000. A count other than 0 is used as it is, since handle() has already compared it with
    // maxCount().
    if (n == 0)
      n = static_cast<std::uint32_t>(std::min<std::size_t>(pv.value.text.size() + 1, config_.longStringSize));
    *sent = n;
    return EncodeCharArray(type.kind, pv.info, pv.value, n, out);
  }
  *sent = 1;
  return EncodeValue(type, pv.info, pv.value, out);
}

void Server::sendEvent(Circuit& c, std::uint32_t subscriptionId, const Subscription& s) {
  const Pv& pv = pvs_[static_cast<std::size_t>(s.pv)];
  std::vector<std::uint8_t> payload;
  std::uint32_t sent = 1;
  if (encode(pv, s.longString, s.type, s.count, payload, &sent)) {
    queue(c, kEventAdd, s.type.code(), sent, kEcaNormal, subscriptionId, payload);
  } else {
    // The client still gets a complete message of the type it asked for, filled with zeros, with
    // the failure in the status field.
    payload.assign(DbrSize(s.type), 0);
    queue(c, kEventAdd, s.type.code(), 1, kEcaGetFail, subscriptionId, payload);
  }
}

void Server::update(int index, const PvValue& value, std::uint16_t events) {
  if (index < 0 || static_cast<std::size_t>(index) >= pvs_.size()) return;
  // Stored even when `events` is 0, so that later reads and new subscriptions see the value.
  pvs_[static_cast<std::size_t>(index)].value = value;
  if (events == 0) return;
  std::vector<std::uint64_t> dropped;
  for (auto& [id, c] : circuits_) {
    for (auto& [subscriptionId, s] : c->subscriptions) {
      if (s.pv != index || (s.mask & events) == 0) continue;
      // Nothing is queued while the client has events off; the mark is enough, since onEventsOn()
      // sends the value current at that time.
      if (c->eventsOff) {
        s.missed = true;
        continue;
      }
      sendEvent(*c, subscriptionId, s);
    }
    // Collected here and closed after the loop, because closing erases from the map being walked.
    if (c->closing) dropped.push_back(id);
  }
  for (std::uint64_t id : dropped) closeCircuit(id, "send queue full (the client does not read)");
}

// However many updates were missed, a subscription gets one event with the latest value: after
// three of them, only the third is sent.
void Server::onEventsOn(Circuit& c) {
  c.eventsOff = false;
  for (auto& [subscriptionId, s] : c.subscriptions) {
    if (!s.missed) continue;
    s.missed = false;
    sendEvent(c, subscriptionId, s);
  }
}

// A count of 0 passes this limit too; encode() takes it as the elements there are.
std::uint32_t Server::maxCount(const Channel& ch, DbrType type) const {
  return ch.longString && type.base == BaseType::kChar ? config_.longStringSize : 1;
}

// One request of a circuit. Every id, type and count is checked here.
void Server::handle(Circuit& c, const Message& m) {
  const Header& h = m.header;
  auto channel = [&c](std::uint32_t sid) -> Channel* {
    auto it = c.channels.find(sid);
    return it == c.channels.end() ? nullptr : &it->second;
  };
  switch (h.command) {
    case kVersion:  // ours went out when the circuit was accepted
      return;
    case kRead:  // obsolete since 3.13
      sendError(c, h, 0, kEcaInternal, "READ is not served; use READ_NOTIFY");
      return;
    case kEcho:
      queue(c, kEcho, 0, 0, 0, 0);
      return;
    // Requests are handled in order and share one buffer, so this answer follows those to the
    // reads sent before it.
    case kReadSync:
      queue(c, kReadSync, 0, 0, h.param1, h.param2);
      return;
    case kEventsOff:
      c.eventsOff = true;
      return;
    case kEventsOn:
      onEventsOn(c);
      return;
    case kClientName:
    case kHostName: {
      const std::optional<std::string> name = PayloadName(m.payload, kMaxClaim);
      // A name that cannot be used leaves the earlier identity and rights as they were.
      if (!name) {
        sendError(c, h, 0, kEcaBadString, "the name is empty, too long or not ended");
        return;
      }
      (h.command == kClientName ? c.identity.user : c.identity.host) = *name;
      identityChanged(c);
      return;
    }
    case kSearch: {
      std::vector<std::uint8_t> out;
      searchReply(out, m, true, interfaceAt(c.interface));
      // searchReply() writes to a plain buffer because the UDP side uses it as well, so the two
      // checks of queue() are repeated here.
      if (!c.closing) c.out.insert(c.out.end(), out.begin(), out.end());
      if (c.out.size() - c.sent > config_.maxSendQueueBytes) c.closing = true;
      return;
    }
    case kCreateChannel: {
      const std::optional<std::string> name = PayloadName(m.payload, kMaxName);
      bool longString = false;
      const int pvIndex = name ? find(*name, &longString) : -1;
      // Both cases end in the same failure reply. Only a circuit at its channel limit gets an
      // error with the reason first.
      if (pvIndex < 0 || c.channels.size() >= config_.maxChannelsPerCircuit) {
        if (pvIndex >= 0)
          sendError(c, h, h.param1, kEcaAllocMem,
                    "too many channels on this circuit (" +
                        std::to_string(config_.maxChannelsPerCircuit) + ")");
        queue(c, kCreateChannelFailed, 0, 0, h.param1, 0);
        return;
      }
      // Ids count upwards and may wrap round on a long-lived circuit; the loop below passes over
      // those still in use.
      std::uint32_t sid = c.nextSid++;
      while (c.channels.count(sid) != 0) sid = c.nextSid++;
      Channel ch{h.param1, pvIndex, rightsOf(c, pvIndex), longString};
      if (longString) ch.rights &= ~kAccessWrite;
      c.channels[sid] = ch;
      // The rights go ahead of the create reply, so the client knows them by the time it learns
      // that the channel exists.
      queue(c, kAccessRights, 0, 0, ch.cid, ch.rights);
      if (longString)
        queue(c, kCreateChannel, static_cast<std::uint16_t>(BaseType::kChar), config_.longStringSize,
              ch.cid, sid);
      else
        queue(c, kCreateChannel, static_cast<std::uint16_t>(pvs_[static_cast<std::size_t>(ch.pv)].info.native),
              1, ch.cid, sid);
      return;
    }
    case kClearChannel: {
      Channel* ch = channel(h.param1);
      if (ch == nullptr) {
        sendError(c, h, h.param2, kEcaBadChannelId, "no such channel");
        return;
      }
      // The channel's subscriptions go with it; otherwise update() would keep sending events for a
      // channel the client has cleared.
      for (auto it = c.subscriptions.begin(); it != c.subscriptions.end();)
        it = it->second.sid == h.param1 ? c.subscriptions.erase(it) : std::next(it);
      c.channels.erase(h.param1);
      queue(c, kClearChannel, 0, 0, h.param1, h.param2);
      return;
    }
    case kReadNotify: {
      Channel* ch = channel(h.param1);
      if (ch == nullptr) {
        sendError(c, h, 0, kEcaBadChannelId, "no such channel");
        return;
      }
      const std::optional<DbrType> type = DecodeDbrType(h.dataType);
      if (!type) {
        sendError(c, h, ch->cid, kEcaBadType, "no such DBR type");
        return;
      }
      // An ordinary channel has one element, so a count of 1 is served and 2 is refused. The
      // refusal comes as a read reply with a status, so it reaches the request that is waiting for
      // it.
      if (h.count > maxCount(*ch, *type)) {
        queue(c, kReadNotify, h.dataType, h.count, kEcaBadCount, h.param2);
        return;
      }
      const Pv& pv = pvs_[static_cast<std::size_t>(ch->pv)];
      std::vector<std::uint8_t> payload;
      std::uint32_t sent = 1;
      if (encode(pv, ch->longString, *type, h.count, payload, &sent)) {
        queue(c, kReadNotify, h.dataType, sent, kEcaNormal, h.param2, payload);
      } else {
        payload.assign(DbrSize(*type), 0);
        queue(c, kReadNotify, h.dataType, 1, kEcaGetFail, h.param2, payload);
      }
      return;
    }
    case kEventAdd: {
      Channel* ch = channel(h.param1);
      if (ch == nullptr) {
        sendError(c, h, 0, kEcaBadChannelId, "no such channel");
        return;
      }
      const std::optional<DbrType> type = DecodeDbrType(h.dataType);
      // The type is tested first because maxCount() needs a valid one.
      if (!type || h.count > maxCount(*ch, *type)) {
        sendError(c, h, ch->cid, type ? kEcaBadCount : kEcaBadType,
                  type ? "one element only" : "no such DBR type");
        return;
      }
      // A subscription id already in use replaces the old subscription and adds none, so it is let
      // through even at the limit.
      if (c.subscriptions.count(h.param2) == 0 &&
          c.subscriptions.size() >= config_.maxSubscriptionsPerCircuit) {
        sendError(c, h, ch->cid, kEcaAllocMem,
                  "too many subscriptions on this circuit (" +
                      std::to_string(config_.maxSubscriptionsPerCircuit) + ")");
        return;
      }
      Subscription s;
      s.sid = h.param1;
      s.pv = ch->pv;
      s.type = *type;
      s.count = h.count;
      s.longString = ch->longString;
      // The mask is at bytes 12 and 13, so the payload needs at least 14 bytes; a shorter one gets
      // the default of value and alarm changes.
      s.mask = m.payload.size() >= 14 ? GetU16(m.payload.data() + 12)
                                      : static_cast<std::uint16_t>(kEventValue | kEventAlarm);
      // An empty mask would never match an update, so it gets the default as well.
      if (s.mask == 0) s.mask = kEventValue | kEventAlarm;
      c.subscriptions[h.param2] = s;
      // The current value goes out at once, without waiting for a change and whether or not events
      // are off.
      sendEvent(c, h.param2, s);
      return;
    }
    case kEventCancel: {
      auto it = c.subscriptions.find(h.param2);
      // Both ids must agree, so a subscription cannot be cancelled through another channel.
      if (it == c.subscriptions.end() || it->second.sid != h.param1) {
        sendError(c, h, 0, kEcaBadChannelId, "no such subscription");
        return;
      }
      c.subscriptions.erase(it);
      // The protocol confirms a cancel with an EVENT_ADD message that has no payload.
      queue(c, kEventAdd, h.dataType, h.count, h.param1, h.param2);
      return;
    }
    case kWrite:
    case kWriteNotify: {
      const bool notify = h.command == kWriteNotify;
      Channel* ch = channel(h.param1);
      if (ch == nullptr) {
        sendError(c, h, 0, kEcaBadChannelId, "no such channel");
        return;
      }
      // More than one element is taken only as a text sent in chars, up to kStringSize of them.
      // Two doubles are refused, while 12 chars go on to DecodeWrite().
      if (h.count > 1 && !(h.dataType == static_cast<std::uint16_t>(BaseType::kChar) && h.count <= kStringSize)) {
        if (notify)
          queue(c, kWriteNotify, h.dataType, h.count, kEcaBadCount, h.param2);
        else
          sendError(c, h, ch->cid, kEcaBadCount, "one element only");
        return;
      }
      // A WRITE_NOTIFY has a reply that can carry the status. A plain WRITE has none, so its
      // refusal goes out as an error message.
      auto refuse = [&](std::uint32_t status, const std::string& why) {
        if (notify)
          queue(c, kWriteNotify, h.dataType, h.count, status, h.param2);
        else
          sendError(c, h, ch->cid, status, why);
      };
      if ((ch->rights & kAccessWrite) == 0) {
        refuse(kEcaNoWriteAccess, "no write access");
        return;
      }
      const std::optional<WrittenValue> value = DecodeWrite(h.dataType, h.count, m.payload);
      if (!value) {
        refuse(h.dataType > 6 ? kEcaBadType : kEcaBadCount, "the value cannot be read");
        return;
      }
      if (c.writesInProgress >= config_.maxWritesPerCircuit) {
        refuse(kEcaPutFail, "too many writes in progress on this circuit");
        return;
      }
      if (!onWrite) {
        refuse(kEcaPutFail, "writes are not served");
        return;
      }
      // Counted before the handler runs. The matching decrement is in a posted task, so it comes
      // later even if the handler completes at once.
      ++c.writesInProgress;
      const std::uint64_t id = c.id;
      // A copy, because `m` is filled again with the next request long before a slow write
      // completes.
      const Header request = h;
      const std::uint32_t cid = ch->cid;
      // May run on any thread, so it only posts. It keeps the circuit's id and not a reference, as
      // the client may have gone by then. Each call gives back one place in the count, hence the
      // rule of exactly one call: a second would take it too low, and a missing one would hold the
      // place for as long as the circuit lives. The server must outlive the completion.
      WriteDone done = [this, id, request, cid, notify](bool ok, const std::string& reason) {
        post([this, id, request, cid, notify, ok, reason] {
          auto it = circuits_.find(id);
          if (it == circuits_.end()) return;
          Circuit& circuit = *it->second;
          --circuit.writesInProgress;
          // A plain WRITE that succeeded gets no answer; the client hears of it only when it
          // fails.
          if (notify)
            queue(circuit, kWriteNotify, request.dataType, request.count,
                  ok ? kEcaNormal : kEcaPutFail, request.param2);
          else if (!ok)
            sendError(circuit, request, cid, kEcaPutFail, reason);
        });
      };
      // Nothing of the circuit may be used after this call, as the handler may run update() and
      // thereby close it.
      onWrite(WriteRequest{ch->pv, *value, c.identity}, std::move(done));
      return;
    }
    default:
      // The circuit stays open: the reader has already taken the whole request, so the next one
      // can be read as usual.
      sendError(c, h, 0, kEcaInternal, "unknown request " + std::to_string(h.command));
      return;
  }
}

}  // namespace ca
