// Every way the program can end leaves the outputs off, where the process
// can still run code.
//
// - A signal sent to end it (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 and
//   every other signal whose default action ends the process, real-time
//   signals included) ends it the way the title bar's close button does: the
//   handler only writes a byte into a pipe; the event loop reads it and runs
//   the shutdown on the GUI thread.
// - Where the event loop cannot be reached any more, the last resort runs
//   instead: it sets the outputs to zero without the window. It covers a
//   fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS; the
//   signal is raised again afterwards, so the process still dies of it),
//   std::terminate, the display connection lost (Qt's xcb platform says "The
//   X11 connection broke" and calls exit) and any other exit() that does not
//   come back through main.
// - A fault signal sent by another process (kill -SEGV, kill -ABRT) is no
//   fault of the program and may come in the middle of an exchange on the
//   line: it runs the shutdown through the event loop, and the process then
//   dies of that signal; the last resort runs if the shutdown has not within
//   3 s.
//
// SIGKILL, the kernel's OOM killer and a power loss run no code: the
// modules' own 1 s watchdog switches their outputs off then.
#pragma once

#include <functional>
#include <vector>

#include <QObject>

class QSocketNotifier;

namespace panel::qt {

class ShutdownSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; `shutdown` runs on the GUI thread once per
  // signal received, `lastResort` (when given) at most once, from any
  // thread.
  explicit ShutdownSignals(std::function<void()> shutdown, std::function<void()> lastResort = {},
                           QObject* parent = nullptr);
  // Restores the signals' defaults and disarms the last resort: the
  // program ends through main, after the shutdown.
  ~ShutdownSignals() override;

  // The last resort also runs when the process calls exit() from now on.
  // Called once the link is open, so that it runs before the destructors
  // of what the connection created.
  void armAtExit();

  // The signals handled through the event loop, and those that run the
  // last resort.
  static std::vector<int> EndingSignals();
  static std::vector<int> FaultSignals();

 private:
  void readSignal();

  std::function<void()> shutdown_;
  QSocketNotifier* notifier_ = nullptr;
};

// Runs the last resort now (once): what a fault, std::terminate and a lost
// display connection do. Exposed for tests.
void RunLastResort();

}  // namespace panel::qt
