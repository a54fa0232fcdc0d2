/*
 * Derives the pixel size of a dialog unit from font metrics and converts template rectangles with
 * it.
 */
#include "dialog_units.h"

#include <QApplication>
#include <QFontMetrics>

namespace panel::qt {

DialogUnits::DialogUnits(const QFont& font) {
  // The average width is that of the 52 letters, rounded to whole pixels.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(kLetters);
  // Halves round up: 338 pixels give 338 / 26 = 13, then (13 + 1) / 2 = 7.
  base_ = QSize((letters / 26 + 1) / 2, metrics.height());
}

QRect DialogUnits::rect(int x_du, int y_du, int w_du, int h_du) const {
  const int left = x(x_du), top = y(y_du);
  // Sizes are differences of converted edges, so controls that touch in units also touch in
  // pixels.
  return QRect(left, top, x(x_du + w_du) - left, y(y_du + h_du) - top);
}

QFont DialogUnits::PanelFont() {
  QFont font = QApplication::font();
  font.setPointSize(8);
  return font;
}

}  // namespace panel::qt
