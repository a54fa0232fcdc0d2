// Operating points: the file's steps, a warm-up run on the simulated 7405
// through the ramps, and the ways a run is aborted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/operator_input.h"
#include "support/event_log.h"
#include "support/sim_panel.h"

namespace supply {
namespace {

using testing::ClickBox;

// The first text mixes comments, indentation and both spellings, "filament" and "Filament", so it
// also pins down that module names match in either case.
TEST(ParseOperatingPoints, TakesStepsAndNamesTheLineOfAMistake) {
  std::vector<OperatingPoint> points;
  std::string error;
  ASSERT_TRUE(ParseOperatingPoints("# warm-up\npoint Warm up\n  set filament 1.8\n"
                                   "  enable Filament on\n  lock on\n  hold 2.5\n"
                                   "  settle 0.01 60  # ramps done\n  abort standby\nend\n"
                                   "point Cool-down\n  set Filament 0\nend\n",
                                   points, error))
      << error;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].name, "Warm up");
  EXPECT_TRUE(points[0].standbyOnAbort);
  // The steps are set, enable, lock, hold and settle. "abort standby" adds no step: it sets the
  // point's standbyOnAbort flag, which stays false for a point without that line.
  ASSERT_EQ(points[0].steps.size(), 5u);
  EXPECT_EQ(points[0].steps[0].module, kFilament);
  EXPECT_EQ(points[0].steps[0].value, 1.8);
  EXPECT_EQ(points[0].steps[4].kind, PointStep::kSettle);
  EXPECT_EQ(points[0].steps[4].timeout, 60);
  EXPECT_FALSE(points[1].standbyOnAbort);

  // Each text has one mistake, paired with how its error must begin. A missing "end" is reported
  // on the last line read, and a repeated name on the line of the second "point".
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"set Filament 1\n", "line 1: \"set\" outside a point"},
      {"point A\nset Anode 1\nend\n", "line 2: no module named \"Anode\""},
      {"point A\nset Filament much\nend\n", "line 2: set needs a number"},
      {"point A\nhold 3 4\nend\n", "line 2: more than the step takes: \"4\""},
      {"point A\nramp 3\nend\n", "line 2: no step \"ramp\""},
      {"point A\nhold 1\n", "line 2: \"end\" missing"},
      {"point A\nend\n", "line 2: point A has no step"},
      {"point A\nhold 1\nend\npoint A\nhold 1\nend\n", "line 4: a second point named A"},
      {"point A\nsettle 0.01\nend\n", "line 2: settle needs a share"},
  };
  for (const auto& c : bad) {
    points.clear();
    EXPECT_FALSE(ParseOperatingPoints(c.text, points, error)) << c.text;
    // Only the beginning is compared, so a message may go on after the part given here.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " gave " << error;
    // A mistake discards the whole file: in the repeated-name case the first point A was complete,
    // and still nothing is handed over.
    EXPECT_TRUE(points.empty());
  }
}

class PointsSim : public testing::SimPanel {
 protected:
  PointsSim() : SimPanel(7405) {}
  void SetUp() override {
    SimPanel::SetUp();
    // Rates are per second: the Filament's 1.8 A takes 9 s up, and the Accelerator's 20000 V takes
    // 4 s.
    p.settings.RampUpFilament = 0.2;
    p.settings.RampDownFilament = 0.4;
    p.settings.RampUpAccelerator = 5000;
    p.settings.RampDownAccelerator = 10000;
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    folder = std::filesystem::temp_directory_path() /
             ("points_test_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    p.ConfigPath = (folder / "7405.ini").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is loaded. Its point has seven steps, the abort line not counted.
    std::ofstream(folder / "7405.points")
        << "point Warm-up\n  set Filament 1.8\n  enable Filament on\n  settle 0.01 60\n"
           "  set Accelerator 20000\n  enable Accelerator on\n  settle 0.01 60\n"
           "  hold 2\n  abort standby\nend\n";
    LoadOperatingPoints(p);
    ASSERT_EQ(p.points.points.size(), 1u) << p.points.fileError;
  }
  void TearDown() override {
    SimPanel::TearDown();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

TEST_F(PointsSim, AWarmUpRampsFromColdToEmissionAndIsReached) {
  // The file has no point of this name, so the request is refused.
  EXPECT_FALSE(RequestGoTo(p, "Operate").done());
  ASSERT_TRUE(RequestGoTo(p, "Warm-up").done());
  Tick(50);  // 1.8 A at 0.2 A/s takes 9 s
  EXPECT_TRUE(p.outputs.EnableAsked[kFilament]);
  // Fifty ticks of 100 ms at 0.2 A/s give 1.0 A, so the run still waits in its first settle.
  EXPECT_NEAR(p.poll.AppliedValues[kFilament], 1.0, 0.03);
  EXPECT_NE(p.points.progress.find("Warm-up: step 3 of 7, settle"), std::string::npos)
      << p.points.progress;
  Tick(400);
  EXPECT_EQ(p.points.progress, "Warm-up reached");
  EXPECT_EQ(p.points.current, "Warm-up");
  EXPECT_EQ(p.poll.AppliedValues[kAccelerator], 20000);
  EXPECT_GT(p.readings.Ia, 50e-6);  // emission
}

// A file with a mistake gives no points, and a warning names its line.
TEST_F(PointsSim, AFileWithAMistakeIsNamedInAWarning) {
  // Opening the stream replaces the good file that SetUp wrote and loaded.
  std::ofstream(folder / "7405.points") << "point Warm-up\n  enable Filament maybe\nend\n";
  LoadOperatingPoints(p);
  // The point loaded in SetUp is gone too: a failed load doesn't keep the old list.
  EXPECT_TRUE(p.points.points.empty());
  ASSERT_EQ(win.warnings.size(), 1u);
  EXPECT_NE(win.warnings[0].find("7405.points\" line 2: enable needs on or off"), std::string::npos)
      << win.warnings[0];
  EXPECT_EQ(p.points.progress, win.warnings[0]);
}

TEST_F(PointsSim, ARunIsAbortedByATakeOverOrAnAlarm) {
  ASSERT_TRUE(RequestGoTo(p, "Warm-up").done());
  Tick(20);
  StepSetValue(p, kFilament, -1);  // the operator takes over
  Tick();
  EXPECT_EQ(p.points.progress, "Warm-up aborted: another request changed the Filament set value");
  EXPECT_TRUE(p.ramps.standby);  // the point says: ramp down
  // Ten seconds are ample to ramp down at 0.4 A/s. The enable goes off through standby, not at the
  // moment of the abort.
  Tick(100);
  EXPECT_FALSE(p.outputs.EnableAsked[kFilament]);

  // An aborted run does not block the next one.
  ASSERT_TRUE(RequestGoTo(p, "Warm-up").done());
  Tick(20);
  ShowAlarm(p, 1);
  Tick();
  EXPECT_EQ(p.points.progress, "Warm-up aborted: an alarm countdown runs");
  // The countdown runs: the supply's own interlock refuses a new run.
  const Result refused = RequestGoTo(p, "Warm-up");
  EXPECT_EQ(refused.refusal, Refusal::kInterlock);
  EXPECT_EQ(refused.reason.rfind("An alarm countdown runs", 0), 0u) << refused.reason;
}

// Each step a run begins is a data-log line (while "Log to file" is checked)
// and an event, and so is its end, reached or aborted.
TEST_F(PointsSim, EachStepAndTheEndAreLoggedAndTold) {
  testing::EventLog heard;
  p.observers.push_back(&heard);
  win.controls[kLogToFileBox].checked = true;
  p.log.LogBaseName = (folder / "log").string();
  ASSERT_TRUE(RequestGoTo(p, "Warm-up").done());
  Tick(400);
  ASSERT_EQ(p.points.progress, "Warm-up reached");
  ASSERT_TRUE(RequestGoTo(p, "Warm-up").done());
  // The hold lasts 2 s, or 20 ticks, so after five the second run has not ended yet.
  Tick(5);
  StepSetValue(p, kFilament, -1);
  Tick();

  // The panel still exists here, so the lines must reach the disk without waiting for its
  // shutdown.
  std::ifstream file(folder / "log3.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);)
    if (line.rfind("Operating point", 0) == 0) lines.push_back(line);
  std::vector<std::string> expected;
  for (int n = 1; n <= 7; ++n)
    expected.push_back("Operating point step " + std::to_string(n) + " of 7: Warm-up");
  expected.push_back("Operating point ended: Warm-up reached");
  // Warm already: the second run is at its hold when the operator takes over.
  for (int n = 1; n <= 7; ++n)
    expected.push_back("Operating point step " + std::to_string(n) + " of 7: Warm-up");
  expected.push_back(
      "Operating point ended: Warm-up aborted: another request changed the Filament set value");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(heard.details(SupplyEvent::kPointStep), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}));
  // The detail is 1 for a run that reached its point and 0 for an aborted one.
  EXPECT_EQ(heard.details(SupplyEvent::kPointEnded), (std::vector<int>{1, 0}));
  // The seconds left count down: a progress event for each change only.
  const int told = heard.count(SupplyEvent::kPointProgress);
  EXPECT_GT(told, 20);
  // The first run's ramps and hold alone take 9 + 4 + 2 s, about 150 ticks, so an event on every
  // tick would break this bound.
  EXPECT_LT(told, 80);
}

}  // namespace
}  // namespace supply
