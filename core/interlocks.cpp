// The facility's interlocks in the model of the supply (interlocks.h).
#include "interlocks.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "supply.h"

namespace supply {
namespace {

// A host time as calendar time, UTC to the millisecond: the host's clock is
// monotonic, so its distance from now is taken off the calendar's now.
std::string CalendarText(const Supply& p, long long ms) {
  using namespace std::chrono;
  const long long nowMs =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const long long at = nowMs - (p.host.clockMs() - ms);
  const std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  return FormatText("%s.%03d UTC", text, static_cast<int>(at % 1000));
}

// An action's word in the property and what it does, in words.
struct ActionWords {
  const char* word;
  const char* text;
};
ActionWords WordsOf(TripAction action) {
  switch (action) {
    case TripAction::kOff: return {"off", "every output switched off"};
    case TripAction::kRampDown: return {"rampdown", "every output ramped down (Standby)"};
    case TripAction::kRefuse: return {"refuse", "switching on refused"};
  }
  return {"", ""};
}

}  // namespace

void ConfigureInterlocks(Supply& p, std::vector<InterlockRule> rules) {
  Interlocks& il = p.interlocks;
  il = Interlocks{};
  if (rules.empty()) return;
  const std::size_t n = rules.size();
  il.evaluator.emplace(std::move(rules), p.host.clockMs());
  // Their trips get records of the ticks around them, as the trip keys'.
  p.protection.otherTrips = true;
  p.protection.active = true;
  il.evaluator->setTimeText([&p](long long ms) { return CalendarText(p, ms); });
  il.valid.assign(n, false);
  il.value.assign(n, kNoValue);
  il.validMs.assign(n, -1);
}

void SampleInterlock(Supply& p, std::size_t rule, double value, bool valid, long long ms) {
  Interlocks& il = p.interlocks;
  if (!il.evaluator || rule >= il.valid.size()) return;
  const int i = static_cast<int>(rule);
  if (valid && std::isfinite(value)) {
    if (ms < il.validMs[rule]) return;  // older than the value held
    il.valid[rule] = true;
    il.value[rule] = value;
    il.validMs[rule] = ms;
    il.evaluator->sample(i, value, true, ms);
    return;
  }
  if (!il.valid[rule]) return;
  // No valid value since the last one: the time-out runs from its time.
  il.valid[rule] = false;
  il.evaluator->sample(i, kNoValue, false, il.validMs[rule]);
}

void EvaluateInterlocks(Supply& p) {
  Interlocks& il = p.interlocks;
  if (!il.evaluator) return;
  InterlockEvaluator& e = *il.evaluator;
  const long long now = p.host.clockMs();
  const int n = static_cast<int>(il.valid.size());
  std::vector<bool> before(n);
  for (int i = 0; i < n; ++i) {
    before[i] = e.state(i).tripped;
    // A valid value not renewed for the time-out is no value any more.
    if (il.valid[i] && now - il.validMs[i] >= kInterlockSourceTimeoutMs) {
      il.valid[i] = false;
      e.sample(i, kNoValue, false, il.validMs[i]);
    }
  }
  e.evaluate(now);
  for (int i = 0; i < n; ++i) {
    if (before[i] || !e.state(i).tripped) continue;
    Notify(p, SupplyEvent::kInterlock, i);
    ActOnInterlock(p, e.trip(i));
  }
}

void ActOnInterlock(Supply& p, const Trip& trip) {
  // Its record: the ten ticks before and the ten after (LastTrip, the data
  // log).
  p.protection.recorder.begin(trip);
  switch (trip.action) {
    case TripAction::kOff:
      RequestAllOff(p);
      SendChanges(p);
      break;
    case TripAction::kRampDown:
      RequestStandby(p);
      break;
    case TripAction::kRefuse:
      break;
  }
  WarnLater(p, trip.reason + ": " + WordsOf(trip.action).text);
}

std::string ResetInterlocks(Supply& p) {
  Interlocks& il = p.interlocks;
  if (!il.evaluator) return {};
  return il.evaluator->resetAll(p.host.clockMs());
}

std::string InterlockRefusal(const Supply& p) {
  const Interlocks& il = p.interlocks;
  return il.evaluator ? il.evaluator->refusal() : std::string();
}

std::vector<std::string> InterlockStatusLines(const Supply& p) {
  std::vector<std::string> lines;
  const Interlocks& il = p.interlocks;
  if (!il.evaluator) return lines;
  const InterlockEvaluator& e = *il.evaluator;
  for (std::size_t i = 0; i < e.rules().size(); ++i) {
    const InterlockEvaluator::State& s = e.state(static_cast<int>(i));
    if (!s.tripped) continue;
    std::string line = s.reason + ": " + WordsOf(e.rules()[i].action).text;
    if (s.latched) line += " (latched: Reset clears it once its source is valid and it holds no more)";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string InterlockStateText(const Supply& p) {
  const Interlocks& il = p.interlocks;
  if (!il.evaluator) return {};
  const InterlockEvaluator& e = *il.evaluator;
  std::string text;
  for (std::size_t i = 0; i < e.rules().size(); ++i) {
    const InterlockRule& r = e.rules()[i];
    const InterlockEvaluator::State& s = e.state(static_cast<int>(i));
    if (!text.empty()) text += '\n';
    text += r.name + " " + WordsOf(r.action).word + (r.latch ? " latch" : " nolatch") + ": ";
    if (s.tripped)
      text += std::string(s.latched ? "latched" : "tripped") + " (" + s.reason + ")";
    else
      text += "clear";
    text += il.valid[i] ? "; " + r.source + " = " + FormatText("%.6g", il.value[i])
                        : "; " + r.source + " has no valid value";
  }
  return text;
}

}  // namespace supply
