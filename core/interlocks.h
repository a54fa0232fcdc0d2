// The facility's interlocks in the model of the supply (interlocks.cpp):
// the rules of the server's `Interlocks` property (interlock_rules.h),
// the samples of their sources, their evaluation once a tick (PollCycle,
// after the readings) and what a trip does to the outputs.
//
// A front hands the model what its sources give (SampleInterlock) on the
// thread that owns the line, never from its own threads: the Tango server's
// event threads post them to the line thread. Everything a view shows of
// them comes from here, through the snapshot (FillSnapshot).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "interlock_rules.h"

namespace supply {

struct Supply;

// Supply::interlocks. Without rules (no evaluator) nothing here acts, and
// the supply behaves as if the interlocks did not exist.
struct Interlocks {
  std::optional<InterlockEvaluator> evaluator;
  // Per rule: the latest sample was a valid value, that value, and the host
  // time of the latest valid one (-1: none yet).
  std::vector<bool> valid;
  std::vector<double> value;
  std::vector<long long> validMs;
};

// The rules in force from now (host clock); an empty list removes them.
// Every source starts without a value, so that a rule whose source gives
// none within kInterlockSourceTimeoutMs trips (fail-safe).
void ConfigureInterlocks(Supply& p, std::vector<InterlockRule> rules);

// What a rule's source gave at host time `ms`: a value and whether it is
// valid (its quality; an error event, a failed read or subscription is not).
// A valid value counts for kInterlockSourceTimeoutMs from its time: a source
// that gives nothing new for that long has no valid value any more (the
// front renews valid values more often than that, by events or reads).
void SampleInterlock(Supply& p, std::size_t rule, double value, bool valid, long long ms);

// Once a tick, after its readings and before its set values go out: the
// rules are evaluated, and each that trips now is told (SupplyEvent::
// kInterlock) and acted on (ActOnInterlock).
void EvaluateInterlocks(Supply& p);

// What a trip does to the outputs: `off` every output off with its enable
// bit, sent at once (RequestAllOff, SendChanges); `rampdown` Standby (every
// output ramps down at its down rate, then its enable goes off); `refuse`
// nothing here (Interlock() refuses every switching on while it trips). The
// operator is told in a warning that does not block.
void ActOnInterlock(Supply& p, const Trip& trip);

// The front's Reset: latched interlocks whose source is valid again and
// whose condition is gone are cleared. "" when none trips any more, else
// why the first that stays does.
std::string ResetInterlocks(Supply& p);

// Why every switching on is refused now ("" when none is): the first
// tripped interlock's reason, or a rule whose source has given no valid
// value yet or has none any more (fail-safe: an unknown source never lets
// an output on, even before its time-out trips it), or whose latest value
// is beyond its threshold before the tick has evaluated it.
std::string InterlockRefusal(const Supply& p);
// A line for Status per tripped interlock: name, source, value, time and
// what it did.
std::vector<std::string> InterlockStatusLines(const Supply& p);
// One line per rule with its state ("" without rules).
std::string InterlockStateText(const Supply& p);

}  // namespace supply
