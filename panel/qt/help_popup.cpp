#include "help_popup.h"

#include <QPainter>

namespace panel::qt {

HelpPopup::HelpPopup(const QString& text, const QFont& font)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      text_(text) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFont(font);
}

void HelpPopup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.setPen(Qt::black);
  painter.drawText(rect(), Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, text_);
}

void HelpPopup::keyPressEvent(QKeyEvent*) { close(); }

void HelpPopup::mousePressEvent(QMouseEvent*) {
  // A press inside closes the popup; one outside closes it too, as any
  // popup does, and still reaches the window under the pointer.
  close();
}

}  // namespace panel::qt
