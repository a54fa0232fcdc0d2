// A Station (the server's front without Tango) on the real library, its
// port wired to a simulated supply on a virtual clock: every tick makes its
// real exchanges, and 100 ms of the supply's physics pass between ticks.
// The configuration is a file of the test's own, named by ConfigFile.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "line_sim.h"
#include "m7401.h"
#include "sim/supply.h"
#include "sim/virtual_clock.h"
#include "station.h"
#include "support/static_link.h"

namespace server::testing {

// The sample configuration's safety-relevant keys; tests append their own
// (the first occurrence of a key decides, so an override goes first).
inline const char* const kBaseConfig =
    "VscaleAcceleratorAbs 30000.0\n"
    "ShutdownTemp 60.0\n"
    "UseLevelShutdown 0\n"
    "ACC_FILAMENT_FB 1\n"
    "AccFbGain 0.1\n"
    "MinimumBiasSet 500.0\n"
    "MaximumBiasSet 5000.0\n"
    "MaximumFilamentSet 2.2\n";

class StationOnSim : public ::testing::Test {
 protected:
  static constexpr int kPort = 2;  // COM3

  void SetUp() override {
    m7401::set_line_clock(&clock);
    setenv("M7401_COM3", "sim", 1);
    folder = std::filesystem::temp_directory_path() /
             ("station_test_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
  }

  void TearDown() override {
    station.reset();
    M7401_ClosePort(kPort);
    m7401::attach_simulated_supply(kPort, nullptr);
    m7401::set_line_clock(nullptr);
    char text[256];
    M7401_GetErrorString(text, sizeof text);
    std::filesystem::remove_all(folder);
  }

  // A station of `type` connected to a fresh simulated supply, with
  // `config` ahead of the base configuration.
  void Start(int type = 7403, const std::string& config = "") {
    sim::SupplyOptions options;
    options.device_type = type;
    options.line_timing = false;
    options.seed = 5;
    supply = std::make_shared<sim::Supply>(options);
    m7401::attach_simulated_supply(kPort, supply);
    const std::filesystem::path file = folder / (std::to_string(type) + ".ini");
    std::ofstream(file) << config << kBaseConfig;
    StationOptions o;
    o.device = "sim";
    o.port = kPort;
    o.deviceType = type;
    o.configFile = file.string();
    o.programFolder = folder.string();
    o.interlocks = interlocks;
    o.dataLogFile = dataLogFile;
    o.dataLogIntervalTicks = dataLogInterval;
    station = std::make_unique<Station>(supply::testing::StaticLinkApi(), o);
    station->log = [this](const std::string& line) { logLines.push_back(line); };
    station->host().sleeper = [this](int ms) { Advance(ms * 1000LL); };
    station->host().clock = [this] { return clock.now_us() / 1000; };
    station->configure();
    station->connect();
  }

  void Advance(long long us) {
    clock.advance_us(us);
    supply->advance_to(clock.now_us());
  }
  // n poll ticks, 100 ms apart.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      station->tick();
      Advance(100'000);
    }
  }
  // One second: ten ticks, then the alarm window's timer.
  void Second() {
    Tick(10);
    station->alarmSecond();
  }
  Snapshot Snap() const { return station->snapshot(); }
  bool OutputOn(sim::ModuleId m) const { return supply->module(m).output_on; }

  sim::VirtualClock clock{1'000'000};
  std::shared_ptr<sim::Supply> supply;
  std::unique_ptr<Station> station;
  std::filesystem::path folder;
  std::vector<std::string> logLines;
  // The facility's interlocks the next Start configures.
  std::vector<supply::InterlockRule> interlocks;
  // The station's data log ("": none) and its interval in ticks.
  std::string dataLogFile;
  int dataLogInterval = 10;
};

}  // namespace server::testing
