// A UDP socket of a test on loopback (any free port): datagrams out, and
// datagrams in with their source, giving up after a while.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ca {

class LoopbackUdp {
 public:
  LoopbackUdp() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackUdp() { close(fd_); }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  std::uint16_t port() const { return port_; }
  void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes,
              in_addr_t address = htonl(INADDR_LOOPBACK)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next datagram (and its source), or nothing after `ms`.
  std::optional<std::vector<std::uint8_t>> receive(int ms = 2000, sockaddr_in* from = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    std::vector<std::uint8_t> data(65536);
    sockaddr_in source{};
    socklen_t n = sizeof source;
    const ssize_t got =
        recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&source), &n);
    if (got < 0) return std::nullopt;
    if (from) *from = source;
    data.resize(static_cast<std::size_t>(got));
    return data;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ca
