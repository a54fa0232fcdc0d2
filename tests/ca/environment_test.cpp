// The server's settings from the EPICS_CA_* / EPICS_CAS_* variables: the
// interface list, its errors, and the ports and lists beside it.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "environment.h"

namespace ca {
namespace {

// Looks variables up in a map instead of the process environment, so cases cannot affect each
// other. The map is captured by value because the returned function outlives the argument. A
// missing name gives nullopt, which differs from a variable set to "".
Getenv From(std::map<std::string, std::string> variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Turns the addresses, held in network byte order, into dotted text in list order, so a failed
// comparison is readable and order counts.
std::vector<std::string> Addresses(const ServerConfig& config) {
  std::vector<std::string> out;
  for (in_addr_t a : config.interfaceAddresses) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    out.push_back(text);
  }
  return out;
}

TEST(Environment, TheInterfaceListNamesEveryAddressToServeOn) {
  struct Case {
    const char* list;  // nullptr: unset
    std::vector<std::string> addresses;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"127.0.0.1", {"127.0.0.1"}},
      {" 127.0.0.1\t127.0.0.2 ", {"127.0.0.1", "127.0.0.2"}},
      {"127.0.0.2 127.0.0.1 127.0.0.2", {"127.0.0.2", "127.0.0.1"}},
      {"0.0.0.0", {}},
      {"localhost", {"127.0.0.1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.list ? k.list : "(unset)");
    std::map<std::string, std::string> variables;
    // Leaves the variable out of the map for nullptr, so unset and empty are really two cases.
    if (k.list) variables["EPICS_CAS_INTF_ADDR_LIST"] = k.list;
    ServerConfig config;
    config.interfaceAddresses = {htonl(INADDR_LOOPBACK)};  // a caller's leftover is replaced
    std::string error;
    ASSERT_TRUE(ConfigFromEnvironment(From(variables), config, &error)) << error;
    EXPECT_EQ(Addresses(config), k.addresses);
  }
}

// Each case must fail and name the offending word. 65536 is one past the highest port, and a
// beacon period of 0 is below the 0.1 s minimum.
TEST(Environment, ABadWordIsNamedInTheError) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* error;
  } cases[] = {
      {{{"EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1 a..b"}},
       "EPICS_CAS_INTF_ADDR_LIST: \"a..b\" is no address"},
      {{{"EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1:5064"}},
       "EPICS_CAS_INTF_ADDR_LIST: \"127.0.0.1:5064\": an address without a port (the port is "
       "EPICS_CAS_SERVER_PORT's)"},
      {{{"EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1 0.0.0.0"}},
       "EPICS_CAS_INTF_ADDR_LIST: 0.0.0.0 (every interface) cannot stand beside other addresses"},
      {{{"EPICS_CA_SERVER_PORT", "65536"}}, "the server port \"65536\" is no port"},
      {{{"EPICS_CAS_BEACON_PERIOD", "0"}}, "the beacon period \"0\" is not 0.1 .. 3600 s"},
      {{{"EPICS_CA_ADDR_LIST", "127.0.0.1:x"}}, "beacon address \"127.0.0.1:x\": bad port"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    ServerConfig config;
    std::string error;
    EXPECT_FALSE(ConfigFromEnvironment(From(k.variables), config, &error));
    // The whole text is compared, so any rewording of a message in the parser must be made here
    // too.
    EXPECT_EQ(error, k.error);
  }
}

// Both variables of each pair are set to different values, so taking the client's one shows up as
// 7064, 7065 or 10.0.0.1.
TEST(Environment, TheServersOwnVariablesComeBeforeTheClients) {
  ServerConfig config;
  std::string error;
  ASSERT_TRUE(ConfigFromEnvironment(
      From({{"EPICS_CAS_SERVER_PORT", "6064"},
            {"EPICS_CA_SERVER_PORT", "7064"},
            {"EPICS_CAS_BEACON_PORT", "6065"},
            {"EPICS_CA_REPEATER_PORT", "7065"},
            {"EPICS_CAS_BEACON_ADDR_LIST", "127.0.0.1 127.0.0.2:9000"},
            {"EPICS_CA_ADDR_LIST", "10.0.0.1"},
            {"EPICS_CAS_AUTO_BEACON_ADDR_LIST", "NO"},
            {"EPICS_CAS_BEACON_PERIOD", "2.5"}}),
      config, &error))
      << error;
  EXPECT_EQ(config.serverPort, 6064);
  EXPECT_EQ(config.beaconPeriodSeconds, 2.5);
  // Exactly the two listed addresses: NO for the automatic list keeps any others from being added.
  ASSERT_EQ(config.beaconAddresses.size(), 2u);
  EXPECT_EQ(config.beaconAddresses[0].sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // An address without a port takes the beacon port, 6065; the second one names 9000 and keeps it.
  EXPECT_EQ(ntohs(config.beaconAddresses[0].sin_port), 6065);
  EXPECT_EQ(ntohs(config.beaconAddresses[1].sin_port), 9000);
}

}  // namespace
}  // namespace ca
