#include "shutdown_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>

namespace panel::qt {

namespace {

int g_pipe[2] = {-1, -1};
std::vector<int> g_taken;  // the signals whose handler this program installed

std::function<void()>* g_lastResort = nullptr;
std::atomic<bool> g_armed{false};
std::atomic_flag g_lastResortRan = ATOMIC_FLAG_INIT;
bool g_atExitRegistered = false;

std::terminate_handler g_previousTerminate = nullptr;
QtMessageHandler g_previousMessages = nullptr;

// Room for the fault handler when the fault was a stack overflow.
constexpr std::size_t kAlternateStackSize = 64 * 1024;
std::vector<char> g_alternateStack;

void OnEndingSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

// The action each fault signal had before (the default, or a sanitizer's
// handler), restored once the last resort ran.
struct sigaction g_previousFault[NSIG];

// After the last resort the signal's earlier action comes back and the
// signal is raised again: it is delivered once this handler returns and
// ends the process as it would have without the handler (a core dump where
// it makes one; a sanitizer's report where one is installed).
void DieOf(int signal_number) {
  sigaction(signal_number, &g_previousFault[signal_number], nullptr);
  ::raise(signal_number);
}

// A fault signal sent by another process (kill -SEGV) is no fault of this
// program, and it may have come in the middle of an exchange on the line:
// it ends the panel as an ending signal does, through the event loop, and
// the process then dies of it. Should the shutdown not run within
// kFallbackSeconds (the GUI thread stuck), the last resort runs instead.
constexpr unsigned kFallbackSeconds = 3;
volatile std::sig_atomic_t g_sentFault = 0;

void OnFallback(int) {
  RunLastResort();
  DieOf(g_sentFault);
}

void OnFaultSignal(int signal_number, siginfo_t* info, void*) {
  const bool sent = info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE) &&
                    info->si_pid != ::getpid();
  if (sent && g_pipe[1] >= 0) {
    if (g_sentFault == 0) {
      g_sentFault = signal_number;
      struct sigaction fallback {};
      fallback.sa_handler = OnFallback;
      sigemptyset(&fallback.sa_mask);
      sigaction(SIGALRM, &fallback, nullptr);
      ::alarm(kFallbackSeconds);
      OnEndingSignal(signal_number);
    }
    return;
  }
  RunLastResort();
  DieOf(signal_number);
}

void OnTerminate() {
  RunLastResort();
  if (g_previousTerminate) g_previousTerminate();
  std::abort();
}

void AtExit() { RunLastResort(); }

// Qt's xcb platform reports a broken display connection with this warning
// and then calls exit(1), from inside the event loop: the window can no
// longer be used, so the last resort runs before the exit.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("X11 connection broke"))) RunLastResort();
  if (g_previousMessages) {
    g_previousMessages(type, context, text);
  } else {
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
  }
}

bool HasDefaultAction(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 &&
         !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
}

}  // namespace

std::vector<int> ShutdownSignals::EndingSignals() {
  std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,
                              SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
#ifdef SIGSTKFLT
  list.push_back(SIGSTKFLT);
#endif
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
  return list;
}

std::vector<int> ShutdownSignals::FaultSignals() {
  return {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
}

void RunLastResort() {
  if (!g_armed.load() || g_lastResortRan.test_and_set()) return;
  if (g_lastResort && *g_lastResort) (*g_lastResort)();
}

ShutdownSignals::ShutdownSignals(std::function<void()> shutdown, std::function<void()> lastResort,
                                 QObject* parent)
    : QObject(parent), shutdown_(std::move(shutdown)) {
  delete g_lastResort;
  g_lastResort = new std::function<void()>(std::move(lastResort));
  g_lastResortRan.clear();
  g_armed = true;

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) == 0) {
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ShutdownSignals::readSignal);
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : EndingSignals()) {
      if (HasDefaultAction(s) && sigaction(s, &action, nullptr) == 0) g_taken.push_back(s);
    }
  }

  g_alternateStack.resize(kAlternateStackSize);
  stack_t stack{};
  stack.ss_sp = g_alternateStack.data();
  stack.ss_size = g_alternateStack.size();
  const bool alternate = sigaltstack(&stack, nullptr) == 0;
  struct sigaction fault {};
  fault.sa_sigaction = OnFaultSignal;
  sigemptyset(&fault.sa_mask);
  fault.sa_flags = SA_SIGINFO | (alternate ? SA_ONSTACK : 0);
  // Taken whatever their action was: the earlier one runs after the last
  // resort.
  for (int s : FaultSignals()) {
    if (sigaction(s, &fault, &g_previousFault[s]) == 0) g_taken.push_back(s);
  }

  g_previousTerminate = std::set_terminate(OnTerminate);
  g_previousMessages = qInstallMessageHandler(OnQtMessage);
}

ShutdownSignals::~ShutdownSignals() {
  g_armed = false;
  for (int s : g_taken) {
    const std::vector<int> faults = FaultSignals();
    if (std::find(faults.begin(), faults.end(), s) != faults.end())
      sigaction(s, &g_previousFault[s], nullptr);
    else
      std::signal(s, SIG_DFL);
  }
  g_taken.clear();
  std::set_terminate(g_previousTerminate);
  qInstallMessageHandler(g_previousMessages);
  delete notifier_;
  if (g_pipe[0] >= 0) ::close(g_pipe[0]);
  if (g_pipe[1] >= 0) ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
  // g_lastResort stays allocated: an exit handler may still look at it.
}

void ShutdownSignals::armAtExit() {
  if (g_atExitRegistered) return;
  g_atExitRegistered = std::atexit(AtExit) == 0;
}

void ShutdownSignals::readSignal() {
  char byte;
  if (::read(g_pipe[0], &byte, 1) != 1) return;
  if (shutdown_) shutdown_();
  // A fault signal another process sent: the outputs are off and the port
  // closed; the process dies of it as it would have.
  if (const int fault = g_sentFault) {
    ::alarm(0);
    g_lastResortRan.test_and_set();  // done: the shutdown zeroed the outputs
    DieOf(fault);
  }
}

}  // namespace panel::qt
