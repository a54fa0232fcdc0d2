// Interlocks from the facility's signals: the property's lines, and the
// evaluation of what their sources send, fail-safe for a source without a
// valid value.
#include "core/interlock_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace supply {
namespace {

// Takes one line apart first, then runs a table of forms in which action and latch words appear in
// mixed case and the parts are separated by tabs or several spaces.
TEST(InterlockLine, ReadsEachPartOfARule) {
  std::string error;
  const auto r = ParseInterlockLine("gauge vac/gauge/1/pressure > 1e-6 off latch", &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->name, "gauge");
  EXPECT_EQ(r->source, "vac/gauge/1/pressure");
  // The source splits at its last slash: what stands before it is the device, what follows is the
  // attribute.
  EXPECT_EQ(r->device, "vac/gauge/1");
  EXPECT_EQ(r->attribute, "pressure");
  EXPECT_EQ(r->comparison, Comparison::kGreater);
  EXPECT_EQ(r->threshold, 1e-6);
  EXPECT_EQ(r->action, TripAction::kOff);
  EXPECT_TRUE(r->latch);

  // The last three columns say whether the rule trips on 4, 5 and 6 against the threshold 5. The
  // middle one tells the strict comparisons from the others: at exactly 5, <= and >= trip while <
  // and > do not.
  const struct {
    const char* line;
    Comparison comparison;
    TripAction action;
    bool latch;
    double below, at, above;  // does each trip?
  } forms[] = {
      {"a x/y/z/w < 5 refuse nolatch", Comparison::kLess, TripAction::kRefuse, false, 1, 0, 0},
      {"a x/y/z/w <= 5 RampDown NoLatch", Comparison::kLessOrEqual, TripAction::kRampDown, false, 1, 1, 0},
      {"a x/y/z/w > 5 off latch", Comparison::kGreater, TripAction::kOff, true, 0, 0, 1},
      {"a\tx/y/z/w  >=  5.0  off  latch", Comparison::kGreaterOrEqual, TripAction::kOff, true, 0, 1, 1},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.line);
    const auto rule = ParseInterlockLine(f.line, &error);
    ASSERT_TRUE(rule) << error;
    EXPECT_EQ(rule->comparison, f.comparison);
    EXPECT_EQ(rule->action, f.action);
    EXPECT_EQ(rule->latch, f.latch);
    EXPECT_EQ(rule->trips(4), f.below != 0);
    EXPECT_EQ(rule->trips(5), f.at != 0);
    EXPECT_EQ(rule->trips(6), f.above != 0);
  }
  // A full name with host and port has more slashes, yet only the last part becomes the attribute;
  // the prefix stays in the device.
  const auto remote = ParseInterlockLine("g tango://db.site:10000/vac/gauge/1/p > 1 off latch", &error);
  ASSERT_TRUE(remote) << error;
  EXPECT_EQ(remote->device, "tango://db.site:10000/vac/gauge/1");
  EXPECT_EQ(remote->attribute, "p");
}

// Each line breaks one part of an otherwise good rule, and the error must quote that part. The
// thresholds nan, inf, 0x10 and 1e999 are texts a C number parser could accept or overflow on; a
// NaN threshold, for one, would make every comparison false, so the rule could never trip.
TEST(InterlockLine, SaysWhyALineIsNoRule) {
  const struct {
    const char* line;
    const char* why;
  } cases[] = {
      {"gauge vac/gauge/1/pressure > 1e-6 off",
       "expected \"<name> <device>/<attribute> <comparison> <threshold> <action> latch|nolatch\", "
       "found 5 words"},
      {"gauge vac/gauge/1/pressure > 1e-6 off latch now",
       "expected \"<name> <device>/<attribute> <comparison> <threshold> <action> latch|nolatch\", "
       "found 7 words"},
      {"gau;ge vac/gauge/1/pressure > 1e-6 off latch",
       "the name \"gau;ge\" has a character other than letters, digits, _ - ."},
      {"gauge vac/gauge/pressure > 1e-6 off latch",
       "the source \"vac/gauge/pressure\" is not <domain>/<family>/<member>/<attribute>"},
      {"gauge vac//1/pressure > 1e-6 off latch",
       "the source \"vac//1/pressure\" is not <domain>/<family>/<member>/<attribute>"},
      {"gauge tango:///vac/gauge/1/p > 1 off latch",
       "the source \"tango:///vac/gauge/1/p\" names no host:port before its device"},
      {"gauge vac/gauge/1/pressure == 1e-6 off latch",
       "the comparison \"==\" is not one of <, <=, >, >="},
      {"gauge vac/gauge/1/pressure > high off latch", "the threshold \"high\" is not a decimal number"},
      {"gauge vac/gauge/1/pressure > nan off latch", "the threshold \"nan\" is not a decimal number"},
      {"gauge vac/gauge/1/pressure > inf off latch", "the threshold \"inf\" is not a decimal number"},
      {"gauge vac/gauge/1/pressure > 0x10 off latch", "the threshold \"0x10\" is not a decimal number"},
      {"gauge vac/gauge/1/pressure > 1e999 off latch", "the threshold \"1e999\" is not a decimal number"},
      {"gauge vac/gauge/1/pressure > 1e-6 stop latch",
       "the action \"stop\" is not one of refuse, rampdown, off"},
      {"gauge vac/gauge/1/pressure > 1e-6 off sticky", "\"sticky\" is neither latch nor nolatch"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseInterlockLine(c.line, &error)) << c.line;
    EXPECT_EQ(error, c.why) << c.line;
  }
}

TEST(InterlockLines, SkipsBlankAndCommentLinesAndNamesEachBadLine) {
  const InterlockLines parsed = ParseInterlocks({
      "# the vacuum",
      "gauge vac/gauge/1/pressure > 1e-6 off latch",
      "",
      "   ",
      "water cool/flow/1/rate < 2 rampdown nolatch",
      "gauge vac/gauge/2/pressure > 1e-5 off latch",
      "door safety/door/1/open",
  });
  ASSERT_EQ(parsed.rules.size(), 2u);
  EXPECT_EQ(parsed.rules[1].name, "water");
  EXPECT_EQ(parsed.errors, (std::vector<std::string>{
                               "line 6: the name \"gauge\" is given twice",
                               "line 7: expected \"<name> <device>/<attribute> <comparison> "
                               "<threshold> <action> latch|nolatch\", found 2 words"}));
}

// Builds the rules for the evaluator tests. Each line must parse, because the result is
// dereferenced without a check. The order of the lines sets each rule's index and its bit in what
// evaluate returns: gauge is 0 (0b01), water is 1 (0b10).
std::vector<InterlockRule> Rules(std::initializer_list<const char*> lines) {
  std::vector<InterlockRule> rules;
  for (const char* line : lines) rules.push_back(*ParseInterlockLine(line, nullptr));
  return rules;
}

TEST(InterlockEvaluator, ACrossedThresholdTripsAndALatchedOneWaitsForItsReset) {
  // The last argument is the starting time in ms, from which a source that has sent nothing is
  // timed.
  InterlockEvaluator e(Rules({"gauge vac/gauge/1/pressure > 1e-6 off latch",
                              "water cool/flow/1/rate < 2 rampdown nolatch"}),
                       0);
  e.sample("vac/gauge/1/pressure", 2e-7, true, 10);
  e.sample("cool/flow/1/rate", 3.5, true, 10);
  EXPECT_EQ(e.evaluate(100), 0u);
  EXPECT_FALSE(e.anyTripped());
  EXPECT_FALSE(e.strongestAction());

  e.sample("cool/flow/1/rate", 1.5, true, 150);
  // The bits name only the rules that trip in this call. At 300 the result is 0b01 although water,
  // still at 1.5, remains tripped.
  EXPECT_EQ(e.evaluate(200), 0b10u);
  EXPECT_EQ(e.strongestAction(), TripAction::kRampDown);
  EXPECT_EQ(e.reason(), "Interlock water: cool/flow/1/rate = 1.5 < 2 at 150 ms");
  e.sample("vac/gauge/1/pressure", 3e-6, true, 250);
  EXPECT_EQ(e.evaluate(300), 0b01u);
  // With both rules tripped, off outranks water's rampdown.
  EXPECT_EQ(e.strongestAction(), TripAction::kOff);
  const Trip t = e.trip(0);
  EXPECT_EQ(t.kind, TripKind::kInterlock);
  EXPECT_EQ(t.value, 3e-6);
  EXPECT_EQ(t.limit, 1e-6);
  // The trip carries the time of the evaluation, 300, while its reason gives the time of the
  // sample, 250.
  EXPECT_EQ(t.timeMs, 300);
  EXPECT_EQ(t.reason, "Interlock gauge: vac/gauge/1/pressure = 3e-06 > 1e-06 at 250 ms");

  // Back below: the unlatched one clears by itself, the latched one stays.
  e.sample("cool/flow/1/rate", 2.5, true, 350);
  e.sample("vac/gauge/1/pressure", 1e-7, true, 350);
  // A rule that clears is not reported in the bits; only its state shows it.
  EXPECT_EQ(e.evaluate(400), 0u);
  EXPECT_FALSE(e.state(1).tripped);
  EXPECT_TRUE(e.state(0).tripped);
  EXPECT_TRUE(e.state(0).latched);
  EXPECT_EQ(e.strongestAction(), TripAction::kOff);
  // An empty text means that the reset was done; otherwise the text says what still holds the rule
  // tripped.
  EXPECT_EQ(e.reset(0, 450), "");
  EXPECT_FALSE(e.anyTripped());
  // A reset while the condition holds leaves it tripped and says why.
  e.sample("vac/gauge/1/pressure", 5e-6, true, 500);
  // Samples alone trip nothing here: this call makes the trip that the reset below is refused for.
  e.evaluate(500);
  EXPECT_EQ(e.resetAll(550), "Interlock gauge: vac/gauge/1/pressure = 5e-06 > 1e-06 at 500 ms");
  EXPECT_TRUE(e.state(0).tripped);
}

// No valid value for a second trips, latched or not: a source that never
// answered, one that turned invalid, one lost; a latched one is reset only
// once its source is back.
TEST(InterlockEvaluator, ASourceWithoutAValidValueForOneSecondTrips) {
  // Starting at 1000, the silent gauge is due at 2000: evaluating at 1999 gives nothing, at 2000
  // its bit.
  InterlockEvaluator e(Rules({"gauge vac/gauge/1/pressure > 1e-6 off latch",
                              "water cool/flow/1/rate < 2 refuse nolatch"}),
                       1000);
  // Replaces the way times are written in the reasons, so the start appears as t1000 instead of a
  // number of ms.
  e.setTimeText([](long long ms) { return "t" + std::to_string(ms); });
  e.sample("cool/flow/1/rate", 3.0, true, 1100);
  EXPECT_EQ(e.evaluate(1999), 0u);  // the gauge has not answered yet
  // ... which trips nothing yet, but lets nothing switch on.
  EXPECT_EQ(e.refusal(), "Interlock gauge: vac/gauge/1/pressure has no valid value");
  EXPECT_EQ(e.evaluate(2000), 0b01u);
  EXPECT_EQ(e.state(0).reason, "Interlock gauge: vac/gauge/1/pressure has given no valid value since t1000");
  // No sample ever came, so there is no number to show as the value.
  EXPECT_TRUE(std::isnan(e.state(0).value));
  EXPECT_EQ(e.reset(0, 2100), e.state(0).reason);

  // An invalid quality: tripped one second after it came, not before; more
  // invalid samples do not put the second off.
  e.sample("cool/flow/1/rate", 3.0, false, 2200);
  // The second runs from the first invalid sample, 2200, so the trip falls at 3200. Counted from
  // this one it would fall at 3700, and a source repeating invalid values could put it off for
  // ever.
  e.sample("cool/flow/1/rate", 3.0, false, 2700);
  EXPECT_EQ(e.evaluate(3199), 0u);
  EXPECT_EQ(e.evaluate(3200), 0b10u);
  // Water's own action is refuse; off comes from the gauge, still latched.
  EXPECT_EQ(e.strongestAction(), TripAction::kOff);
  // Valid again: the unlatched one clears; the latched gauge, valid now, is
  // reset.
  e.sample("cool/flow/1/rate", 3.0, true, 3300);
  e.sample("vac/gauge/1/pressure", 1e-8, true, 3300);
  EXPECT_EQ(e.evaluate(3400), 0u);
  EXPECT_FALSE(e.state(1).tripped);
  EXPECT_TRUE(e.state(0).tripped);
  EXPECT_EQ(e.reset(0, 3400), "");
  // Lost (an error event): a latched one may not be reset before the source
  // is back, even within its second.
  e.sample("vac/gauge/1/pressure", NAN, false, 3500);
  EXPECT_EQ(e.evaluate(4499), 0u);
  EXPECT_EQ(e.evaluate(4500), 0b01u);
  // Samples can also be given by rule index. This valid value at 4600 would allow a reset, but the
  // invalid one at 4700 withdraws it: the reset at 4750 is refused only 50 ms later, long before a
  // new trip would be due.
  e.sample(0, 1e-8, true, 4600);
  e.sample(0, 0, false, 4700);
  EXPECT_EQ(e.reset(0, 4750), "Interlock gauge: vac/gauge/1/pressure has no valid value yet");
  EXPECT_TRUE(e.state(0).tripped);
}

}  // namespace
}  // namespace supply
