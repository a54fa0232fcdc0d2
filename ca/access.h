// Who may write through Channel Access: a rules file, read-only unless a
// rule allows.
//
//   # one rule a line: write <host> <user>
//   write 192.168.10.5 *        the client at that address, any user
//   write console1 operator     a client that says it is host console1, user operator
//   write * *                   everybody (a closed lab network)
//
// <host> matches the host name a client claims or its address as the
// socket saw it; <user> the user name it claims. Channel Access clients
// state their host and user names themselves: they are claims, not proof,
// and a rule on them keeps honest mistakes out, not an attacker. Only the
// address, on a network where addresses cannot be forged, means more.
#pragma once

#include <string>
#include <vector>

#include "server.h"

namespace ca {

class AccessRules {
 public:
  // Reads a rules file; false with "file:line: reason" on the first bad line.
  bool load(const std::string& path, std::string* error);
  // Takes rules from text (one a line).
  bool parse(const std::string& text, const std::string& origin, std::string* error);
  bool mayWrite(const ClientIdentity& client) const;
  std::size_t size() const { return rules_.size(); }

 private:
  struct Rule {
    std::string host, user;
  };
  std::vector<Rule> rules_;
};

}  // namespace ca
