// The panel window in Qt widgets. It builds the controls of the panel
// template, forwards the operator's input to the panel logic, and gives the
// logic its controls by id and the desktop services it asks for.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "dialog_units.h"
#include "core/supply.h"
#include "core/dialog/view.h"
#include "core_names.h"

class QAbstractButton;
class QSlider;

namespace panel::qt {

class AlarmWindow;
class HelpPopup;

class PanelWindow : public QDialog, public Window {
  Q_OBJECT
 public:
  explicit PanelWindow(QWidget* parent = nullptr);
  ~PanelWindow() override;

  // Connects the window to the panel logic that it serves; sets the
  // caption, which says so when the supply is simulated.
  void attach(Supply* panel);

  // The widget of control `id`, or nullptr.
  QWidget* control(int id) const;
  // Makes a widget that is no template control one of the panel's controls
  // under `id`: found by control(), and asking for its help in help mode.
  void addControl(int id, QWidget* widget);
  // The id of the control that holds `widget`: the control's own id, kNoId
  // for labels and frames without one, 0 for the panel itself or anything
  // outside it.
  int controlIdOf(const QWidget* widget) const;
  const DialogUnits& units() const { return units_; }

  // Help mode: the next click on a control asks for its help text.
  void enterHelpMode();
  bool inHelpMode() const { return helpMode_; }
  AlarmWindow* alarmWindow() const { return alarm_.get(); }
  HelpPopup* helpPopup() const;

  // --- Window ---------------------------------------------------------
  void setText(int id, const std::string& text) override;
  std::string text(int id) const override;
  void setVisible(int id, bool visible) override;
  void setEnabled(int id, bool enabled) override;
  bool isEnabled(int id) const override;
  bool isVisible(int id) const override;
  void setChecked(int id, bool checked) override;
  bool isChecked(int id) const override;
  void setRange(int id, int low, int high) override;
  void setPosition(int id, int position) override;
  int position(int id) const override;
  void setFocus(int id) override;
  void setLampImage(int id, bool red) override;
  // The rectangle is the window's position on the screen with the size of
  // its client area: the frame's size is known only once the window
  // manager has mapped the window, and the logic keeps the rectangle from
  // before that.
  Rect panelRect() const override;
  void setPanelRect(const Rect& rect) override;
  // The frame's geometry: title bar and borders included, as the window
  // manager shows the panel now.
  Rect frameRect() const override;
  void showWarning(const std::string& text) override;
  void showWarningLater(const std::string& text, std::function<void()> closed) override;
  void beep() override;
  void openAlarmWindow() override;
  void setAlarmText(const std::string& text) override;
  void closeAlarmWindow() override;
  Size measureHelpText(const std::string& text) override;
  Size screenSize() const override;
  void showHelpPopup(const std::string& text, const Rect& rect) override;
  void startPollTimer(int period_ms) override;
  void stopPollTimer() override;
  void sleepMs(int ms) override;
  // The monotonic clock (std::chrono::steady_clock).
  long long clockMs() const override;
  // Shows the panel if it is not on screen yet, and draws it at once.
  void showConnectProgress() override;
  void quit(int code) override;

  using QDialog::isVisible;
  using QDialog::setFocus;
  using QDialog::setVisible;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override {}

 private:
  void buildControls();
  QWidget* makeControl(int id, int kind, const char* text);
  void wireTrackbar(QSlider* slider, int module);
  void command(int id);
  bool ownsWidget(const QObject* object) const;
  bool handleWheel(QWheelEvent* event);
  bool handleHelpModeEvent(QObject* watched, QEvent* event);
  void leaveHelpMode();
  template <typename T>
  T* controlAs(int id) const;

  Supply* panel_ = nullptr;
  QFont font_;
  DialogUnits units_;
  std::map<int, QWidget*> controls_;
  // Every control in template order with its id (kNoId included), for the
  // wheel's look-up of the group under the pointer.
  std::vector<std::pair<int, QWidget*>> ordered_;
  QTimer poll_;
  std::unique_ptr<AlarmWindow> alarm_;
  QPointer<HelpPopup> popup_;
  bool helpMode_ = false;
};

}  // namespace panel::qt
