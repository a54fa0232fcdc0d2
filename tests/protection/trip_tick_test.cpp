// Trips in the model's tick, seen from outside on the simulated supply's
// trace of frames: an over-current switches its module's output off within
// the delay plus one tick of the first reading above the limit, its frame
// going out in the tick that decided it; the output stays off, and
// switching it on is refused, until Start or Reset; discharges are counted
// through the hooked model and too many trip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/snapshot.h"
#include "support/sim_panel.h"

namespace supply {
namespace {

// A set-value frame as the module heard it: its enable bit and time.
struct SetFrame {
  int module;
  bool on;
  std::int64_t atUs;
};

constexpr sim::ModuleId kSimModule[4] = {sim::ModuleId::Accelerator, sim::ModuleId::Bias,
                                         sim::ModuleId::Filament, sim::ModuleId::Lens};

class TripOnSim : public testing::SimPanel {
 protected:
  TripOnSim() : SimPanel(7405) {}

  void SetUp() override {
    SimPanel::SetUp();
    supply->set_frame_observer([this](const sim::FrameEvent& e) {
      if (e.kind != sim::FrameEvent::Kind::Request || e.bytes.size() < 2) return;
      const std::uint8_t command = e.bytes[1];
      // The set-value commands: 0x10/0x11 (0x20/0x21 the Filament), bit 0 the enable.
      if (command != 0x10 && command != 0x11 && command != 0x20 && command != 0x21) return;
      frames.push_back({sim::index(e.module), (command & 1) != 0, e.at_us});
    });
  }
  void TearDown() override {
    supply->set_frame_observer(nullptr);
    SimPanel::TearDown();
  }
  // The configuration's trip keys, taken as a load takes them.
  void Limit(int module, double amperes, int delayMs, int action) {
    Settings& s = p.settings;
    double* current[] = {&s.TripCurrentAccelerator, &s.TripCurrentBias, &s.TripCurrentFilament,
                         &s.TripCurrentLens};
    int* delay[] = {&s.TripDelayAccelerator, &s.TripDelayBias, &s.TripDelayFilament,
                    &s.TripDelayLens};
    int* act[] = {&s.TripActionAccelerator, &s.TripActionBias, &s.TripActionFilament,
                  &s.TripActionLens};
    *current[module] = amperes;
    *delay[module] = delayMs;
    *act[module] = action;
    ConfigureProtection(p);
  }
  void OperatingPoint() {
    Enable(kAccelerator, 25000);
    Enable(kFilament, 1.8);
    Enable(kBias, 800);
    Enable(kLens, 1500);
  }
  // The first frame of `module` with its bit off heard at or after `fromUs`.
  const SetFrame* FirstOff(int module, std::int64_t fromUs) const {
    for (const SetFrame& f : frames)
      if (f.module == module && !f.on && f.atUs >= fromUs) return &f;
    return nullptr;
  }
  // An over-current twice its limit of 100 uA (delay 0) on a high-voltage
  // module at the operating point: tripped on the next tick.
  void TripAtTheOperatingPoint(int module, int action) {
    Limit(module, 100e-6, 0, action);
    OperatingPoint();
    Tick(50);
    supply->set_overcurrent(kSimModule[module], 200e-6);
    Tick();
    ASSERT_TRUE(Tripped(p, module));
  }
  Snapshot Assessed() const {
    Snapshot s;
    FillSnapshot(p, s);
    Assess(s);
    return s;
  }

  std::vector<SetFrame> frames;
};

// 100 injections per module at random moments: the module's frame with its
// bit off is heard at most the delay plus one tick after the tick whose
// reading first crossed the limit, and in the very tick whose readings
// decided the trip, before the next tick begins.
TEST_F(TripOnSim, EachInjectionIsOffOnTheLineWithinTheDelayAndOneTick) {
  struct Case {
    int module;
    double limit, extra;  // A
    int delayMs;
  };
  const Case cases[] = {
      {kAccelerator, 300e-6, 300e-6, 200},
      {kBias, 100e-6, 200e-6, 0},
      {kFilament, 2.0, 0.5, 300},
      {kLens, 100e-6, 200e-6, 100},
  };
  std::mt19937 random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(kModuleName[c.module]);
    Limit(c.module, c.limit, c.delayMs, 0);
    OperatingPoint();
    Tick(100);
    for (int injection = 0; injection < 100; ++injection) {
      Advance(std::int64_t(random() % 100) * 1000);
      supply->set_overcurrent(kSimModule[c.module], c.extra);
      std::int64_t crossedUs = -1, decidedUs = -1, nextTickUs = -1;
      for (int tick = 0; tick < 20 && decidedUs < 0; ++tick) {
        const std::int64_t startUs = clock.now_us();
        PollCycle(p);
        const double current = c.module == kAccelerator ? p.readings.Ia
                               : c.module == kBias      ? p.readings.Ib
                               : c.module == kFilament  ? p.readings.If
                                                        : p.readings.Il;
        if (crossedUs < 0 && current > c.limit) crossedUs = startUs;
        if (Tripped(p, c.module)) {
          decidedUs = startUs;
          nextTickUs = startUs + kPollPeriodMs * 1000LL;
        }
        Advance(kPollPeriodMs * 1000LL);
      }
      ASSERT_GE(decidedUs, 0) << "injection " << injection;
      ASSERT_GE(crossedUs, 0);
      const SetFrame* off = FirstOff(c.module, crossedUs);
      ASSERT_NE(off, nullptr) << "injection " << injection;
      EXPECT_LE(off->atUs - crossedUs, (c.delayMs + kPollPeriodMs) * 1000LL);
      EXPECT_GE(off->atUs, decidedUs);
      EXPECT_LT(off->atUs, nextTickUs) << "not in the tick that decided it";
      // Nothing switched the output off before the trip was decided.
      for (const SetFrame& f : frames)
        if (f.module == c.module && f.atUs >= crossedUs && f.atUs < decidedUs) EXPECT_TRUE(f.on);
      EXPECT_FALSE(supply->module(kSimModule[c.module]).output_on);

      supply->set_overcurrent(kSimModule[c.module], std::nullopt);
      frames.clear();
      Start(p, kPort);  // clears the trip; the modules stay connected
      ASSERT_FALSE(Tripped(p, c.module));
      OperatingPoint();
      Tick(20);
    }
    Limit(c.module, 0, 0, 0);
  }
}

// A trip latches: the module and the one sharing its bit stay off, switching
// them on is refused for the operator and a control system alike with the
// trip's reason, State is FAULT and Status names it, the other modules may
// still be switched on; Start clears it and nothing comes on by itself.
TEST_F(TripOnSim, ALatchedTripRefusesSwitchingOnUntilStart) {
  TripAtTheOperatingPoint(kBias, 0);
  EXPECT_FALSE(p.outputs.EnableAsked[kBias] || p.outputs.EnableAsked[kFilament]);
  EXPECT_TRUE(p.outputs.EnableAsked[kAccelerator] && p.outputs.EnableAsked[kLens]);
  supply->set_overcurrent(sim::ModuleId::Bias, std::nullopt);
  Tick(5);

  for (Origin who : {Origin::kOperator, Origin::kControlSystem}) {
    for (int m : {kBias, kFilament}) {
      const Result r = RequestEnable(p, m, true, who);
      EXPECT_EQ(r.refusal, Refusal::kInterlock) << kModuleName[m];
      EXPECT_NE(r.reason.find("Bias over-current trip"), std::string::npos) << r.reason;
    }
  }
  EXPECT_EQ(RequestAllOn(p).refusal, Refusal::kInterlock);
  EXPECT_TRUE(RequestEnable(p, kAccelerator, false, Origin::kOperator).done());
  EXPECT_TRUE(RequestEnable(p, kAccelerator, true, Origin::kOperator).done());
  frames.clear();
  Tick(10);
  for (const SetFrame& f : frames)
    if (f.module == kBias || f.module == kFilament) EXPECT_FALSE(f.on);
  EXPECT_FALSE(supply->module(sim::ModuleId::Bias).output_on);
  EXPECT_FALSE(supply->module(sim::ModuleId::Filament).output_on);

  const Snapshot s = Assessed();
  EXPECT_EQ(s.state, SupplyState::kFault);
  EXPECT_NE(s.status.find("Bias over-current trip: "), std::string::npos) << s.status;
  EXPECT_TRUE(s.modules[kBias].tripped);
  EXPECT_FALSE(s.modules[kAccelerator].tripped);
  EXPECT_NE(s.lastTrip.find("trip over-current Bias"), std::string::npos) << s.lastTrip;
  EXPECT_NE(win.text(kErrorField).find("Bias over-current trip"), std::string::npos);

  Start(p, kPort);
  EXPECT_FALSE(Tripped(p, kBias));
  Tick(3);
  EXPECT_FALSE(supply->module(sim::ModuleId::Bias).output_on);  // nothing comes on by itself
  EXPECT_TRUE(RequestEnable(p, kBias, true, Origin::kControlSystem).done());
  Tick(3);
  EXPECT_TRUE(supply->module(sim::ModuleId::Bias).output_on);
  EXPECT_NE(Assessed().state, SupplyState::kFault);
}

// The ramp down: the module's value falls at its down rate, its bit stays
// on until the value is 0, then goes off; the set value stays.
TEST_F(TripOnSim, ARampDownTripRampsTheValueThenSwitchesOff) {
  p.settings.RampDownLens = 3000;  // V/s: 300 V a tick
  TripAtTheOperatingPoint(kLens, 1);
  std::vector<double> applied;
  for (int i = 0; i < 10 && p.outputs.EnableAsked[kLens]; ++i) {
    applied.push_back(p.poll.AppliedValues[kLens]);
    Tick();
  }
  ASSERT_GE(applied.size(), 4u);
  EXPECT_LE(applied.front(), 1500 - 299);
  for (std::size_t i = 1; i < applied.size(); ++i) EXPECT_LT(applied[i], applied[i - 1]);
  EXPECT_FALSE(p.outputs.EnableAsked[kLens]);
  Tick();
  EXPECT_FALSE(supply->module(sim::ModuleId::Lens).output_on);
  EXPECT_EQ(p.SetValues[kLens], 1500);
  EXPECT_EQ(RequestEnable(p, kLens, true, Origin::kOperator).refusal, Refusal::kInterlock);
}

// Every discharge injected is counted through the hooked model and told;
// past the configured maximum rate the module trips and goes off.
TEST_F(TripOnSim, DischargesAreCountedAndTooManyTrip) {
  struct Counter : SupplyObserver {
    std::array<int, 4> told{};
    int trips = 0;
    void event(const Supply&, SupplyEvent what, int detail) override {
      if (what == SupplyEvent::kDischarge) ++told[detail];
      if (what == SupplyEvent::kTripped) ++trips;
    }
  } counter;
  p.observers.push_back(&counter);
  p.settings.MaxDischargesPerMinute = 200;
  ConfigureProtection(p);
  OperatingPoint();
  Tick(100);
  std::mt19937 random(7);
  const int modules[] = {kAccelerator, kBias, kLens};
  std::array<int, 4> injected{};
  for (int i = 0; i < 100; ++i) {
    const int m = modules[random() % 3];
    Advance(std::int64_t(random() % 100) * 1000);
    ASSERT_TRUE(supply->inject_discharge(kSimModule[m]));
    ++injected[m];
    // Apart by more than the corona level takes to settle after one.
    Tick(20 + int(random() % 20));
  }
  EXPECT_EQ(counter.told, injected);
  for (int m = 0; m < 4; ++m) EXPECT_EQ(p.protection.discharges.count(m), injected[m]);
  EXPECT_EQ(counter.trips, 0);
  EXPECT_EQ(Assessed().modules[kBias].discharges, injected[kBias]);

  p.settings.MaxDischargesPerMinute = 5;
  ConfigureProtection(p);
  Start(p, kPort);  // counts since the reset
  OperatingPoint();
  Tick(20);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(supply->inject_discharge(sim::ModuleId::Accelerator));
    Tick(30);
  }
  EXPECT_TRUE(Tripped(p, kAccelerator));
  EXPECT_EQ(counter.trips, 1);
  EXPECT_FALSE(supply->module(sim::ModuleId::Accelerator).output_on);
  EXPECT_TRUE(supply->module(sim::ModuleId::Lens).output_on);
  p.observers.clear();
}

// With "Log to file" on, the data log has the trip's line at once and its
// record, the ten ticks before it, its own and the ten after, once the
// tenth after it has come.
TEST_F(TripOnSim, TheDataLogHasTheTripAndItsRecordOfTwentyOneTicks) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("m7401_trip_log_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  win.controls[kLogToFileBox].checked = true;
  p.log.LogBaseName = (folder / "log").string();
  const auto lines = [&] {
    std::ifstream file(folder / "log3.log");
    std::vector<std::string> all;
    for (std::string line; std::getline(file, line);) all.push_back(line);
    return all;
  };
  const auto find = [](const std::vector<std::string>& all, const std::string& head) {
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].rfind(head, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  TripAtTheOperatingPoint(kBias, 0);
  EXPECT_GE(find(lines(), "Trip: Bias over-current trip: "), 0);
  Tick(9);
  EXPECT_LT(find(lines(), "Trip record:"), 0);  // nine ticks after it so far
  Tick();
  const std::vector<std::string> all = lines();
  const int at = find(all, "Trip record:");
  ASSERT_GE(at, 0);
  ASSERT_LT(at + 22, static_cast<int>(all.size()));
  EXPECT_EQ(all[at + 1].rfind("trip over-current Bias at ", 0), 0u) << all[at + 1];
  for (int i = -10; i <= 10; ++i) {
    char offset[8];
    std::snprintf(offset, sizeof offset, "%+d ", i);
    EXPECT_EQ(all[at + 12 + i].rfind(offset, 0), 0u) << all[at + 12 + i];
  }
  std::filesystem::remove_all(folder);
}

// TripSupply as an interlock calls it, a trip without a module: "refuse"
// switches nothing off and refuses every switching on; "off" takes every
// output off within the call; the same trip again acts again but latches,
// records and is told once; Start clears both.
TEST_F(TripOnSim, AnInterlockTripWithoutAModuleHoldsEveryOutput) {
  struct Told : SupplyObserver {
    int trips = 0;
    void event(const Supply&, SupplyEvent what, int) override {
      trips += what == SupplyEvent::kTripped;
    }
  } told;
  p.observers.push_back(&told);
  OperatingPoint();
  RequestEnable(p, kLens, false, Origin::kOperator);
  Tick(20);
  Trip refuse;
  refuse.kind = TripKind::kInterlock;
  refuse.action = TripAction::kRefuse;
  refuse.reason = "Interlock vacuum: pressure 1e-4 mbar above 1e-5 mbar";
  TripSupply(p, refuse);
  EXPECT_TRUE(p.outputs.EnableAsked[kAccelerator]);
  EXPECT_EQ(RequestEnable(p, kLens, true, Origin::kOperator).refusal, Refusal::kInterlock);

  Trip off = refuse;
  off.action = TripAction::kOff;
  off.reason = "Interlock door: open";
  frames.clear();
  TripSupply(p, off);
  for (int m = 0; m < 4; ++m) {
    EXPECT_FALSE(p.outputs.EnableAsked[m]) << kModuleName[m];
    const SetFrame* last = nullptr;
    for (const SetFrame& f : frames)
      if (f.module == m) last = &f;
    if (m != kLens) ASSERT_NE(last, nullptr) << kModuleName[m];  // sent within the call
    if (last) EXPECT_FALSE(last->on);
  }
  TripSupply(p, off);
  TripSupply(p, refuse);
  EXPECT_EQ(p.protection.latched.size(), 2u);
  EXPECT_EQ(p.protection.recorder.records().size(), 2u);
  EXPECT_EQ(told.trips, 2);
  const Snapshot s = Assessed();
  EXPECT_EQ(s.state, SupplyState::kFault);
  EXPECT_NE(s.status.find("Interlock door: open"), std::string::npos) << s.status;
  EXPECT_NE(s.status.find("Interlock vacuum"), std::string::npos) << s.status;

  Start(p, kPort);
  EXPECT_TRUE(p.protection.latched.empty());
  EXPECT_TRUE(RequestEnable(p, kLens, true, Origin::kOperator).done());
  p.observers.clear();
}

// Without a trip key nothing is fed: an over-current switches nothing off.
TEST_F(TripOnSim, WithoutTheKeysNothingTrips) {
  ConfigureProtection(p);
  OperatingPoint();
  Tick(20);
  supply->set_overcurrent(sim::ModuleId::Bias, 400e-6);
  Tick(20);
  EXPECT_TRUE(p.protection.latched.empty());
  EXPECT_TRUE(supply->module(sim::ModuleId::Bias).output_on);
  EXPECT_EQ(p.protection.recorder.records().size(), 0u);
}

}  // namespace
}  // namespace supply
