#include "panel_window.h"

#include "core/remote.h"

#include <chrono>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QWheelEvent>
#include <QWindow>

#include "alarm_window.h"
#include "boxes.h"
#include "help_popup.h"
#include "layout.h"
#include "trackbar.h"
#include "updown.h"

// The images live in the panel library's resources, which a static
// library must register itself.
static void InitPanelResources() { Q_INIT_RESOURCE(panel); }

namespace panel::qt {

namespace {

// Group boxes draw their frame through the middle of the caption.
const char* const kGroupBoxStyle =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.5em; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 5px; top: 0px; padding: 0px 2px; }";

// A pressed Enable or Lock button: the style's own sunken look is a shade
// of grey that is easy to miss, and an output that is on must be seen at a
// glance. Only the pressed state is styled; the released button keeps the
// style's look.
const char* const kPressedButtonStyle =
    "QPushButton:checked { background-color: palette(highlight); color: palette(highlighted-text);"
    " border: 1px solid palette(shadow); border-radius: 2px; font-weight: bold; }";

// How long the panel waits at most for the window system to put it on
// screen before the connect sequence goes on.
constexpr int kShowWaitMs = 500;

// The width at which help texts are wrapped, in dialog units.
constexpr int kHelpTemplateWidthDu = 180;

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

bool CtrlHeld() { return QGuiApplication::keyboardModifiers() & Qt::ControlModifier; }

QString Caption(const Supply* panel) {
  QString caption = QStringLiteral("  740x Control Panel");
  if (panel && panel->remote)
    caption += QStringLiteral(" - ") + FromUtf8(panel->remote->name());
  else if (panel && panel->simulated)
    caption += QStringLiteral(" (simulated supply)");
  return caption;
}

}  // namespace

PanelWindow::PanelWindow(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint |
                          Qt::CustomizeWindowHint),
      font_(DialogUnits::PanelFont()),
      units_(font_) {
  InitPanelResources();
  setFont(font_);
  setWindowTitle(Caption(nullptr));
  setWindowIcon(QIcon(QStringLiteral(":/AIcon")));
  setFixedSize(units_.x(kPanelWidthDu), units_.y(kPanelHeightDu));
  buildControls();
  connect(&poll_, &QTimer::timeout, this, [this] {
    if (panel_) PollCycle(*panel_);
  });
  qApp->installEventFilter(this);
}

PanelWindow::~PanelWindow() {
  qApp->removeEventFilter(this);
  if (helpMode_) QApplication::restoreOverrideCursor();
  if (popup_) delete popup_.data();
}

void PanelWindow::attach(Supply* panel) {
  panel_ = panel;
  setWindowTitle(Caption(panel));
}

// --- Building -----------------------------------------------------------

void PanelWindow::buildControls() {
  auto* typeGroup = new QButtonGroup(this);
  auto* portGroup = new QButtonGroup(this);
  for (const TemplateControl& control : PanelControls()) {
    QWidget* w = makeControl(control.id, static_cast<int>(control.kind), control.text);
    w->setGeometry(units_.rect(control.x, control.y, control.w, control.h));
    if (control.id != kNoId) {
      w->setObjectName(QString::number(control.id));
      controls_[control.id] = w;
    }
    ordered_.emplace_back(control.id, w);
    if (control.hidden) w->hide();
    if (control.kind == ControlKind::kTypeButton) typeGroup->addButton(static_cast<QPushButton*>(w));
    if (control.kind == ControlKind::kRadio) portGroup->addButton(static_cast<QRadioButton*>(w));
  }
  for (int m = 0; m < 4; ++m) {
    wireTrackbar(controlAs<QSlider>(kModuleControls[m].trackbar), m);
    connect(controlAs<UpDown>(kModuleControls[m].updown), &UpDown::stepped, this,
            [this, m](int delta) {
              if (panel_) StepSetValue(*panel_, m, delta);
            });
  }
}

QWidget* PanelWindow::makeControl(int id, int kindValue, const char* text) {
  const QString caption = QString::fromUtf8(text);
  auto button = [&](QAbstractButton* b) {
    connect(b, &QAbstractButton::clicked, this, [this, id] { command(id); });
    if (auto* push = qobject_cast<QPushButton*>(b)) {
      push->setAutoDefault(false);
      push->setDefault(false);
    }
    return b;
  };
  switch (static_cast<ControlKind>(kindValue)) {
    case ControlKind::kGroup: {
      auto* group = new QGroupBox(caption, this);
      group->setStyleSheet(QString::fromLatin1(kGroupBoxStyle));
      return group;
    }
    case ControlKind::kLabel: {
      auto* label = new QLabel(caption, this);
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case ControlKind::kValue: {
      auto* value = new QLabel(caption, this);
      value->setTextFormat(Qt::PlainText);
      value->setAlignment(Qt::AlignCenter);
      value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      return value;
    }
    case ControlKind::kTypeButton:
    case ControlKind::kCheckPush: {
      auto* push = new QPushButton(caption, this);
      push->setCheckable(true);
      push->setStyleSheet(QString::fromLatin1(kPressedButtonStyle));
      return button(push);
    }
    case ControlKind::kRadio: {
      auto* radio = new QRadioButton(caption, this);
      radio->setAutoExclusive(false);
      return button(radio);
    }
    case ControlKind::kPush:
      return button(new QPushButton(caption, this));
    case ControlKind::kProgress: {
      auto* bar = new QProgressBar(this);
      bar->setRange(0, 1000);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
    case ControlKind::kTrackbar: {
      auto* slider = new Trackbar(this);
      slider->setTickPosition(QSlider::TicksBelow);
      slider->setTickInterval(1);
      slider->setSingleStep(1);
      slider->setPageStep(1);
      slider->setFocusPolicy(Qt::ClickFocus);
      return slider;
    }
    case ControlKind::kReadOnlyEdit: {
      auto* edit = new QLineEdit(caption, this);
      edit->setReadOnly(true);
      QPalette palette = edit->palette();
      palette.setColor(QPalette::Base, palette.color(QPalette::Window));
      edit->setPalette(palette);
      return edit;
    }
    case ControlKind::kEdit:
      return new QLineEdit(caption, this);
    case ControlKind::kUpDown:
      return new UpDown(this);
    case ControlKind::kIcon: {
      auto* icon = new QLabel(this);
      icon->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      icon->setAlignment(Qt::AlignCenter);
      icon->setScaledContents(true);
      icon->setPixmap(QPixmap(QStringLiteral(":/LogoIcon")));
      return icon;
    }
    case ControlKind::kBitmap: {
      auto* bitmap = new QLabel(this);
      bitmap->setAlignment(Qt::AlignCenter);
      return bitmap;
    }
  }
  return new QWidget(this);
}

// Only a drag of the thumb moves the value (sliderMoved, with the new
// position already readable). Every other action of the slider - a click in
// the channel, arrow and page keys, the end of a drag - reports kOther,
// which puts the thumb back at the value.
void PanelWindow::wireTrackbar(QSlider* slider, int module) {
  connect(slider, &QSlider::sliderMoved, this, [this, module](int position) {
    if (panel_) TrackSetValue(*panel_, module, SliderAction::kThumbTrack, position);
  });
  connect(slider, &QSlider::actionTriggered, this, [this, slider, module](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    if (action == QAbstractSlider::SliderMove && slider->isSliderDown()) return;
    if (panel_) TrackSetValue(*panel_, module, SliderAction::kOther, slider->sliderPosition());
  });
  connect(slider, &QSlider::sliderReleased, this, [this, slider, module] {
    if (panel_) TrackSetValue(*panel_, module, SliderAction::kOther, slider->sliderPosition());
  });
}

void PanelWindow::command(int id) {
  if (panel_) PanelCommand(*panel_, id, CtrlHeld());
}

// --- Look-ups -----------------------------------------------------------

QWidget* PanelWindow::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void PanelWindow::addControl(int id, QWidget* widget) {
  widget->setObjectName(QString::number(id));
  controls_[id] = widget;
  ordered_.emplace_back(id, widget);
}

template <typename T>
T* PanelWindow::controlAs(int id) const {
  return qobject_cast<T*>(control(id));
}

int PanelWindow::controlIdOf(const QWidget* widget) const {
  for (const QWidget* w = widget; w && w != this; w = w->parentWidget()) {
    for (const auto& [id, control] : ordered_) {
      if (control == w) return id;
    }
  }
  return 0;
}

bool PanelWindow::ownsWidget(const QObject* object) const {
  const auto* widget = qobject_cast<const QWidget*>(object);
  return widget && (widget == this || isAncestorOf(widget));
}

HelpPopup* PanelWindow::helpPopup() const { return popup_.data(); }

// --- Controls by id -------------------------------------------------------

void PanelWindow::setText(int id, const std::string& text) {
  QWidget* w = control(id);
  const QString t = FromUtf8(text);
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(t);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(t);
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(t);
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(t);
  }
}

std::string PanelWindow::text(int id) const {
  QWidget* w = control(id);
  QString t;
  if (auto* label = qobject_cast<QLabel*>(w)) {
    t = label->text();
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    t = edit->text();
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    t = button->text();
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    t = group->title();
  }
  return t.toStdString();
}

void PanelWindow::setVisible(int id, bool visible) {
  if (QWidget* w = control(id)) w->setVisible(visible);
}

void PanelWindow::setEnabled(int id, bool enabled) {
  if (QWidget* w = control(id)) w->setEnabled(enabled);
}

bool PanelWindow::isEnabled(int id) const {
  QWidget* w = control(id);
  return w && w->isEnabled();
}

// The control's own visibility, whether or not the panel is on screen yet.
bool PanelWindow::isVisible(int id) const {
  QWidget* w = control(id);
  return w && !w->isHidden();
}

// Like a check message to the control: no command, and the other buttons
// of its group keep their state.
void PanelWindow::setChecked(int id, bool checked) {
  auto* button = controlAs<QAbstractButton>(id);
  if (!button) return;
  QButtonGroup* group = button->group();
  const bool exclusive = group && group->exclusive();
  if (exclusive) group->setExclusive(false);
  button->setChecked(checked);
  if (exclusive) group->setExclusive(true);
}

bool PanelWindow::isChecked(int id) const {
  auto* button = controlAs<QAbstractButton>(id);
  return button && button->isChecked();
}

void PanelWindow::setRange(int id, int low, int high) {
  if (auto* slider = controlAs<QSlider>(id)) {
    const QSignalBlocker blocker(slider);
    slider->setRange(low, high);
  } else if (auto* bar = controlAs<QProgressBar>(id)) {
    bar->setRange(low, high);
  }
}

// Moves a thumb without a notification, also in the middle of a drag, so
// that the logic can push it back to a limit while the operator drags on.
void PanelWindow::setPosition(int id, int position) {
  if (auto* slider = controlAs<QSlider>(id)) {
    const QSignalBlocker blocker(slider);
    slider->setValue(position);
    slider->setSliderPosition(slider->value());
    slider->update();
  } else if (auto* bar = controlAs<QProgressBar>(id)) {
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
  }
}

int PanelWindow::position(int id) const {
  if (auto* slider = controlAs<QSlider>(id)) return slider->sliderPosition();
  if (auto* bar = controlAs<QProgressBar>(id)) return bar->value();
  return 0;
}

void PanelWindow::setFocus(int id) {
  if (QWidget* w = control(id)) w->setFocus(Qt::OtherFocusReason);
}

void PanelWindow::setLampImage(int id, bool red) {
  auto* lamp = controlAs<QLabel>(id);
  if (!lamp) return;
  const QPixmap image(red ? QStringLiteral(":/RlampBmp") : QStringLiteral(":/GlampBmp"));
  lamp->setPixmap(image.scaled(lamp->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// --- The panel window -----------------------------------------------------

Rect PanelWindow::panelRect() const {
  const QPoint at = pos();
  return Rect{at.x(), at.y(), at.x() + width(), at.y() + height()};
}

void PanelWindow::setPanelRect(const Rect& rect) {
  setFixedSize(rect.right - rect.left, rect.bottom - rect.top);
  move(rect.left, rect.top);
}

Rect PanelWindow::frameRect() const {
  const QRect frame = frameGeometry();
  return Rect{frame.left(), frame.top(), frame.left() + frame.width(),
              frame.top() + frame.height()};
}

// --- Host services --------------------------------------------------------

void PanelWindow::showWarning(const std::string& text) { ShowWarningBox(FromUtf8(text)); }

void PanelWindow::showWarningLater(const std::string& text, std::function<void()> closed) {
  ShowWarningBoxLater(FromUtf8(text), std::move(closed));
}

void PanelWindow::beep() { QApplication::beep(); }

void PanelWindow::openAlarmWindow() {
  if (!alarm_) {
    alarm_ = std::make_unique<AlarmWindow>(font_, units_);
    connect(alarm_.get(), &AlarmWindow::tick, this, [this] {
      if (panel_) AlarmTimerTick(*panel_);
    });
    connect(alarm_.get(), &AlarmWindow::closeRequested, this, [this] {
      if (panel_) AlarmCloseCommand(*panel_);
    });
  }
  alarm_->setMessage(QString());
  // The alarm window's frame is known only once it is on screen; the
  // panel's own frame, which has the same title bar, stands for it.
  const QRect frame = frameGeometry();
  const QRect client = geometry();
  alarm_->openWindow(QMargins(client.left() - frame.left(), client.top() - frame.top(),
                              frame.right() - client.right(), frame.bottom() - client.bottom()));
}

void PanelWindow::setAlarmText(const std::string& text) {
  if (alarm_) alarm_->setMessage(FromUtf8(text));
}

void PanelWindow::closeAlarmWindow() {
  if (alarm_) alarm_->closeWindow();
}

Size PanelWindow::measureHelpText(const std::string& text) {
  const QFontMetrics metrics(font_);
  const QRect bounds(0, 0, units_.x(kHelpTemplateWidthDu), 0);
  const QRect r = metrics.boundingRect(bounds, Qt::TextWordWrap | Qt::AlignHCenter, FromUtf8(text));
  return Size{r.width(), r.height()};
}

Size PanelWindow::screenSize() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return Size{};
  return Size{screen->geometry().width(), screen->geometry().height()};
}

void PanelWindow::showHelpPopup(const std::string& text, const Rect& rect) {
  if (popup_) popup_->close();
  popup_ = new HelpPopup(FromUtf8(text), font_);
  // The panel is drawn anew once the popup has gone.
  connect(popup_.data(), &QObject::destroyed, this, [this] { repaint(); });
  popup_->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  popup_->show();
}

void PanelWindow::startPollTimer(int period_ms) { poll_.start(period_ms); }

void PanelWindow::stopPollTimer() { poll_.stop(); }

void PanelWindow::sleepMs(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

long long PanelWindow::clockMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// At creation the panel appears before the connect sequence makes its first
// exchange, so that the operator sees it connect instead of an empty screen
// for seconds. Until the window is on screen only the window system's own
// events are served: no input, no signal notifier, and no tick (the poll
// timer's signal is held back), so nothing of the logic runs in between.
void PanelWindow::showConnectProgress() {
  if (!QDialog::isVisible()) {
    show();
    const QSignalBlocker noTicks(&poll_);
    QElapsedTimer waited;
    waited.start();
    while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < kShowWaitMs) {
      QCoreApplication::processEvents(
          QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers, 10);
    }
  }
  repaint();
}

void PanelWindow::quit(int code) { QCoreApplication::exit(code); }

// --- Operator input -------------------------------------------------------

void PanelWindow::closeEvent(QCloseEvent* event) {
  // The title bar's close button turns the outputs off and ends the
  // program through the logic's shutdown; the window itself stays.
  event->ignore();
  if (panel_) Shutdown(*panel_);
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_F1:
      if (shift) {
        enterHelpMode();
      } else if (panel_) {
        const QPoint at = QCursor::pos();
        HelpRequest(*panel_, controlIdOf(QApplication::focusWidget()), at.x(), at.y());
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      return;  // the panel never closes on them
    default:
      QDialog::keyPressEvent(event);
  }
}

void PanelWindow::enterHelpMode() {
  if (panel_) DialogOf(*panel_)->contextHelpArmed = true;
  if (helpMode_) return;
  helpMode_ = true;
  QApplication::setOverrideCursor(Qt::WhatsThisCursor);
}

void PanelWindow::leaveHelpMode() {
  if (!helpMode_) return;
  helpMode_ = false;
  QApplication::restoreOverrideCursor();
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::EnterWhatsThisMode:
      // The title bar's help button.
      enterHelpMode();
      return true;
    case QEvent::Wheel:
      if (ownsWidget(watched)) return handleWheel(static_cast<QWheelEvent*>(event));
      break;
    default:
      break;
  }
  if (helpMode_) return handleHelpModeEvent(watched, event);
  return QDialog::eventFilter(watched, event);
}

// One step of the module whose group lies under the pointer, per wheel
// event; no control acts on the wheel by itself.
bool PanelWindow::handleWheel(QWheelEvent* event) {
  const QPoint at = mapFromGlobal(event->globalPosition().toPoint());
  for (const auto& [id, widget] : ordered_) {
    if (!widget->geometry().contains(at)) continue;
    if (IsModuleGroup(id) && panel_) WheelSetValue(*panel_, id, event->angleDelta().y());
    break;
  }
  return true;
}

// In help mode a click on a control of the panel asks for its help instead
// of acting on it; Escape or a click elsewhere ends the mode and leaves the
// request armed.
bool PanelWindow::handleHelpModeEvent(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (!watched->isWidgetType()) return false;
      auto* mouse = static_cast<QMouseEvent*>(event);
      leaveHelpMode();
      if (ownsWidget(watched) && panel_) {
        const int id = controlIdOf(static_cast<QWidget*>(watched));
        const QPoint at = mouse->globalPosition().toPoint();
        HelpRequest(*panel_, id == kNoId ? kUnnamedControl : id, at.x(), at.y());
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      return watched->isWidgetType();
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

}  // namespace panel::qt
