/*
 * Draws two stacked arrow buttons and turns left presses into step signals. A press stores the
 * arrow's direction, reports one step and starts the timer; timeouts report further steps until
 * the release clears the direction and stops the timer. Painting reads the same direction to show
 * the held arrow sunken.
 */
#include "updown.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace panel::qt {

namespace {
// Delay before an arrow held down starts repeating, and the repeat period.
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatPeriodMs = 60;
}  // namespace

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  connect(&repeat_, &QTimer::timeout, this, &UpDown::repeat);
}

QRect UpDown::arrowRect(int delta) const {
  // The lower arrow takes the odd pixel: at height 21 the upper one covers rows 0 to 9 and the
  // lower one rows 10 to 20, leaving no gap.
  const int half = height() / 2;
  return delta < 0 ? QRect(0, 0, width(), half) : QRect(0, half, width(), height() - half);
}

void UpDown::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int delta : {-1, +1}) {
    QStyleOptionButton button;
    button.initFrom(this);
    button.rect = arrowRect(delta);
    button.state |= pressed_ == delta ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &button, &painter, this);
    QStyleOption arrow = button;
    arrow.rect = button.rect.adjusted(2, 1, -2, -1);
    style()->drawPrimitive(delta < 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown,
                           &arrow, &painter, this);
  }
}

void UpDown::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = arrowRect(-1).contains(event->position().toPoint()) ? -1 : +1;
  update();
  emit stepped(pressed_);
  repeat_.start(kRepeatDelayMs);
}

void UpDown::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = 0;
  repeat_.stop();
  update();
}

void UpDown::repeat() {
  if (pressed_ == 0) return;
  // Restarting replaces the longer first delay with the repeat period.
  repeat_.start(kRepeatPeriodMs);
  emit stepped(pressed_);
}

}  // namespace panel::qt
