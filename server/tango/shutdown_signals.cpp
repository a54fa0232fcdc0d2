#include "shutdown_signals.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>
#include <vector>

#include "supply_device.h"
#include "tango_headers.h"

#include <dserversignal.h>

namespace server::tango {
namespace {

// How long a thread that raised a signal waits for the outputs to be zeroed
// before the signal's default action ends the process anyway.
constexpr int kGraceSeconds = 5;

int g_wake[2] = {-1, -1};  // handler -> shutdown thread: the signal number
int g_done[2] = {-1, -1};  // shutdown thread -> waiting handlers: closed when zeroed

int g_up[2] = {-1, -1};    // main -> shutdown thread: closed once the devices are made

bool EndsCleanly(int signo) { return signo == SIGTERM || signo == SIGINT || signo == SIGHUP; }

void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = write(g_wake[1], &byte, 1);
  if (!EndsCleanly(signo)) {
    // The shutdown thread ends the process once the outputs are zeroed.
    // Should it not get that far, the signal's default action ends it.
    pollfd done{g_done[0], POLLIN, 0};
    while (poll(&done, 1, kGraceSeconds * 1000) < 0 && errno == EINTR) {
    }
    signal(signo, SIG_DFL);
    raise(signo);
  }
  errno = saved;
}

// What escaped, when std::terminate was called for an exception.
void SayWhatEscaped() {
  const std::exception_ptr escaped = std::current_exception();
  if (!escaped) return;
  try {
    std::rethrow_exception(escaped);
  } catch (const Tango::DevFailed& e) {
    for (unsigned i = 0; i < e.errors.length(); ++i)
      std::fprintf(stderr, "740x_server: uncaught DevFailed: %s: %s (%s)\n",
                   e.errors[i].reason.in(), e.errors[i].desc.in(), e.errors[i].origin.in());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "740x_server: uncaught CORBA exception %s\n", e._name());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "740x_server: uncaught exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "740x_server: uncaught exception of unknown type\n");
  }
}

// std::terminate: say why and where, then abort(), whose SIGABRT zeroes the
// outputs.
void OnTerminate() {
  std::fprintf(stderr, "740x_server: std::terminate called\n");
  SayWhatEscaped();
  void* frames[48];
  const int n = backtrace(frames, static_cast<int>(std::size(frames)));
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::abort();
}

// Ends the process by `signo`'s default action, from this thread.
[[noreturn]] void EndBy(int signo) {
  signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signo);
  _exit(128 + signo);  // a default action that does not end the process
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
  // A signal during the start waits for the devices (and their lines).
  pollfd up{g_up[0], POLLIN, 0};
  while (poll(&up, 1, -1) < 0 && errno == EINTR) {
  }
  M7401Supply::StopEveryLine();
  close(g_done[1]);  // wakes every handler that waits
  if (!EndsCleanly(signo)) EndBy(signo);
  omni_thread::ensure_self self;
  try {
    Tango::Util::instance()->get_dserver_device()->kill();
  } catch (const Tango::DevFailed&) {
    _exit(1);
  }
}

// The signals whose default action ends the process.
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) signals.push_back(signo);
  return signals;
}

// Installs the handler for `signals` and unblocks them in this thread.
void Catch(const std::vector<int>& signals) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t set;
  sigemptyset(&set);
  for (int signo : signals) {
    struct sigaction current {};
    if (sigaction(signo, nullptr, &current) != 0) continue;
    // Taken by someone else (ignored, or a sanitizer's handler): left so.
    if (!EndsCleanly(signo) && current.sa_handler != SIG_DFL) continue;
    sigaction(signo, &action, nullptr);
    sigaddset(&set, signo);
  }
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

}  // namespace server::tango

// cppTango's signal thread waits for SIGINT, SIGTERM, SIGHUP and SIGQUIT
// with sigwait (it is the only caller in the process) and drops a SIGHUP
// it takes. It takes one only while the main thread blocks the signal: in
// the moment between Tango's signal object blocking it and
// CatchCleanEndsFromTheStart taking it back. The server's own sigwait
// hands such a SIGHUP to the shutdown thread instead.
extern "C" __attribute__((visibility("default"))) int sigwait(const sigset_t* set, int* sig) {
  using Sigwait = int (*)(const sigset_t*, int*);
  static const Sigwait next = reinterpret_cast<Sigwait>(dlsym(RTLD_NEXT, "sigwait"));
  for (;;) {
    const int result = next(set, sig);
    if (result != 0 || *sig != SIGHUP) return result;
    server::tango::OnSignal(SIGHUP);
  }
}

namespace server::tango {

void CatchCleanEndsFromTheStart() {
  if (pipe2(g_wake, O_CLOEXEC) != 0 || pipe2(g_done, O_CLOEXEC) != 0 ||
      pipe2(g_up, O_CLOEXEC) != 0) {
    std::perror("740x_server: pipe");
    return;
  }
  // A signal from here on waits in the pipe for the shutdown thread.
  const std::vector<int> clean = {SIGTERM, SIGINT, SIGHUP};
  Catch(clean);
  // Tango's signal object (which Tango::Util::init would make a moment
  // later) blocks every signal in this thread, resets SIGINT and starts
  // Tango's signal thread: the three are taken back at once, before that
  // thread is under way.
  Tango::DServerSignal::instance();
  Catch(clean);
  // Started while this thread blocks the other signals: it keeps them
  // blocked.
  std::thread(ShutdownThread).detach();
}

void InstallShutdownSignals() {
  if (g_up[1] < 0) return;  // no pipes: CatchCleanEndsFromTheStart said why
  std::set_terminate(OnTerminate);
  Catch(EndingSignals());
  close(g_up[1]);  // a signal of the start is carried out now
}

}  // namespace server::tango
