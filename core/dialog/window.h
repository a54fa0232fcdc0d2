// The panel's dialog: its controls by id, its boxes and windows. The core
// never includes Qt: panel/qt/ implements this with widgets, tests in memory
// (tests/support/). A program that shows the dialog is also the supply's
// host.
#pragma once

#include <functional>
#include <string>

#include "core/host.h"

namespace supply {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct Size {
  int width = 0, height = 0;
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
