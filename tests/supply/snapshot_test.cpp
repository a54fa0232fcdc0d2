// The supply's condition, decided from a snapshot: which condition wins
// when several hold, when an output counts as still on its way, what
// forbids switching on; and what the model puts in a snapshot.
#include <gtest/gtest.h>

#include <functional>

#include "core/supply.h"
#include "core/snapshot.h"
#include "support/fake_window.h"
#include "support/operator_input.h"

namespace supply {
namespace {

// A connected 7403, polled, every output off.
Snapshot Quiet() {
  // The baseline that each case departs from: taken as it is, it assesses as off and nothing
  // forbids switching on.
  Snapshot s;
  s.configured = true;
  s.polling = true;
  s.readingsValid = true;
  s.deviceType = 7403;
  s.device = "sim";
  // Stops before the Lens, which a 7403 does not have; its entry keeps the defaults.
  for (int m = 0; m < 3; ++m) {
    s.modules[m].present = s.modules[m].connected = s.modules[m].answering = true;
    // The tolerance for a settled output is 1 % of this, so 100 for the Accelerator and the Bias.
    // The Filament, at index 2, has a far smaller range.
    s.modules[m].fullScale = m == 2 ? 5 : 10000;
    s.modules[m].temperature = 30;
  }
  return s;
}

// Sets an output that is asked, delivered and already sent, leaving only the distance between
// applied and voltage to decide. With a full scale of 10000, 5000 against 5050 is 50 away and
// settled; against 5101 it is 101 away and still moving.
void EnableAccelerator(Snapshot& s, double applied, double voltage) {
  s.modules[0].delivers = s.modules[0].enableAsked = s.modules[0].enableBit = true;
  s.modules[0].applied = applied;
  s.modules[0].voltage = voltage;
}

// Each case starts from a quiet supply and adds just the conditions that compete, so the expected
// state shows which one wins. The status text is compared whole, which also fixes the order of its
// lines.
TEST(Assess, ConditionsInOrderOfPrecedence) {
  struct Case {
    const char* what;
    std::function<void(Snapshot&)> make;
    SupplyState state;
    const char* status;
  } cases[] = {
      {"quiet", [](Snapshot&) {}, SupplyState::kOff, "Every output is off"},
      {"on and settled", [](Snapshot& s) { EnableAccelerator(s, 5000, 5050); }, SupplyState::kOn,
       "Outputs on: Accelerator"},
      {"1 % of full scale away", [](Snapshot& s) { EnableAccelerator(s, 5000, 5101); },
       SupplyState::kMoving, "Accelerator output on its way to its set value"},
      {"a resistor-set Bias has no voltage to reach",
       [](Snapshot& s) {
         // Under resistor control the applied 300 is in kohm, so comparing it with a voltage would
         // leave the Bias moving for good.
         s.resistorControl = true;
         s.modules[1].delivers = s.modules[1].enableBit = true;
         s.modules[1].applied = 300;
       },
       SupplyState::kOn, "Outputs on: Bias"},
      {"hot while ramping",
       [](Snapshot& s) {
         // The output is 4900 short of its value and would count as moving, but a temperature
         // equal to the limit is already an alarm.
         EnableAccelerator(s, 5000, 100);
         s.modules[2].temperature = 60;
       },
       SupplyState::kAlarm,
       "Filament module temperature 60.0 degC is at or above the shutdown temperature 60.0 degC"},
      {"a fault wins over an alarm",
       [](Snapshot& s) {
         // The coolant line appears although useLevelShutdown is off: Assess reports the input
         // either way, while Interlock heeds it only when configured. The fault sets the state,
         // and the alarm still adds its line below.
         s.coolantAlarm = true;
         s.modules[1].answering = false;
       },
       SupplyState::kFault, "Bias module does not answer\nCoolant level low"},
      {"connecting wins over all",
       [](Snapshot& s) {
         s.connecting = true;
         // Unlike a fault over an alarm, connecting hides the other condition's line as well.
         s.modules[1].answering = false;
       },
       SupplyState::kInit, "Connecting to the modules on COM1 (sim)"},
      {"nothing answered the connect",
       [](Snapshot& s) {
         // Clears polling too, which sets this apart from the next case, where the modules are
         // connected and only the first readings are awaited.
         for (ModuleSnapshot& m : s.modules) m.connected = m.answering = false;
         s.polling = s.readingsValid = false;
       },
       SupplyState::kFault, "No module answers on COM1 (sim)"},
      {"before the first polled tick: no alarm from stale readings, State waits in INIT",
       [](Snapshot& s) {
         s.readingsValid = false;
         // Both 99 degrees and the coolant input would raise an alarm if the readings counted.
         s.modules[0].temperature = 99;
         s.coolantAlarm = true;
       },
       SupplyState::kInit,
       "Connected to the modules on COM1 (sim); waiting for the first readings"},
      {"a suspended lock adds its line, the state stays",
       [](Snapshot& s) {
         EnableAccelerator(s, 5000, 5050);
         s.lockSuspension = "an alarm countdown runs";
       },
       SupplyState::kOn,
       "Outputs on: Accelerator\nFilament lock suspended: an alarm countdown runs"},
      {"... after a fault's lines",
       [](Snapshot& s) {
         s.modules[1].answering = false;
         s.lockSuspension = "a module does not answer";
       },
       SupplyState::kFault,
       "Bias module does not answer\nFilament lock suspended: a module does not answer"},
      {"... not while connecting",
       [](Snapshot& s) {
         s.connecting = true;
         s.lockSuspension = "the Accelerator output is off";
       },
       SupplyState::kInit, "Connecting to the modules on COM1 (sim)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = Quiet();
    c.make(s);
    // Writes state and status into the snapshot itself, so each case needs its own fresh copy.
    Assess(s);
    // Comparing names makes a failure print readable states, and the std::string makes it a
    // comparison of characters, not of pointers.
    EXPECT_EQ(StateName(s.state), std::string(StateName(c.state)));
    EXPECT_EQ(s.status, c.status);
  }
}

// The conditions pile up on one snapshot and are never cleared, so each new answer also shows
// precedence: a countdown is named before the coolant, and a fired watchdog before both.
TEST(Interlock, NamesWhatForbidsSwitchingOn) {
  Snapshot s = Quiet();
  EXPECT_EQ(Interlock(s), "");
  s.coolantAlarm = true;
  EXPECT_EQ(Interlock(s), "");  // the coolant input takes no part unless configured
  s.useLevelShutdown = true;
  EXPECT_EQ(Interlock(s), "Coolant level low");
  s.alarmCountdown = 4;
  s.alarmReason = "Coolant level has reached critical point.";
  EXPECT_EQ(Interlock(s), "An alarm countdown runs: Coolant level has reached critical point.");
  s.modules[0].faultFlags = 0x01;
  EXPECT_EQ(Interlock(s), "Accelerator module's watchdog has fired and switched its output off");
}

// The model's snapshot: what each module is asked and sent, with the
// couplings applied once (a passive Bias delivers with the Filament), and
// each set value's unit.
TEST(FillSnapshot, TakesTheModelsEnablesBitsAndUnits) {
  testing::FakeWindow win;
  Supply p{win, LinkApi{}};
  p.state.DeviceType = 7403;
  p.settings.PASSIVE_BIAS = 1;
  testing::ClickBox(p, kEnableBox[kFilament], true);
  // A tick normally fills these bits; computing them directly lets the test do without a poll
  // cycle and a working link.
  p.outputs.EnableBits = EnableBitsFor(p, p.outputs.EnableAsked);
  Snapshot s;
  FillSnapshot(p, s);
  EXPECT_TRUE(s.modules[kBias].present);
  EXPECT_FALSE(s.modules[kLens].present);
  // Only the Filament's box was clicked, so the Bias is not asked, yet it delivers and has its bit
  // set. A reader of the snapshot must not take one of these for another.
  EXPECT_FALSE(s.modules[kBias].enableAsked);
  EXPECT_TRUE(s.modules[kBias].delivers);  // a passive Bias follows the Filament
  EXPECT_TRUE(s.modules[kBias].enableBit);
  EXPECT_FALSE(s.modules[kAccelerator].delivers);

  struct Case {
    int resistor, voltageFilament, module;
    const char* unit;
  } cases[] = {{0, 0, kAccelerator, "V"}, {0, 0, kBias, "V"},   {1, 0, kBias, "kohm"},
               {0, 0, kFilament, "A"},    {0, 1, kFilament, "V"}, {1, 1, kLens, "V"}};
  // Both flags are written for every case, so the rows do not depend on their order. The Bias
  // changes unit with resistor control and the Filament with voltage control, while the Lens stays
  // in V with both set.
  for (const Case& c : cases) {
    s.resistorControl = c.resistor;
    s.voltageControlFilament = c.voltageFilament;
    EXPECT_STREQ(SetValueUnit(s, c.module), c.unit) << c.module << c.resistor << c.voltageFilament;
  }
}

}  // namespace
}  // namespace supply
