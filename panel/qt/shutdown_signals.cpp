/*
 * Turns a termination signal into an ordinary callback on the event loop. The handler writes one
 * byte into a socket pair, and a notifier on the other end wakes readSignal(), which runs the
 * callback. The pair is shared by the whole process, so only one instance may exist at a time.
 */
#include "shutdown_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

namespace panel::qt {

namespace {

int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  // The write end is non-blocking, so a full buffer drops the byte instead of hanging the handler.
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> shutdown, QObject* parent)
    : QObject(parent), shutdown_(std::move(shutdown)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &ShutdownSignals::readSignal);

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) sigaction(s, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals() {
  // Default handling returns first, so that no later signal makes the handler write to a closed
  // descriptor.
  for (int s : kSignals) std::signal(s, SIG_DFL);
  delete notifier_;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void ShutdownSignals::readSignal() {
  char byte;
  if (::read(g_pipe[0], &byte, 1) == 1 && shutdown_) shutdown_();
}

}  // namespace panel::qt
