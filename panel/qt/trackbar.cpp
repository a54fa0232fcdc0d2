#include "trackbar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace panel::qt {

Trackbar::Trackbar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

QRect Trackbar::handleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void Trackbar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const QPoint at = event->position().toPoint();
  const QRect handle = handleRect();
  if (handle.contains(at)) {
    QSlider::mousePressEvent(event);  // the thumb is grabbed: a drag may follow
    return;
  }
  // A click in the channel: one page step towards the click, reported like
  // any other action that is not a drag.
  event->accept();
  triggerAction(at.x() < handle.center().x() ? SliderPageStepSub : SliderPageStepAdd);
}

}  // namespace panel::qt
