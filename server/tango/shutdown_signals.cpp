/*
 * Passes a signal through a pipe to a detached thread, because a handler may call very little.
 * OnSignal writes the signal number as one byte to g_wake. ShutdownThread, blocked in read, then
 * stops the line first and ends the Tango server second.
 */
#include "shutdown_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "supply_device.h"

namespace server::tango {
namespace {

int g_wake[2] = {-1, -1};

void OnSignal(int signo) {
  // The interrupted code may be about to look at errno, which write can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = write(g_wake[1], &byte, 1);
  errno = saved;
}

void ShutdownThread() {
  unsigned char signo = 0;
  for (;;) {
    const ssize_t n = read(g_wake[0], &signo, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  std::fprintf(stderr, "740x_server: %s: outputs off, port closed, server ends\n",
               strsignal(signo));
  // Must come before kill(), so that the outputs do not depend on how the Tango shutdown goes.
  M7401Supply::StopEveryLine();
  omni_thread::ensure_self self;
  try {
    Tango::Util::instance()->get_dserver_device()->kill();
  } catch (const Tango::DevFailed&) {
    _exit(1);
  }
}

}  // namespace

void InstallShutdownSignals() {
  // The pipe has to exist before a handler can write to it; without it no handler is installed.
  if (pipe2(g_wake, O_CLOEXEC) != 0) {
    std::perror("740x_server: pipe");
    return;
  }
  // Threads started from here on keep the signals blocked.
  std::thread(ShutdownThread).detach();

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(signo, &action, nullptr);
    sigaddset(&set, signo);
  }
  // Unblocked last, so that a signal already pending meets the new handler.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace server::tango
