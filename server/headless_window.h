// The panel's window without widgets: what the control logic needs from a
// window, for a front that shows the supply elsewhere (a control system).
//
// Controls are records in memory, keyed by id. Host services never block:
// a warning box becomes a message handed to `onMessage` (the server shows it
// as its last error and logs it); the alarm window becomes a countdown that
// the owner drives with AlarmTimerTick once a second while alarmOpen() holds;
// the poll timer is a flag and a period that the owner's loop honours;
// sleepMs waits through `sleeper`, which the owner supplies (a real sleep on
// the line thread, a virtual clock in tests).
//
// Not thread-safe: only the thread that owns the panel logic uses it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "window.h"

namespace server {

class HeadlessWindow : public panel::Window {
 public:
  struct Control {
    std::string text;
    bool visible = true;
    bool checked = false;
    int low = 0, high = 100, position = 0;
  };

  // Messages the logic would show in a warning box.
  std::function<void(const std::string& text)> onMessage;
  // Waits `ms` milliseconds.
  std::function<void(int ms)> sleeper;
  // The host's monotonic clock in milliseconds (default: steady_clock).
  std::function<long long()> clock;

  bool pollTimerRunning() const { return pollTimerRunning_; }
  int pollTimerPeriodMs() const { return pollTimerPeriodMs_; }
  bool alarmOpen() const { return alarmOpen_; }
  // Counts the alarm window's openings, so that the owner can start the
  // window's one-second timer when a new one opened.
  long alarmOpenings() const { return alarmOpenings_; }
  const std::string& alarmText() const { return alarmText_; }
  bool quitRequested() const { return quitRequested_; }
  int beeps() const { return beeps_; }

  // --- panel::Window ---------------------------------------------------
  void setText(int id, const std::string& text) override { controls_[id].text = text; }
  std::string text(int id) const override;
  void setVisible(int id, bool visible) override { controls_[id].visible = visible; }
  bool isVisible(int id) const override;
  void setChecked(int id, bool checked) override { controls_[id].checked = checked; }
  bool isChecked(int id) const override;
  void setRange(int id, int low, int high) override;
  void setPosition(int id, int position) override { controls_[id].position = position; }
  int position(int id) const override;
  void setFocus(int) override {}
  void setLampImage(int, bool) override {}
  panel::Rect panelRect() const override { return rect_; }
  void setPanelRect(const panel::Rect& rect) override { rect_ = rect; }
  void showWarning(const std::string& text) override;
  // The box is "closed" at once: nobody stands in front of it.
  void showWarningLater(const std::string& text, std::function<void()> closed) override;
  void beep() override { ++beeps_; }
  void openAlarmWindow() override;
  void setAlarmText(const std::string& text) override { alarmText_ = text; }
  void closeAlarmWindow() override;
  panel::Size measureHelpText(const std::string&) override { return {}; }
  panel::Size screenSize() const override { return {}; }
  void showHelpPopup(const std::string&, const panel::Rect&) override {}
  void startPollTimer(int period_ms) override;
  void stopPollTimer() override { pollTimerRunning_ = false; }
  void sleepMs(int ms) override;
  long long clockMs() const override;
  void quit(int) override { quitRequested_ = true; }

 private:
  std::map<int, Control> controls_;
  panel::Rect rect_{0, 0, 640, 480};
  bool pollTimerRunning_ = false;
  int pollTimerPeriodMs_ = 0;
  bool alarmOpen_ = false;
  long alarmOpenings_ = 0;
  std::string alarmText_;
  bool quitRequested_ = false;
  int beeps_ = 0;
};

}  // namespace server
