// Operator scenarios through both fronts of the control logic: the Qt
// panel (its widgets clicked and dragged) and the server's front (the
// requests a Tango client makes). Each runs on a fresh simulated 7403 on a
// virtual clock with the same configuration and the same ticks: connect,
// 10 kV on the Accelerator, enable it (and the Filament with the filament
// lock), a fault (an over-temperature, or the Accelerator no longer
// answering), the countdown
// to every output off, the end. The frames each front sends on the line
// must be the same, byte for byte, except the fault-flag reads (0xFC, then
// 0xF8) that only the server makes.
#include <QAbstractButton>
#include <QApplication>
#include <QSlider>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "alarm_window.h"
#include "core/config.h"
#include "line_sim.h"
#include "m7401.h"
#include "panel_window.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "station.h"
#include "support/frame_recorder.h"
#include "support/static_link.h"

namespace {

using m7401::testing::SentFrame;
namespace fs = std::filesystem;

constexpr int kPort = 2;  // COM3
constexpr int kAccelerator = 0;

// What an operator does, in the terms of one front.
struct Front {
  std::function<void()> setTenKilovolts;
  std::function<void()> enableAccelerator;
  std::function<void()> enableFilamentAndLock;  // the filament lock holds the Accelerator current
  std::function<void()> tick;         // one poll tick
  std::function<void()> alarmSecond;  // the alarm window's timer, while it runs
  std::function<bool()> alarmRuns;
  std::function<void()> end;
};

// The Qt window with the connect sequence's pause on the virtual clock.
class VirtualTimePanelWindow : public panel::qt::PanelWindow {
 public:
  std::function<void(int)> onSleep;
  std::function<long long()> clock;
  void sleepMs(int ms) override { onSleep(ms); }
  long long clockMs() const override { return clock(); }
  void showWarning(const std::string&) override {}
};

// The fault-flag reads of the server: a 0xFC request and its 0xF8 clear.
bool FaultFlagRead(const SentFrame& f) {
  return f.bytes.size() == 3 && (f.bytes[1] == 0xFC || f.bytes[1] == 0xF8);
}

class SameFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("same_frames_" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "7403.ini") << "ShutdownTemp 60.0\nACC_FILAMENT_FB 1\n";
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

  void FreshSupply() {
    sim::SupplyOptions options;
    options.device_type = 7403;
    options.line_timing = false;
    options.seed = 9;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
  }
  void Advance(long long us) {
    clock.advance_us(us);
    supply->advance_to(clock.now_us());
  }

  // The fault of the scenario, and the ticks from it to the countdown.
  struct Fault {
    std::function<void(sim::Supply&)> inject;
    int ticksToAlarm;
    bool withLock = false;  // operate with the filament lock on
  };

  // The scenario; returns what went out on the line.
  std::vector<SentFrame> Run(const std::function<Front()>& connect, const Fault& fault) {
    FreshSupply();
    m7401::testing::FrameRecorder recorder;
    Front front = connect();
    auto ticks = [&](int n) {
      for (int i = 0; i < n; ++i) {
        front.tick();
        Advance(100'000);
      }
    };
    ticks(2);
    front.setTenKilovolts();
    front.enableAccelerator();
    if (fault.withLock) {
      ticks(3);
      front.enableFilamentAndLock();
    }
    ticks(20);
    EXPECT_TRUE(supply->module(sim::ModuleId::Accelerator).output_on);
    EXPECT_EQ(supply->module(sim::ModuleId::Filament).output_on, fault.withLock);
    fault.inject(*supply);
    ticks(fault.ticksToAlarm - 1);
    EXPECT_FALSE(front.alarmRuns());
    ticks(1);
    EXPECT_TRUE(front.alarmRuns());
    for (int second = 0; second < 9; ++second) {
      ticks(10);
      front.alarmSecond();
    }
    EXPECT_FALSE(front.alarmRuns());
    ticks(3);
    EXPECT_FALSE(supply->module(sim::ModuleId::Accelerator).output_on);
    front.end();
    return recorder.frames;
  }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
  fs::path folder;

  // Both fronts through the scenario with `fault`: the same frames.
  void Compare(const Fault& fault);
};

void SameFrames::Compare(const Fault& fault) {
  // --- The Qt panel ----------------------------------------------------------
  VirtualTimePanelWindow window;
  std::unique_ptr<supply::Supply> p;
  const std::vector<SentFrame> qt = Run([&] {
    window.onSleep = [this](int ms) { Advance(ms * 1000LL); };
    window.clock = [this] { return clock.now_us() / 1000; };
    p = std::make_unique<supply::Supply>(window, supply::testing::StaticLinkApi());
    p->ProgramFolder = folder.string();
    p->state.DeviceType = 7403;
    p->state.PortIndex = kPort;
    supply::LoadConfiguration(*p, kPort);
    window.attach(p.get());
    supply::PanelCreate(*p);
    window.stopPollTimer();  // the test's clock drives the ticks
    Front f;
    f.setTenKilovolts = [&] {
      // A drag of the Accelerator's thumb to position 20 of 60 (500 V each).
      auto* slider = qobject_cast<QSlider*>(window.control(3220));
      slider->setSliderDown(true);
      slider->setSliderPosition(20);
      slider->setSliderDown(false);
      ASSERT_DOUBLE_EQ(p->SetValues[kAccelerator], 10000);
    };
    f.enableAccelerator = [&] { qobject_cast<QAbstractButton*>(window.control(3270))->click(); };
    f.enableFilamentAndLock = [&] {
      qobject_cast<QAbstractButton*>(window.control(3080))->click();
      qobject_cast<QAbstractButton*>(window.control(3290))->click();
      ASSERT_TRUE(p->lock.LockChecked);
    };
    f.tick = [&] { supply::PollCycle(*p); };
    f.alarmSecond = [&] { emit window.alarmWindow()->tick(); };
    f.alarmRuns = [&] { return p->alarm.windowOpen; };
    f.end = [&] { window.close(); };  // the title bar's close: the shutdown
    return f;
  }, fault);
  window.attach(nullptr);

  // --- The server's front ------------------------------------------------------
  std::unique_ptr<server::Station> station;
  const std::vector<SentFrame> served = Run([&] {
    server::StationOptions o;
    o.device = "sim";
    o.port = kPort;
    o.deviceType = 7403;
    o.configFile = (folder / "7403.ini").string();
    o.programFolder = folder.string();
    station = std::make_unique<server::Station>(supply::testing::StaticLinkApi(), o);
    station->log = [](const std::string&) {};
    station->host().sleeper = [this](int ms) { Advance(ms * 1000LL); };
    station->host().clock = [this] { return clock.now_us() / 1000; };
    station->configure();
    station->connect();
    Front f;
    f.setTenKilovolts = [&] { ASSERT_TRUE(station->setSetValue(kAccelerator, 10000).ok); };
    f.enableAccelerator = [&] { ASSERT_TRUE(station->setEnabled(kAccelerator, true).ok); };
    f.enableFilamentAndLock = [&] {
      ASSERT_TRUE(station->setEnabled(2, true).ok);  // the Filament
      ASSERT_TRUE(station->setLock(true).ok);
    };
    f.tick = [&] { station->tick(); };
    f.alarmSecond = [&] { station->alarmSecond(); };
    f.alarmRuns = [&] { return station->alarmOpen(); };
    f.end = [&] { station->shutdown(); };
    return f;
  }, fault);

  std::vector<SentFrame> serverLogic;
  int faultReads = 0;
  for (const SentFrame& f : served) {
    if (FaultFlagRead(f))
      ++faultReads;
    else
      serverLogic.push_back(f);
  }
  EXPECT_GT(faultReads, 0);
  ASSERT_GT(qt.size(), 700u);  // connect, 75 ticks of 12 frames, shutdown
  ASSERT_EQ(serverLogic.size(), qt.size());
  for (std::size_t i = 0; i < qt.size(); ++i) {
    ASSERT_EQ(serverLogic[i], qt[i]) << "frame " << i << " of " << qt.size();
  }
  // The last frames switch the three modules off: a set value of 0 with
  // the enable bit clear (0x10, the Filament's 0x20), then the port closes.
  const int modules[3] = {0, 16, 17};
  for (int i = 0; i < 3; ++i) {
    const SentFrame& f = qt[qt.size() - 3 + i];
    EXPECT_EQ(f.module, modules[i]);
    const std::vector<unsigned char> off = {6, static_cast<unsigned char>(modules[i] == 17 ? 0x20 : 0x10), 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(f.bytes.begin(), f.bytes.end() - 1), off);
  }
}

TEST_F(SameFrames, OverTemperatureCountdown) {
  Compare({[](sim::Supply& s) { s.force_temperature(sim::ModuleId::Filament, 80.0); }, 11});
}

// With the Filament on and the filament lock holding the Accelerator
// current: every tick's Filament set value is the lock's step, and both
// fronts step alike up to the countdown.
TEST_F(SameFrames, OperateWithTheFilamentLock) {
  Compare({[](sim::Supply& s) { s.force_temperature(sim::ModuleId::Bias, 80.0); }, 11, true});
}

// The Accelerator stops answering (it still hears and obeys): no valid
// reading on five ticks in a row, and both fronts count down to every
// output off alike.
TEST_F(SameFrames, ModuleThatStopsAnswering) {
  Compare({[](sim::Supply& s) { s.set_module_silent(sim::ModuleId::Accelerator, true); }, 5});
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
