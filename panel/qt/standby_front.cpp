/*
 * Adds a button and a Ctrl+B shortcut that send the model the same standby command. The object
 * observes the model from construction to destruction, and a finished tick, a connection or a
 * configuration reload makes it recheck whether the button shows.
 */
#include "standby_front.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>

#include "panel_window.h"

namespace panel::qt {
namespace {

// Right of the Trends button, over the hidden coolant lamp, left of the
// "Log file" label; the height of CLOSE.
constexpr int kButtonX = 50, kButtonY = 253, kButtonW = 24, kButtonH = 16;

}  // namespace

// Both references must outlive this object, since the destructor still edits the panel's observer
// list.
StandbyFront::StandbyFront(PanelWindow& window, supply::Supply& panel)
    : window_(window), panel_(panel) {
  button_ = new QPushButton(QStringLiteral("Stby"), &window);
  button_->setAutoDefault(false);
  button_->setGeometry(window.units().rect(kButtonX, kButtonY, kButtonW, kButtonH));
  window.addControl(supply::kStandbyButton, button_);
  button_->hide();
  QObject::connect(button_, &QPushButton::clicked, button_,
                   [this] { supply::PanelCommand(panel_, supply::kStandbyButton, false); });
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), button_);
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, button_, [this] {
    // Ctrl+B obeys the same condition as a click: nothing is sent while the button is hidden.
    if (button_->isVisible()) supply::PanelCommand(panel_, supply::kStandbyButton, false);
  });
  panel_.observers.push_back(this);
}

StandbyFront::~StandbyFront() {
  auto& o = panel_.observers;
  supply::SupplyObserver* self = this;
  o.erase(std::remove(o.begin(), o.end(), self), o.end());
}

void StandbyFront::update() {
  const bool shown = supply::RampConfigured(panel_);
  // isVisibleTo ignores whether the window itself is shown; with isVisible, a window not yet shown
  // would make every tick call setVisible again.
  if (button_->isVisibleTo(&window_) != shown) button_->setVisible(shown);
}

void StandbyFront::tickDone(const supply::Supply&, const std::array<bool, 4>&) { update(); }

void StandbyFront::event(const supply::Supply&, supply::SupplyEvent what, int) {
  if (what == supply::SupplyEvent::kConnected || what == supply::SupplyEvent::kConfigReloaded)
    update();
}

}  // namespace panel::qt
