// The "Alarm" window: a two-line message, a CLOSE button between two
// warning icons, always on top and without a close box. It blocks nothing:
// its own one-second timer reports ticks until the logic closes it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace panel::qt {

class DialogUnits;

class AlarmWindow : public QDialog {
  Q_OBJECT
 public:
  AlarmWindow(const QFont& font, const DialogUnits& units);

  // Shows the window, its frame (`frame` around the client area: title bar
  // and borders) centred on the mouse pointer and inside the screen, and
  // starts the timer.
  void openWindow(const QMargins& frame = QMargins());
  // Stops the timer and hides the window.
  void closeWindow();
  void setMessage(const QString& text);
  QString message() const { return message_->text(); }
  QPushButton* closeButton() const { return close_; }

 signals:
  // Once a second while the window is open.
  void tick();
  // CLOSE, or Enter.
  void closeRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}

 private:
  QLabel* message_;
  QPushButton* close_;
  QTimer timer_;
  bool closing_ = false;
};

}  // namespace panel::qt
