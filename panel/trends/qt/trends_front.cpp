#include "trends_front.h"

#include <QApplication>
#include <QIcon>
#include <QPushButton>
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
    : QObject(&window), panel_(panel), recorder_(history_) {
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

void TrendsFront::open() {
  if (!window_) window_ = std::make_unique<TrendsWindow>(history_);
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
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
