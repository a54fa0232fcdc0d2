// A module that stops answering, as the trends see it: the recorder appends
// no value for a reading whose meter read failed (the plot shows a gap),
// and the data-log reader knows the alarm line of such a module.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "data_log.h"
#include "recorder.h"
#include "support/sim_panel.h"

namespace panel::trends {
namespace {

class RecorderGap : public supply::testing::SimPanel {};

TEST_F(RecorderGap, AFailedReadIsNoValueInTheTick) {
  History history;
  Recorder recorder(history, [this] { return clock.now_us() / 1000; });
  p.observers.push_back(&recorder);
  Tick(2);
  supply->set_module_silent(sim::ModuleId::Bias, true);
  Tick();
  double v[kChannelCount];
  TickValues(p, {false, false, false, false}, v);
  EXPECT_TRUE(std::isnan(v[kVb]));
  EXPECT_TRUE(std::isnan(v[kIb]));
  EXPECT_TRUE(std::isnan(v[kTb]));
  EXPECT_FALSE(std::isnan(v[kVa]));
  EXPECT_FALSE(std::isnan(v[kSetB]));  // the value sent is no reading
  EXPECT_EQ(history.appendCount(), 3u);
  p.observers.clear();
}

TEST(DataLogAlarm, ASilentModulesAlarmLineIsAMark) {
  std::istringstream in(
      "Mon Dec 04 14:08:05 2023   5000  100.0   -400    1.2  1.234  2.250\n"
      "Alarm message sent: no_answer\n");
  const DataLog log = ParseDataLog(in, "run1.log");
  EXPECT_EQ(log.damagedLines, 0);
  ASSERT_TRUE(log.history);
  const auto& marks = log.history->events();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].kind, Mark::kAlarm);
  EXPECT_EQ(marks[0].detail, kAlarmSilentModule);
}

}  // namespace
}  // namespace panel::trends
