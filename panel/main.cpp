// 740x_test: the operator panel of the 7401 to 7405 high-voltage supplies.
//
// Start-up: the program's folder, the link library from it, the command
// line, the configuration for COM1, then the panel, whose creation connects
// to the modules. The program always ends with status 0 except on a bad
// command line (a malformed --tango address among them) and a --trends
// FILE that cannot be shown.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QIcon>

#include "core/binding.h"
#include "boxes.h"
#include "core/config.h"
#include "core/supply.h"
#include "panel_window.h"
#include "shutdown_signals.h"
#include "core/startup.h"
#include "goto_front.h"
#include "standby_front.h"
#include "trends_front.h"
#if M7401_TANGO_CLIENT
#include "follow_on_panel_thread.h"
#include "tango_remote.h"
#endif

namespace {

// --help, --version and a bad command line are answered on the terminal,
// without a display. Returns the exit status, or -1 to go on.
int AnswerOnTerminal(int argc, char** argv) {
  const supply::CommandLine line = supply::ParseCommandLine(argc, argv);
  if (line.help) {
    std::fputs(supply::UsageText(supply::ProgramName(argv[0])).c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(supply::VersionText().c_str(), stdout);
    return 0;
  }
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s\n", line.error.c_str());
    std::fputs(supply::UsageText(supply::ProgramName(argv[0])).c_str(), stderr);
    return 2;
  }
  return -1;
}

// --tango DEVICE, else M7401_TANGO_DEVICE when the command line names no
// other mode: the Tango device whose supply the panel shows ("" for none).
std::string TangoDevice(const supply::CommandLine& line) {
  if (!line.tangoDevice.empty()) return line.tangoDevice;
  const char* device = std::getenv("M7401_TANGO_DEVICE");
  if (device == nullptr || *device == '\0') return {};
  if (line.deviceType != -1 || line.simulate || !line.trendsFile.empty()) return {};
  return device;
}

// The panel on the supply of a Tango device: the same window, the Trends
// and the data log, with the supply's state from its server and the
// operator's requests sent to it. No port is opened and no link library
// is needed: the server holds the line.
int RunRemotePanel(int argc, char** argv, const std::string& device) {
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/AIcon")));
#if M7401_TANGO_CLIENT
  panel::qt::PanelWindow window;
  const supply::LinkApi none{};
  supply::Supply p(window, none);
  p.ProgramFolder = supply::ProgramFolder();
  // Destroyed before the window and the panel that its news reach.
  panel::remote::TangoRemote remote(device);
  p.remote = &remote;
  window.attach(&p);
  panel::trends::qt::TrendsFront trends(window, p);
  // Standby beside it (Ctrl+B), while the configuration has a ramp.
  panel::qt::StandbyFront standby(window, p);
  // Go to beside them (Ctrl+G), while the server has operating points.
  panel::qt::GoToFront goTo(window, p);
  // Ended by a signal, the panel only closes: the supply stays as its
  // server keeps it.
  panel::qt::ShutdownSignals onSignal([&p] { supply::Shutdown(p); }, [] {});
  // A completed tick of the server, or the server lost or found: the panel
  // follows at once, on its own thread.
  panel::remote::FollowOnPanelThread follow(window, p, remote);
  remote.start();
  supply::PanelCreate(p);
  onSignal.armAtExit();
  window.show();
  app.exec();
  return 0;
#else
  (void)device;
  panel::qt::ShowWarningBox(QStringLiteral(
      "This panel was built without a Tango client: it cannot show a Tango device's supply."));
  return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the library is loaded, so that --help works even where
  // the library is missing.
  if (const int status = AnswerOnTerminal(argc, argv); status >= 0) return status;

  // --trends FILE: the data log in the Trends window alone, without the
  // library and without a port.
  if (!supply::ParseCommandLine(argc, argv).trendsFile.empty()) {
    QApplication app(argc, argv);
    const supply::CommandLine line = supply::ParseCommandLine(argc, argv);
    return panel::trends::qt::ShowLogAlone(QString::fromLocal8Bit(line.trendsFile.c_str()));
  }

  if (const std::string device = TangoDevice(supply::ParseCommandLine(argc, argv));
      !device.empty()) {
    // M7401_TANGO_DEVICE is checked as --tango is.
    if (const std::string problem = supply::TangoAddressProblem(device); !problem.empty()) {
      std::fprintf(stderr, "740x_test: M7401_TANGO_DEVICE: %s\n", problem.c_str());
      return 2;
    }
    return RunRemotePanel(argc, argv, device);
  }

  const std::string folder = supply::ProgramFolder();

  supply::LinkApi api;
  std::string loadError;
  if (const int code = supply::LoadLinkLibrary(folder, api, &loadError); code != supply::kLinkLoaded) {
    if (!loadError.empty()) std::fprintf(stderr, "740x_test: %s\n", loadError.c_str());
    QApplication app(argc, argv);
    panel::qt::ShowWarningBox(QString::fromStdString(supply::LinkErrorMessage(code)));
    return 0;
  }

  // QApplication takes its own options (-platform, -display, ...) out of
  // argv; the rest is the program's command line.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/AIcon")));
  const supply::CommandLine line = supply::ParseCommandLine(argc, argv);

  panel::qt::PanelWindow window;
  supply::Supply p(window, api);
  p.ProgramFolder = folder;
  if (line.simulate) {
    supply::WireSimulatedPorts();
    p.simulated = true;
  }
  p.state.DeviceType = line.deviceType;
  supply::LoadConfiguration(p, 0);
  p.state.LinkStopped = false;

  window.attach(&p);
  // The Trends button and Ctrl+T; the history records from the first connect.
  panel::trends::qt::TrendsFront trends(window, p);
  // Standby beside it (Ctrl+B), while the configuration has a ramp.
  panel::qt::StandbyFront standby(window, p);
  // Go to beside them (Ctrl+G), while the points file gave points.
  panel::qt::GoToFront goTo(window, p);
  // A kill, Ctrl+C or a closed terminal shut down like the close button; a
  // fault, std::terminate or a lost display connection set the outputs to
  // zero without the window.
  panel::qt::ShutdownSignals onSignal([&p] { supply::Shutdown(p); },
                                      [&p] { supply::ZeroOutputsAtLastResort(p); });

  supply::PanelCreate(p);
  onSignal.armAtExit();
  window.show();
  app.exec();
  return 0;
}
