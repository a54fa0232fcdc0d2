// Interlocks from the facility's signals (interlock_rules.h).
#include "interlock_rules.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace supply {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives back the sign that ParseInterlockLine read, for the texts of cause() and refusal(); "?" is
// left for a value outside the enum.
const char* ComparisonText(Comparison c) {
  switch (c) {
    case Comparison::kLess: return "<";
    case Comparison::kLessOrEqual: return "<=";
    case Comparison::kGreater: return ">";
    case Comparison::kGreaterOrEqual: return ">=";
  }
  return "?";
}

// A whole word as a finite decimal number: no hexadecimal, and none of the
// words strtod also takes (inf, infinity, nan: no decimal number has an i
// or an n).
std::optional<double> Decimal(const std::string& word) {
  const std::string lower = Lower(word);
  if (word.empty() || lower.find('x') != std::string::npos ||
      lower.find_first_of("in") != std::string::npos)
    return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  // strtod stops at the first character it cannot use, so "5mA" ends before the word does and is
  // refused; "1e999" overflows to infinity and fails isfinite.
  if (end != word.c_str() + word.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool NameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Six significant digits, for messages only: a value just past its threshold can read the same as
// it, as 1.0000001 > 1 reads "1 > 1".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

}  // namespace

// A NaN would trip nothing here, since each comparison with it is false; sample() therefore keeps
// only finite values and turns the rest into "no value".
bool InterlockRule::trips(double value) const {
  switch (comparison) {
    case Comparison::kLess: return value < threshold;
    case Comparison::kLessOrEqual: return value <= threshold;
    case Comparison::kGreater: return value > threshold;
    case Comparison::kGreaterOrEqual: return value >= threshold;
  }
  // Reached only with a comparison outside the enum: the rule then counts as tripped rather than
  // as good.
  return true;
}

std::optional<InterlockRule> ParseInterlockLine(const std::string& line, std::string* error) {
  // Each refusal leaves through here, so a null `error` is allowed and the caller gets
  // std::nullopt either way.
  const auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  // Extraction skips runs of blanks and tabs, so columns may be aligned freely, but no word can
  // contain a blank and none is empty.
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() != 6)
    return fail("expected \"<name> <device>/<attribute> <comparison> <threshold> <action> "
                "latch|nolatch\", found " + std::to_string(words.size()) + " words");
  InterlockRule r;
  r.name = words[0];
  for (const char c : r.name)
    if (!NameCharacter(c)) return fail("the name \"" + r.name + "\" has a character other than letters, digits, _ - .");

  r.source = words[1];
  std::string path = r.source, prefix;
  if (Lower(path).rfind("tango://", 0) == 0) {
    const std::size_t slash = path.find('/', 8);
    if (slash == std::string::npos || slash == 8)
      return fail("the source \"" + r.source + "\" names no host:port before its device");
    prefix = path.substr(0, slash + 1);
    path = path.substr(slash + 1);
  }
  // The split keeps empty pieces so that the check after it can refuse them: "a//b/c" gives four
  // pieces, one of them empty, and a trailing slash adds an empty fifth to a full source.
  std::vector<std::string> names;
  for (std::size_t from = 0;;) {
    const std::size_t slash = path.find('/', from);
    names.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  bool empty = false;
  for (const std::string& p : names) empty = empty || p.empty();
  if (names.size() != 4 || empty)
    return fail("the source \"" + r.source + "\" is not <domain>/<family>/<member>/<attribute>");
  // The prefix goes back in front, so the device keeps its host: vac/gauge/1/pressure gives the
  // device vac/gauge/1 and the attribute pressure.
  r.device = prefix + names[0] + "/" + names[1] + "/" + names[2];
  r.attribute = names[3];

  const std::string& c = words[2];
  if (c == "<") r.comparison = Comparison::kLess;
  else if (c == "<=") r.comparison = Comparison::kLessOrEqual;
  else if (c == ">") r.comparison = Comparison::kGreater;
  else if (c == ">=") r.comparison = Comparison::kGreaterOrEqual;
  else return fail("the comparison \"" + c + "\" is not one of <, <=, >, >=");

  const std::optional<double> threshold = Decimal(words[3]);
  if (!threshold) return fail("the threshold \"" + words[3] + "\" is not a decimal number");
  r.threshold = *threshold;

  // Action and latch words are taken in any case, while the error texts quote them as they were
  // written.
  const std::string action = Lower(words[4]);
  if (action == "refuse") r.action = TripAction::kRefuse;
  else if (action == "rampdown") r.action = TripAction::kRampDown;
  else if (action == "off") r.action = TripAction::kOff;
  else return fail("the action \"" + words[4] + "\" is not one of refuse, rampdown, off");

  const std::string latch = Lower(words[5]);
  if (latch != "latch" && latch != "nolatch")
    return fail("\"" + words[5] + "\" is neither latch nor nolatch");
  r.latch = latch == "latch";
  return r;
}

// A bad line does not stop the others: good rules are still returned beside the errors, so the
// caller must look at `errors` before it uses `rules`.
InterlockLines ParseInterlocks(const std::vector<std::string>& lines) {
  InterlockLines out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || line[first] == '#') continue;
    // Skipped blank and comment lines count too, so the number matches the line's place in the
    // property.
    const std::string at = "line " + std::to_string(i + 1) + ": ";
    std::string why;
    std::optional<InterlockRule> rule = ParseInterlockLine(line, &why);
    if (!rule) {
      out.errors.push_back(at + why);
      continue;
    }
    bool twice = false;
    // The comparison minds case, and the first rule of a name is the one kept; the later line
    // becomes an error.
    for (const InterlockRule& r : out.rules) twice = twice || r.name == rule->name;
    if (twice) {
      out.errors.push_back(at + "the name \"" + rule->name + "\" is given twice");
      continue;
    }
    out.rules.push_back(std::move(*rule));
  }
  return out;
}

// states_ is sized from the member rules_, as the parameter has been moved from by then; this
// needs rules_ declared before states_. From here on the two run in parallel, one index for both.
InterlockEvaluator::InterlockEvaluator(std::vector<InterlockRule> rules, long long startMs)
    : rules_(std::move(rules)), states_(rules_.size()),
      timeText_([](long long ms) { return std::to_string(ms) + " ms"; }) {
  for (Rule& r : states_) r.sinceMs = startMs;
}

// The source must match the rule's text exactly as written, and several rules may share one
// source, so the search goes on after a match.
void InterlockEvaluator::sample(const std::string& source, double value, bool valid, long long timeMs) {
  for (std::size_t i = 0; i < rules_.size(); ++i)
    if (rules_[i].source == source) sample(static_cast<int>(i), value, valid, timeMs);
}

void InterlockEvaluator::sample(int rule, double value, bool valid, long long timeMs) {
  if (rule < 0 || rule >= static_cast<int>(states_.size())) return;
  Rule& r = states_[rule];
  if (valid && std::isfinite(value)) {
    r.hasValue = true;
    r.value = value;
    r.sinceMs = timeMs;
  } else if (r.hasValue) {
    // From now on no valid value: the time-out runs from here.
    r.hasValue = false;
    // Only the change from valid to invalid sets the time. A source lost at 5000 and reported lost
    // again at 5400 still times out at 6000; restarting the count each time could put the trip off
    // without end.
    r.sinceMs = timeMs;
  }
}

// Judges only the present sample and time, not whether the rule is tripped or latched already;
// evaluate() and reset() both build on it.
std::string InterlockEvaluator::cause(int rule, long long nowMs) const {
  const InterlockRule& rule_ = rules_[rule];
  const Rule& r = states_[rule];
  const std::string head = "Interlock " + rule_.name + ": " + rule_.source;
  if (!r.hasValue) {
    // The limit itself counts as expired: with no value since 1000, this is still silent at 1999
    // and gives a reason at 2000.
    if (nowMs - r.sinceMs < kInterlockSourceTimeoutMs) return {};
    return head + " has given no valid value since " + timeText_(r.sinceMs);
  }
  if (!rule_.trips(r.value)) return {};
  return head + " = " + Number(r.value) + " " + ComparisonText(rule_.comparison) + " " +
         Number(rule_.threshold) + " at " + timeText_(r.sinceMs);
}

unsigned long long InterlockEvaluator::evaluate(long long nowMs) {
  unsigned long long tripped = 0;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    State& s = states_[i].state;
    const std::string why = cause(static_cast<int>(i), nowMs);
    if (!why.empty()) {
      // Value, time and reason are frozen when the trip begins, so later ticks with other values
      // do not overwrite what caused it.
      if (!s.tripped) {
        s.tripped = true;
        s.sinceMs = nowMs;
        s.value = states_[i].hasValue ? states_[i].value : NAN;
        s.reason = why;
        // Shifting by 64 or more is undefined, so later rules get no bit, though their state is
        // kept like the others'.
        if (i < 64) tripped |= 1ull << i;
      }
      s.latched = s.latched || rules_[i].latch;
    } else if (s.tripped && !s.latched) {
      // Replacing the whole state also empties the reason, and lets the next trip be reported as a
      // new one.
      s = State{};
    }
  }
  return tripped;
}

bool InterlockEvaluator::anyTripped() const {
  for (const Rule& r : states_)
    if (r.state.tripped) return true;
  return false;
}

std::optional<TripAction> InterlockEvaluator::strongestAction() const {
  std::optional<TripAction> strongest;
  // The ranking is spelled out here so that it does not depend on the order of the enum's values;
  // among equals the first rule's action stays.
  const auto rank = [](TripAction a) {
    return a == TripAction::kOff ? 2 : a == TripAction::kRampDown ? 1 : 0;
  };
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (!states_[i].state.tripped) continue;
    if (!strongest || rank(rules_[i].action) > rank(*strongest)) strongest = rules_[i].action;
  }
  return strongest;
}

// First means first in the order of the rules, not the earliest in time.
std::string InterlockEvaluator::reason() const {
  for (const Rule& r : states_)
    if (r.state.tripped) return r.state.reason;
  return {};
}

// Stricter than evaluate(): it also looks at samples that came since the last tick, and does not
// wait for the time-out.
std::string InterlockEvaluator::refusal() const {
  const std::string tripped = reason();
  if (!tripped.empty()) return tripped;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const InterlockRule& rule = rules_[i];
    const Rule& r = states_[i];
    const std::string head = "Interlock " + rule.name + ": " + rule.source;
    if (!r.hasValue) return head + " has no valid value";
    if (rule.trips(r.value))
      return head + " = " + Number(r.value) + " " + ComparisonText(rule.comparison) + " " +
             Number(rule.threshold);
  }
  return {};
}

// Meant for after evaluate(), which fills the state copied here; an index out of range gives a
// Trip with only its kind set.
Trip InterlockEvaluator::trip(int rule) const {
  Trip t;
  t.kind = TripKind::kInterlock;
  if (rule < 0 || rule >= static_cast<int>(rules_.size())) return t;
  const State& s = states_[rule].state;
  t.action = rules_[rule].action;
  t.value = s.value;
  t.limit = rules_[rule].threshold;
  t.timeMs = s.sinceMs;
  t.reason = s.reason;
  return t;
}

std::string InterlockEvaluator::reset(int rule, long long nowMs) {
  if (rule < 0 || rule >= static_cast<int>(rules_.size())) return "no such interlock";
  const std::string why = cause(rule, nowMs);
  if (!why.empty()) {
    // A source without a valid value (even before its time-out) keeps a
    // latched interlock tripped: it is reset only once the source is back.
    return why;
  }
  // cause() is silent until the time-out, so this closes the gap: with the value lost at 5000, a
  // reset at 5500 finds no cause but is still refused for a latched rule.
  if (!states_[rule].hasValue && states_[rule].state.latched)
    return "Interlock " + rules_[rule].name + ": " + rules_[rule].source + " has no valid value yet";
  // Only the trip is cleared; the sample and its time stay, so the next evaluate() judges the rule
  // by them.
  states_[rule].state = State{};
  return {};
}

// Goes on after a refusal, so one interlock that stays tripped does not keep the others from being
// cleared.
std::string InterlockEvaluator::resetAll(long long nowMs) {
  std::string first;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const std::string why = reset(static_cast<int>(i), nowMs);
    if (first.empty()) first = why;
  }
  return first;
}

}  // namespace supply
