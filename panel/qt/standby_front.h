// The Standby button (control id kStandbyButton) and Ctrl+B: added to the
// panel beside the Trends button, over the always hidden coolant lamp, so
// that no control of the panel template moves. Shown only while the
// configuration has a ramp rate; a click is the panel's command, and the
// model carries out Standby.
#pragma once

#include "core/supply.h"

class QPushButton;

namespace panel::qt {

class PanelWindow;

class StandbyFront : private supply::SupplyObserver {
 public:
  StandbyFront(PanelWindow& window, supply::Supply& panel);
  ~StandbyFront() override;
  StandbyFront(const StandbyFront&) = delete;
  StandbyFront& operator=(const StandbyFront&) = delete;

  QPushButton* button() const { return button_; }
  // Shows the button while the configuration has a ramp.
  void update();

 private:
  void tickDone(const supply::Supply& p, const std::array<bool, 4>& enabled) override;
  void event(const supply::Supply& p, supply::SupplyEvent what, int detail) override;

  PanelWindow& window_;
  supply::Supply& panel_;
  QPushButton* button_ = nullptr;
};

}  // namespace panel::qt
