/*
 * Adds a button and a shortcut that pop up a menu of operating points, and keeps the button's
 * text, state and place in step with the supply. The object enters itself in the supply's
 * observers; ticks and a few events lead to update, which returns early unless something it shows
 * has changed. A click or the shortcut runs openMenu, and the picked name goes on to
 * supply::OperatorGoTo. The supply must outlive the object, whose destructor takes it out of the
 * observers again.
 */
#include "goto_front.h"

#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>

#include "panel_window.h"

namespace panel::qt {
namespace {

// The row left of the "Log file" label, in dialog units: the Trends button
// from its left, Standby and Go to after it, each the height of CLOSE.
constexpr int kRowX = 8, kRowEnd = 74, kRowY = 253, kRowH = 16, kGap = 2;
// The widths of the row as the Trends and Standby fronts place it alone,
// and with Go to beside both.
constexpr int kTrendsW = 40, kStandbyW = 24, kTrendsNarrowW = 24, kStandbyNarrowW = 18;

}  // namespace

GoToFront::GoToFront(PanelWindow& window, supply::Supply& panel)
    : window_(window), panel_(panel) {
  button_ = new QPushButton(QStringLiteral("Go to"), &window);
  button_->setAutoDefault(false);
  window.addControl(supply::kGoToButton, button_);
  button_->hide();
  menu_ = new QMenu(button_);
  QObject::connect(button_, &QPushButton::clicked, button_, [this] { openMenu(); });
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), button_);
  shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(shortcut, &QShortcut::activated, button_, [this] {
    // The shortcut obeys the same limits as a click: without points the button is hidden, on a
    // read-only panel it is disabled, and the key does nothing.
    if (button_->isVisible() && button_->isEnabled()) openMenu();
  });
  panel_.observers.push_back(this);
}

GoToFront::~GoToFront() {
  auto& o = panel_.observers;
  // The search compares observer pointers, so this is converted to the base first; the base is
  // private, so the conversion has to be made inside the class.
  supply::SupplyObserver* self = this;
  o.erase(std::remove(o.begin(), o.end(), self), o.end());
}

void GoToFront::fillMenu() {
  menu_->clear();
  for (const std::string& name : supply::OperatingPointNames(panel_)) {
    QAction* action = menu_->addAction(QString::fromStdString(name));
    // The name is captured by value, because the list the loop runs over is gone by the time an
    // action is triggered.
    QObject::connect(action, &QAction::triggered, button_,
                     [this, name] { supply::OperatorGoTo(panel_, name); });
  }
}

void GoToFront::openMenu() {
  // Filled afresh at each opening, so the menu shows the current names without having to follow
  // their changes.
  fillMenu();
  if (menu_->isEmpty()) return;
  menu_->popup(button_->mapToGlobal(QPoint(0, button_->height())));
}

// Shares out the units from 8 to 74, Go to taking what is left. With Standby, Trends spans 8 to
// 32, Standby 34 to 52 and Go to 54 to 74; without it, Trends spans 8 to 48 and Go to 50 to 74.
void GoToFront::placeRow(bool shown) {
  const DialogUnits& u = window_.units();
  QWidget* trends = window_.control(supply::kTrendsButton);
  QWidget* standby = window_.control(supply::kStandbyButton);
  // isHidden tells whether the button itself was hidden. isVisible would also be false while the
  // window is not yet shown, and the row would be laid out as if Standby were missing.
  const bool withStandby = standby && !standby->isHidden();
  int x = kRowX;
  const int trendsW = shown && withStandby ? kTrendsNarrowW : kTrendsW;
  if (trends) trends->setGeometry(u.rect(x, kRowY, trendsW, kRowH));
  x += trendsW + kGap;
  if (standby) {
    const int w = shown ? kStandbyNarrowW : kStandbyW;
    standby->setGeometry(u.rect(x, kRowY, w, kRowH));
    if (withStandby) x += w + kGap;
  }
  button_->setGeometry(u.rect(x, kRowY, kRowEnd - x, kRowH));
}

void GoToFront::update() {
  const bool shown = panel_.remote ? !panel_.points.heldNames.empty()
                                   : !panel_.points.points.empty();
  QWidget* standby = window_.control(supply::kStandbyButton);
  // Standby's state is part of the comparison below because the widths in the row depend on it; a
  // change is picked up at the next tick.
  const bool withStandby = standby && !standby->isHidden();
  // Called at every tick: nothing to do while nothing it shows changed.
  if (updated_ && shown == shown_ && withStandby == withStandby_ &&
      panel_.follow.readOnly == readOnly_ && panel_.points.progress == progress_)
    return;
  // Forces the first pass through: with no points, no Standby and no progress, the values equal
  // the members' initial ones and the row would not be placed.
  updated_ = true;
  shown_ = shown;
  withStandby_ = withStandby;
  readOnly_ = panel_.follow.readOnly;
  progress_ = panel_.points.progress;
  placeRow(shown);
  // Asked relative to the window, so the answer is right even before the window is on the screen.
  if (button_->isVisibleTo(&window_) != shown) button_->setVisible(shown);
  button_->setEnabled(!panel_.follow.readOnly);
  // The step under way, else the control's name.
  std::string point;
  int step = 0, count = 0;
  const std::string& progress = panel_.points.progress;
  const QString text = supply::ProgressStep(progress, point, step, count)
                           ? QStringLiteral("%1/%2").arg(step).arg(count)
                           : QStringLiteral("Go to");
  if (button_->text() != text) button_->setText(text);
  const QString tip = QString::fromStdString(progress);
  if (button_->toolTip() != tip) button_->setToolTip(tip);
}

void GoToFront::tickDone(const supply::Supply&, const std::array<bool, 4>&) { update(); }

void GoToFront::event(const supply::Supply&, supply::SupplyEvent what, int) {
  if (what == supply::SupplyEvent::kConnected || what == supply::SupplyEvent::kConfigReloaded ||
      what == supply::SupplyEvent::kPointProgress)
    update();
}

}  // namespace panel::qt
