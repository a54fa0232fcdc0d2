// The record of a trip: the ten ticks before the cause's tick, that tick and
// the ten after; the last few records kept; the text form.
#include "core/trip_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "protection/ticks.h"

namespace supply {
namespace {

using testing::CurrentTick;

// Time, current and voltage all follow from i, so a record's line shows which tick it holds: tick
// 5 is at 1500 ms with 5e-06 A and 24995 V. Setting modules to 3 replaces the 4 from CurrentTick
// and keeps the Lens out of the text.
ProtectionTick NumberedTick(int i) {
  ProtectionTick t = CurrentTick(1000 + 100 * i, kAcceleratorIndex, 1e-6 * i, 25000);
  t.modules = 3;
  t.module[kAcceleratorIndex].voltage = 25000 - i;
  return t;
}

// Only the time differs between causes, which lets the last test use it as a plain number to tell
// records apart.
Trip Cause(long long ms) {
  Trip t;
  t.kind = TripKind::kOverCurrent;
  t.module = kAcceleratorIndex;
  t.timeMs = ms;
  t.reason = "Accelerator over-current trip: 0.0006 A above the limit 0.0005 A for 0 ms";
  return t;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TripRecord, HoldsTheTenTicksBeforeTheCausesTickAndTheTenAfter) {
  TripRecorder recorder;
  for (int i = 0; i <= 15; ++i) EXPECT_EQ(recorder.feed(NumberedTick(i)), 0);
  // The cause's own tick has to be fed before begin, as the record takes it and the ten before it
  // from ticks already seen: here 5 to 15.
  recorder.begin(Cause(NumberedTick(15).timeMs));
  for (int i = 16; i < 25; ++i) EXPECT_EQ(recorder.feed(NumberedTick(i)), 0);
  ASSERT_FALSE(recorder.latest()->complete());
  // feed returns how many records this tick completed; tick 25 is the tenth after the cause.
  EXPECT_EQ(recorder.feed(NumberedTick(25)), 1);
  recorder.feed(NumberedTick(26));  // a complete record takes no more
  const TripRecord& r = *recorder.latest();
  ASSERT_TRUE(r.complete());
  EXPECT_EQ(r.before, 10);
  EXPECT_EQ(r.count, 21);
  for (int i = 0; i < r.count; ++i) EXPECT_EQ(r.ticks[i].timeMs, NumberedTick(5 + i).timeMs) << i;

  const std::vector<std::string> lines = Lines(TripRecordText(r));
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "trip over-current Accelerator at 2500 ms: Accelerator over-current trip: "
                      "0.0006 A above the limit 0.0005 A for 0 ms");
  EXPECT_EQ(lines[1].rfind("-10 1500 Accelerator set=25000 applied=25000 on=1 V=24995 I=5e-06 "
                           "T=nan Bias set=0 applied=0 on=0 V=nan I=nan T=nan Filament", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[11].rfind("+0 2500 Accelerator", 0), 0u) << lines[11];
  EXPECT_EQ(lines[21].rfind("+10 3500 ", 0), 0u) << lines[21];
  EXPECT_EQ(lines[1].find("Lens"), std::string::npos);  // not a module of the type
}

TEST(TripRecord, AnEarlyTripHasFewerTicksBeforeAndSaysWhatItWaitsFor) {
  TripRecorder recorder;
  for (int i = 0; i < 3; ++i) recorder.feed(NumberedTick(i));
  recorder.begin(Cause(NumberedTick(2).timeMs));
  recorder.feed(NumberedTick(3));
  const TripRecord& r = *recorder.latest();
  EXPECT_EQ(r.before, 2);
  // Two ticks before, the cause's own and one after it; the text adds a heading, hence five lines.
  EXPECT_EQ(r.count, 4);
  const std::vector<std::string> lines = Lines(TripRecordText(r));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("(1 of 10 ticks after it so far)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("-2 1000 ", 0), 0u);
  EXPECT_EQ(lines[3].rfind("+0 1200 ", 0), 0u);
}

// Two trips on one tick each get their record; only the last eight stay.
TEST(TripRecord, KeepsTheLastRecordsAndFillsThemTogether) {
  TripRecorder recorder;
  int tick = 0;
  recorder.feed(NumberedTick(tick));
  recorder.begin(Cause(1));
  recorder.begin(Cause(2));
  int completed = 0;
  // Both records take every tick, so both complete on the tenth and that single feed returns 2.
  for (int i = 0; i < 10; ++i) completed += recorder.feed(NumberedTick(++tick));
  EXPECT_EQ(completed, 2);
  // Eight more records make ten begun, each started while earlier ones of this loop are still
  // filling. Causes 1 and 2 drop out, leaving 3 at the front and 10 as the latest.
  for (int n = 3; n <= 10; ++n) {
    recorder.begin(Cause(n));
    recorder.feed(NumberedTick(++tick));
  }
  ASSERT_EQ(recorder.records().size(), std::size_t(TripRecorder::kRecordsKept));
  EXPECT_EQ(recorder.records().front().cause.timeMs, 3);
  EXPECT_EQ(recorder.latest()->cause.timeMs, 10);
}

}  // namespace
}  // namespace supply
