// What the supply needs from the program that runs it: the poll timer, the
// clock, a pause, the end, and the work other threads hand in between two
// exchanges. The panel's dialog (dialog/window.h) is a host that also shows
// the dialog; the Tango server and the Channel Access server are hosts
// without one; tests run hosts in memory (tests/support/).
#pragma once

namespace supply {

// What the supply needs from the program that runs it, whether or not it
// shows the panel's dialog: the poll timer, the clock, a pause, and the end.
class Host {
 public:
  virtual ~Host() = default;
  // Timer 1: PollCycle() every `period_ms`.
  virtual void startPollTimer(int period_ms) = 0;
  virtual void stopPollTimer() = 0;
  // Blocks the panel's thread (the connect sequence's pause).
  virtual void sleepMs(int ms) = 0;
  // The host's monotonic clock in milliseconds: the time of each tick's
  // readings, and the gap between ticks that the modules' watchdogs see.
  virtual long long clockMs() const = 0;
  // The connect sequence keeps the panel's thread busy for a second and
  // more: each module's reset and the pause wait on the line. It calls this
  // before the port is opened and before each of those waits, once the
  // connection lamps say how far it has come, so that the host can show the
  // panel (at creation, before the first exchange on the line) and draw it.
  // Nothing of the panel's logic may run in here: no tick, no command.
  virtual void showConnectProgress() {}
  // Ends the program's event loop with `code`.
  virtual void quit(int code) = 0;

  // Between two exchanges of a poll tick. A host whose requests come from
  // other threads (the server) may hold work that must not wait for the end
  // of the tick under way: an emergency way down (Off, Reset, the end of
  // the program) or a control system's set value. workWaiting() says so; it
  // is asked between every two exchanges and must be cheap. doWaitingWork()
  // carries that work out through the model's requests, and returns false
  // when the line is to be closed now: the tick then ends without another
  // exchange. Whatever the work changed goes out before the tick's next
  // exchange (SendChanges). A host whose requests come between ticks (the
  // panel) has none, and its ticks stay as they are.
  virtual bool workWaiting() { return false; }
  virtual bool doWaitingWork() { return true; }
};

}  // namespace supply
