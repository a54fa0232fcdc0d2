// The coarse set-point control: a horizontal slider whose value only a drag
// of its thumb with the left button may change. A left press elsewhere in
// the channel reports a page step, which the panel answers by putting the
// thumb back; presses of the other buttons do nothing, so that no style's
// "jump to the pointer" button can grab the thumb from the channel.
#pragma once

#include <QSlider>

namespace panel::qt {

class Trackbar : public QSlider {
  Q_OBJECT
 public:
  explicit Trackbar(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect handleRect() const;
};

}  // namespace panel::qt
