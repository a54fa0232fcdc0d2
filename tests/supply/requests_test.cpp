// Requests to the supply and their answers: where the operator at the panel
// and a control system are treated differently, and what each request
// tells the observers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/supply.h"
#include "support/event_log.h"
#include "support/fake_window.h"
#include "support/recording_link.h"

namespace supply {
namespace {

using ::testing::ElementsAre;
using testing::FakeWindow;
using testing::RecordingLink;

// The coolant input says low and the configuration makes that an interlock.
void CoolantLow(Supply& p) {
  // Neither field is put back here. The case loop clears AlarmInput and replaces the settings
  // before each case, so a caller outside that loop has to undo both itself.
  p.settings.UseLevelShutdown = 1;
  p.poll.AlarmInput = 1;
}

// win stands before p because members are constructed in the order they are declared, and p's
// initializer already uses win.
struct RequestsTest : ::testing::Test {
  RecordingLink& rec = RecordingLink::Get();
  FakeWindow win;
  Supply p{win, RecordingLink::Api()};
  testing::EventLog hear;
  RequestsTest() {
    // The recorder comes from a static Get(), so calls left by an earlier test would otherwise be
    // counted in this one.
    rec.Reset();
    p.state.DeviceType = 7403;
    // Indexed Accelerator, Bias, Filament, Lens; a 7403 has no Lens, so the last stays false.
    p.state.ModuleConnected = {true, true, true, false};
    p.state.SliderRange = {60, 100, 100, 100};
    p.state.Configured = true;  // the defaults are in force
    // The list holds a plain pointer, so hear has to stay alive for as long as p may notify it.
    p.observers.push_back(&hear);
  }
};

// One table holds both origins side by side: the same kind of request can be clamped or allowed
// for the operator and refused for a control system. A refusal is checked by its code and by its
// exact text, so rewording a message means changing its row.
TEST_F(RequestsTest, EachOriginHasItsPolicy) {
  struct Case {
    const char* what;
    // Runs after the loop's reset, so a case may change p freely to set up its own condition
    // first.
    std::function<Result(Supply&)> ask;
    Refusal refusal;  // kNone: done
    const char* reason;
  } cases[] = {
      {"the operator's value above the limit is clamped",
       [](Supply& p) { return RequestSetValue(p, kAccelerator, 40000, Origin::kOperator); },
       Refusal::kNone, ""},
      {"a control system's is refused with the digits that show why",
       [](Supply& p) { return RequestSetValue(p, kAccelerator, 30000.001, Origin::kControlSystem); },
       Refusal::kOutsideLimits,
       "Accelerator set value 30000.001 is outside its configured limits 0 .. 30000"},
      {"no number at all, from anyone",
       [](Supply& p) { return RequestSetValue(p, kBias, NAN, Origin::kOperator); },
       Refusal::kNotANumber, "A set value must be a finite number"},
      {"a control system knows no Lens on a 7403",
       [](Supply& p) { return RequestSetValue(p, kLens, 1000, Origin::kControlSystem); },
       Refusal::kNoSuchModule, "No such module on this device type"},
      {"an interlock binds a control system",
       [](Supply& p) {
         CoolantLow(p);
         return RequestEnable(p, kAccelerator, true, Origin::kControlSystem);
       },
       Refusal::kInterlock, "Coolant level low"},
      {"switching off is never interlocked",
       [](Supply& p) {
         // The same coolant condition as the case before, so the only difference is the direction
         // of the switch.
         CoolantLow(p);
         return RequestEnable(p, kAccelerator, false, Origin::kControlSystem);
       },
       Refusal::kNone, ""},
      {"the operator is not bound by it: the countdown watches the panel",
       [](Supply& p) {
         CoolantLow(p);
         return RequestEnable(p, kAccelerator, true, Origin::kOperator);
       },
       Refusal::kNone, ""},
      {"without a configuration in force a control system switches nothing on",
       [](Supply& p) {
         // Only this one flag is taken away; the coolant input is clear, so the reason can come
         // from nothing else.
         p.state.Configured = false;
         return RequestEnable(p, kAccelerator, true, Origin::kControlSystem);
       },
       Refusal::kInterlock, "No configuration is in force"},
      {"nor while a connect sequence runs",
       [](Supply& p) {
         p.state.Connecting = true;
         return RequestEnable(p, kAccelerator, true, Origin::kControlSystem);
       },
       Refusal::kInterlock, "The supply is connecting to its modules"},
      {"a passive Bias has no enable of its own for a control system",
       [](Supply& p) {
         // With PASSIVE_BIAS the Bias goes on and off with the Filament, so a separate request for
         // it is refused and not quietly dropped.
         p.settings.PASSIVE_BIAS = 1;
         return RequestEnable(p, kBias, true, Origin::kControlSystem);
       },
       Refusal::kNoEnableOfItsOwn,
       "The Bias has no Enable of its own (PASSIVE_BIAS): it is on while the Filament is"},
      {"the lock needs ACC_FILAMENT_FB",
       [](Supply& p) { return RequestLock(p, true, Origin::kControlSystem); }, Refusal::kNoLock,
       "The filament lock is not configured (ACC_FILAMENT_FB is 0)"},
      {"no countdown to abort", [](Supply& p) { return RequestAbortCountdown(p); },
       Refusal::kNoCountdown, "No alarm countdown runs"},
      {"all on with an interlock",
       [](Supply& p) {
         CoolantLow(p);
         return RequestAllOn(p);
       },
       Refusal::kInterlock, "Coolant level low"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.state.Configured = true;
    p.state.Connecting = false;
    p.poll.AlarmInput = 0;
    p.settings = Settings{};
    // Has to follow the line that replaces the settings, or the limit the first two cases rely on
    // would be lost again.
    p.settings.MaximumAcceleratorSet = 30000;  // as a load keeps it within the full scale
    // Clears the enables an earlier case was granted; otherwise the check for a refused request
    // below would find them still asked.
    p.outputs = {};
    const Result r = c.ask(p);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.done(), c.refusal == Refusal::kNone);
    if (!r.done()) {
      // A refused request must leave no trace. Requests that were done are not checked here, since
      // some of them rightly leave an enable asked.
      EXPECT_EQ(p.outputs.EnableAsked, (std::array<bool, 4>{}));
    }
  }
  // SetValues is not reset between cases, so this reads what the first one left: 40000 cut to
  // 30000, which the refused 30000.001 after it did not change.
  EXPECT_EQ(p.SetValues[kAccelerator], 30000) << "the operator's 40000, clamped";
}

// The enables asked live in the supply; the Enable boxes show them, and the
// tick sends the bits with the Bias and the Filament coupled.
TEST_F(RequestsTest, TheEnableBoxesShowTheEnablesTheSupplyHolds) {
  ASSERT_TRUE(RequestEnable(p, kBias, true, Origin::kControlSystem).done());
  EXPECT_TRUE(win.isChecked(kEnableBox[kBias]));
  EXPECT_FALSE(win.isChecked(kEnableBox[kFilament]));
  PollCycle(p);
  // Only the Bias was asked, yet the Filament's bit goes out with it. The Filament's box stays
  // unchecked, because boxes show what was asked and not what is sent.
  EXPECT_EQ(p.outputs.EnableBits, (std::array<bool, 4>{false, true, true, false}));
  for (const auto& c : rec.Calls("SetValue"))
    EXPECT_EQ(c.arg, c.module == 16 || c.module == 17 ? 1 : 0) << c.module;

  ASSERT_TRUE(RequestAllOff(p).done());
  EXPECT_FALSE(win.isChecked(kEnableBox[kBias]));
  // The box clears with the request itself; the bits are read after another tick because the tick
  // is what works them out and sends them.
  PollCycle(p);
  EXPECT_EQ(p.outputs.EnableBits, (std::array<bool, 4>{}));
}

TEST_F(RequestsTest, ObserversHearSetValuesAndARefusedValueOncePerConnection) {
  RequestSetValue(p, kBias, 1500, Origin::kControlSystem);
  // From the operator this would be clamped and heard as a second change; from a control system it
  // must neither notify nor move the 1500.
  RequestSetValue(p, kBias, 99999, Origin::kControlSystem);  // refused: nothing changes
  EXPECT_EQ(hear.count(SupplyEvent::kSetValue), 1);
  EXPECT_EQ(p.SetValues[kBias], 1500);

  // A request refuses a value that is not finite, so the test spoils the offset instead, and the
  // bad number first arises when a tick computes what to send.
  p.settings.VoffsetAcceleratorSet = INFINITY;  // whatever sent, it is no finite number
  // Three ticks meet the same bad value; reporting on each tick would give three events instead of
  // one.
  for (int tick = 0; tick < 3; ++tick) PollCycle(p);
  EXPECT_EQ(hear.count(SupplyEvent::kValueRefused), 1);
}

}  // namespace
}  // namespace supply
