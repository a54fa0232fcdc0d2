/*
 * Turns the Channel Access environment variables into a ServerConfig. ConfigFromEnvironment
 * fetches each setting through First, which prefers the server's own variable to the general one,
 * and checks the text with Port or Address; the first bad value ends it with a reason. The beacon
 * port is read before the beacon addresses because it is the port of each address that names none.
 */
#include "environment.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ca {
namespace {

// A variable set to an empty text counts as unset, so the second name is tried then too; b is null
// where there is no second name.
std::optional<std::string> First(const Getenv& get, const char* a, const char* b) {
  if (auto v = get(a); v && !v->empty()) return v;
  if (b != nullptr)
    if (auto v = get(b); v && !v->empty()) return v;
  return std::nullopt;
}

bool Port(const std::string& text, std::uint16_t* port) {
  char* end = nullptr;
  // For an empty text strtol leaves end at the terminator, hence the separate test for it. A
  // number too large for long comes back as LONG_MAX and fails the range.
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 1 || v > 65535) return false;
  *port = static_cast<std::uint16_t>(v);
  return true;
}

bool Address(const std::string& host, in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Not dotted numbers, so a host name: the lookup can block, and the first IPv4 address found is
  // taken.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

// On false config may already be changed in part. An unset server port or beacon period keeps the
// caller's value, while both address lists are rebuilt from empty.
bool ConfigFromEnvironment(const Getenv& get, ServerConfig& config, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (auto v = First(get, "EPICS_CAS_SERVER_PORT", "EPICS_CA_SERVER_PORT"))
    if (!Port(*v, &config.serverPort)) return fail("the server port \"" + *v + "\" is no port");
  config.interfaceAddresses.clear();
  if (auto v = First(get, "EPICS_CAS_INTF_ADDR_LIST", nullptr)) {
    std::istringstream words(*v);
    std::string word;
    bool every = false;
    while (words >> word) {
      in_addr a{};
      if (word.find(':') != std::string::npos)
        return fail("EPICS_CAS_INTF_ADDR_LIST: \"" + word +
                    "\": an address without a port (the port is EPICS_CAS_SERVER_PORT's)");
      if (!Address(word, &a)) return fail("EPICS_CAS_INTF_ADDR_LIST: \"" + word + "\" is no address");
      if (a.s_addr == htonl(INADDR_ANY)) every = true;
      auto& list = config.interfaceAddresses;
      if (std::find(list.begin(), list.end(), a.s_addr) == list.end()) list.push_back(a.s_addr);
    }
    if (every && config.interfaceAddresses.size() > 1)
      return fail("EPICS_CAS_INTF_ADDR_LIST: 0.0.0.0 (every interface) cannot stand beside other "
                  "addresses");
    if (every) config.interfaceAddresses.clear();
  }
  std::uint16_t beaconPort = kDefaultBeaconPort;
  if (auto v = First(get, "EPICS_CAS_BEACON_PORT", "EPICS_CA_REPEATER_PORT"))
    if (!Port(*v, &beaconPort)) return fail("the beacon port \"" + *v + "\" is no port");
  if (auto v = First(get, "EPICS_CAS_BEACON_PERIOD", "EPICS_CA_BEACON_PERIOD")) {
    char* end = nullptr;
    const double period = std::strtod(v->c_str(), &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused as well.
    if (*end != '\0' || !(period >= 0.1 && period <= 3600))
      return fail("the beacon period \"" + *v + "\" is not 0.1 .. 3600 s");
    config.beaconPeriodSeconds = period;
  }
  config.beaconAddresses.clear();
  if (auto v = First(get, "EPICS_CAS_BEACON_ADDR_LIST", "EPICS_CA_ADDR_LIST")) {
    std::istringstream words(*v);
    std::string word;
    while (words >> word) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(beaconPort);
      const auto colon = word.find(':');
      if (colon != std::string::npos) {
        std::uint16_t port = 0;
        if (!Port(word.substr(colon + 1), &port)) return fail("beacon address \"" + word + "\": bad port");
        to.sin_port = htons(port);
      }
      if (!Address(word.substr(0, colon), &to.sin_addr))
        return fail("beacon address \"" + word + "\" is no address");
      config.beaconAddresses.push_back(to);
    }
  }
  std::string automatic = "YES";
  if (auto v = First(get, "EPICS_CAS_AUTO_BEACON_ADDR_LIST", "EPICS_CA_AUTO_ADDR_LIST")) automatic = *v;
  if (automatic == "YES" || automatic == "yes") {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        // Passes over interfaces that are down or have no broadcast address, such as loopback.
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST) || i->ifa_broadaddr == nullptr)
          continue;
        sockaddr_in to = *reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr);
        to.sin_port = htons(beaconPort);
        config.beaconAddresses.push_back(to);
      }
      freeifaddrs(list);
    }
  }
  return true;
}

std::optional<int> TerminalAnswer(const std::string& arg, const char* usage, const char* version) {
  if (arg == "--help" || arg == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (arg == "--version") {
    std::puts(version);
    return 0;
  }
  return std::nullopt;
}

}  // namespace ca
