// The Trends window: the stacked plots, a switch per series, live mode and
// the spans, export as CSV and PNG, and data log files.
//
// The window never works inside the poll tick: it reads the history on its
// own timer, ten times a second at most, and not at all while it is hidden
// or minimised. One window follows the panel's own history; each data log
// opens in a window of its own that holds the log's history.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "data_log.h"

#include "history.h"
#include "plot_area.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace panel::trends::qt {

class TrendsWindow : public QWidget {
  Q_OBJECT
 public:
  // The live trends of the panel's history.
  explicit TrendsWindow(const History& history, QWidget* parent = nullptr);
  ~TrendsWindow() override;

  // A window for the data log at `path`, not yet shown; nullptr and the
  // reason in `error` when the file has nothing to show.
  static TrendsWindow* ForLog(const QString& path, QString* error);
  // Opens the log in a window of its own, or says why it cannot (reads
  // it on this thread: for `--trends FILE`, where nothing else runs).
  static void OpenLog(const QString& path, QWidget* parent);
  // Reads the log on a thread of its own and opens its window when done
  // ("Open log..."); closing this window cancels the reading.
  void startLoad(const QString& path);
  bool loading() const { return !loads_.empty(); }

  PlotArea* plots() const { return plots_; }
  QCheckBox* seriesBox(int channel) const { return boxes_[channel]; }
  QPushButton* liveButton() const { return liveButton_; }
  QString status() const;
  QString message() const;
  bool redrawTimerActive() const { return redraw_.isActive(); }
  // Whether the window took its size and place from the last run.
  bool hasKeptGeometry() const { return keptGeometry_; }

  // Exports without a dialog; return "" or what went wrong.
  QString exportCsv(const QString& path, bool shownRange) const;
  QString exportPng(const QString& path);

  // The help text of a control of this window, "" for none.
  static QString HelpText(const QString& objectName);

 signals:
  // A log started by startLoad is read: its window is shown (or refused).
  void logLoaded(const QString& path, bool shown);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct LogLoad {
    QString path;
    std::atomic<bool> cancel{false};
    std::thread thread;
  };
  static TrendsWindow* FromLog(DataLog log, const QString& path, QString* error);
  void finishLoad(const std::shared_ptr<LogLoad>& load, DataLog log);
  void cancelLoads();
  void updateLoading();
  TrendsWindow(std::unique_ptr<History> owned, const History& history, bool live,
               const QString& logName, bool timed, QWidget* parent);
  void build();
  void tick();
  void updateSeries();
  void updateStatus();
  void updateTimer();
  void saveGeometry() const;
  void chooseLog();
  void chooseExport(int what);
  void enterHelpMode();
  void leaveHelpMode();
  void showHelp(const QString& text, const QPoint& at);
  QString settingsKey() const;

  std::unique_ptr<History> owned_;
  const History& history_;
  const bool live_;  // the panel's own history, not a log
  const QString logName_;
  PlotArea* plots_ = nullptr;
  QPushButton* liveButton_ = nullptr;
  QToolButton* exportButton_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* message_ = nullptr;
  std::array<QCheckBox*, kChannelCount> boxes_{};
  std::array<QGroupBox*, kPlotCount> groups_{};
  QTimer redraw_;
  std::uint64_t seenAppends_ = ~0ull;
  bool helpMode_ = false;
  QPointer<QWidget> popup_;
  std::vector<std::shared_ptr<LogLoad>> loads_;
  bool keptGeometry_ = false;
};

}  // namespace panel::trends::qt
