// An in-memory panel window: controls are records keyed by id, host
// services are recorded so that tests can assert on them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/dialog/view.h"
#include "core/dialog/window.h"

namespace supply::testing {

// Stands in for the panel window without drawing anything: setters write into a map of control
// records, getters read them back, and host services leave counters, lists or last values for a
// test to inspect. An id that was never set reads like a fresh record. Time does not pass by
// itself; a test moves it through the clock fields or the sleep hook. Other hooks let a test act
// while a warning is open or the connect progress is shown.
struct FakeControl {
  std::string text;
  bool visible = true;
  bool checked = false;
  // The range is only stored: setPosition does not clamp to it.
  int low = 0, high = 100, position = 0;
  int lampRed = -1;  // -1 no image yet, 0 green, 1 red
  bool enabled = true;
};

class FakeWindow : public Window {
 public:
  std::map<int, FakeControl> controls;
  Rect rect{0, 0, 640, 480};
  // The whole window as shown, when it differs from `rect` (a title bar).
  std::optional<Rect> frame;
  // Holds both kinds of warning in the order raised; only the non-blocking kind also adds an entry
  // to pendingWarnings.
  std::vector<std::string> warnings;
  std::vector<std::function<void()>> pendingWarnings;  // showWarningLater
  int beeps = 0;
  bool alarmOpen = false;
  std::string alarmText;
  std::vector<std::string> alarmTexts;
  // Counts every request to open, even when the window is already open, while alarmOpen holds just
  // the present state.
  int alarmOpens = 0;
  std::vector<std::pair<std::string, Rect>> helpPopups;
  Size helpTextSize{200, 100};
  Size screen{1920, 1080};
  int pollTimerMs = 0;  // 0: stopped
  int focus = 0;
  std::vector<int> sleeps;
  int quitCode = -1;
  std::function<void(int)> onSleep;  // e.g. advance a virtual clock
  // The host clock: `clock` when set (a virtual clock), else `nowMs`.
  long long nowMs = 0;
  std::function<long long()> clock;
  int connectProgress = 0;
  std::function<void()> onConnectProgress;
  // Runs while a blocking warning is open, as the poll timer's ticks do
  // under a real box.
  std::function<void(const std::string&)> whileWarningOpen;

  // Creates the record if the id is new. The reference stays valid as more controls are added,
  // since a map does not move its elements.
  FakeControl& at(int id) { return controls[id]; }

  void setText(int id, const std::string& t) override { controls[id].text = t; }
  std::string text(int id) const override {
    // A const getter cannot use operator[], which would insert a record; find leaves the map as it
    // is.
    auto it = controls.find(id);
    return it == controls.end() ? std::string() : it->second.text;
  }
  void setVisible(int id, bool v) override { controls[id].visible = v; }
  bool isVisible(int id) const override {
    auto it = controls.find(id);
    // The fallback matches FakeControl's default, so a control counts as visible until it is
    // hidden.
    return it == controls.end() ? true : it->second.visible;
  }
  void setEnabled(int id, bool e) override { controls[id].enabled = e; }
  bool isEnabled(int id) const override {
    auto it = controls.find(id);
    return it == controls.end() || it->second.enabled;
  }
  void setChecked(int id, bool c) override { controls[id].checked = c; }
  bool isChecked(int id) const override {
    auto it = controls.find(id);
    return it != controls.end() && it->second.checked;
  }
  void setRange(int id, int low, int high) override {
    controls[id].low = low;
    controls[id].high = high;
  }
  void setPosition(int id, int pos) override { controls[id].position = pos; }
  int position(int id) const override {
    auto it = controls.find(id);
    return it == controls.end() ? 0 : it->second.position;
  }
  void setFocus(int id) override { focus = id; }
  void setLampImage(int id, bool red) override { controls[id].lampRed = red ? 1 : 0; }
  Rect panelRect() const override { return rect; }
  void setPanelRect(const Rect& r) override { rect = r; }
  Rect frameRect() const override { return frame ? *frame : rect; }
  void showWarning(const std::string& t) override {
    warnings.push_back(t);
    // The text is recorded first, so the hook already finds it in `warnings`. The call returns
    // only after the hook, as with a blocking box.
    if (whileWarningOpen) whileWarningOpen(t);
  }
  void showWarningLater(const std::string& t, std::function<void()> closed) override {
    warnings.push_back(t);
    pendingWarnings.push_back(std::move(closed));
  }
  // Closes the oldest pending non-blocking warning.
  void closeWarning() {
    if (pendingWarnings.empty()) return;
    // The callback is copied and its entry removed before it runs, because it may raise another
    // warning and so change the list.
    auto f = pendingWarnings.front();
    pendingWarnings.erase(pendingWarnings.begin());
    // Calling an empty std::function would throw, so a warning raised without a callback just
    // closes.
    if (f) f();
  }
  void beep() override { ++beeps; }
  void openAlarmWindow() override {
    alarmOpen = true;
    ++alarmOpens;
  }
  void setAlarmText(const std::string& t) override {
    alarmText = t;
    alarmTexts.push_back(t);
  }
  void closeAlarmWindow() override { alarmOpen = false; }
  Size measureHelpText(const std::string&) override { return helpTextSize; }
  Size screenSize() const override { return screen; }
  void showHelpPopup(const std::string& t, const Rect& r) override {
    helpPopups.emplace_back(t, r);
  }
  void startPollTimer(int ms) override { pollTimerMs = ms; }
  void stopPollTimer() override { pollTimerMs = 0; }
  void sleepMs(int ms) override {
    sleeps.push_back(ms);
    // Returns without waiting; a hook that advances the virtual clock makes the pause visible to
    // code that reads clockMs.
    if (onSleep) onSleep(ms);
  }
  long long clockMs() const override { return clock ? clock() : nowMs; }
  void showConnectProgress() override {
    ++connectProgress;
    if (onConnectProgress) onConnectProgress();
  }
  // Only records the code, so the caller carries on after this returns.
  void quit(int code) override { quitCode = code; }
};

}  // namespace supply::testing
