/*
 * Builds a fixed-size message window that never closes itself but reports to its owner through
 * signals. openWindow places and shows it and starts the timer; each timeout goes out as tick, and
 * CLOSE or Enter as closeRequested. Whoever receives these signals has to call closeWindow, which
 * stops the timer and only hides the window, so that the same object can be opened again.
 */
#include "alarm_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>

#include "core/dialog/controls.h"
#include "dialog_units.h"
#include "core_names.h"

namespace panel::qt {

namespace {
constexpr int kTickMs = 1000;
}  // namespace

AlarmWindow::AlarmWindow(const QFont& font, const DialogUnits& du)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                           Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Alarm"));
  setFont(font);
  setFixedSize(du.x(267), du.y(93));

  message_ = new QLabel(this);
  message_->setObjectName(QString::number(kAlarmWindowText));
  message_->setTextFormat(Qt::PlainText);
  message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  message_->setWordWrap(true);
  message_->setGeometry(du.rect(17, 12, 233, 34));

  close_ = new QPushButton(QStringLiteral("CLOSE"), this);
  close_->setObjectName(QString::number(kAlarmCloseButton));
  close_->setGeometry(du.rect(115, 60, 40, 22));
  close_->setDefault(true);
  close_->setAutoDefault(true);
  connect(close_, &QPushButton::clicked, this, &AlarmWindow::closeRequested);

  const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  for (int x_du : {63, 193}) {
    auto* icon = new QLabel(this);
    icon->setPixmap(warning.pixmap(side, side));
    // Centres the icon on a slot 16 units high at y 63, whose middle, 71, is also that of CLOSE
    // (60 + 22 / 2). With a side of 32 pixels and a slot of 26, the icon starts 3 pixels above the
    // slot.
    icon->move(du.x(x_du), du.y(63) - (side - du.y(16)) / 2);
    icon->resize(side, side);
  }

  connect(&timer_, &QTimer::timeout, this, &AlarmWindow::tick);
}

void AlarmWindow::openWindow(const QMargins& frame) {
  // A window's position on the screen is that of its frame.
  const QSize whole = size().grownBy(frame);
  QPoint at = QCursor::pos() - QPoint(whole.width() / 2, whole.height() / 2);
  if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
    const QRect area = screen->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A frame wider than the screen then starts at its left edge; one of 400 pixels on
    // a 1920 pixel area at 0 gets x from 0 to 1520.
    at.setX(std::clamp(at.x(), area.left(),
                       std::max(area.left(), area.left() + area.width() - whole.width())));
    at.setY(std::clamp(at.y(), area.top(),
                       std::max(area.top(), area.top() + area.height() - whole.height())));
  }
  move(at);
  show();
  raise();
  activateWindow();
  close_->setFocus();
  // Starting a running timer restarts it, so opening the window again gives a full second before
  // the next tick.
  timer_.start(kTickMs);
}

void AlarmWindow::closeWindow() {
  timer_.stop();
  // closeEvent refuses while this is false, so it is true only for the length of hide().
  closing_ = true;
  hide();
  closing_ = false;
}

void AlarmWindow::setMessage(const QString& text) { message_->setText(text); }

void AlarmWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit closeRequested();
      return;
    case Qt::Key_Escape:
      return;  // the window has no cancel
    default:
      QDialog::keyPressEvent(event);
  }
}

void AlarmWindow::closeEvent(QCloseEvent* event) {
  // Only the countdown or CLOSE end the window, never the window manager.
  if (!closing_) event->ignore();
}

}  // namespace panel::qt
