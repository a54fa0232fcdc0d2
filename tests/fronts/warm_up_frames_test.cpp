// A warm-up operating point on a cold simulated 7405, from the Filament's
// first ampere to emission at 20 kV, run from three fronts: the Qt panel's
// Go to menu (the panel's own model runs it), the server's GoTo command, and
// a remote panel's Go to menu, which asks the server (a station in this
// process stands for it, so that the test's clock drives every tick). The
// frames on the line must be the same, byte for byte, but for the server's
// fault-flag reads; each front hears every step and the end, and its Go to
// button reads the step under way.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/config.h"
#include "core/remote.h"
#include "goto_front.h"
#include "line_sim.h"
#include "m7401.h"
#include "panel_window.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "station.h"
#include "support/event_log.h"
#include "support/frame_recorder.h"
#include "support/static_link.h"

namespace {

using m7401::testing::SentFrame;
using supply::SupplyEvent;
namespace fs = std::filesystem;

constexpr int kPort = 2;  // COM3
constexpr int kWarmUpSteps = 7;
constexpr int kTicks = 400;  // 40 s: the warm-up takes about 20

class VirtualTimePanelWindow : public panel::qt::PanelWindow {
 public:
  std::function<void(int)> onSleep;
  std::function<long long()> clock;
  void sleepMs(int ms) override { onSleep(ms); }
  long long clockMs() const override { return clock(); }
  void showWarning(const std::string& text) override { warnings.push_back(text); }
  void showWarningLater(const std::string& text, std::function<void()> closed) override {
    warnings.push_back(text);
    if (closed) closed();
  }
  std::vector<std::string> warnings;
};

bool FaultFlagRead(const SentFrame& f) {
  return f.bytes.size() == 3 && (f.bytes[1] == 0xFC || f.bytes[1] == 0xF8);
}

// The server as a remote panel sees it, without the network: its view is
// the station's snapshot, and its requests are the station's, carried out
// at once (as the server's line thread does between two ticks).
class StationRemote : public supply::RemoteSupply {
 public:
  explicit StationRemote(server::Station& s) : station_(s) {}
  std::string name() const override { return "lab/hv/1"; }
  supply::RemoteView view() override {
    supply::RemoteView v;
    v.reachable = v.known = true;
    v.supply = station_.snapshot();
    v.configuration = v.supply.settingsText;
    v.tick = v.supply.polledTicks;
    v.tickTakenUs = v.supply.takenAtUs;
    return v;
  }
  void setValue(int module, double value) override { take(station_.setSetValue(module, value)); }
  void enable(int module, bool on) override { take(station_.setEnabled(module, on)); }
  void lock(bool on) override { take(station_.setLock(on)); }
  void abortCountdown() override { take(station_.abortShutdown()); }
  void command(supply::RemoteCommand what) override {
    if (what == supply::RemoteCommand::kOff) take(station_.switchOff());
    if (what == supply::RemoteCommand::kOn) take(station_.switchOn());
    if (what == supply::RemoteCommand::kStandby) take(station_.standby());
  }
  void goTo(const std::string& point) override {
    asked.push_back(point);
    take(station_.goTo(point));
  }
  bool pending(supply::RemoteRequest, int) override { return false; }
  std::vector<std::string> refusals() override {
    std::vector<std::string> taken;
    taken.swap(refused_);
    return taken;
  }
  std::vector<std::string> asked;

 private:
  void take(const server::Outcome& o) {
    if (!o.ok) refused_.push_back(o.reason);
  }
  server::Station& station_;
  std::vector<std::string> refused_;
};

// What one front does: asks for the warm-up, and one poll tick.
struct Front {
  std::function<void()> goTo;
  std::function<void()> tick;
  std::function<std::string()> progress;
  std::function<void()> end;
};

class WarmUpFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("warm_up_frames_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "7405.ini")
        << "ShutdownTemp 60.0\nRampUpFilament 0.2\nRampDownFilament 0.4\n"
           "RampUpAccelerator 5000\nRampDownAccelerator 10000\n";
    std::ofstream(folder / "7405.points")
        << "point Warm-up\n  set Filament 1.8\n  enable Filament on\n  settle 0.01 60\n"
           "  set Accelerator 20000\n  enable Accelerator on\n  settle 0.01 60\n"
           "  hold 2\n  abort standby\nend\n"
           "point Cool-down\n  set Accelerator 0\n  settle 0.01 60\nend\n";
    setenv("M7401_COM3", "sim", 1);
    m7401::set_line_clock(&clock);
  }
  void TearDown() override {
    m7401::attach_simulated_supply(kPort, nullptr);
    m7401::set_line_clock(nullptr);
    char text[256];
    M7401_GetErrorString(text, sizeof text);
    fs::remove_all(folder);
  }

  void Advance(long long us) {
    clock.advance_us(us);
    supply->advance_to(clock.now_us());
  }

  // A cold supply, the front connected, two ticks, the warm-up asked, the
  // ticks of the run and after it, the end: what went out on the line.
  std::vector<SentFrame> Run(const std::function<Front()>& connect) {
    sim::SupplyOptions options;
    options.device_type = 7405;
    options.line_timing = false;
    options.seed = 11;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
    m7401::testing::FrameRecorder recorder;
    Front front = connect();
    auto ticks = [&](int n) {
      for (int i = 0; i < n; ++i) {
        front.tick();
        Advance(100'000);
      }
    };
    ticks(2);
    EXPECT_FALSE(supply->module(sim::ModuleId::Filament).output_on);
    front.goTo();
    ticks(50);
    EXPECT_NE(front.progress().find("Warm-up: step 3 of 7, settle"), std::string::npos)
        << front.progress();
    ticks(kTicks - 50);
    EXPECT_EQ(front.progress(), "Warm-up reached");
    EXPECT_TRUE(supply->module(sim::ModuleId::Accelerator).output_on);
    EXPECT_TRUE(supply->module(sim::ModuleId::Filament).output_on);
    front.end();
    return recorder.frames;
  }

  // A Qt panel on `p` with its Go to front, local or remote.
  void SetUpPanel(VirtualTimePanelWindow& window, supply::Supply& p) {
    window.onSleep = [this](int ms) { Advance(ms * 1000LL); };
    window.clock = [this] { return clock.now_us() / 1000; };
    p.ProgramFolder = folder.string();
    p.state.DeviceType = 7405;
    p.state.PortIndex = kPort;
    window.attach(&p);
  }

  // Picks the point in the Go to menu, as the operator does.
  static void PickInMenu(panel::qt::GoToFront& front, const QString& name) {
    ASSERT_FALSE(front.button()->isHidden());
    ASSERT_EQ(front.button()->text(), QStringLiteral("Go to"));
    front.openMenu();
    QAction* chosen = nullptr;
    for (QAction* a : front.menu()->actions())
      if (a->text() == name) chosen = a;
    ASSERT_NE(chosen, nullptr);
    front.menu()->hide();
    chosen->trigger();
  }

  // Every step told in order, then the end, reached.
  static void ExpectEveryStepAndTheEnd(const supply::testing::EventLog& heard) {
    std::vector<int> steps;
    for (int n = 1; n <= kWarmUpSteps; ++n) steps.push_back(n);
    EXPECT_EQ(heard.details(SupplyEvent::kPointStep), steps);
    EXPECT_EQ(heard.details(SupplyEvent::kPointEnded), std::vector<int>{1});
    EXPECT_GT(heard.count(SupplyEvent::kPointProgress), 10);  // the seconds left counting
  }

  server::StationOptions StationFor() const {
    server::StationOptions o;
    o.device = "sim";
    o.port = kPort;
    o.deviceType = 7405;
    o.configFile = (folder / "7405.ini").string();
    o.programFolder = folder.string();
    return o;
  }
  std::unique_ptr<server::Station> MakeStation() {
    auto station = std::make_unique<server::Station>(supply::testing::StaticLinkApi(), StationFor());
    station->log = [](const std::string&) {};
    station->host().sleeper = [this](int ms) { Advance(ms * 1000LL); };
    station->host().clock = [this] { return clock.now_us() / 1000; };
    station->configure();
    station->connect();
    return station;
  }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
  fs::path folder;
};

std::vector<SentFrame> WithoutFaultReads(const std::vector<SentFrame>& frames, int& reads) {
  std::vector<SentFrame> kept;
  for (const SentFrame& f : frames) {
    if (FaultFlagRead(f))
      ++reads;
    else
      kept.push_back(f);
  }
  return kept;
}

TEST_F(WarmUpFrames, PanelServerAndRemotePanelSendTheSameFrames) {
  // --- The Qt panel: its model runs the point ----------------------------------
  VirtualTimePanelWindow window;
  std::unique_ptr<supply::Supply> p;
  std::unique_ptr<panel::qt::GoToFront> goTo;
  supply::testing::EventLog heardByPanel;
  QStringList buttonTexts;
  const std::vector<SentFrame> qt = Run([&] {
    p = std::make_unique<supply::Supply>(window, supply::testing::StaticLinkApi());
    SetUpPanel(window, *p);
    p->observers.push_back(&heardByPanel);
    goTo = std::make_unique<panel::qt::GoToFront>(window, *p);
    supply::LoadConfiguration(*p, kPort);
    supply::PanelCreate(*p);
    window.stopPollTimer();
    Front f;
    f.goTo = [&] { PickInMenu(*goTo, QStringLiteral("Warm-up")); };
    f.tick = [&] {
      supply::PollCycle(*p);
      if (!buttonTexts.contains(goTo->button()->text())) buttonTexts << goTo->button()->text();
    };
    f.progress = [&] { return p->points.progress; };
    f.end = [&] { window.close(); };
    return f;
  });
  goTo.reset();
  window.attach(nullptr);
  ExpectEveryStepAndTheEnd(heardByPanel);
  // The waiting steps, then the control again.
  EXPECT_EQ(buttonTexts, (QStringList{"Go to", "3/7", "6/7", "7/7"}));
  EXPECT_TRUE(window.warnings.empty());

  // --- The server's GoTo --------------------------------------------------------
  std::unique_ptr<server::Station> station;
  const std::vector<SentFrame> served = Run([&] {
    station = MakeStation();
    Front f;
    f.goTo = [&] { ASSERT_TRUE(station->goTo("Warm-up").ok); };
    f.tick = [&] { station->tick(); };
    f.progress = [&] { return station->snapshot().operatingProgress; };
    f.end = [&] { station->shutdown(); };
    return f;
  });
  station.reset();

  // --- A remote panel's Go to: the server runs it --------------------------------
  VirtualTimePanelWindow remoteWindow;
  std::unique_ptr<supply::Supply> rp;
  std::unique_ptr<StationRemote> remote;
  std::unique_ptr<panel::qt::GoToFront> remoteGoTo;
  supply::testing::EventLog heardByRemote;
  const std::vector<SentFrame> viaRemote = Run([&] {
    station = MakeStation();
    remote = std::make_unique<StationRemote>(*station);
    rp = std::make_unique<supply::Supply>(remoteWindow, supply::LinkApi{});
    SetUpPanel(remoteWindow, *rp);
    rp->remote = remote.get();
    rp->observers.push_back(&heardByRemote);
    remoteGoTo = std::make_unique<panel::qt::GoToFront>(remoteWindow, *rp);
    supply::PanelCreate(*rp);
    remoteWindow.stopPollTimer();
    Front f;
    f.goTo = [&] {
      supply::PollCycle(*rp);  // the server's points are in
      PickInMenu(*remoteGoTo, QStringLiteral("Warm-up"));
    };
    f.tick = [&] {
      station->tick();
      supply::PollCycle(*rp);
    };
    f.progress = [&] { return rp->points.progress; };
    f.end = [&] {
      remoteWindow.close();  // changes nothing at the server
      station->shutdown();
    };
    return f;
  });
  EXPECT_EQ(remote->asked, std::vector<std::string>{"Warm-up"});
  ExpectEveryStepAndTheEnd(heardByRemote);
  EXPECT_TRUE(remoteWindow.warnings.empty());
  remoteGoTo.reset();
  remoteWindow.attach(nullptr);

  int faultReads = 0;
  const std::vector<SentFrame> serverLogic = WithoutFaultReads(served, faultReads);
  EXPECT_GT(faultReads, 0);
  const std::vector<SentFrame> remoteLogic = WithoutFaultReads(viaRemote, faultReads);
  ASSERT_GT(qt.size(), 16u * kTicks);  // 16 frames a tick on a 7405
  ASSERT_EQ(serverLogic.size(), qt.size());
  ASSERT_EQ(remoteLogic.size(), qt.size());
  for (std::size_t i = 0; i < qt.size(); ++i) {
    ASSERT_EQ(serverLogic[i], qt[i]) << "server, frame " << i << " of " << qt.size();
    ASSERT_EQ(remoteLogic[i], qt[i]) << "remote panel, frame " << i << " of " << qt.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
