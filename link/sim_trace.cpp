// The trace file of the simulated lines (sim_trace.h).
#include "sim_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace m7401 {
namespace {

// Recursive, as the simulated supply's: a last resort that interrupted a
// line of the trace still writes its own.
std::recursive_mutex trace_mutex;
bool trace_chosen = false;  // the path was taken from the environment or a test
int trace_fd = -1;

void open_trace(const std::string& path) {
  if (trace_fd >= 0) close(trace_fd);
  trace_fd = -1;
  trace_chosen = true;
  if (path.empty()) return;
  trace_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (trace_fd < 0)
    std::fprintf(stderr, "m7401: cannot open the simulated-line trace %s: %s\n", path.c_str(),
                 std::strerror(errno));
}

// The trace file, opened at the first use from $M7401_SIM_TRACE.
int trace_file() {
  if (!trace_chosen) {
    const char* path = std::getenv("M7401_SIM_TRACE");
    open_trace(path ? path : "");
  }
  return trace_fd;
}

}  // namespace

bool sim_trace_on() {
  std::lock_guard<std::recursive_mutex> lock(trace_mutex);
  return trace_file() >= 0;
}

void sim_trace(int port, std::int64_t at_us, const std::string& event) {
  std::lock_guard<std::recursive_mutex> lock(trace_mutex);
  const int fd = trace_file();
  if (fd < 0) return;
  char head[64];
  std::snprintf(head, sizeof head, "%" PRId64 ".%03d COM%d ", at_us / 1000,
                int(at_us % 1000 < 0 ? -(at_us % 1000) : at_us % 1000), port + 1);
  const std::string line = head + event + "\n";
  // One append per line; a short write (a full disk) loses the rest.
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
}

void set_sim_trace_path(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(trace_mutex);
  open_trace(path);
}

}  // namespace m7401
