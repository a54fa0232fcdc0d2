#include "trends_front.h"

#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <cstdio>

#include "boxes.h"
#include "core/supply.h"
#include "panel_window.h"
#include "trends_window.h"

// The panel's images live in the panel library's resources, which a static
// library must register itself; the log viewer has no panel to do it.
static void InitPanelResources() { Q_INIT_RESOURCE(panel); }

namespace panel::trends::qt {
namespace {

// Below the "Calculated" group, left of the log name, where the template
// has only the always hidden coolant label; the height of CLOSE.
constexpr int kButtonX = 8, kButtonY = 253, kButtonW = 40, kButtonH = 16;

}  // namespace

TrendsFront::TrendsFront(panel::qt::PanelWindow& window, Supply& panel)
    : QObject(&window), panelWindow_(window), panel_(panel), recorder_(history_) {
  panel_.observers.push_back(&recorder_);

  button_ = new QPushButton(tr("Trends"), &window);
  button_->setAutoDefault(false);
  button_->setGeometry(window.units().rect(kButtonX, kButtonY, kButtonW, kButtonH));
  window.addControl(kTrendsButtonId, button_);
  button_->show();
  connect(button_, &QPushButton::clicked, this, [this] { open(); });

  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), &window);
  connect(shortcut, &QShortcut::activated, this, [this] { open(); });
}

TrendsFront::~TrendsFront() {
  auto& o = panel_.observers;
  o.erase(std::remove(o.begin(), o.end(), &recorder_), o.end());
}

QRect PlaceBesidePanel(const QSize& wanted, const QSize& least, const QRect& panel,
                       const QRect& bottomRow, const QRect& available) {
  // The places clear of the panel: right of it, left, below, above; each
  // as large as the room allows, up to the size wanted.
  const int right = available.right() - panel.right();
  const int left = panel.left() - available.left();
  const int below = available.bottom() - panel.bottom();
  const int above = panel.top() - available.top();
  const int h = std::min(wanted.height(), available.height());
  const int w = std::min(wanted.width(), available.width());
  const int y = std::clamp(panel.top(), available.top(), available.bottom() + 1 - h);
  const int x = std::clamp(panel.left(), available.left(), available.right() + 1 - w);
  const QRect clear[] = {
      QRect(panel.right() + 1, y, std::min(wanted.width(), right), h),
      QRect(panel.left() - std::min(wanted.width(), left), y, std::min(wanted.width(), left), h),
      QRect(x, panel.bottom() + 1, w, std::min(wanted.height(), below)),
      QRect(x, panel.top() - std::min(wanted.height(), above), w, std::min(wanted.height(), above)),
  };
  // The largest that is not smaller than the least; the first of equals.
  QRect best;
  for (const QRect& r : clear) {
    if (r.width() < least.width() || r.height() < least.height()) continue;
    if (best.isNull() || qint64(r.width()) * r.height() > qint64(best.width()) * best.height()) best = r;
  }
  if (!best.isNull()) return best;
  // Over the panel, above its bottom row.
  const int aboveRow = bottomRow.top() - available.top();
  if (aboveRow >= least.height())
    return QRect(available.right() + 1 - w, available.top(), w, std::min(wanted.height(), aboveRow));
  return QRect(available.topLeft(), wanted.boundedTo(available.size()));
}

void TrendsFront::open() {
  if (!window_) {
    window_ = std::make_unique<TrendsWindow>(history_);
    place();
  }
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

// Places a new window clear of the panel, unless the place kept from the
// last run leaves the panel's bottom row clear.
void TrendsFront::place() {
  QWidget* panelWindow = &panelWindow_;
  QScreen* screen = panelWindow->screen();
  if (!screen) return;
  const QRect panel = panelWindow->frameGeometry();
  QRect bottomRow;
  if (QWidget* close = panelWindow_.control(kCloseButton)) {
    const QPoint at = close->mapToGlobal(QPoint(0, 0));
    bottomRow = QRect(panel.left(), at.y() - 4, panel.width(), panel.bottom() - at.y() + 5);
  }
  // The frame of a window not yet shown: the panel's stands for it.
  const QMargins frame(panelWindow->geometry().left() - panel.left(), panelWindow->geometry().top() - panel.top(),
                       panel.right() - panelWindow->geometry().right(),
                       panel.bottom() - panelWindow->geometry().bottom());
  const QRect kept = window_->geometry().marginsAdded(frame);
  if (window_->hasKeptGeometry() && !kept.intersects(bottomRow) && screen->availableGeometry().contains(kept))
    return;
  const QSize least = QSize(640, 420).expandedTo(window_->minimumSizeHint()).grownBy(frame);
  const QRect at =
      PlaceBesidePanel(window_->size().grownBy(frame), least, panel, bottomRow, screen->availableGeometry());
  window_->setGeometry(at.marginsRemoved(frame));
}

int ShowLogAlone(const QString& path) {
  InitPanelResources();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/AIcon")));
  QString error;
  TrendsWindow* window = TrendsWindow::ForLog(path, &error);
  if (!window) {
    std::fprintf(stderr, "740x_test: %s\n", error.toLocal8Bit().constData());
    panel::qt::ShowWarningBox(error);
    return 1;
  }
  window->show();
  return QApplication::exec();
}

}  // namespace panel::trends::qt
