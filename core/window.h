// What the supply needs from its host, and what the panel's dialog is.
//
// The core never includes Qt. The supply asks its Host for the few services
// it needs; the panel's dialog addresses the controls by their ids.
// panel/qt/ implements both with widgets, tests in memory
// (tests/support/); the Tango server is a host without a dialog.
#pragma once

#include <functional>
#include <string>

namespace supply {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct Size {
  int width = 0, height = 0;
};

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

// The panel's dialog: its controls by id, its boxes and windows. A program
// that shows the dialog is also the supply's host.
class Window : public Host {
 public:

  // --- Controls of the panel, by id -------------------------------------
  virtual void setText(int id, const std::string& text) = 0;
  virtual std::string text(int id) const = 0;
  virtual void setVisible(int id, bool visible) = 0;
  virtual bool isVisible(int id) const = 0;
  // Check boxes and radio buttons; setting the state sends no command.
  virtual void setChecked(int id, bool checked) = 0;
  virtual bool isChecked(int id) const = 0;
  // Trackbars and progress bars.
  virtual void setRange(int id, int low, int high) = 0;
  virtual void setPosition(int id, int position) = 0;
  virtual int position(int id) const = 0;
  virtual void setFocus(int id) = 0;
  // Greys a control out (it takes no input) or gives it back.
  virtual void setEnabled(int id, bool enabled) {
    (void)id;
    (void)enabled;
  }
  virtual bool isEnabled(int id) const {
    (void)id;
    return true;
  }
  // The coolant lamp (kCoolantLamp): red image when `red`, else green.
  virtual void setLampImage(int id, bool red) = 0;

  // --- The panel window -------------------------------------------------
  // Window rectangle in screen pixels, as setPanelRect() takes it.
  virtual Rect panelRect() const = 0;
  // Moves and resizes the panel window.
  virtual void setPanelRect(const Rect& rect) = 0;
  // The whole window on the screen as it is shown now, title bar and
  // borders included; help popups are placed from it. A host whose
  // panelRect() is that rectangle already need not override it.
  virtual Rect frameRect() const { return panelRect(); }

  // --- Boxes and windows -----------------------------------------------
  // Warning box, caption "740x_control", one OK button. Blocks (a nested
  // loop keeps the poll timer running) until the operator closes it.
  virtual void showWarning(const std::string& text) = 0;
  // The same box without blocking: `closed` runs when the operator closes
  // it. For warnings raised by the poll cycle, which must not stop.
  virtual void showWarningLater(const std::string& text,
                                std::function<void()> closed) = 0;
  virtual void beep() = 0;

  // The alarm window ("Alarm"): shown without blocking, the whole window
  // centred on the mouse pointer. While it is open the
  // host calls AlarmTimerTick() once a second and AlarmCloseCommand() on
  // CLOSE or Enter (alarm.h).
  virtual void openAlarmWindow() = 0;
  virtual void setAlarmText(const std::string& text) = 0;
  virtual void closeAlarmWindow() = 0;

  // Help popup: size of `text` wrapped and centred at the template width,
  // the primary screen's size, and the popup itself at the given rectangle.
  virtual Size measureHelpText(const std::string& text) = 0;
  virtual Size screenSize() const = 0;
  virtual void showHelpPopup(const std::string& text, const Rect& rect) = 0;
};

}  // namespace supply
