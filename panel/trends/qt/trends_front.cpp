#include "trends_front.h"

#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <cstdio>

#include "boxes.h"
#include "panel.h"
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

TrendsFront::TrendsFront(panel::qt::PanelWindow& window, Panel& panel)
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
  const int h = std::min(wanted.height(), available.height());
  auto fitY = [&](int height) {
    return std::clamp(panel.top(), available.top(), available.bottom() + 1 - height);
  };
  // Beside the panel, right then left.
  const int right = available.right() - panel.right();
  const int left = panel.left() - available.left();
  if (right >= least.width() || left >= least.width()) {
    const bool toRight = right >= least.width() && (right >= wanted.width() || right >= left);
    const int w = std::min(wanted.width(), toRight ? right : left);
    const int x = toRight ? panel.right() + 1 : panel.left() - w;
    return QRect(x, fitY(h), w, h);
  }
  // Over the panel, above its bottom row.
  const int above = bottomRow.top() - available.top();
  if (above >= least.height()) {
    const int w = std::min(wanted.width(), available.width());
    const int hh = std::min(wanted.height(), above);
    return QRect(available.right() + 1 - w, available.top(), w, hh);
  }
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

// Places a new window beside the panel, unless the place kept from the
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
  const QRect at = PlaceBesidePanel(window_->size().grownBy(frame), QSize(640, 420).grownBy(frame), panel,
                                    bottomRow, screen->availableGeometry());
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
