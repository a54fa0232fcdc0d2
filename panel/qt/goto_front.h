// The Go to button (control id kGoToButton) and Ctrl+G: a menu of the
// operating points, added to the panel in the row of the Trends and
// Standby buttons, over the always hidden coolant lamp, so that no control
// of the panel template moves. Shown only while the points file gave
// points (on a remote supply: while its server has points). A point picked
// is the model's Go to (OperatorGoTo): run here, or asked of the server.
// During a run the button reads the step under way ("3/7") and its tool tip
// the whole progress with the time left.
#pragma once

#include <string>

#include "core/supply.h"

class QMenu;
class QPushButton;

namespace panel::qt {

class PanelWindow;

class GoToFront : private supply::SupplyObserver {
 public:
  GoToFront(PanelWindow& window, supply::Supply& panel);
  ~GoToFront() override;
  GoToFront(const GoToFront&) = delete;
  GoToFront& operator=(const GoToFront&) = delete;

  QPushButton* button() const { return button_; }
  QMenu* menu() const { return menu_; }
  // Shows the button while there are points, with the run's step, and
  // places the row's buttons.
  void update();
  // Opens the menu below the button (a click, Ctrl+G).
  void openMenu();

 private:
  void tickDone(const supply::Supply& p, const std::array<bool, 4>& enabled) override;
  void event(const supply::Supply& p, supply::SupplyEvent what, int detail) override;
  void fillMenu();
  void placeRow(bool shown);

  PanelWindow& window_;
  supply::Supply& panel_;
  QPushButton* button_ = nullptr;
  QMenu* menu_ = nullptr;
  // What the last update showed (never before the first).
  bool shown_ = false, withStandby_ = false, readOnly_ = false, updated_ = false;
  std::string progress_;
};

}  // namespace panel::qt
