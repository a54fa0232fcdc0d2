// Fuzz target: the simulated supply's control socket, on a real socket.
//
// The input is sent as it is over one connection to the socket (a simulated
// 7405 on COM1), the sending side is shut, and every answer is read.
// Invariants:
//   - one answer per line (the last one may lack its line end), in order,
//     none lost, however many lines came before the first answer was read;
//     a line longer than 4096 bytes ends the connection with
//     "error: line too long";
//   - each answer is "ok", a status report or "error: ...";
//   - a temperature or fault command is carried out ("ok") only with a
//     number that is its whole token: digits of one base after at most one
//     0x prefix for the flags, a decimal number without a zero byte for a
//     temperature;
//   - an overcurrent or discharges command only with such a decimal number
//     of 0 or more (or "off" for the over-current), and no discharge of the
//     Filament.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "line_sim.h"
#include "sim/supply.h"
#include "sim_control.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a well-formed number argument looks like.
bool WholeFlags(const std::string& w) {
  const bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
  const std::string digits = hex ? w.substr(2) : w;
  if (digits.empty() || digits.size() > 8) return false;
  for (char ch : digits)
    if (hex ? !std::isxdigit(static_cast<unsigned char>(ch)) : !std::isdigit(static_cast<unsigned char>(ch)))
      return false;
  return std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10) <= 255;
}
bool WholeNumber(const std::string& w) {
  if (w.empty() || w.find('\0') != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  return end == w.c_str() + w.size() && std::isfinite(v);
}

struct Socket {
  std::string path;
  Socket() {
    setenv("M7401_COM1", "sim", 1);
    sim::SupplyOptions options;
    options.device_type = 7405;
    options.line_timing = false;
    m7401::attach_simulated_supply(0, std::make_shared<sim::Supply>(options));
    char folder[] = "/tmp/m7401_fuzz_control_XXXXXX";
    path = std::string(mkdtemp(folder)) + "/control";
    std::string error;
    FUZZ_CHECK(m7401::start_sim_control(path, &error), "no socket: %s", error.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Socket socket_;
  const std::string input(reinterpret_cast<const char*>(data), size);

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.path.c_str(), sizeof address.sun_path - 1);
  FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
  // Sent from a thread of its own while this one reads, as a client that
  // pipelines would.
  std::thread sender([fd, &input] {
    for (std::size_t sent = 0; sent < input.size();) {
      const ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;  // libFuzzer's own signals
      if (n <= 0) break;  // the server ended the connection (a line too long)
      sent += std::size_t(n);
    }
    shutdown(fd, SHUT_WR);
  });
  std::string answers;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answers.append(buffer, std::size_t(n));
  }
  sender.join();
  close(fd);

  // The lines as the server cuts them.
  std::vector<std::string> lines;
  bool tooLong = false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = input.find('\n', from);
    if (end == std::string::npos) break;
    if (end - from > 4096) {
      tooLong = true;
      break;
    }
    std::string line = input.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = end + 1;
  }
  if (!tooLong && from < input.size()) {
    if (input.size() - from > 4096) tooLong = true;
    else lines.push_back(input.substr(from));
  }

  std::vector<std::string> got;
  std::istringstream in(answers);
  for (std::string a; std::getline(in, a);) got.push_back(a);
  if (!tooLong)
    FUZZ_CHECK(got.size() == lines.size(), "%zu answers to %zu lines", got.size(), lines.size());
  else
    FUZZ_CHECK(got.size() >= 1 && got.back() == "error: line too long", "a long line: %zu answers", got.size());

  for (std::size_t i = 0; i < got.size() && i < lines.size(); ++i) {
    const std::string& a = got[i];
    FUZZ_CHECK(a == "ok" || a.rfind("error: ", 0) == 0 || a.rfind("accelerator set=", 0) == 0,
               "answer %zu: \"%s\"", i, a.c_str());
    if (a != "ok") continue;
    std::istringstream words(lines[i]);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.size() == 4 && Lower(w[1]) == "fault")
      FUZZ_CHECK(WholeFlags(w[3]), "fault flags \"%s\" taken", w[3].c_str());
    if (w.size() == 4 && Lower(w[1]) == "temperature" && Lower(w[3]) != "auto")
      FUZZ_CHECK(WholeNumber(w[3]), "temperature \"%s\" taken", w[3].c_str());
    const bool overcurrent = w.size() == 4 && Lower(w[1]) == "overcurrent" && Lower(w[3]) != "off";
    if (overcurrent || (w.size() == 4 && Lower(w[1]) == "discharges"))
      FUZZ_CHECK(WholeNumber(w[3]) && std::strtod(w[3].c_str(), nullptr) >= 0,
                 "%s \"%s\" taken", w[1].c_str(), w[3].c_str());
    if (w.size() >= 3 && Lower(w[1]).rfind("discharge", 0) == 0)
      FUZZ_CHECK(Lower(w[2]) != "filament", "a discharge of the filament taken");
  }
  return 0;
}
