// The up-down arrows beside a read-only edit: a press on the upper arrow
// reports -1, on the lower +1, and holding an arrow repeats the report.
// The control keeps no value of its own.
#pragma once

#include <QTimer>
#include <QWidget>

namespace panel::qt {

class UpDown : public QWidget {
  Q_OBJECT
 public:
  explicit UpDown(QWidget* parent = nullptr);

 signals:
  // -1 for the upper arrow, +1 for the lower one.
  void stepped(int delta);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect arrowRect(int delta) const;
  void repeat();

  int pressed_ = 0;  // delta of the arrow held down, 0 for none
  QTimer repeat_;
};

}  // namespace panel::qt
