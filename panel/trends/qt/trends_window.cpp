/*
 * Builds the top-level window around a PlotArea: span, open and export controls above it, a legend
 * beside it and message and status lines below. The same class serves the running history, which
 * it borrows, and a finished log, whose history it owns. A redraw timer runs while the window is
 * on screen and polls the history; the plots' signals keep the Live button and the status line in
 * step with the view. Logs opened here are read on worker threads that hand their result back
 * through the event loop, so widgets are touched only on the window's own thread. Help mode
 * filters the application's events until one click or Escape ends it.
 */
#include "trends_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "boxes.h"
#include "csv_export.h"
#include "data_log.h"
#include "dialog_units.h"
#include "help_popup.h"

namespace panel::trends::qt {
namespace {

constexpr int kRedrawPeriodMs = 100;  // at most ten redraws a second
constexpr TimeMs kMinute = 60 * 1000;
constexpr TimeMs kHour = 60 * kMinute;
constexpr int kHelpWidthDu = 180;

struct SpanButton {
  const char* text;
  TimeMs span;
};
// A span of 0 goes unchanged to PlotArea::setSpan(), which takes it as the whole run. build() also
// tests for 0 to find the one button that makes sense without time stamps.
constexpr SpanButton kSpans[] = {{"1 min", kMinute},   {"10 min", 10 * kMinute}, {"1 h", kHour},
                                 {"8 h", 8 * kHour},   {"24 h", 24 * kHour},     {"All", 0}};

// Goes through chooseExport() as a plain int, so the class declaration needs no knowledge of this
// local type.
enum ExportKind { kCsvShown, kCsvAll, kPng };

// Every caller gets an object of its own. Returning it by value relies on C++17's guaranteed
// elision, since a QSettings can be neither copied nor moved.
QSettings Settings() { return QSettings(QStringLiteral("740x"), QStringLiteral("740x_test")); }

QString Duration(TimeMs ms) {
  if (ms < kMinute) return QStringLiteral("%1 s").arg(double(ms) / 1000, 0, 'f', ms < 10000 ? 1 : 0);
  if (ms < kHour) return QStringLiteral("%1 min").arg(double(ms) / kMinute, 0, 'f', ms < 10 * kMinute ? 1 : 0);
  if (ms < 48 * kHour) return QStringLiteral("%1 h").arg(double(ms) / kHour, 0, 'f', 1);
  return QStringLiteral("%1 days").arg(double(ms) / (24 * kHour), 0, 'f', 1);
}

QPixmap Swatch(const QColor& color) {
  QPixmap pixmap(12, 12);
  pixmap.fill(color);
  return pixmap;
}

}  // namespace

// Looks up the text by the part of the object name before the first dash, so "span-600000" and
// "span-0" share the "span" entry and all legend boxes share "series". An unknown name gives an
// empty string, which eventFilter() takes as the sign to try the parent widget. A renamed widget
// therefore loses its help without any error.
QString TrendsWindow::HelpText(const QString& name) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"live", "Live: the view ends at the newest reading and follows it.\n"
               "Zoom or pan to look back; press Live (or End) to follow again."},
      {"span", "Width of the view. In live mode it ends at the newest reading;\n"
               "otherwise it keeps the time in the middle. All: the whole run."},
      {"open", "Open a data log file written by the panel (any of its three formats)\n"
               "in a window of its own."},
      {"export", "Save the shown range or everything as CSV (one column per series,\n"
                 "ISO 8601 times, decimal point), or the plots as a PNG picture."},
      {"plots", "Wheel: zoom around the pointer. Drag: pan. Keys: arrows pan and zoom,\n"
                "Home shows everything, End returns to live mode.\n"
                "The read-out shows every series at the pointer's time;\n"
                "older data show the mean with the minimum and maximum.\n"
                "Lines mark events: Enable, Lock, alarms, the countdown's end,\n"
                "connect, Stop, reload and communication errors."},
      {"series", "Show or hide this series. The axes scale to the shown series."},
      {"status", "What the view shows, and how far back the history reaches."},
      {"message", "What the data log file held besides records: lines left out, and why."},
  };
  const QString key = name.section(QLatin1Char('-'), 0, 0);
  for (const auto& [k, text] : kTexts)
    if (key == QLatin1String(k)) return QString::fromUtf8(text);
  return {};
}

// The live window only borrows the history, which must outlive it; TrendsFront ensures this by
// declaring its history before the window pointer, so the window is destroyed first.
TrendsWindow::TrendsWindow(const History& history, QWidget* parent)
    : TrendsWindow(nullptr, history, true, QString(), true, parent) {}

// The order of steps matters. The plots must exist before build(), which asks them for their live
// and timed states, and build() must come before the signals are connected, because updateStatus()
// writes to a label made there. The span of a log is set to 0 before that, so it opens showing
// everything. The default size is set first and replaced by the stored geometry if there is one;
// whether that worked is kept in keptGeometry_.
TrendsWindow::TrendsWindow(std::unique_ptr<History> owned, const History& history, bool live,
                           const QString& logName, bool timed, QWidget* parent)
    : QWidget(parent, Qt::Window), owned_(std::move(owned)), history_(history), live_(live),
      logName_(logName) {
  setFont(panel::qt::DialogUnits::PanelFont());
  setWindowTitle(live_ ? tr("Trends - 740x Control Panel")
                       : tr("Trends - %1").arg(QFileInfo(logName_).fileName()));
  plots_ = new PlotArea(history_, timed, this);
  plots_->setObjectName(QStringLiteral("plots"));
  if (!live_) plots_->setSpan(0);
  build();
  redraw_.setInterval(kRedrawPeriodMs);
  connect(&redraw_, &QTimer::timeout, this, [this] { tick(); });
  connect(plots_, &PlotArea::viewChanged, this, [this] { updateStatus(); });
  connect(plots_, &PlotArea::liveChanged, this, [this](bool on) {
    // A log window has no Live button, yet its plots can still enter and leave live mode, hence
    // the test.
    if (liveButton_) liveButton_->setChecked(on);
  });
  resize(1200, 800);
  const QByteArray geometry = Settings().value(settingsKey()).toByteArray();
  if (!geometry.isEmpty()) keptGeometry_ = restoreGeometry(geometry);
  updateSeries();
  updateStatus();
}

// The reader threads post to this object, so they must have ended before it goes; destroying a
// std::thread that is still joinable would also terminate the program. Cancelling all of them
// first lets them wind down together while they are joined one by one. Results already posted but
// not yet delivered are dropped by Qt along with the receiver.
TrendsWindow::~TrendsWindow() {
  cancelLoads();
  for (const auto& load : loads_)
    if (load->thread.joinable()) load->thread.join();
  // Without this a window destroyed in help mode would leave the application with the
  // question-mark cursor.
  leaveHelpMode();
  // A window already hidden has stored its geometry in hideEvent(); that override is no longer
  // reached once this destructor has finished, so a visible one is stored here.
  if (isVisible()) saveGeometry();
  if (popup_) delete popup_.data();
}

// The live window and log windows keep separate places, so moving a log window does not move the
// live one at the next start.
QString TrendsWindow::settingsKey() const {
  return live_ ? QStringLiteral("trends/geometry") : QStringLiteral("trends/logGeometry");
}

// Hides the QWidget function of the same name, so the qualified call is needed: unqualified, it
// would call itself.
void TrendsWindow::saveGeometry() const { Settings().setValue(settingsKey(), QWidget::saveGeometry()); }

void TrendsWindow::build() {
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(6, 6, 6, 6);
  top->setSpacing(4);

  auto* bar = new QHBoxLayout;
  if (live_) {
    liveButton_ = new QPushButton(tr("Live"), this);
    liveButton_->setObjectName(QStringLiteral("live"));
    liveButton_->setCheckable(true);
    liveButton_->setChecked(plots_->live());
    connect(liveButton_, &QPushButton::clicked, this, [this](bool) {
      plots_->setLive(true);
      // A click on a checkable button toggles it, so clicking Live while already live would
      // uncheck it. Setting it again makes the button one-way; only the plots' liveChanged signal
      // switches it off.
      liveButton_->setChecked(true);
    });
    bar->addWidget(liveButton_);
    bar->addSpacing(8);
  }
  for (const SpanButton& s : kSpans) {
    // Records without time stamps have no durations: only All.
    if (!plots_->timed() && s.span != 0) continue;
    auto* b = new QPushButton(QString::fromLatin1(s.text), this);
    // The number keeps the names distinct, such as "span-60000" for one minute, while the part
    // before the dash selects the help text.
    b->setObjectName(QStringLiteral("span-%1").arg(s.span));
    const TimeMs span = s.span;
    connect(b, &QPushButton::clicked, this, [this, span] { plots_->setSpan(span); });
    bar->addWidget(b);
  }
  bar->addStretch(1);
  auto* open = new QPushButton(tr("Open log..."), this);
  open->setObjectName(QStringLiteral("open"));
  connect(open, &QPushButton::clicked, this, [this] { chooseLog(); });
  bar->addWidget(open);
  exportButton_ = new QToolButton(this);
  exportButton_->setObjectName(QStringLiteral("export"));
  exportButton_->setText(tr("Export"));
  exportButton_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(exportButton_);
  menu->addAction(tr("CSV of the shown range..."), this, [this] { chooseExport(kCsvShown); });
  menu->addAction(live_ ? tr("CSV of the whole run...") : tr("CSV of the whole log..."), this,
                  [this] { chooseExport(kCsvAll); });
  menu->addAction(tr("PNG of the plots..."), this, [this] { chooseExport(kPng); });
  exportButton_->setMenu(menu);
  bar->addWidget(exportButton_);
  top->addLayout(bar);

  auto* middle = new QHBoxLayout;
  middle->addWidget(plots_, 1);
  auto* legend = new QWidget;
  auto* legendLayout = new QVBoxLayout(legend);
  legendLayout->setContentsMargins(2, 2, 2, 2);
  // Makes a box for each channel of each plot, whether or not it has data. updateSeries() walks
  // the same two loops with the same test and uses boxes_ and groups_ without a null check, so the
  // two must stay alike.
  for (int p = 0; p < kPlotCount; ++p) {
    auto* group = new QGroupBox(QString::fromLatin1(PlotName(p)), legend);
    auto* box = new QVBoxLayout(group);
    box->setContentsMargins(6, 4, 6, 4);
    box->setSpacing(1);
    for (int c = 0; c < kChannelCount; ++c) {
      if (Info(c).plot != p) continue;
      const ChannelInfo& info = Info(c);
      QString text = QString::fromUtf8(info.shortName) + QStringLiteral("  ") + QString::fromUtf8(info.name);
      if (*info.unit) text += QStringLiteral(", ") + QString::fromUtf8(info.unit);
      auto* check = new QCheckBox(text, group);
      check->setObjectName(QStringLiteral("series-") + QString::fromUtf8(info.shortName).replace(QLatin1Char(' '), QLatin1Char('_')));
      check->setIcon(QIcon(Swatch(SeriesColor(c))));
      check->setChecked(true);
      connect(check, &QCheckBox::toggled, this, [this, c](bool on) { plots_->setSeriesVisible(c, on); });
      box->addWidget(check);
      boxes_[c] = check;
    }
    groups_[p] = group;
    legendLayout->addWidget(group);
  }
  legendLayout->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidget(legend);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Measured while every box still counts, before updateSeries() hides those without data. The
  // width then fits series that appear later, which matters because the horizontal scroll bar is
  // off.
  scroll->setFixedWidth(legend->sizeHint().width() + 20);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  middle->addWidget(scroll);
  top->addLayout(middle, 1);

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  // File names and messages from a log are shown literally; by default QLabel would render text
  // that looks like HTML.
  message_->setTextFormat(Qt::PlainText);
  message_->setStyleSheet(QStringLiteral("QLabel { background: #fff6d5; border: 1px solid #d9c27a; padding: 3px; }"));
  message_->hide();
  top->addWidget(message_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setTextFormat(Qt::PlainText);
  top->addWidget(status_);
}

// --- Data logs ----------------------------------------------------------------

TrendsWindow* TrendsWindow::ForLog(const QString& path, QString* error) {
  return FromLog(ReadDataLog(path.toStdString()), path, error);
}

// Returns null on failure and fills `error` if the caller passed one. On success the window has no
// parent and deletes itself when closed, so callers must not delete it or keep the pointer beyond
// that.
TrendsWindow* TrendsWindow::FromLog(DataLog log, const QString& path, QString* error) {
  if (!log.error.empty() || !log.history) {
    if (error) *error = QString::fromStdString(log.error);
    return nullptr;
  }
  // The reference is taken before the pointer is moved into the window. It stays valid because the
  // move passes on ownership and leaves the History object where it is.
  const History& h = *log.history;
  auto* window = new TrendsWindow(std::move(log.history), h, false, path, log.timed, nullptr);
  window->setAttribute(Qt::WA_DeleteOnClose);
  const QString message = QString::fromStdString(log.message());
  window->message_->setText(message);
  window->message_->setVisible(!message.isEmpty());
  window->updateStatus();
  return window;
}

void TrendsWindow::OpenLog(const QString& path, QWidget* parent) {
  QString error;
  TrendsWindow* window = ForLog(path, &error);
  if (!window) {
    Q_UNUSED(parent);
    panel::qt::ShowWarningBox(error);
    return;
  }
  window->show();
  window->raise();
}

// The log is read on a thread of its own, so that the thread that runs the
// poll timer never waits for a file; the window is made here when it is
// done. Closing this window cancels what it still reads.
void TrendsWindow::startLoad(const QString& path) {
  // Shared by loads_, the thread and the queued callback, so the path and the cancel flag live as
  // long as any of them needs them.
  auto load = std::make_shared<LogLoad>();
  load->path = path;
  loads_.push_back(load);
  updateLoading();
  load->thread = std::thread([this, load] {
    auto result = std::make_shared<DataLog>(ReadDataLog(load->path.toStdString(), &load->cancel));
    // The queued call runs finishLoad() from the event loop of the window's thread. That cannot
    // happen before this function has returned, so load->thread is already assigned when
    // finishLoad() joins it, even for a tiny file.
    QMetaObject::invokeMethod(this, [this, load, result] { finishLoad(load, std::move(*result)); },
                              Qt::QueuedConnection);
  });
}

// The thread has posted its result by now, so the join waits only for its last moments. `load`
// refers to the callback's own copy; a reference to the element in loads_ would not survive the
// erase. A cancelled load is still joined and removed, but it opens no window, shows no error and
// emits no signal.
void TrendsWindow::finishLoad(const std::shared_ptr<LogLoad>& load, DataLog log) {
  if (load->thread.joinable()) load->thread.join();
  loads_.erase(std::remove(loads_.begin(), loads_.end(), load), loads_.end());
  updateLoading();
  if (load->cancel) return;
  QString error;
  TrendsWindow* window = FromLog(std::move(log), load->path, &error);
  emit logLoaded(load->path, window != nullptr);
  if (!window) {
    panel::qt::ShowWarningBoxLater(error, nullptr);
    return;
  }
  window->show();
  window->raise();
}

// Only raises the flags. The entries stay in loads_ until finishLoad() removes them or the
// destructor joins their threads.
void TrendsWindow::cancelLoads() {
  for (const auto& load : loads_) load->cancel = true;
}

void TrendsWindow::updateLoading() {
  if (loads_.empty()) {
    if (live_) message_->hide();
    return;
  }
  QStringList names;
  for (const auto& load : loads_) names << QFileInfo(load->path).fileName();
  message_->setText(tr("Reading %1 ...").arg(names.join(QStringLiteral(", "))));
  message_->show();
}

void TrendsWindow::chooseLog() {
  QSettings settings = Settings();
  const QString folder = settings.value(QStringLiteral("trends/logFolder"), QDir::homePath()).toString();
  const QString path = QFileDialog::getOpenFileName(this, tr("Open a data log"), folder,
                                                    tr("Data logs (*.log);;All files (*)"));
  if (path.isEmpty()) return;
  // Stored before the file is read, so the folder is remembered even if the log turns out to be
  // unreadable; a cancelled dialog leaves it as it was.
  settings.setValue(QStringLiteral("trends/logFolder"), QFileInfo(path).absolutePath());
  startLoad(path);
}

// --- Export -------------------------------------------------------------------

QString TrendsWindow::exportCsv(const QString& path, bool shownRange) const {
  TimeMs t0 = history_.firstTime(), t1 = history_.lastTime();
  if (shownRange) {
    // Read when the file is written, after the save dialog has closed. In live mode the view can
    // have moved on while the dialog was open.
    t0 = plots_->viewStart();
    t1 = plots_->viewEnd();
  }
  return QString::fromStdString(WriteCsvFile(history_, t0, t1, plots_->timed(), path.toStdString()));
}

QString TrendsWindow::exportPng(const QString& path) {
  const QImage image = plots_->picture();
  if (!image.save(path, "PNG")) return tr("Cannot write %1").arg(path);
  return {};
}

void TrendsWindow::chooseExport(int what) {
  QSettings settings = Settings();
  const QString folder = settings.value(QStringLiteral("trends/exportFolder"), QDir::homePath()).toString();
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const bool png = what == kPng;
  // Live exports get a time stamp so that successive ones differ. A log's export takes its file
  // name without the last suffix: "run.a.log" becomes "run.a.csv".
  const QString name = live_ ? QStringLiteral("trends-%1").arg(stamp) : QFileInfo(logName_).completeBaseName();
  const QString path = QFileDialog::getSaveFileName(
      this, png ? tr("Save the plots as PNG") : tr("Export as CSV"),
      QDir(folder).filePath(name + (png ? QStringLiteral(".png") : QStringLiteral(".csv"))),
      png ? tr("PNG pictures (*.png)") : tr("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  settings.setValue(QStringLiteral("trends/exportFolder"), QFileInfo(path).absolutePath());
  const QString error = png ? exportPng(path) : exportCsv(path, what == kCsvShown);
  if (!error.isEmpty()) panel::qt::ShowWarningBox(error);
}

// --- The redraw timer -----------------------------------------------------------

void TrendsWindow::tick() {
  // The legend depends only on which channels have data, so it needs another look only after an
  // append. The status line follows the plots instead and changes when refresh() reports something
  // new.
  if (history_.appendCount() != seenAppends_) {
    seenAppends_ = history_.appendCount();
    updateSeries();
  }
  if (plots_->refresh()) updateStatus();
}

// Changes only what is visible. The check marks stay as they are, and a group without any channel
// present disappears with its title.
void TrendsWindow::updateSeries() {
  for (int p = 0; p < kPlotCount; ++p) {
    bool any = false;
    for (int c = 0; c < kChannelCount; ++c) {
      if (Info(c).plot != p) continue;
      boxes_[c]->setVisible(history_.present(c));
      any = any || history_.present(c);
    }
    groups_[p]->setVisible(any);
  }
}

void TrendsWindow::updateStatus() {
  QString text;
  const TimeMs t0 = plots_->viewStart(), t1 = plots_->viewEnd();
  if (history_.empty()) {
    text = tr("No data yet.");
  } else if (!plots_->timed()) {
    // Record n lies at n seconds: the records whose places are in view.
    const TimeMs count = TimeMs(history_.appendCount());
    // Rounds the start up and the end down to whole records. A view from 2500 to 7200 gives (2500
    // + 999) / 1000 = 3 and 7200 / 1000 = 7, so records 3 to 7. A view from 3100 to 3900 gives 4
    // and 3: first exceeds last, and no record is in view. The limits 1 and `count` cover a view
    // reaching past either end.
    const TimeMs first = std::max<TimeMs>(1, (t0 + 999) / 1000), last = std::min(count, t1 / 1000);
    text = first <= last ? tr("Records %1 to %2 of %3").arg(first).arg(last).arg(count)
                         : tr("No record in view (%1 records)").arg(count);
  } else {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QString range = QDateTime::fromMSecsSinceEpoch(t0).toString(format) + QStringLiteral(" to ") +
                          QDateTime::fromMSecsSinceEpoch(t1).toString(format);
    // Two meanings of live meet here: plots_->live() says the view follows the newest data, live_
    // says the window shows the running history. A log's view may follow its end too, but must not
    // be called "Live".
    if (plots_->live() && !live_)
      text = plots_->span() == 0 ? tr("Shown: the whole log") : tr("Shown: the last %1 of the log").arg(Duration(plots_->span()));
    else if (plots_->live())
      text = plots_->span() == 0 ? tr("Live: the whole run") : tr("Live: the last %1").arg(Duration(plots_->span()));
    else
      text = tr("Shown: %1 (%2)").arg(range).arg(Duration(t1 - t0));
    text += tr("   History: %1 from %2")
                .arg(Duration(history_.lastTime() - history_.firstTime()))
                .arg(QDateTime::fromMSecsSinceEpoch(history_.firstTime()).toString(format));
  }
  if (!live_) text = QFileInfo(logName_).fileName() + QStringLiteral("   ") + text;
  status_->setText(text);
}

QString TrendsWindow::status() const { return status_->text(); }

QString TrendsWindow::message() const { return message_->text(); }

// Redraws only while the window is on screen and not minimised.
void TrendsWindow::updateTimer() {
  // A minimised window still counts as visible in Qt, so both tests are needed. Starting only an
  // inactive timer keeps repeated events from resetting its period, and the direct tick() brings
  // the picture up to date without waiting for the first timeout.
  const bool shown = isVisible() && !isMinimized();
  if (shown && !redraw_.isActive()) {
    redraw_.start();
    tick();
  } else if (!shown) {
    redraw_.stop();
  }
}

void TrendsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateTimer();
}

// Closing the live window only hides it, since TrendsFront keeps the object for the next open().
// Pending loads must therefore be cancelled and the geometry stored here, not just in the
// destructor.
void TrendsWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  cancelLoads();
  saveGeometry();
  updateTimer();
}

void TrendsWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) updateTimer();
}

// --- Help -----------------------------------------------------------------------

void TrendsWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    if (event->modifiers() & Qt::ShiftModifier) {
      enterHelpMode();
    } else {
      const QRect r = geometry();
      showHelp(tr("Trends: every reading of the poll plotted against time.\n\n") + HelpText(QStringLiteral("plots")) +
                   tr("\n\nShift+F1, then click a control: its help."),
               QPoint(r.center().x() - 150, r.center().y() - 100));
    }
    return;
  }
  // Handled here as well so that End works when the focus is on a button or box that leaves the
  // key to its parent.
  if (event->key() == Qt::Key_End) {
    plots_->setLive(true);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Override cursors form a stack and leaveHelpMode() takes off just one, so a second entry must do
// nothing. The filter sits on the application because clicks go to the child widgets and to other
// windows, not to this object.
void TrendsWindow::enterHelpMode() {
  if (helpMode_) return;
  helpMode_ = true;
  qApp->installEventFilter(this);
  QApplication::setOverrideCursor(Qt::WhatsThisCursor);
}

void TrendsWindow::leaveHelpMode() {
  if (!helpMode_) return;
  helpMode_ = false;
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
}

// In help mode the next click on a control of this window shows its text
// instead of acting; Escape or a click elsewhere leaves the mode.
bool TrendsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!helpMode_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // Qt delivers a mouse event to the native QWindow before the widget under the pointer.
      // Letting that first delivery pass keeps the mode on until the widget's own event arrives.
      if (!watched->isWidgetType()) return false;
      auto* widget = static_cast<QWidget*>(watched);
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      // Done before the lookup, so one click ends the mode whether or not it finds a text. A click
      // in another window then takes its normal effect, while one in this window is swallowed.
      leaveHelpMode();
      if (widget->window() != this) return false;
      // Climbs from the clicked widget to the nearest ancestor with a help text, so a click on an
      // unnamed inner part still finds its named control. It stops at the window itself.
      for (QWidget* w = widget; w && w != this; w = w->parentWidget()) {
        const QString text = HelpText(w->objectName());
        if (!text.isEmpty()) {
          showHelp(text, at);
          break;
        }
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        leaveHelpMode();
        return true;
      }
      return false;
    default:
      return false;
  }
}

// The panel's help popup, placed a little left of and above the point and
// kept on the screen.
void TrendsWindow::showHelp(const QString& text, const QPoint& at) {
  if (popup_) popup_->close();
  const QFont font = panel::qt::DialogUnits::PanelFont();
  const panel::qt::DialogUnits units(font);
  const QString shown = QStringLiteral("\n") + text;
  // The width sets where lines wrap; the height of 0 is no limit, as boundingRect() returns the
  // height the wrapped text needs. The leading line break is measured too, because the popup gets
  // the same string.
  const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, units.x(kHelpWidthDu) * 2, 0),
                                                       Qt::TextWordWrap | Qt::AlignHCenter, shown);
  const QSize size(bounds.width() + 60, bounds.height() + 20);
  QPoint p = at - QPoint(10, 2);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect s = screen->geometry();
    // std::clamp needs its lower bound not to exceed the upper one, which the inner max ensures.
    // With a screen from 0 to 1919, a popup 500 wide may start at up to 1414; one 2000 wide would
    // give -86, which is raised to 0.
    p.setX(std::clamp(p.x(), s.left(), std::max(s.left(), s.right() - size.width() - 5)));
    p.setY(std::clamp(p.y(), s.top(), std::max(s.top(), s.bottom() - size.height() - 5)));
  }
  auto* popup = new panel::qt::HelpPopup(shown, font);
  popup->setObjectName(QStringLiteral("trendsHelp"));
  popup->setGeometry(QRect(p, size));
  popup->show();
  // The popup is made without a parent, so this pointer is what lets the next showHelp() close it
  // and the destructor delete it.
  popup_ = popup;
}

}  // namespace panel::trends::qt
