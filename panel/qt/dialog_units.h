// Dialog units: x is a quarter of the font's average character width, y an
// eighth of its height. Templates give every place and size in them, so the
// panel keeps its proportions with any font.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace panel::qt {

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int x(int du) const { return MulDiv(du, base_.width(), 4); }
  int y(int du) const { return MulDiv(du, base_.height(), 8); }
  QRect rect(int x_du, int y_du, int w_du, int h_du) const;
  // Average character width and height in pixels.
  QSize base() const { return base_; }

  // The panel's font: the desktop's sans-serif face at 8 points.
  static QFont PanelFont();

 private:
  // a × b ÷ c rounded to the nearest integer.
  static int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

  QSize base_;
};

}  // namespace panel::qt
