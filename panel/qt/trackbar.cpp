#include "trackbar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace panel::qt {

Trackbar::Trackbar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

bool Trackbar::onHandle(const QPoint& at) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->hitTestComplexControl(QStyle::CC_Slider, &option, at, this) ==
         QStyle::SC_SliderHandle;
}

void Trackbar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const QPoint at = event->position().toPoint();
  if (onHandle(at)) {
    QSlider::mousePressEvent(event);  // the thumb is grabbed: a drag may follow
    return;
  }
  // A click in the channel: one page step towards the click, reported like
  // any other action that is not a drag.
  event->accept();
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle =
      style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  triggerAction(at.x() < handle.center().x() ? SliderPageStepSub : SliderPageStepAdd);
}

}  // namespace panel::qt
