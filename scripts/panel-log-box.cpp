// Preloaded into the installed panel by scripts/package-test-root.sh
// (LD_PRELOAD): once the panel's window is up, it presses the "Log to file"
// button, as an operator would, so that the panel writes a data log under
// its default log name. The panel itself is not changed. Built on the host
// against the Qt of the same Debian release:
//   c++ -shared -fPIC -o panel-log-box.so panel-log-box.cpp $(pkg-config --cflags --libs Qt6Widgets)
#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

namespace {

// Looks for the button every 200 ms until it is shown and enabled.
void PressLogBox() {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || button->text().remove(QLatin1Char('&')) != QStringLiteral("Log to file"))
      continue;
    if (!button->isVisible() || !button->isEnabled()) break;
    if (!button->isChecked()) button->click();
    std::fprintf(stderr, "panel-log-box: \"Log to file\" is %s\n",
                 button->isChecked() ? "checked" : "not checked");
    return;
  }
  QTimer::singleShot(200, qApp, PressLogBox);
}

void Start() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    QTimer::singleShot(1000, qApp, PressLogBox);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
