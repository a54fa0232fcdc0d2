#include "repeater.h"

#include "net.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ca {
namespace {

constexpr std::size_t kHeaderSize = 16;

int Datagram() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// Whether `address` is one of this host's: a socket here can bind it.
bool Local(in_addr_t address) {
  if ((ntohl(address) >> 24) == 127) return true;
  const int probe = Datagram();
  if (probe < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  const bool local = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(probe);
  return local;
}

// Whether some socket on this host still holds UDP port `port`: one of
// ours cannot bind it then.
bool PortHeld(std::uint16_t port) {
  const int probe = Datagram();
  if (probe < 0) return true;  // cannot tell: keep the client
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = port;  // network order already
  const bool free = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const int error = errno;
  close(probe);
  return !free && error == EADDRINUSE;
}

bool SameSocket(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A client registers from its socket bound to every address, on loopback
// and on the host's own address by turns: the port tells it.
bool SameClient(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_port == b.sin_port; }

}  // namespace

Repeater::Repeater(RepeaterConfig config) : config_(config) {
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Repeater::~Repeater() {
  for (const Client& c : clients_) close(c.fd);
  if (socket_ >= 0) close(socket_);
  if (wake_ >= 0) close(wake_);
}

Repeater::Opened Repeater::open(std::string* error) {
  auto fail = [error](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return Opened::kFailed;
  };
  if (wake_ < 0) return fail("eventfd");
  socket_ = Datagram();
  if (socket_ < 0) return fail("UDP socket");
  // Bound without SO_REUSEADDR: one repeater a port, and a second finds
  // the first. Every address, for the beacons that come by broadcast.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(config_.port);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int bindError = errno;
    close(socket_);
    socket_ = -1;
    if (bindError == EADDRINUSE && RepeaterAnswers(config_.port, 1000))
      return Opened::kAnotherRepeater;
    errno = bindError;
    return fail("UDP port " + std::to_string(config_.port) +
                (bindError == EADDRINUSE ? " (taken, and not by a repeater)" : ""));
  }
  socklen_t length = sizeof a;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
  return Opened::kOpen;
}

void Repeater::stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
}

void Repeater::say(const std::string& line) const {
  if (log) log(line);
}

void Repeater::run() {
  std::vector<pollfd> fds;
  std::int64_t nextVerifyMs = NowMs() + static_cast<std::int64_t>(config_.verifyPeriodSeconds * 1000);
  for (;;) {
    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    fds.push_back({socket_, POLLIN, 0});
    // A client's own socket only reports errors: its port is unreachable.
    for (const Client& c : clients_) fds.push_back({c.fd, 0, 0});
    const int wait = static_cast<int>(std::clamp<std::int64_t>(nextVerifyMs - NowMs(), 0, 1000));
    const int n = poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) {
      say(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) return;
    // The clients whose sockets reported an error, from the last: indexes
    // stay right while they go.
    for (std::size_t k = fds.size(); k-- > 2;) {
      if ((fds[k].revents & (POLLERR | POLLHUP)) == 0) continue;
      const std::size_t index = k - 2;
      int error = 0;
      socklen_t length = sizeof error;
      getsockopt(clients_[index].fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == ECONNREFUSED) drop(index, "its port is closed");
    }
    if (fds[1].revents & POLLIN) receive();
    if (NowMs() >= nextVerifyMs) {
      verifyClients();
      nextVerifyMs = NowMs() + static_cast<std::int64_t>(config_.verifyPeriodSeconds * 1000);
    }
  }
}

void Repeater::receive() {
  // A datagram as large as UDP carries.
  static thread_local std::vector<std::uint8_t> buffer(65536);
  for (int i = 0; i < 256; ++i) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    if (length < sizeof from || from.sin_family != AF_INET) continue;
    std::uint8_t* data = buffer.data();
    std::size_t size = static_cast<std::size_t>(n);
    // An empty datagram registers too (clients before 3.12 sent that).
    if (size == 0) {
      registerClient(from);
      continue;
    }
    if (size >= kHeaderSize) {
      const std::uint16_t command = GetU16(data);
      if (command == kRepeaterRegister) {
        registerClient(from);
        data += kHeaderSize;
        size -= kHeaderSize;
        if (size == 0) continue;
      } else if (command == kBeacon && GetU32(data + 12) == 0) {
        // The server's address, for clients that get it from here.
        const std::uint32_t address = ntohl(from.sin_addr.s_addr);
        for (int b = 0; b < 4; ++b) data[12 + b] = static_cast<std::uint8_t>(address >> (24 - 8 * b));
      }
    }
    fanOut(from, data, size);
  }
}

void Repeater::registerClient(const sockaddr_in& from) {
  if (!Local(from.sin_addr.s_addr)) return;  // the repeater serves its own host only
  auto it = std::find_if(clients_.begin(), clients_.end(),
                         [&from](const Client& c) { return SameClient(c.address, from); });
  const bool fresh = it == clients_.end();
  if (fresh) {
    if (clients_.size() >= config_.maxClients) {
      if (!fullSaid_) say("client " + AddressText(from) + " refused: " +
                          std::to_string(config_.maxClients) + " clients already");
      fullSaid_ = true;
      return;
    }
    Client c;
    c.address = from;
    c.fd = Datagram();
    if (c.fd < 0 || connect(c.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      say("client " + AddressText(from) + " refused: " + std::strerror(errno));
      if (c.fd >= 0) close(c.fd);
      return;
    }
    clients_.push_back(c);
    clientCount_ = clients_.size();
    it = clients_.end() - 1;
    say("client " + AddressText(from) + " registered (" + std::to_string(clients_.size()) + ")");
  }
  // The confirmation names the client's address as the repeater saw it.
  std::vector<std::uint8_t> confirm;
  AppendMessage(confirm, kRepeaterConfirm, 0, 0, 0, ntohl(from.sin_addr.s_addr));
  if (!send(*it, confirm.data(), confirm.size())) {
    drop(static_cast<std::size_t>(it - clients_.begin()), "its port is closed");
    return;
  }
  // Something for every other client, so that one whose port closed shows
  // it now, even while no beacon comes.
  std::vector<std::uint8_t> noop;
  AppendMessage(noop, kVersion, 0, 0, 0, 0);
  fanOut(from, noop.data(), noop.size());
  if (fresh) verifyClients();
}

bool Repeater::send(const Client& c, const std::uint8_t* data, std::size_t size) const {
  if (::send(c.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return true;
  // A full buffer loses this datagram only; a refused one means the port
  // is closed.
  return errno != ECONNREFUSED;
}

void Repeater::fanOut(const sockaddr_in& from, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = clients_.size(); i-- > 0;) {
    if (SameSocket(clients_[i].address, from)) continue;
    if (!send(clients_[i], data, size)) drop(i, "its port is closed");
  }
}

void Repeater::verifyClients() {
  for (std::size_t i = clients_.size(); i-- > 0;)
    if (!PortHeld(clients_[i].address.sin_port)) drop(i, "nobody holds its port");
}

void Repeater::drop(std::size_t index, const char* why) {
  say("client " + AddressText(clients_[index].address) + " gone: " + why);
  close(clients_[index].fd);
  clients_.erase(clients_.begin() + static_cast<long>(index));
  clientCount_ = clients_.size();
  if (clients_.size() < config_.maxClients) fullSaid_ = false;
}

bool RepeaterAnswers(std::uint16_t port, int ms) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  std::vector<std::uint8_t> request;
  AppendMessage(request, kRepeaterRegister, 0, 0, 0, INADDR_LOOPBACK);
  bool answered = false;
  if (sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) {
    const std::int64_t end = NowMs() + ms;
    std::uint8_t reply[1024];
    for (std::int64_t left = ms; left > 0 && !answered; left = end - NowMs()) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = recv(s, reply, sizeof reply, 0);
      answered = n >= static_cast<ssize_t>(kHeaderSize) && GetU16(reply) == kRepeaterConfirm;
    }
  }
  close(s);
  return answered;
}

}  // namespace ca
