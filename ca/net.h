// Small helpers the server, the repeater and the program share: the
// monotonic clock in milliseconds, and IPv4 addresses as text.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ca {

inline std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "127.0.0.1" for an address in network order.
inline std::string AddressText(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// "127.0.0.1:5064".
inline std::string AddressText(const sockaddr_in& a) {
  return AddressText(a.sin_addr.s_addr) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace ca
