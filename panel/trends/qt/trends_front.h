// The trends in the panel program: the history that the poll tick feeds
// from the first connect on, the "Trends" button below the calculated
// values, Ctrl+T, and the window they open. And the window alone, for
// `740x_test --trends FILE`.
#pragma once

#include "core/dialog/controls.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <memory>

#include "history.h"
#include "recorder.h"
#include "core_names.h"

class QPushButton;

namespace panel::qt {
class PanelWindow;
}  // namespace panel::qt

namespace panel::trends::qt {

class TrendsWindow;

// The button's control id (controls.h): no control of the panel template has it.
inline constexpr int kTrendsButtonId = ::supply::kTrendsButton;

class TrendsFront : public QObject {
  Q_OBJECT
 public:
  // Starts recording at once; create it before the panel connects.
  TrendsFront(panel::qt::PanelWindow& window, Supply& panel);
  ~TrendsFront() override;

  // Shows the Trends window (made at the first call) and brings it up.
  void open();
  History& history() { return history_; }
  TrendsWindow* window() const { return window_.get(); }
  QPushButton* button() const { return button_; }

 private:
  void place();

  panel::qt::PanelWindow& panelWindow_;
  Supply& panel_;
  History history_;
  Recorder recorder_;
  std::unique_ptr<TrendsWindow> window_;
  QPushButton* button_ = nullptr;
};

// Where the Trends window goes (its frame), given the size it wants and
// the least it can do with, the panel's frame, the panel's bottom row
// (CLOSE, "Log to file", the Trends button) and the screen's free area:
// clear of the panel where the screen has room for the least size, right
// of it, left, below or above, whichever gives the largest window; else
// over the panel but above its bottom row, shrunk as far as needed; else
// the free area.
QRect PlaceBesidePanel(const QSize& wanted, const QSize& least, const QRect& panel,
                       const QRect& bottomRow, const QRect& available);

// `740x_test --trends FILE`: the log's window and nothing else; no library,
// no port. Returns the program's exit status.
int ShowLogAlone(const QString& path);

}  // namespace panel::trends::qt
