// 740x_test: the operator panel of the 7401 to 7405 high-voltage supplies.
//
// Start-up: the program's folder, the link library from it, the command
// line, the configuration for COM1, then the panel, whose creation connects
// to the modules. The program always ends with status 0 except on a bad
// command line and a --trends FILE that cannot be shown.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QIcon>

#include "binding.h"
#include "boxes.h"
#include "config.h"
#include "panel.h"
#include "panel_window.h"
#include "shutdown_signals.h"
#include "startup.h"
#include "trends_front.h"

namespace {

// --help, --version and a bad command line are answered on the terminal,
// without a display. Returns the exit status, or -1 to go on.
int AnswerOnTerminal(int argc, char** argv) {
  const panel::CommandLine line = panel::ParseCommandLine(argc, argv);
  if (line.help) {
    std::fputs(panel::UsageText(panel::ProgramName(argv[0])).c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(panel::VersionText().c_str(), stdout);
    return 0;
  }
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s\n", line.error.c_str());
    std::fputs(panel::UsageText(panel::ProgramName(argv[0])).c_str(), stderr);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the library is loaded, so that --help works even where
  // the library is missing.
  if (const int status = AnswerOnTerminal(argc, argv); status >= 0) return status;

  // --trends FILE: the data log in the Trends window alone, without the
  // library and without a port.
  if (!panel::ParseCommandLine(argc, argv).trendsFile.empty()) {
    QApplication app(argc, argv);
    const panel::CommandLine line = panel::ParseCommandLine(argc, argv);
    return panel::trends::qt::ShowLogAlone(QString::fromLocal8Bit(line.trendsFile.c_str()));
  }

  const std::string folder = panel::ProgramFolder();

  panel::LinkApi api;
  std::string loadError;
  if (const int code = panel::LoadLinkLibrary(folder, api, &loadError); code != panel::kLinkLoaded) {
    if (!loadError.empty()) std::fprintf(stderr, "740x_test: %s\n", loadError.c_str());
    QApplication app(argc, argv);
    panel::qt::ShowWarningBox(QString::fromStdString(panel::LinkErrorMessage(code)));
    return 0;
  }

  // QApplication takes its own options (-platform, -display, ...) out of
  // argv; the rest is the program's command line.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/AIcon")));
  const panel::CommandLine line = panel::ParseCommandLine(argc, argv);

  panel::qt::PanelWindow window;
  panel::Panel p(window, api);
  p.ProgramFolder = folder;
  if (line.simulate) {
    panel::WireSimulatedPorts();
    p.simulated = true;
  }
  p.state.DeviceType = line.deviceType;
  panel::LoadConfiguration(p, 0);
  p.state.LinkStopped = false;

  window.attach(&p);
  // The Trends button and Ctrl+T; the history records from the first connect.
  panel::trends::qt::TrendsFront trends(window, p);
  // A kill, Ctrl+C or a closed terminal shut down like the close button; a
  // fault, std::terminate or a lost display connection set the outputs to
  // zero without the window.
  panel::qt::ShutdownSignals onSignal([&p] { panel::Shutdown(p); },
                                      [&p] { panel::ZeroOutputsAndClose(p); });

  panel::PanelCreate(p);
  onSignal.armAtExit();
  window.show();
  app.exec();
  return 0;
}
