// The stacked plots of the Trends window: voltages, currents, filament,
// temperatures, and the enable bits with the corona level, on one shared
// time axis, with the panel's events as markers.
//
// The traces are drawn one pixel column at a time from the history's
// minimum and maximum per column, straight into the image, so a redraw
// costs the same for a minute and for a day in view and a spike of one
// sample is never lost between pixels. Axes, text and markers are drawn
// with QPainter. The picture without the pointer's read-out is kept and
// drawn anew only when the data or the view changed.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <vector>

#include "history.h"

namespace panel::trends::qt {

// A marker as it was last drawn, for the read-out and for tests.
struct DrawnMarker {
  TimeMs t;
  int x;
  Mark kind;
  int detail;
  QString label;  // above the plots
  QString text;   // in the read-out
};

// Short and full texts of an event.
QString MarkerLabel(const Event& e);
QString MarkerText(const Event& e);
QColor SeriesColor(int channel);

class PlotArea : public QWidget {
  Q_OBJECT
 public:
  // `timed`: the time axis shows clock times; else record numbers (a data
  // log without time stamps).
  PlotArea(const History& history, bool timed, QWidget* parent = nullptr);

  // --- The view --------------------------------------------------------
  // Live: the view ends at the newest data and follows it.
  bool live() const { return live_; }
  void setLive(bool live);
  // The width of the view; 0 shows the whole run. Keeps live mode.
  void setSpan(TimeMs span);
  TimeMs span() const { return span_; }
  // Shows [t0, t1) and leaves live mode.
  void setView(TimeMs t0, TimeMs t1);
  // Narrows the view by `factor` (below 1 widens it) around time `at`.
  void zoom(double factor, TimeMs at);
  // Moves the view by a fraction of its width (negative: back in time).
  void pan(double fraction);
  TimeMs viewStart() const { return t0_; }
  TimeMs viewEnd() const { return t1_; }
  bool timed() const { return timed_; }

  void setSeriesVisible(int channel, bool visible);
  bool seriesVisible(int channel) const { return visible_[channel]; }

  // Called by the window's redraw timer: takes in what the history gained
  // and schedules a repaint when the view shows something new (in live
  // mode: new readings worth a pixel column, or a new event). Returns true
  // when it did.
  bool refresh();

  // The plots as they are on screen, without the pointer's read-out, at
  // the widget's size.
  QImage picture();
  // Draws the plots into `image` (the redraw itself; the benchmark's
  // subject).
  void render(QImage& image);

  // --- What the last drawing showed (read-out and tests) -------------------
  const std::vector<DrawnMarker>& drawnMarkers() const { return markers_; }
  // The series drawn, in channel order.
  const std::vector<int>& drawnSeries() const { return drawn_; }
  // The plots shown, top to bottom.
  std::vector<int> shownPlots() const;
  // How often the plots were drawn for the screen.
  long redraws() const { return redraws_; }
  int xOf(TimeMs t) const;
  TimeMs timeAt(int x) const;
  QRect plotRect(int plot) const;
  // Where the plot's traces lie (above the status plot's lanes).
  QRect traceRect(int plot) const;

 signals:
  void liveChanged(bool live);
  void viewChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct AxisScale {
    bool used = false;
    double lo = 0, hi = 1, step = 1;
    double from = 0, to = 1;  // the span of the axis with ticks: the data's
    int decimals = 0;
  };
  struct PlotLayout {
    int plot = 0;
    QRect rect;
    QRect traceRect;  // the status plot's trace lies above its lanes
    AxisScale left, right;
    std::vector<std::pair<int, QRect>> lanes;  // enable bits
  };

  struct TimeTick {
    TimeMs t;
    QString label;  // the clock time or record number
    QString date;   // at the first tick and where the day changes
  };

  void makeTimeTicks();
  void followNewest();
  void clampView();
  void leaveLive();
  void invalidate();
  void layoutPlots(const QSize& size);
  void drawPlot(QImage& image, PlotLayout& layout);
  void drawTimeAxis(QPainter& painter);
  void drawMarkers(QPainter& painter);
  void drawReadout(QPainter& painter, int x);
  std::uint64_t eventSignature() const;

  const History& history_;
  bool timed_;
  bool live_ = true;
  TimeMs span_ = 10 * 60 * 1000;
  TimeMs t0_ = 0, t1_ = 1;
  std::array<bool, kChannelCount> visible_;

  std::uint64_t seenAppends_ = ~0ull;
  std::uint64_t seenEvents_ = ~0ull;
  TimeMs drawnLast_ = 0;  // the newest reading at the last drawing
  QImage base_;
  bool baseValid_ = false;
  std::vector<PlotLayout> layouts_;
  QRect area_;  // where the plots lie, between the axes' labels
  std::vector<DrawnMarker> markers_;
  std::vector<int> drawn_;
  std::vector<ColumnStat> columns_;  // per series shown, a row of columns
  std::vector<int> columnSeries_;     // which series each row belongs to
  std::vector<TimeTick> ticks_;

  long redraws_ = 0;
  int hoverX_ = -1;
  bool dragging_ = false;
  int dragX_ = 0;
  TimeMs dragT0_ = 0, dragT1_ = 0;
};

}  // namespace panel::trends::qt
