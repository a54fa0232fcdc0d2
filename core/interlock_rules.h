// Interlocks from the facility's own signals: the lines of the device
// property `Interlocks`, and their evaluation (protection.h). No Tango here:
// the server subscribes to each rule's source and feeds what comes.
//
// A line:  <name> <device>/<attribute> <comparison> <threshold> <action> latch|nolatch
//   comparison  <, <=, > or >=: the interlock trips while
//               "value <comparison> threshold" holds;
//   action      refuse (no output may be switched on), rampdown (every
//               output ramped down at its down rate), off (every output off
//               at once);
//   e.g.        gauge vac/gauge/1/pressure > 1e-6 off latch
// The source is a device's name (three words between slashes) and an attribute
// (domain/family/member/attribute), optionally after tango://host:port/.
// Blank lines and lines that begin with '#' are no rules.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protection.h"

namespace supply {

enum class Comparison { kLess, kLessOrEqual, kGreater, kGreaterOrEqual };

struct InterlockRule {
  std::string name;
  std::string source;  // <device>/<attribute>, as written
  std::string device;  // the source without its attribute
  std::string attribute;
  Comparison comparison = Comparison::kGreater;
  double threshold = 0;
  TripAction action = TripAction::kOff;  // kRefuse, kRampDown or kOff
  bool latch = true;
  // value <comparison> threshold
  bool trips(double value) const;
};

// One line: the rule, or std::nullopt with why in *error.
std::optional<InterlockRule> ParseInterlockLine(const std::string& line, std::string* error);

struct InterlockLines {
  std::vector<InterlockRule> rules;
  // "line <n>: <why>" for each line that is no rule (n from 1), and for a
  // name given twice.
  std::vector<std::string> errors;
};
// Every line of the property; a device with errors should refuse to start
// its interlocks rather than run without some of them.
InterlockLines ParseInterlocks(const std::vector<std::string>& lines);

// A source with no valid value for this long counts as tripped.
inline constexpr long long kInterlockSourceTimeoutMs = 1000;

class InterlockEvaluator {
 public:
  // Starts at `startMs`: a source that gives no valid value within
  // kInterlockSourceTimeoutMs from then trips its interlocks.
  InterlockEvaluator(std::vector<InterlockRule> rules, long long startMs);

  const std::vector<InterlockRule>& rules() const { return rules_; }

  // What came from a source: a value with its quality (valid or not), at
  // `timeMs`; for every rule of that source. A source lost (an error event,
  // a failed subscription) is a sample with valid false, and so is a value
  // that is not a finite number. A valid value holds until another sample
  // comes.
  void sample(const std::string& source, double value, bool valid, long long timeMs);
  void sample(int rule, double value, bool valid, long long timeMs);

  // Each tick. Returns the rules that tripped on it (1 << rule, the first
  // 64 rules; every rule's state is in state()).
  unsigned long long evaluate(long long nowMs);

  struct State {
    bool tripped = false;
    bool latched = false;       // tripped and waiting for a reset
    std::string reason;         // name, source, value and time, while tripped
    double value = 0;           // the value that tripped it (NaN: none)
    long long sinceMs = 0;      // when it tripped
  };
  const State& state(int rule) const { return states_[rule].state; }
  bool anyTripped() const;
  // The strongest action of the tripped interlocks: off over rampdown over
  // refuse; std::nullopt when none trips.
  std::optional<TripAction> strongestAction() const;
  // The first tripped rule's reason, "" when none trips.
  std::string reason() const;
  // Why switching on is refused now: a tripped rule's reason; else a rule
  // whose source has no valid value (not yet, or not any more, even before
  // its time-out trips it) or whose latest value is beyond its threshold
  // (before the tick evaluates it). "" when every rule is known to be good.
  std::string refusal() const;
  // The Trip of a tripped rule, for its record.
  Trip trip(int rule) const;

  // Reset of one rule (or of all): "" when it is clear now, else why it
  // stays tripped (its source has no valid value, or its condition holds).
  std::string reset(int rule, long long nowMs);
  std::string resetAll(long long nowMs);

  // How a time reads in a reason ("<ms> ms" unless set).
  void setTimeText(std::function<std::string(long long)> text) { timeText_ = std::move(text); }

 private:
  struct Rule {
    bool hasValue = false;  // the latest sample was valid
    double value = 0;
    long long sinceMs = 0;  // of the latest valid sample, or since when none is valid
    State state;
  };
  // Why the rule trips now ("" when it does not).
  std::string cause(int rule, long long nowMs) const;

  std::vector<InterlockRule> rules_;
  std::vector<Rule> states_;
  std::function<std::string(long long)> timeText_;
};

}  // namespace supply
