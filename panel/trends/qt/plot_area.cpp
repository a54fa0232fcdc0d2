/*
 * Draws the recorded channels as a stack of plots over one shared time axis and lets mouse and
 * keys move the view. The view is t0_ to t1_ with the wanted span_ and the live_ flag; a change to
 * it marks the cached image base_ stale, and the next paintEvent() renders it again. render()
 * works in a fixed order: layout, time ticks, one query of the history for the columns, then
 * plots, axis and markers. It leaves behind area_, layouts_, drawn_ and markers_, which the
 * time-to-pixel conversions and the read-out depend on. Hovering repaints just the read-out over
 * the cached image. New data arrives through refresh(), which decides whether a redraw is worth
 * it.
 */
#include "plot_area.h"

#include "core/supply.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace panel::trends::qt {
namespace {

// Both side margins hold two things: the units, written sideways in a strip one font height wide
// at the outer edge, and the tick labels in what remains.
constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 64;
constexpr int kTopMargin = 30;    // the markers' labels, two rows
constexpr int kLabelRows = 2;
constexpr int kBottomMargin = 34; // the time axis' labels: time and date
constexpr int kPlotGap = 8;
constexpr int kLaneHeight = 9;
constexpr int kLaneGap = 3;
// Shares of the height, not pixels. With all five plots shown the weights add up to 13, so 650
// usable pixels give 150 to a plot of weight 3 and 100 to one of weight 2, unless a least height
// steps in.
constexpr int kPlotWeight[kPlotCount] = {3, 3, 3, 2, 2};
constexpr TimeMs kMinimumSpan = 1000;
// The LL matters: 400 days are 34,560,000,000 ms, which would overflow a 32-bit int before the
// result is widened to TimeMs.
constexpr TimeMs kMaximumSpan = 400LL * 24 * 3600 * 1000;

const QRgb kBackground = qRgb(255, 255, 255);
const QColor kFrame(160, 160, 160);
const QColor kGrid(230, 230, 230);
const QColor kAxisText(60, 60, 60);

// Module hues: Accelerator blue, Bias green, Filament orange, Lens purple;
// the value sent in a lighter shade of its meter's hue.
QColor Lighter(const QColor& c) {
  // Moves each component two thirds of the way to white: the Accelerator's (31, 119, 180) becomes
  // (180, 209, 230).
  return QColor((c.red() + 2 * 255) / 3, (c.green() + 2 * 255) / 3, (c.blue() + 2 * 255) / 3);
}

const QColor kAcc(31, 119, 180), kBias(44, 160, 44), kFil(230, 120, 20), kLens(148, 103, 189);

const char* const kModuleShort[4] = {"Acc", "Bias", "Fil", "Lens"};

// Decides two things in drawMarkers(): a solid line instead of a dashed one, and a place in the
// first labelling pass, before other events can take the room.
bool Important(Mark kind) {
  return kind == Mark::kAlarm || kind == Mark::kOutputsOff || kind == Mark::kTrip;
}

// A detail outside 0..3, such as the -1 of a trip without a module, gives an empty string instead
// of an index outside the table.
QString ModuleOf(int detail) {
  return detail >= 0 && detail < 4 ? QString::fromLatin1(kModuleShort[detail]) : QString();
}

QColor MarkerColor(Mark kind) {
  switch (kind) {
    case Mark::kAlarm:
    case Mark::kInterlock: return QColor(220, 0, 0);
    case Mark::kOutputsOff: return QColor(150, 0, 0);
    case Mark::kAlarmClosed: return QColor(200, 90, 90);
    case Mark::kEnableOn: return QColor(0, 140, 0);
    case Mark::kEnableOff: return QColor(110, 110, 110);
    case Mark::kLockOn:
    case Mark::kLockOff:
    case Mark::kLockSuspended:
    case Mark::kLockSuspensionEnded: return QColor(30, 80, 200);
    case Mark::kPointStep:
    case Mark::kPointEnded: return QColor(0, 130, 130);
    case Mark::kTrip: return QColor(200, 0, 120);
    case Mark::kDischarge: return QColor(230, 90, 170);
    case Mark::kCommError: return QColor(230, 130, 0);
    case Mark::kReloaded: return QColor(140, 60, 160);
    default: return QColor(40, 40, 40);
  }
}

// The smallest of 1, 2, 2.5, 5 or 10 times a power of ten that needs no more than about `ticks`
// steps for the range. A range of 12 with 5 ticks asks for 2.4 and gets 2.5; 37 with 5 asks for
// 7.4 and gets 10. The negated test also catches a NaN range.
double NiceStep(double range, int ticks) {
  if (!(range > 0) || ticks < 1) return 1;
  const double raw = range / ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * magnitude >= raw) return m * magnitude;
  // Reached only if rounding in log10 or pow leaves `raw` just above ten times the magnitude.
  return 10 * magnitude;
}

// The image's pixels, taken once per plot: QImage::scanLine() checks for a
// shared copy on every call, which would cost more than the pixel itself.
struct Pixels {
  // bits() detaches a shared image once, here. The pointer holds only as long as the image is
  // neither reassigned nor resized, so an object of this type must not outlive the drawing of one
  // plot.
  explicit Pixels(QImage& image)
      : bits(image.bits()), stride(image.bytesPerLine()) {}
  // The stride counts bytes, so the offset is added before the cast. Reading a pixel as one QRgb
  // relies on a 32-bit format, which render() ensures.
  QRgb* row(int y) const { return reinterpret_cast<QRgb*>(bits + std::ptrdiff_t(y) * stride); }
  uchar* bits;
  qsizetype stride;
};

// One pixel column of a trace, from y0 to y1 (either order), clipped.
void Span(const Pixels& image, int x, double y0, double y1, QRgb color, const QRect& clip) {
  // A column outside the clip is dropped, but a value above or below it is clamped and drawn at
  // the edge.
  if (x < clip.left() || x > clip.right()) return;
  const double lo = std::clamp(std::min(y0, y1), double(clip.top()), double(clip.bottom()));
  const double hi = std::clamp(std::max(y0, y1), double(clip.top()), double(clip.bottom()));
  // For y0 = y1 = 40.3 this fills rows 40 and 41, so a flat trace stays visible. On the clip's
  // last row the second pixel falls away.
  const int a = static_cast<int>(lo);
  const int b = std::min(static_cast<int>(hi) + 1, clip.bottom());  // at least two pixels tall
  for (int y = a; y <= b; ++y) image.row(y)[x] = color;
}

// A line from (x0, y0) to (x1, y1), x0 < x1, as one span per column.
void Segment(const Pixels& image, int x0, double y0, int x1, double y1, QRgb color, const QRect& clip) {
  // Without a horizontal distance there is no slope to divide by; the two heights are joined by
  // one vertical span.
  if (x1 <= x0) {
    Span(image, x1, y0, y1, color, clip);
    return;
  }
  const double slope = (y1 - y0) / (x1 - x0);
  for (int x = x0; x <= x1; ++x) {
    // Each column covers the line from half a pixel before its centre to half a pixel after, cut
    // at the ends, so neighbouring spans meet and a steep line has no holes. From (10, 0) to (12,
    // 8) the slope is 4 and the spans are 0 to 2, 2 to 6 and 6 to 8.
    const double a = y0 + slope * std::clamp(x - x0 - 0.5, 0.0, double(x1 - x0));
    const double b = y0 + slope * std::clamp(x - x0 + 0.5, 0.0, double(x1 - x0));
    Span(image, x, a, b, color, clip);
  }
}

// Takes the value as the history stores it and applies the channel's scale itself, so callers must
// not scale first. Lane channels are bits and count as on from 0.5.
QString FormatValue(int channel, double value) {
  const ChannelInfo& info = Info(channel);
  if (info.axis == Axis::kLane) return value >= 0.5 ? QStringLiteral("on") : QStringLiteral("off");
  return QString::number(value * info.scale, 'f', info.csvDecimals);
}

QString Unit(int channel) { return QString::fromUtf8(Info(channel).unit); }

// The least height of a plot: a trace with room for two of its axis' labels
// and for each axis' units, which read along it, and below the trace the
// plot's lanes of enable bits. `present` says which series count.
template <typename Present>
int LeastPlotHeight(const QFont& font, int plot, int lanes, Present present) {
  // Units are written rotated by 90 degrees, so the width of their joined text becomes a demand on
  // the plot's height. A unit shared by several series counts once per axis, as in drawPlot().
  const QFontMetrics fm(font);
  int trace = 2 * fm.height() + 6;
  for (const Axis axis : {Axis::kLeft, Axis::kRight}) {
    QStringList units;
    for (int c = 0; c < kChannelCount; ++c)
      if (Info(c).plot == plot && Info(c).axis == axis && present(c) && !units.contains(Unit(c)))
        units << Unit(c);
    trace = std::max(trace, fm.horizontalAdvance(units.join(QStringLiteral(", "))) + 4);
  }
  // The sum mirrors the geometry in layoutPlots(): the frame, the trace, then a gap, the lanes and
  // a gap. Four lanes add 2 + 4 * 12 + 2 = 52 pixels. Change both places together.
  return 2 + trace + (lanes > 0 ? 2 + lanes * (kLaneHeight + kLaneGap) + 2 : 0);
}

// The first multiple of `step` not below `lo`. The small tolerance keeps a tick that lies exactly
// on `lo` when the division comes out a hair above a whole number, where ceil() would skip to the
// next.
double FirstTick(double lo, double step) { return std::ceil(lo / step - 1e-9) * step; }

}  // namespace

// Set values take the lighter shade of the reading they belong to. The filament has two: kSetF
// follows the red of kIf, kSetFV the orange of kFil.
QColor SeriesColor(int channel) {
  switch (channel) {
    case kVa: case kIa: case kTa: case kEnA: return kAcc;
    case kSetA: return Lighter(kAcc);
    case kVb: case kIb: case kTb: case kEnB: return kBias;
    case kSetB: case kSetBR: return Lighter(kBias);
    case kVf: case kTf: case kEnF: return kFil;
    case kIf: return QColor(214, 39, 40);
    case kSetF: return Lighter(QColor(214, 39, 40));
    case kSetFV: return Lighter(kFil);
    case kVl: case kIl: case kTl: case kEnL: return kLens;
    case kSetL: return Lighter(kLens);
    case kVe: case kIe: return QColor(23, 190, 207);
    case kPf: return QColor(140, 86, 75);
    case kRf: return QColor(188, 189, 34);
    case kTfil: return QColor(150, 20, 60);
    case kCorona: return QColor(227, 60, 194);
    default: return Qt::black;
  }
}

// The short text above the plots; MarkerText() gives the long one for the read-out. Both must
// learn a new Mark, since an unhandled one falls through to an empty string.
QString MarkerLabel(const Event& e) {
  // Only the Enable labels index the name table with this; the clamp keeps an unexpected detail
  // inside its four entries. Trips and discharges go through ModuleOf() instead, because there -1
  // means no module.
  const int m = std::clamp(e.detail, 0, 3);
  switch (e.kind) {
    case Mark::kConnected: return e.detail ? QStringLiteral("connect") : QStringLiteral("no answer");
    case Mark::kStopped: return QStringLiteral("Stop");
    case Mark::kReloaded: return QStringLiteral("reload");
    case Mark::kEnableOn: return QString::fromLatin1(kModuleShort[m]) + QStringLiteral(" on");
    case Mark::kEnableOff: return QString::fromLatin1(kModuleShort[m]) + QStringLiteral(" off");
    case Mark::kLockOn: return QStringLiteral("Lock on");
    case Mark::kLockOff: return QStringLiteral("Lock off");
    case Mark::kAlarm:
      // Any detail other than 1, 2 and 4 is shown as the coolant alarm; MarkerText() makes the
      // same choice.
      return e.detail == 1   ? QStringLiteral("ALARM acc temp")
             : e.detail == 2 ? QStringLiteral("ALARM HV temp")
             : e.detail == 4 ? QStringLiteral("ALARM no answer")
                             : QStringLiteral("ALARM coolant");
    case Mark::kAlarmClosed: return QStringLiteral("alarm closed");
    case Mark::kOutputsOff: return QStringLiteral("outputs off");
    case Mark::kCommError:
      return e.count > 1 ? QStringLiteral("comm error ×%1").arg(e.count) : QStringLiteral("comm error");
    case Mark::kShutdown: return QStringLiteral("shutdown");
    case Mark::kLogStart: return QStringLiteral("log start");
    case Mark::kLockSuspended: return QStringLiteral("Lock paused");
    case Mark::kLockSuspensionEnded: return QStringLiteral("Lock pause over");
    case Mark::kPointStep:
      // Undoes PointStepDetail(): a detail of 2005 reads "step 2/5".
      return QStringLiteral("step %1/%2").arg(e.detail / 1000).arg(e.detail % 1000);
    case Mark::kPointEnded:
      return e.detail ? QStringLiteral("point reached") : QStringLiteral("point aborted");
    // Rules are numbered from 0 in the event and shown from 1.
    case Mark::kInterlock: return QStringLiteral("INTERLOCK %1").arg(e.detail + 1);
    // trimmed() removes the blank left at the end when the trip names no module.
    case Mark::kTrip: return (QStringLiteral("TRIP ") + ModuleOf(e.detail)).trimmed();
    case Mark::kDischarge: return QStringLiteral("discharge ") + ModuleOf(e.detail);
  }
  return {};
}

QString MarkerText(const Event& e) {
  switch (e.kind) {
    case Mark::kConnected: {
      if (!e.detail) return QStringLiteral("Connect: no module answered");
      QStringList names;
      // Here the detail is a bit mask, one bit per module that answered: 5 (bits 0 and 2) gives
      // "Acc, Fil". Zero was handled above as no answer at all.
      for (int m = 0; m < 4; ++m)
        if (e.detail & (1 << m)) names << QString::fromLatin1(kModuleShort[m]);
      return QStringLiteral("Connected: ") + names.join(QStringLiteral(", "));
    }
    case Mark::kStopped: return QStringLiteral("Stop: outputs zeroed, port closed");
    case Mark::kReloaded: return QStringLiteral("Configuration reloaded");
    case Mark::kEnableOn:
    case Mark::kEnableOff:
    case Mark::kLockOn:
    case Mark::kLockOff: return MarkerLabel(e);
    case Mark::kAlarm:
      return e.detail == 1   ? QStringLiteral("Alarm: Accelerator module temperature")
             : e.detail == 2 ? QStringLiteral("Alarm: HV module temperature")
             : e.detail == 4 ? QStringLiteral("Alarm: a module does not answer")
                             : QStringLiteral("Alarm: coolant level");
    case Mark::kAlarmClosed: return QStringLiteral("Alarm window closed before the end");
    case Mark::kOutputsOff: return QStringLiteral("Countdown ended: every output off");
    case Mark::kCommError: {
      // The words of the panel's error field.
      QString s = QStringLiteral("Communication error: ") +
                  QString::fromStdString(supply::MeterStatusText(e.detail));
      if (e.count > 1) s += QStringLiteral(" (%1 ticks)").arg(e.count);
      return s;
    }
    case Mark::kShutdown: return QStringLiteral("Shutdown");
    case Mark::kLogStart: return QStringLiteral("Data log started, %1 ms").arg(e.detail);
    case Mark::kLockSuspended:
      return QStringLiteral("Filament lock suspended: ") +
             QString::fromUtf8(
                 supply::LockSuspensionText(static_cast<supply::LockSuspension>(e.detail)));
    case Mark::kLockSuspensionEnded:
      return QStringLiteral("Filament lock no longer suspended");
    case Mark::kPointStep:
      return QStringLiteral("Operating point: step %1 of %2").arg(e.detail / 1000).arg(e.detail % 1000);
    case Mark::kPointEnded:
      return e.detail ? QStringLiteral("Operating point reached")
                      : QStringLiteral("Operating point aborted");
    case Mark::kInterlock:
      return QStringLiteral("Interlock %1 of the facility tripped").arg(e.detail + 1);
    case Mark::kTrip:
      return e.detail >= 0 && e.detail < 4
                 ? QStringLiteral("Trip: %1 output off until Reset or Start")
                       .arg(QString::fromLatin1(supply::kModuleName[e.detail]))
                 : QStringLiteral("Trip: outputs held off until Reset or Start");
    case Mark::kDischarge:
      return QStringLiteral("Discharge: ") +
             (e.detail >= 0 && e.detail < 4 ? QString::fromLatin1(supply::kModuleName[e.detail])
                                            : QString());
  }
  return {};
}

// Keeps a reference to the history, which must therefore outlive the widget. `timed` tells clock
// times from a log without time stamps, where 1000 units of time stand for one record.
PlotArea::PlotArea(const History& history, bool timed, QWidget* parent)
    : QWidget(parent), history_(history), timed_(timed) {
  visible_.fill(true);
  // Without tracking, Qt reports mouse moves only while a button is held, and the read-out could
  // not follow a hovering pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Tells Qt not to clear the background first. This holds because paintEvent() covers the whole
  // widget with base_.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Room for every plot with its least height, the status plot with its
  // four lanes, whatever the window's size.
  int least = kTopMargin + kBottomMargin + (kPlotCount - 1) * kPlotGap;
  // Counts every series as present, so the minimum size already has room for plots that appear
  // later, once their first value arrives.
  for (int p = 0; p < kPlotCount; ++p)
    least += LeastPlotHeight(font(), p, p == kStatusPlot ? 4 : 0, [](int) { return true; });
  setMinimumSize(400, std::max(300, least));
  // A span of 0 stands for the whole run, here and in followNewest() and setSpan().
  if (!timed_) span_ = 0;
  followNewest();
}

// --- The view ---------------------------------------------------------------

void PlotArea::followNewest() {
  // With no data the view still needs a positive width, because the conversions between time and
  // pixels divide by it.
  if (history_.empty()) {
    t0_ = 0;
    t1_ = std::max<TimeMs>(span_, kMinimumSpan);
    return;
  }
  const TimeMs first = history_.firstTime(), last = history_.lastTime();
  if (span_ == 0) {
    t0_ = first;
    // Leaves 2 % free to the right of the newest sample, but at least a second, so that a run of a
    // single sample does not give an empty view.
    t1_ = last + std::max<TimeMs>((last - first) / 50, 1000);
  } else {
    // The same 2 % of room, taken out of the span: ten minutes end 12 s after the newest sample
    // and begin 588 s before it.
    t1_ = last + span_ / 50;
    t0_ = t1_ - span_;
  }
}

// Brings the width into its limits around the view's centre and leaves span_ alone; setView()
// copies the result into span_ afterwards.
void PlotArea::clampView() {
  TimeMs width = t1_ - t0_;
  // On an untimed log the least view is five records, at 1000 units each.
  const TimeMs minimum = timed_ ? kMinimumSpan : 5000;
  if (width < minimum) {
    const TimeMs c = t0_ + width / 2;
    t0_ = c - minimum / 2;
    t1_ = t0_ + minimum;
  } else if (width > kMaximumSpan) {
    const TimeMs c = t0_ + width / 2;
    t0_ = c - kMaximumSpan / 2;
    t1_ = t0_ + kMaximumSpan;
  }
}

// Only drops the flag and reports it. The caller moves the view and invalidates the picture.
void PlotArea::leaveLive() {
  if (!live_) return;
  live_ = false;
  emit liveChanged(false);
}

// update() merely schedules a paint, so several changes in a row cost a single render.
void PlotArea::invalidate() {
  baseValid_ = false;
  update();
}

// Switching live off keeps the view where it stands; switching it on jumps to the newest data with
// the current span_. A call that changes nothing emits no signal.
void PlotArea::setLive(bool live) {
  if (live == live_) return;
  live_ = live;
  if (live_) followNewest();
  invalidate();
  emit liveChanged(live_);
  emit viewChanged();
}

// A live view stays attached to the newest sample. Otherwise 0 shows the whole run and any other
// span is laid around the present centre. Negative values count as 0.
void PlotArea::setSpan(TimeMs span) {
  span_ = std::max<TimeMs>(span, 0);
  if (live_) {
    followNewest();
  } else if (span_ == 0) {
    t0_ = history_.firstTime();
    t1_ = history_.lastTime() + std::max<TimeMs>((history_.lastTime() - t0_) / 50, 1000);
  } else {
    const TimeMs c = t0_ + (t1_ - t0_) / 2;
    t0_ = c - span_ / 2;
    t1_ = t0_ + span_;
  }
  clampView();
  invalidate();
  emit viewChanged();
}

// The common way for zoom, pan, drag and the Home key to set a view; it always ends live mode.
void PlotArea::setView(TimeMs t0, TimeMs t1) {
  leaveLive();
  t0_ = t0;
  // Guarantees a positive width even when the ends are equal or swapped, and clampView() then
  // widens it to the minimum.
  t1_ = std::max(t1, t0 + 1);
  clampView();
  // Takes the width after clamping, so that returning to live keeps the zoom the user sees.
  span_ = t1_ - t0_;
  invalidate();
  emit viewChanged();
}

// A factor above 1 zooms in, and the time `at` keeps its place on the screen. For a view of 0 to
// 1000 with `at` 400 and factor 2 the new view is 200 to 700: 400 stays 40 % from the left. Where
// clampView() has to correct the width it works around the centre instead.
void PlotArea::zoom(double factor, TimeMs at) {
  if (!(factor > 0)) return;
  const TimeMs width = std::llround(double(t1_ - t0_) / factor);
  const TimeMs start = at - std::llround(double(at - t0_) / factor);
  setView(start, start + width);
}

// The fraction is of the view's width; positive values move to later times.
void PlotArea::pan(double fraction) {
  const TimeMs shift = static_cast<TimeMs>(double(t1_ - t0_) * fraction);
  setView(t0_ + shift, t1_ + shift);
}

void PlotArea::setSeriesVisible(int channel, bool visible) {
  if (visible_[channel] == visible) return;
  visible_[channel] = visible;
  invalidate();
}

// A cheap fingerprint for refresh(), not an exact comparison. The size alone is not enough: it
// stays the same when an old event makes way for a new one, which the end times show, and when a
// further tick is counted into the last event, which its count shows.
std::uint64_t PlotArea::eventSignature() const {
  const auto& e = history_.events();
  if (e.empty()) return 0;
  return (std::uint64_t(e.size()) << 40) ^ (std::uint64_t(e.back().count) << 20) ^
         std::uint64_t(e.front().t) ^ std::uint64_t(e.back().t);
}

// Returns true when a redraw was scheduled. A new event skips the wait below, so markers appear at
// once.
bool PlotArea::refresh() {
  const std::uint64_t appends = history_.appendCount(), events = eventSignature();
  if (appends == seenAppends_ && events == seenEvents_) return false;
  if (live_ && events == seenEvents_ && baseValid_ && area_.width() > 0) {
    // Live with a wide view, new readings that move the picture by less
    // than a pixel column wait for the next ones.
    const double columnMs = double(t1_ - t0_) / area_.width();
    // An hour across 900 pixels is 4000 ms a column, so at ten samples a second about 40 arrive
    // before a redraw. The seen counters are deliberately not updated on this return; otherwise
    // the waiting readings would look already handled at the next call.
    if (double(history_.lastTime() - drawnLast_) < columnMs) return false;
  }
  seenAppends_ = appends;
  seenEvents_ = events;
  if (live_) {
    followNewest();
  } else if (!(history_.lastTime() >= t0_ && !history_.empty())) {
    return false;  // the news lies outside the view
  }
  invalidate();
  return true;
}

// --- Geometry ---------------------------------------------------------------

int PlotArea::xOf(TimeMs t) const {
  // Before the first layout there is no width to scale by.
  if (area_.width() <= 0 || t1_ <= t0_) return area_.left();
  // floor() rather than a plain cast: a time just before t0_ must land left of the area, not on
  // its first pixel.
  return area_.left() + static_cast<int>(std::floor(double(t - t0_) * area_.width() / double(t1_ - t0_)));
}

// The inverse of xOf(), giving the time at the pixel's left edge. In a 10 s view 1000 pixels wide,
// 250 pixels into the area is t0_ + 2500 ms.
TimeMs PlotArea::timeAt(int x) const {
  if (area_.width() <= 0) return t0_;
  return t0_ + static_cast<TimeMs>(double(x - area_.left()) * double(t1_ - t0_) / area_.width());
}

// Refers to the last layout; a plot that is not shown gives an empty rectangle.
QRect PlotArea::plotRect(int plot) const {
  for (const PlotLayout& l : layouts_)
    if (l.plot == plot) return l.rect;
  return {};
}

QRect PlotArea::traceRect(int plot) const {
  for (const PlotLayout& l : layouts_)
    if (l.plot == plot) return l.traceRect;
  return {};
}

// A plot is shown as soon as one of its series has ever had a value. Visibility does not count, so
// hiding every series leaves an empty plot in place and the others do not jump.
std::vector<int> PlotArea::shownPlots() const {
  std::vector<int> plots;
  for (int p = 0; p < kPlotCount; ++p) {
    for (int c = 0; c < kChannelCount; ++c) {
      if (Info(c).plot == p && history_.present(c)) {
        plots.push_back(p);
        break;
      }
    }
  }
  return plots;
}

// Must run before anything that uses area_ or layouts_. When no series is present it leaves
// layouts_ empty, which render() takes as the sign to write its message.
void PlotArea::layoutPlots(const QSize& size) {
  area_ = QRect(kLeftMargin, kTopMargin, std::max(10, size.width() - kLeftMargin - kRightMargin),
                std::max(10, size.height() - kTopMargin - kBottomMargin));
  layouts_.clear();
  const std::vector<int> plots = shownPlots();
  if (plots.empty()) return;
  std::vector<int> lanes;
  for (int c : {kEnA, kEnB, kEnF, kEnL})
    if (history_.present(c)) lanes.push_back(c);
  // The area is shared by weight, but no plot gets less than its least
  // height (its trace's and its lanes'): a plot that would is given that,
  // and the others share what is left.
  std::array<int, kPlotCount> leastHeights{};
  for (int p : plots)
    leastHeights[p] = LeastPlotHeight(font(), p, p == kStatusPlot ? int(lanes.size()) : 0,
                                      [this](int c) { return history_.present(c); });
  auto least = [&leastHeights](int plot) { return leastHeights[plot]; };
  const int usable = area_.height() - kPlotGap * (int(plots.size()) - 1);
  std::vector<bool> atLeast(plots.size(), false);
  int rest = 0, restWeights = 0;  // the height and weights of the plots that share
  // Each pass fixes at most one plot at its least height and then shares again, because that
  // leaves less for the others. With weights 3, 3 and 2, 400 usable pixels and a least height of
  // 130 each, the third would get 100, is fixed at 130, and the other two get 270 * 3 / 6 = 135.
  // The loop ends because a fixed plot is never released.
  for (bool changed = true; changed;) {
    rest = usable;
    restWeights = 0;
    for (std::size_t i = 0; i < plots.size(); ++i) {
      if (atLeast[i]) rest -= least(plots[i]);
      else restWeights += kPlotWeight[plots[i]];
    }
    changed = false;
    for (std::size_t i = 0; i < plots.size() && !changed; ++i) {
      // restWeights cannot be zero in the division: a plot that gets this far is not fixed, so its
      // own weight is in the sum.
      if (atLeast[i] || rest * kPlotWeight[plots[i]] / restWeights >= least(plots[i])) continue;
      atLeast[i] = changed = true;
    }
  }
  int y = area_.top();
  for (std::size_t i = 0; i < plots.size(); ++i) {
    PlotLayout l;
    l.plot = plots[i];
    const int share = atLeast[i] ? least(l.plot) : rest * kPlotWeight[l.plot] / std::max(1, restWeights);
    // The last plot runs to the bottom of the area and takes up the pixels lost to integer
    // division. The + 1 is needed because QRect::bottom() is the last row inside.
    const int h = i + 1 == plots.size() ? area_.bottom() + 1 - y : share;
    l.rect = QRect(area_.left(), y, area_.width(), std::max(h, 20));
    l.traceRect = l.rect.adjusted(1, 1, -1, -1);
    if (l.plot == kStatusPlot) {
      // The lanes are stacked up from the bottom of the status plot and the trace ends two pixels
      // above them, so the curves never run through the lanes.
      int laneY = l.rect.bottom() - 2 - int(lanes.size()) * (kLaneHeight + kLaneGap);
      l.traceRect.setBottom(laneY - 2);
      for (int c : lanes) {
        laneY += kLaneGap;
        l.lanes.emplace_back(c, QRect(l.rect.left() + 1, laneY, l.rect.width() - 2, kLaneHeight));
        laneY += kLaneHeight;
      }
    }
    layouts_.push_back(l);
    y += h + kPlotGap;
  }
}

// --- Drawing ----------------------------------------------------------------

QImage PlotArea::picture() {
  QImage image;
  render(image);
  return image;
}

void PlotArea::render(QImage& image) {
  const QSize size = this->size();
  // The buffer is reused while size and format fit. Pixels depends on this format.
  if (image.size() != size || image.format() != QImage::Format_RGB32)
    image = QImage(size, QImage::Format_RGB32);
  image.fill(kBackground);
  layoutPlots(size);
  makeTimeTicks();
  // refresh() measures from here how far the newest sample has moved since the last drawing.
  drawnLast_ = history_.lastTime();
  drawn_.clear();
  markers_.clear();
  // The columns of every series shown, from one walk over the history.
  columnSeries_.clear();
  for (const PlotLayout& l : layouts_)
    for (int c = 0; c < kChannelCount; ++c)
      if (Info(c).plot == l.plot && history_.present(c) && visible_[c]) columnSeries_.push_back(c);
  // All plots have the same width, so the first one's column count serves for every series.
  // columns_ holds one row of n columns per series, in the order of columnSeries_.
  const int n = layouts_.empty() ? 0 : layouts_.front().traceRect.width();
  columns_.resize(columnSeries_.size() * std::size_t(std::max(n, 1)));
  history_.columns(columnSeries_.data(), int(columnSeries_.size()), t0_, t1_, n, columns_.data());
  for (PlotLayout& l : layouts_) drawPlot(image, l);
  QPainter painter(&image);
  painter.setFont(font());
  drawTimeAxis(painter);
  drawMarkers(painter);
  if (layouts_.empty()) {
    painter.setPen(kAxisText);
    painter.drawText(area_, Qt::AlignCenter,
                     timed_ ? tr("No data yet: the trends begin with the first poll of a connected supply.")
                            : tr("No records."));
  }
}

void PlotArea::drawPlot(QImage& image, PlotLayout& l) {
  const int n = l.traceRect.width();
  // The columns of every series this plot draws.
  std::vector<int> series;
  for (int c = 0; c < kChannelCount; ++c)
    if (Info(c).plot == l.plot && history_.present(c) && visible_[c]) series.push_back(c);
  // This plot's series' columns, filled in render().
  auto columnsOf = [this, n](int c) {
    // The search must succeed: `series` was chosen by the same conditions as columnSeries_ in
    // render(), and any change to one filter has to be made in the other.
    const auto at = std::find(columnSeries_.begin(), columnSeries_.end(), c) - columnSeries_.begin();
    return columns_.data() + std::size_t(at) * std::size_t(n);
  };
  // Starting from reversed infinities marks an axis without data: lo stays above hi, which the
  // tests below rely on.
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  QStringList units[2];
  for (std::size_t i = 0; i < series.size(); ++i) {
    const int c = series[i];
    const ColumnStat* cols = columnsOf(c);
    // Lanes are entered too, since the read-out lists them; they just take no part in the axis
    // ranges.
    drawn_.push_back(c);
    if (Info(c).axis == Axis::kLane) continue;
    const int side = Info(c).axis == Axis::kRight ? 1 : 0;
    const double scale = Info(c).scale;
    for (int k = 0; k < n; ++k) {
      if (!cols[k].any) continue;
      lo[side] = std::min(lo[side], cols[k].min * scale);
      hi[side] = std::max(hi[side], cols[k].max * scale);
    }
    if (!units[side].contains(Unit(c))) units[side] << Unit(c);
  }
  std::sort(drawn_.begin(), drawn_.end());

  // With series on both axes, the left axis' data take the upper half of
  // the plot and the right axis' the lower half, so that neither trace
  // hides the other (a Bias voltage noisy by a volt would cover the
  // Accelerator's step).
  const bool split = lo[0] <= hi[0] && lo[1] <= hi[1] && l.plot != kStatusPlot;
  // One tick per 30 pixels of the axis' own height. In a split plot each axis has only about half
  // of it, hence 60.
  const int ticks = std::max(2, l.traceRect.height() / (split ? 60 : 30));
  AxisScale* scales[2] = {&l.left, &l.right};
  for (int side = 0; side < 2; ++side) {
    AxisScale& s = *scales[side];
    if (!(lo[side] <= hi[side])) continue;
    double a = lo[side], b = hi[side];
    // The status plot's axes include zero whenever its data are positive.
    if (l.plot == kStatusPlot) a = std::min(a, 0.0);
    // A constant trace would give a range of zero and a division by zero in yOf(). It is opened by
    // 1 % of the value on each side: a steady 200 becomes 198 to 202.
    if (b - a < 1e-12 * std::max(1.0, std::fabs(b))) {
      const double pad = std::max(std::fabs(b) * 0.01, 1e-9);
      a -= pad;
      b += pad;
    }
    // A little room above and below, but not across zero.
    const double pad = (b - a) * 0.05;
    // Data from 0.1 to 10 would be padded down to -0.395; the limit stops it at 0, so quantities
    // that are never negative get no negative labels.
    a = a >= 0 ? std::max(0.0, a - pad) : a - pad;
    b = b <= 0 ? std::min(0.0, b + pad) : b + pad;
    // from..to is the range that carries ticks and labels, lo..hi the range mapped to the full
    // height of the trace. They differ only in a split plot.
    s.lo = s.from = a;
    s.hi = s.to = b;
    // Extending the far end by 1.08 ranges leaves the data 1 / 2.08, about 48 %, of the height.
    // For 0 to 10 on the left, lo becomes -10.8. The right axis mirrors this, so a narrow strip
    // stays free between the halves.
    if (split && side == 0) s.lo = a - (b - a) * 1.08;
    if (split && side == 1) s.hi = b + (b - a) * 1.08;
    s.step = NiceStep(b - a, ticks);
    // As many decimals as the step's leading digit needs: 0.5 gives 1 and 20 gives 0. The
    // tolerance catches a log10 that falls just short of a whole number.
    s.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(s.step) + 1e-9)));
    // Steps of 2.5 times a power of ten need one digit more: 0.25 must show two decimals, or its
    // labels would be rounded to wrong values.
    if (std::fabs(s.step / std::pow(10.0, -s.decimals) - 2.5) < 1e-9) ++s.decimals;
    s.used = true;
  }
  const QRect& trace = l.traceRect;
  auto yOf = [&trace](const AxisScale& s, double v) {
    return trace.bottom() - (v - s.lo) / (s.hi - s.lo) * (trace.height() - 1);
  };

  {
    // The block ends this painter before the traces are written straight into the pixels; the
    // title gets a second painter afterwards, so that it lies over the traces.
    QPainter p(&image);
    p.setFont(font());
    p.fillRect(l.rect, QColor(252, 252, 252));
    // Grid and labels: the left axis' ticks, else the right one's.
    const AxisScale& gridScale = l.left.used ? l.left : l.right;
    p.setPen(kGrid);
    for (const TimeTick& tick : ticks_) {
      const int x = xOf(tick.t);
      if (x > l.rect.left() && x < l.rect.right()) p.drawLine(x, l.rect.top() + 1, x, l.rect.bottom() - 1);
    }
    // In a split plot both axes draw their own horizontal lines, each within its own half. A plot
    // with lanes only has no used axis and gets none.
    for (const AxisScale* g : {&gridScale, split ? static_cast<const AxisScale*>(&l.right) : nullptr}) {
      if (!g || !g->used) continue;
      for (double v = FirstTick(g->from, g->step); v <= g->to; v += g->step) {
        const int y = static_cast<int>(std::lround(yOf(*g, v)));
        p.drawLine(l.rect.left() + 1, y, l.rect.right() - 1, y);
      }
    }
    const QFontMetrics fm(font());
    p.setPen(kAxisText);
    for (int side = 0; side < 2; ++side) {
      const AxisScale& s = *scales[side];
      if (!s.used) continue;
      for (double v = FirstTick(s.from, s.step); v <= s.to; v += s.step) {
        const int y = static_cast<int>(std::lround(yOf(s, v)));
        // Adding up steps can leave a tiny remainder such as -1e-17 at the zero tick, which would
        // be printed as "-0.0".
        const QString text = QString::number(std::fabs(v) < s.step / 1e6 ? 0.0 : v, 'f', s.decimals);
        if (side == 0)
          p.drawText(QRect(fm.height(), y - fm.height() / 2, kLeftMargin - fm.height() - 4, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, text);
        else
          p.drawText(QRect(l.rect.right() + 4, y - fm.height() / 2, kRightMargin - fm.height() - 4, fm.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
      }
      // The units along the axis, read from below.
      const QString unit = units[side].join(QStringLiteral(", "));
      p.save();
      // Centred on the axis' own from..to range, so in a split plot the units stand beside their
      // half.
      p.translate(side == 0 ? 2 : width() - 2 - fm.height(),
                  (yOf(s, s.from) + yOf(s, s.to)) / 2);
      p.rotate(-90);
      p.drawText(QRect(-trace.height() / 2, 0, trace.height(), fm.height()), Qt::AlignCenter, unit);
      p.restore();
    }
    for (const auto& [c, r] : l.lanes) {
      p.setPen(kAxisText);
      p.drawText(QRect(0, r.top() - 3, kLeftMargin - 5, r.height() + 6), Qt::AlignRight | Qt::AlignVCenter,
                 QString::fromLatin1(kModuleShort[c == kEnA ? 0 : c == kEnB ? 1 : c == kEnF ? 2 : 3]));
      p.fillRect(r, QColor(244, 244, 244));
    }
    p.setPen(kFrame);
    p.drawRect(l.rect.adjusted(0, 0, -1, -1));
  }

  // The traces, a pixel column at a time: the calculated values that may
  // equal a reading (the emitter voltage is Va on some types) beneath and
  // dashed, then the right axis' series, then the left axis' on top, so
  // that what the legend names is what shows.
  const QRect clip = trace;
  const Pixels pixels(image);
  // Lower layers are drawn first and get covered. The stable sort below keeps the channel order
  // within a layer.
  auto layer = [](int c) {
    if (c == kVe || c == kIe) return 0;
    return Info(c).axis == Axis::kRight ? 1 : 2;
  };
  std::vector<int> order = series;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return layer(a) < layer(b); });
  for (const int c : order) {
    const bool dashed = layer(c) == 0;
    const ColumnStat* cols = columnsOf(c);
    const QRgb color = SeriesColor(c).rgb();
    if (Info(c).axis == Axis::kLane) {
      QRect lane;
      for (const auto& [lc, r] : l.lanes)
        if (lc == c) lane = r;
      if (lane.isEmpty()) continue;
      // On where the bit was set at any time in the column; a column
      // without a sample between two joined ones keeps the state before it.
      auto fill = [&](int x, bool on) {
        if (on)
          Span(pixels, x, lane.top(), lane.bottom() - 1, color, lane);
        else
          Span(pixels, x, lane.bottom() - 1, lane.bottom() - 1, qRgb(150, 150, 150), lane);
      };
      int prevK = -1;
      bool prevOn = false;
      for (int k = 0; k < n; ++k) {
        if (!cols[k].any) continue;
        if (prevK >= 0 && !cols[k].gapBefore)
          for (int j = prevK + 1; j < k; ++j) fill(trace.left() + j, prevOn);
        fill(trace.left() + k, cols[k].max >= 0.5);
        prevK = k;
        // The state carried on is the column's last one, not its maximum: a bit that went on and
        // off within a column shows as on there and as off in the empty columns after it.
        prevOn = cols[k].last >= 0.5;
      }
      continue;
    }
    const AxisScale& s = Info(c).axis == Axis::kRight ? l.right : l.left;
    const double scale = Info(c).scale;
    // -1 means there is nothing to join to: at the start and after a gap of the dash.
    int prevX = -1;
    double prevY = 0;
    for (int k = 0; k < n; ++k) {
      const ColumnStat& col = cols[k];
      if (!col.any) continue;
      // Four columns drawn, four skipped, counted from the trace's left edge.
      if (dashed && (k / 4) % 2 == 1) {
        prevX = -1;  // a gap of the dash
        continue;
      }
      const int x = trace.left() + k;
      const double yFirst = yOf(s, col.first * scale), yLast = yOf(s, col.last * scale);
      // Joins the last value of the previous filled column to the first of this one, bridging
      // empty columns between them. The span that follows covers everything from minimum to
      // maximum within the column, so a one-sample spike survives.
      if (prevX >= 0 && !col.gapBefore) Segment(pixels, prevX, prevY, x, yFirst, color, clip);
      Span(pixels, x, yOf(s, col.max * scale), yOf(s, col.min * scale), color, clip);
      prevX = x;
      prevY = yLast;
    }
  }

  QPainter p(&image);
  QFont bold = font();
  bold.setBold(true);
  p.setFont(bold);
  const QString title = QString::fromLatin1(PlotName(l.plot));
  const QRect titleRect = QFontMetrics(bold).boundingRect(title).adjusted(-3, -1, 3, 1);
  const QRect at(l.rect.left() + 4, l.rect.top() + 3, titleRect.width(), titleRect.height());
  p.fillRect(at, QColor(255, 255, 255, 200));
  p.setPen(kAxisText);
  p.drawText(at, Qt::AlignCenter, title);
}


// Clock times at a step that keeps the labels apart, on whole steps of local
// time; record numbers on a log without time stamps.
void PlotArea::makeTimeTicks() {
  ticks_.clear();
  const double pxPerMs = double(area_.width()) / double(t1_ - t0_);
  // The width of a typical label with 60 % to spare is the least distance between two ticks.
  const double minimumPx = QFontMetrics(font()).horizontalAdvance(QStringLiteral("00:00:00")) * 1.6;
  if (!timed_) {
    // Whole records only (1, 2, 5, 10, 20, ...): a tick stands at a record.
    const double wanted = double(t1_ - t0_) / 1000 / std::max(1, int(area_.width() / minimumPx));
    TimeMs step = 1;
    // The sequence runs 1, 2, 5, 10, 20, 50: every third move goes from 2 to 5 and the others
    // double. If 7 records per tick are wanted the result is 10.
    for (int i = 0; double(step) < wanted; ++i) step = i % 3 == 1 ? step / 2 * 5 : step * 2;
    const TimeMs stepMs = step * 1000;
    for (TimeMs t = (t0_ / stepMs + 1) * stepMs; t < t1_; t += stepMs)
      ticks_.push_back({t, QString::number(t / 1000), QString()});
    return;
  }
  static constexpr TimeMs kSteps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000,
                                      60000, 120000, 300000, 600000, 900000, 1800000, 3600000,
                                      7200000, 10800000, 21600000, 43200000, 86400000,
                                      172800000, 604800000, 2592000000};
  // When even the longest step would crowd the labels it is used all the same.
  TimeMs step = kSteps[std::size(kSteps) - 1];
  for (TimeMs s : kSteps) {
    if (s * pxPerMs >= minimumPx) {
      step = s;
      break;
    }
  }
  // Steps are counted in local time and converted back, so six-hour ticks fall on 00:00 and 06:00
  // of the local clock. Two hours east of UTC, a view starting at 00:00 UTC (02:00 local) gets its
  // first tick at 04:00 UTC, which is 06:00 local. The offset is taken once, at the view's start.
  const TimeMs offset = TimeMs(QDateTime::fromMSecsSinceEpoch(t0_).offsetFromUtc()) * 1000;
  const QString format = step < 1000    ? QStringLiteral("HH:mm:ss.zzz")
                         : step < 60000 ? QStringLiteral("HH:mm:ss")
                                        : QStringLiteral("HH:mm");
  TimeMs t = ((t0_ + offset) / step + 1) * step - offset;
  QDate lastDate;
  // The limit of 200 bounds the work for a very wide view.
  for (; t < t1_ && ticks_.size() < 200; t += step) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
    QString date;
    // The date appears at the first tick and wherever the day changes; lastDate starts out
    // invalid, so it differs from any real date.
    if (at.date() != lastDate) date = at.date().toString(QStringLiteral("yyyy-MM-dd"));
    lastDate = at.date();
    // From a day upwards a clock time says nothing, so the label stays empty and drawTimeAxis()
    // moves the date up into the first row.
    ticks_.push_back({t, step >= 86400000 ? QString() : at.toString(format), date});
  }
}

void PlotArea::drawTimeAxis(QPainter& painter) {
  const QFontMetrics fm(font());
  painter.setPen(kAxisText);
  const int y = area_.bottom() + 4;
  for (const TimeTick& tick : ticks_) {
    const int x = xOf(tick.t);
    painter.drawLine(x, area_.bottom() + 1, x, area_.bottom() + 3);
    const QString first = tick.label.isEmpty() ? tick.date : tick.label;
    painter.drawText(QRect(x - 60, y, 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, first);
    if (!tick.label.isEmpty() && !tick.date.isEmpty())
      painter.drawText(QRect(x - 60, y + fm.height(), 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                       tick.date);
  }
  // The second row is free for this word, because ticks of an untimed log carry no date.
  if (!timed_)
    painter.drawText(QRect(area_.right() - 100, y + fm.height(), 100 + kRightMargin, fm.height()),
                     Qt::AlignRight, tr("record"));
}

// Every event in view is a dashed line through the plots; its label goes
// above them where there is room, alarms and the countdown's end first.
void PlotArea::drawMarkers(QPainter& painter) {
  const auto& events = history_.events();
  // The binary search relies on the events being in time order. The pointers collected next stay
  // good only because the history is not changed while drawing.
  auto first = std::lower_bound(events.begin(), events.end(), t0_,
                                [](const Event& e, TimeMs t) { return e.t < t; });
  std::vector<const Event*> shown;
  for (auto it = first; it != events.end() && it->t < t1_; ++it) shown.push_back(&*it);
  if (shown.empty() || layouts_.empty()) return;

  QFont small = font();
  // The floor also covers a font set in pixels, for which Qt returns a point size of -1.
  small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.9));
  const QFontMetrics fm(small);
  painter.setFont(small);
  int lastX = -1;
  Mark lastKind = Mark::kConnected;
  for (const Event* e : shown) {
    const int x = xOf(e->t);
    // Recorded before the check for duplicates, so the read-out can count and list events whose
    // line was merged with a neighbour's.
    markers_.push_back({e->t, x, e->kind, e->detail, MarkerLabel(*e), MarkerText(*e)});
    // Many events of a kind on one pixel (a flapping line zoomed out) are
    // one line.
    if (x == lastX && e->kind == lastKind) continue;
    lastX = x;
    lastKind = e->kind;
    QPen pen(MarkerColor(e->kind));
    pen.setStyle(Important(e->kind) ? Qt::SolidLine : Qt::DashLine);
    painter.setPen(pen);
    for (const PlotLayout& l : layouts_) painter.drawLine(x, l.rect.top() + 1, x, l.rect.bottom() - 1);
  }
  // Labels: two rows above the plots, without overlap; alarms and the
  // countdown's end first.
  std::vector<std::pair<int, int>> taken[kLabelRows];  // x ranges per row
  auto free = [&taken](int row, int a, int b) {
    for (const auto& [l, r] : taken[row])
      if (a <= r && b >= l) return false;
    return true;
  };
  const int rowHeight = (kTopMargin - 2) / kLabelRows;
  for (int pass = 0; pass < 2; ++pass) {
    for (const DrawnMarker& m : markers_) {
      if (Important(m.kind) != (pass == 0)) continue;
      const int w = fm.horizontalAdvance(m.label) + 4;
      // Centred on the line but kept inside the widget: a label 60 wide at x = 790 in a widget of
      // 800 starts at 740. One that finds no room in either row is left out, and its text remains
      // in the read-out.
      const int a = std::max(0, std::min(m.x - w / 2, width() - w)), b = a + w;
      for (int row = 0; row < kLabelRows; ++row) {
        if (!free(row, a, b)) continue;
        taken[row].emplace_back(a, b);
        painter.setPen(MarkerColor(m.kind));
        painter.drawText(QRect(a, 1 + row * rowHeight, w, rowHeight), Qt::AlignCenter, m.label);
        break;
      }
    }
  }
  painter.setFont(font());
}

// The pointer's time through every plot, and in each plot the value of
// each of its series at that time.
void PlotArea::drawReadout(QPainter& painter, int x) {
  if (x < area_.left() || x > area_.right() || layouts_.empty()) return;
  const TimeMs t = timeAt(x);
  // The time one pixel covers, at least 1 ms. It tells History::at() how finely to look, so the
  // value read matches what the column shows.
  const TimeMs resolution = std::max<TimeMs>(1, (t1_ - t0_) / std::max(1, area_.width()));
  const QFontMetrics fm(font());
  painter.setPen(QPen(QColor(0, 0, 0, 140), 1));
  painter.drawLine(x, layouts_.front().rect.top(), x, layouts_.back().rect.bottom());

  const QString when = timed_ ? QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                              : tr("record %1").arg(double(t) / 1000, 0, 'f', 1);
  QStringList events;
  int near = 0;
  bool recordShown = false;
  for (const DrawnMarker& m : markers_) {
    if (std::abs(m.x - x) > 3) continue;
    // Counting goes on past five so that the closing line can say how many were left out.
    if (++near > 5) continue;
    events << m.text;
    // A trip's record, once complete: the ticks around it, under its text.
    if (recordShown || m.kind != Mark::kTrip) continue;
    if (const std::vector<std::string>* lines = history_.tripRecord(m.t)) {
      recordShown = true;
      for (const std::string& line : *lines) events << QStringLiteral("  ") + QString::fromStdString(line);
    }
  }
  if (near > 5) events << tr("and %1 more events here").arg(near - 5);
  // The boxes stand in the half away from the pointer, so they do not cover the spot being read.
  const bool leftSide = x > area_.left() + area_.width() / 2;
  QFont bold = font();
  bold.setBold(true);
  const int titleHeight = QFontMetrics(bold).height() + 2;
  auto box = [&](const QStringList& lines, const QRect& within, int y) {
    int w = 0;
    for (const QString& s : lines) w = std::max(w, fm.horizontalAdvance(s));
    const QRect r(leftSide ? within.left() + 4 : within.right() - w - 12, y, w + 8,
                  int(lines.size()) * fm.height() + 4);
    painter.fillRect(r, QColor(255, 255, 240, 235));
    painter.setPen(QColor(120, 120, 120));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
      painter.drawText(QRect(r.left() + 4, r.top() + 2 + i * fm.height(), w + 4, fm.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
  };

  for (const PlotLayout& l : layouts_) {
    QStringList lines;
    // The time and the events go into the topmost plot's box only.
    if (&l == &layouts_.front()) lines << when << events;
    for (int c : drawn_) {
      if (Info(c).plot != l.plot) continue;
      const ValueAt v = history_.at(c, t, resolution);
      QString line = QString::fromUtf8(Info(c).shortName) + QStringLiteral("  ");
      if (!v.valid) {
        line += QStringLiteral("-");
      } else if (v.width > 0 && v.min != v.max && Info(c).axis != Axis::kLane) {
        line += FormatValue(c, v.value) + QStringLiteral(" (") + FormatValue(c, v.min) +
                QStringLiteral(" … ") + FormatValue(c, v.max) + QStringLiteral(")");
      } else if (v.width > 0 && v.min != v.max) {
        line += QStringLiteral("on/off");
      } else {
        line += FormatValue(c, v.value);
      }
      if (v.valid && Info(c).axis != Axis::kLane) line += QStringLiteral(" ") + Unit(c);
      lines << line;
    }
    // Below the plot's title, which stays readable.
    if (!lines.isEmpty()) box(lines, l.rect, l.rect.top() + 6 + titleHeight);
  }
  // The time below the axis.
  const int w = fm.horizontalAdvance(when) + 8;
  // Keeps the time label inside the widget near either edge; std::clamp needs the widget to be at
  // least as wide as the label.
  const QRect r(std::clamp(x - w / 2, 0, width() - w), area_.bottom() + 3, w, fm.height() + 2);
  painter.fillRect(r, QColor(255, 255, 240));
  painter.setPen(Qt::black);
  painter.drawText(r, Qt::AlignCenter, when);
}

// --- Events -------------------------------------------------------------------

void PlotArea::paintEvent(QPaintEvent*) {
  // The costly render happens only when the cache is stale or has the wrong size; a moving pointer
  // costs one image copy and the read-out.
  if (!baseValid_ || base_.size() != size()) {
    render(base_);
    baseValid_ = true;
    ++redraws_;
  }
  QPainter painter(this);
  painter.drawImage(0, 0, base_);
  if (hoverX_ >= 0 && !dragging_) {
    painter.setFont(font());
    drawReadout(painter, hoverX_);
  }
}

// Needs no update(), since Qt repaints a visible widget after a resize.
void PlotArea::resizeEvent(QResizeEvent*) { baseValid_ = false; }

void PlotArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  dragX_ = event->position().toPoint().x();
  // The drag works from the view at the press, not from the previous move, so rounding errors do
  // not add up.
  dragT0_ = t0_;
  dragT1_ = t1_;
  setCursor(Qt::ClosedHandCursor);
}

void PlotArea::mouseMoveEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  if (dragging_) {
    if (area_.width() <= 0) return;
    // Dragging right brings in earlier times: 100 pixels in a 10 s view 1000 pixels wide move it
    // back by 1 s.
    const TimeMs shift = static_cast<TimeMs>(double(x - dragX_) * double(dragT1_ - dragT0_) / area_.width());
    // A press without movement must not end live mode. Once it has ended, a shift of 0 still
    // counts, so dragging back restores the starting view.
    if (shift != 0 || !live_) setView(dragT0_ - shift, dragT1_ - shift);
    return;
  }
  hoverX_ = x;
  update();
}

void PlotArea::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  unsetCursor();
  update();
}

void PlotArea::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  // One notch of a common wheel is 120 units and zooms by 1.25; a notch back gives 0.8, its
  // inverse. The time under the pointer stays in place.
  zoom(std::pow(1.25, delta / 120.0), timeAt(event->position().toPoint().x()));
  event->accept();
}

void PlotArea::keyPressEvent(QKeyEvent* event) {
  const TimeMs centre = t0_ + (t1_ - t0_) / 2;
  switch (event->key()) {
    case Qt::Key_Left: pan(-0.1); return;
    case Qt::Key_Right: pan(0.1); return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    // In live mode the newest sample is the fixed point, so it stays in view; zooming still ends
    // live mode through setView().
    case Qt::Key_Up: zoom(1.25, live_ ? history_.lastTime() : centre); return;
    case Qt::Key_Minus:
    case Qt::Key_Down: zoom(0.8, live_ ? history_.lastTime() : centre); return;
    case Qt::Key_Home:
      // Shows the whole run with the same margin as followNewest(), but as a fixed view that does
      // not grow with new samples.
      setView(history_.firstTime(),
              history_.lastTime() + std::max<TimeMs>((history_.lastTime() - history_.firstTime()) / 50, 1000));
      return;
    case Qt::Key_End: setLive(true); return;
    // Passing unknown keys on lets Qt offer them to the parent widget.
    default: QWidget::keyPressEvent(event);
  }
}

void PlotArea::leaveEvent(QEvent*) {
  // -1 is the mark for no pointer, which keeps paintEvent() from drawing the read-out.
  hoverX_ = -1;
  update();
}

}  // namespace panel::trends::qt
