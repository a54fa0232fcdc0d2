// The help popup: a white borderless window on top of everything that
// shows a help text centred from its top. It closes on a key press, on a
// click on it and when it loses the focus (a click anywhere else).
#pragma once

#include <QWidget>

namespace panel::qt {

class HelpPopup : public QWidget {
  Q_OBJECT
 public:
  HelpPopup(const QString& text, const QFont& font);
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString text_;
};

}  // namespace panel::qt
