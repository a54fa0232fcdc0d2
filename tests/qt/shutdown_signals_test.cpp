// The panel's ways to end: the last resort (the outputs set to zero without
// the window) runs once on every path that cannot come back to the event
// loop, and a signal sent to end the program reaches the shutdown through
// the event loop. Each path runs in a child process (a death test); the
// last resort writes a word on stderr for the parent to see.
// (tests/program/exit_paths.py runs the real program on the simulated
// supply and checks the frames on the line.)
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include "shutdown_signals.h"

namespace panel::qt {
namespace {

void LastResort() { std::fputs("[outputs zeroed]\n", stderr); }

// Runs `end` under the handlers, as the panel installs them once its link
// is open.
[[noreturn]] void EndUnderTheHandlers(const std::function<void()>& end) {
  int argc = 1;
  char name[] = "shutdown_signals_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  ShutdownSignals handlers([] { std::fputs("[shutdown]\n", stderr); std::_Exit(3); }, LastResort);
  handlers.armAtExit();
  end();
  QTimer::singleShot(0, [] {});
  app.exec();
  std::_Exit(4);
}

// Killed by the signal, or, under a sanitizer whose handler the program
// hands the fault on to, ended by its report.
bool DiedOf(int status, int signal_number) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == signal_number) ||
         (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

TEST(ShutdownSignalsDeathTest, EveryPathThatCannotReturnRunsTheLastResort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndUnderTheHandlers([] { std::terminate(); }), testing::KilledBySignal(SIGABRT),
              "outputs zeroed");
  EXPECT_EXIT(EndUnderTheHandlers([] { std::abort(); }), testing::KilledBySignal(SIGABRT),
              "outputs zeroed");
  EXPECT_EXIT(EndUnderTheHandlers([] { ::raise(SIGSEGV); }),
              [](int status) { return DiedOf(status, SIGSEGV); }, "outputs zeroed");
  EXPECT_EXIT(EndUnderTheHandlers([] { ::raise(SIGBUS); }),
              [](int status) { return DiedOf(status, SIGBUS); }, "outputs zeroed");
  // What Qt's xcb platform does when the display connection breaks.
  EXPECT_EXIT(EndUnderTheHandlers([] {
                qWarning("The X11 connection broke (error 1). Did the X11 server die?");
                std::_Exit(1);
              }),
              testing::ExitedWithCode(1), "outputs zeroed");
  // Any other exit() from inside the event loop.
  EXPECT_EXIT(EndUnderTheHandlers([] { std::exit(1); }), testing::ExitedWithCode(1),
              "outputs zeroed");
}

// The last resort runs once, even when a fault follows the terminate.
TEST(ShutdownSignalsDeathTest, TheLastResortRunsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndUnderTheHandlers([] {
                RunLastResort();
                std::abort();
              }),
              testing::KilledBySignal(SIGABRT), "^\\[outputs zeroed\\]\n$");
}

// A signal sent to end the program goes through the event loop to the
// shutdown, SIGQUIT and the real-time signals among them.
TEST(ShutdownSignalsDeathTest, EndingSignalsReachTheShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int s : {SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGRTMIN + 2}) {
    SCOPED_TRACE(s);
    EXPECT_EXIT(EndUnderTheHandlers([s] { ::raise(s); }), testing::ExitedWithCode(3),
                "^\\[shutdown\\]\n$");
  }
}

// Another process sends `signal_number` to this one.
void SentByAnotherProcess(int signal_number) {
  const pid_t self = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::kill(self, signal_number);
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
}

// A fault signal that another process sends is no fault of the program: it
// may come in the middle of an exchange on the line, so it goes through the
// event loop to the shutdown, as an ending signal does. Should the event
// loop not run the shutdown (the GUI thread stuck), the last resort runs
// after a few seconds and the process dies of the signal.
TEST(ShutdownSignalsDeathTest, AFaultSignalSentFromOutsideReachesTheShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int s : {SIGSEGV, SIGABRT, SIGBUS}) {
    SCOPED_TRACE(s);
    EXPECT_EXIT(EndUnderTheHandlers([s] { SentByAnotherProcess(s); }),
                testing::ExitedWithCode(3), "^\\[shutdown\\]\n$");
  }
  EXPECT_EXIT(EndUnderTheHandlers([] {
                SentByAnotherProcess(SIGSEGV);
                ::sleep(10);  // the GUI thread does not come back to its event loop
              }),
              [](int status) { return DiedOf(status, SIGSEGV); }, "outputs zeroed");
}

// Once the program ends through main (the handlers destroyed after the
// shutdown), exit runs nothing more.
[[noreturn]] void EndThroughMain() {
  int argc = 1;
  char name[] = "shutdown_signals_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  {
    ShutdownSignals handlers([] {}, LastResort);
    handlers.armAtExit();
  }
  std::exit(0);
}

TEST(ShutdownSignalsDeathTest, AfterTheNormalEndNothingRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndThroughMain(), testing::ExitedWithCode(0), "^$");
}

TEST(ShutdownSignals, TheSignalListsCoverEverySignalThatEndsTheProcess) {
  const std::vector<int> ending = ShutdownSignals::EndingSignals();
  const std::vector<int> faults = ShutdownSignals::FaultSignals();
  auto listed = [&](int s) {
    return std::count(ending.begin(), ending.end(), s) + std::count(faults.begin(), faults.end(), s);
  };
  // Every signal whose default action ends the process, except SIGKILL
  // (which cannot be caught), is listed exactly once.
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (s == SIGKILL || s == SIGSTOP || s == SIGTSTP || s == SIGTTIN || s == SIGTTOU ||
        s == SIGCONT || s == SIGCHLD || s == SIGURG || s == SIGWINCH || (s > 31 && s < SIGRTMIN))
      continue;
    EXPECT_EQ(listed(s), 1) << s << " " << strsignal(s);
  }
}

}  // namespace
}  // namespace panel::qt
