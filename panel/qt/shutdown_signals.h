// SIGTERM, SIGINT and SIGHUP end the program the way the title bar's close
// button does, so that a kill or a closed terminal leaves the outputs off.
// The handler only writes a byte into a pipe; the event loop reads it and
// runs the shutdown on the GUI thread.
#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace panel::qt {

class ShutdownSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; `shutdown` runs once per signal received.
  explicit ShutdownSignals(std::function<void()> shutdown, QObject* parent = nullptr);
  ~ShutdownSignals() override;

 private:
  void readSignal();

  std::function<void()> shutdown_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace panel::qt
