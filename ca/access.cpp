/*
 * Grants write access from a text list of host and user pairs: load hands a file's text to parse,
 * which replaces the rules that mayWrite searches.
 */
#include "access.h"

#include <fstream>
#include <sstream>

namespace ca {

bool AccessRules::load(const std::string& path, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    if (error) *error = path + ": cannot be read";
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  return parse(text.str(), path, error);
}

bool AccessRules::parse(const std::string& text, const std::string& origin, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Collected apart from rules_, so a malformed line leaves the earlier rules in force.
  std::vector<Rule> rules;
  while (std::getline(lines, line)) {
    ++number;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string verb, host, user, extra;
    // Blank and comment-only lines are skipped but already counted, so the reported number matches
    // the file.
    if (!(words >> verb)) continue;
    if (verb != "write" || !(words >> host >> user) || (words >> extra)) {
      if (error)
        *error = origin + ":" + std::to_string(number) + ": expected \"write <host> <user>\"";
      return false;
    }
    rules.push_back({host, user});
  }
  rules_ = std::move(rules);
  return true;
}

bool AccessRules::mayWrite(const ClientIdentity& client) const {
  // The address without its port.
  const std::string address = client.address.substr(0, client.address.rfind(':'));
  // One rule must match both host and user; "*" matches any value, and with no rules every write
  // is refused.
  for (const Rule& r : rules_) {
    const bool host = r.host == "*" || r.host == client.host || r.host == address;
    const bool user = r.user == "*" || r.user == client.user;
    if (host && user) return true;
  }
  return false;
}

}  // namespace ca
