// Every way the server can be ended that still lets it run code zeroes the
// outputs and closes the port first.
//
// - SIGTERM, SIGINT and SIGHUP end the server cleanly: outputs zeroed, port
//   closed, then the Tango server shut down (exit status 0). cppTango's own
//   signal thread takes these signals too, and discards SIGHUP.
// - Every other signal whose default action ends the process (SIGQUIT,
//   SIGABRT, which std::terminate and abort() raise, SIGUSR1, SIGUSR2,
//   SIGALRM, the real-time signals, and faults such as SIGSEGV that
//   nobody else, e.g. a sanitizer, handles): outputs zeroed and port closed,
//   then the process ends by that signal's own default action, so that its
//   status (and a core dump) still tell what ended it. A signal raised in a
//   thread waits there, at most kGraceSeconds, for the outputs to be zeroed.
// - A signal some library already ignores or handles (SIGPIPE) is left so.
//
// What no process can handle (SIGKILL, the OOM killer, a power loss, a
// thread stuck in the line itself) is covered by the modules' one-second
// watchdogs.
//
// The handlers are installed in the main thread, which unblocks the
// signals for itself: Linux hands a signal sent to the process to its main
// thread first when that thread accepts it. A handler only wakes a thread
// of ours, which does the work.
//
// SIGTERM, SIGINT and SIGHUP are taken from the first moment of main on:
// until then Tango's signal thread would take them (and drop SIGHUP) while
// the server starts and opens its ports. One that comes during the start
// is carried out as soon as the devices are made. A SIGHUP that Tango's
// signal thread still takes (it waits in sigwait, which the server
// provides) is handed to the shutdown thread as well. (Before main runs, in
// the process's first milliseconds, a signal's default action ends it; no
// port is open then.)
#pragma once

namespace server::tango {

// Call first in main, before Tango::Util::init: makes Tango's signal
// thread (which resets SIGINT and SIGQUIT) and then takes SIGTERM, SIGINT
// and SIGHUP. Threads started from here on by the main thread accept those
// three too; their handler only wakes the shutdown thread.
void CatchCleanEndsFromTheStart();

// Call from the main thread after the Tango server is initialised (its
// devices made): every other ending signal, and a clean end asked for
// during the start is carried out now.
void InstallShutdownSignals();

}  // namespace server::tango
