// The Qt panel window for tests of the controls a front adds: the connect
// sequence's pause skipped, warnings recorded instead of shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "panel_window.h"

namespace supply::testing {

class QuietPanelWindow : public panel::qt::PanelWindow {
 public:
  void sleepMs(int) override {}
  void showWarning(const std::string& text) override { warnings.push_back(text); }
  void showWarningLater(const std::string& text, std::function<void()>) override {
    warnings.push_back(text);
  }
  std::vector<std::string> warnings;
};

}  // namespace supply::testing
