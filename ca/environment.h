// The server's settings from the usual Channel Access variables:
//
//   EPICS_CAS_SERVER_PORT, else EPICS_CA_SERVER_PORT     name service port (5064)
//   EPICS_CAS_INTF_ADDR_LIST                             the interface addresses to serve on
//                                                        (all when unset or 0.0.0.0)
//   EPICS_CAS_BEACON_ADDR_LIST, else EPICS_CA_ADDR_LIST  where beacons go
//   EPICS_CAS_AUTO_BEACON_ADDR_LIST, else EPICS_CA_AUTO_ADDR_LIST
//                                                        YES (default): also every
//                                                        interface's broadcast address
//   EPICS_CAS_BEACON_PORT, else EPICS_CA_REPEATER_PORT   beacon port (5065)
//   EPICS_CAS_BEACON_PERIOD, else EPICS_CA_BEACON_PERIOD seconds between beacons (15)
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "server.h"

namespace ca {

using Getenv = std::function<std::optional<std::string>(const char*)>;

// False with the reason for a value that is no port, address or period.
bool ConfigFromEnvironment(const Getenv& get, ServerConfig& config, std::string* error);

// The answer to --help (-h) or --version, which the programs give before
// anything else: the exit status, or nothing for another argument.
std::optional<int> TerminalAnswer(const std::string& arg, const char* usage, const char* version);

}  // namespace ca
