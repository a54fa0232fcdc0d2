/*
 * Keeps the window's state in memory and answers the control logic from it. Writing to an id
 * creates its control, while reading an unknown id gives a default and creates nothing. Warnings
 * and waiting go out through the owner's callbacks.
 */
#include "headless_window.h"

#include <chrono>
#include <thread>

namespace server {

std::string HeadlessWindow::text(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? std::string() : it->second.text;
}

bool HeadlessWindow::isVisible(int id) const {
  auto it = controls_.find(id);
  // An unknown control counts as visible, as a new Control does.
  return it == controls_.end() || it->second.visible;
}

bool HeadlessWindow::isChecked(int id) const {
  auto it = controls_.find(id);
  return it != controls_.end() && it->second.checked;
}

void HeadlessWindow::setRange(int id, int low, int high) {
  // The position is not clamped to the new range.
  Control& c = controls_[id];
  c.low = low;
  c.high = high;
}

int HeadlessWindow::position(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? 0 : it->second.position;
}

void HeadlessWindow::showWarning(const std::string& text) {
  if (onMessage) onMessage(text);
}

void HeadlessWindow::showWarningLater(const std::string& text, std::function<void()> closed) {
  if (onMessage) onMessage(text);
  // The callback runs before this call returns, so the logic must be ready for it beforehand.
  if (closed) closed();
}

void HeadlessWindow::openAlarmWindow() {
  alarmOpen_ = true;
  alarmText_.clear();
  // Opening an already open window counts again.
  ++alarmOpenings_;
}

void HeadlessWindow::closeAlarmWindow() {
  alarmOpen_ = false;
  alarmText_.clear();
}

void HeadlessWindow::startPollTimer(int period_ms) {
  pollTimerRunning_ = true;
  pollTimerPeriodMs_ = period_ms;
}

long long HeadlessWindow::clockMs() const {
  if (clock) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void HeadlessWindow::sleepMs(int ms) {
  if (sleeper) {
    sleeper(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

}  // namespace server
