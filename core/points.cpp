// Operating points. The file beside the configuration names them, each an
// ordered list of steps:
//
//   point Warm-up
//     set Filament 1.8        a set value, as a control system asks it
//     enable Filament on      an output on or off
//     lock on                 the filament lock
//     hold 30                 seconds
//     settle 0.01 120         the ramps done and every output delivered
//                             within 1 % of its full scale; abort after 120 s
//     abort standby           an aborted run ramps down (default: stay)
//   end
//
// A run asks through the same requests as a control system, so the limits,
// the interlocks and the ramps hold for it. It is aborted by an alarm
// countdown, a module that does not answer, the line closed, Standby, and
// any other request that changes what it drives.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "supply.h"
#include "remote.h"
#include "snapshot.h"

namespace supply {
namespace {

int ModuleNamed(const std::string& word) {
  for (int m = 0; m < 4; ++m) {
    const std::string name = kModuleName[m];
    if (word.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(word[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return m;
  }
  return -1;
}

bool OnOff(const std::string& word, bool& on) {
  if (word == "on") on = true;
  else if (word == "off") on = false;
  else return false;
  return true;
}

bool Number(std::istringstream& in, double& value) {
  std::string word;
  if (!(in >> word)) return false;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

std::string PointsPath(const Supply& p) {
  const std::string& c = p.ConfigPath;
  const std::size_t slash = c.find_last_of('/');
  const std::size_t dot = c.find_last_of('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (extension ? c.substr(0, dot) : c) + ".points";
}

// The run's record of what it drives follows a request it made.
void Drive(Supply& p) {
  PointRun& run = p.points.run;
  for (int m = 0; m < 4; ++m) {
    run.value[m] = p.SetValues[m];
    run.enable[m] = p.outputs.EnableAsked[m];
  }
  run.lock = p.lock.LockChecked;
}

// Why the run cannot go on, or "".
std::string AbortReason(const Supply& p) {
  const PointRun& run = p.points.run;
  if (p.alarm.windowOpen) return "an alarm countdown runs";
  if (p.ramps.standby) return "Standby was asked";
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m)
    if (!p.health[m].answering) return std::string(kModuleName[m]) + " module does not answer";
  for (int m = 0; m < 4; ++m) {
    if (run.drivesEnable[m] && p.outputs.EnableAsked[m] != run.enable[m])
      return std::string("another request switched the ") + kModuleName[m] + " output";
    // The lock moves the Filament set value itself.
    if (m == kFilament && p.lock.LockChecked && run.lock) continue;
    if (run.drivesValue[m] && p.SetValues[m] != run.value[m])
      return std::string("another request changed the ") + kModuleName[m] + " set value";
  }
  if (run.drivesLock && p.lock.LockChecked != run.lock)
    return "another request switched the filament lock";
  return {};
}

// Every output that delivers has its value applied at its set value (no
// ramp left) and reads within `share` of its full scale of it.
bool Settled(const Supply& p, double share) {
  if (AnyRamping(p)) return false;
  Snapshot s;
  FillSnapshot(p, s);
  for (int m = 0; m < ModuleCount(p.state.DeviceType); ++m) {
    const ModuleSnapshot& mod = s.modules[m];
    if (!Delivers(p, m)) continue;
    if (p.poll.AppliedValues[m] != AppliedValue(p, m, p.outputs.EnableAsked)) return false;
    double reading = 0;
    if (!FollowingReading(s, m, &reading)) continue;
    if (!std::isfinite(reading) || std::fabs(reading - mod.applied) > share * mod.fullScale)
      return false;
  }
  return true;
}

// The progress text; a change is told to the observers.
void ShowProgress(Supply& p, const std::string& text) {
  if (p.points.progress == text) return;
  p.points.progress = text;
  Notify(p, SupplyEvent::kPointProgress);
}

void SetProgress(Supply& p, long long now) {
  const PointRun& run = p.points.run;
  const OperatingPoint& point = p.points.points[run.point];
  const PointStep& step = point.steps[run.step];
  const double elapsed = static_cast<double>(now - run.stepStartMs) / 1000.0;
  std::string what = step.kind == PointStep::kHold ? "hold" : "settle";
  const double limit = step.kind == PointStep::kHold ? step.value : step.timeout;
  ShowProgress(p, FormatText("%s: step %zu of %zu, %s, %.0f s left", point.name.c_str(),
                             run.step + 1, point.steps.size(), what.c_str(),
                             std::max(0.0, std::ceil(limit - elapsed))));
}

// A line of the data log, while "Log to file" is checked (as the alarm's).
void LogPointLine(Supply& p, const std::string& line) {
  if (p.log.ask) p.log.ask(p.log);
  if (p.log.on) WriteLog(p, false, "%s\n", line.c_str());
}

// A step begun: told and logged ("Operating point step 3 of 7: Warm-up").
void TellStep(Supply& p, const std::string& point, int number, int count) {
  p.points.stepPoint = point;
  p.points.stepNumber = number;
  p.points.stepCount = count;
  LogPointLine(p, FormatText("Operating point step %d of %d: %s", number, count, point.c_str()));
  Notify(p, SupplyEvent::kPointStep, number);
}

// The run's end, told and logged with the progress that says how.
void TellEnd(Supply& p, bool reached) {
  LogPointLine(p, "Operating point ended: " + p.points.progress);
  Notify(p, SupplyEvent::kPointEnded, reached ? 1 : 0);
}

}  // namespace

bool ParseOperatingPoints(const std::string& text, std::vector<OperatingPoint>& points,
                          std::string& error) {
  std::vector<OperatingPoint> read;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  bool inPoint = false;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) continue;
    if (word == "point") {
      if (inPoint) return fail("a point inside a point (\"end\" missing)");
      std::string name;
      std::getline(in >> std::ws, name);
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
      if (name.empty()) return fail("a point without a name");
      for (const OperatingPoint& p : read)
        if (p.name == name) return fail("a second point named " + name);
      read.push_back({name, {}, false});
      inPoint = true;
      continue;
    }
    if (!inPoint) return fail("\"" + word + "\" outside a point");
    OperatingPoint& point = read.back();
    PointStep step;
    std::string arg;
    if (word == "end") {
      if (point.steps.empty()) return fail("point " + point.name + " has no step");
      inPoint = false;
      continue;
    } else if (word == "set" || word == "enable") {
      in >> arg;
      step.module = ModuleNamed(arg);
      if (step.module < 0) return fail("no module named \"" + arg + "\"");
      if (word == "set") {
        step.kind = PointStep::kSet;
        if (!Number(in, step.value)) return fail("set needs a number");
      } else {
        step.kind = PointStep::kEnable;
        in >> arg;
        if (!OnOff(arg, step.on)) return fail("enable needs on or off");
      }
    } else if (word == "lock") {
      step.kind = PointStep::kLock;
      in >> arg;
      if (!OnOff(arg, step.on)) return fail("lock needs on or off");
    } else if (word == "hold") {
      step.kind = PointStep::kHold;
      if (!Number(in, step.value) || step.value < 0) return fail("hold needs seconds, 0 or more");
    } else if (word == "settle") {
      step.kind = PointStep::kSettle;
      if (!Number(in, step.value) || step.value <= 0 || !Number(in, step.timeout) ||
          step.timeout <= 0)
        return fail("settle needs a share of full scale and a time-out in seconds, above 0");
    } else if (word == "abort") {
      in >> arg;
      if (arg != "standby" && arg != "stay") return fail("abort needs standby or stay");
      point.standbyOnAbort = arg == "standby";
      continue;
    } else {
      return fail("no step \"" + word + "\"");
    }
    if (in >> arg) return fail("more than the step takes: \"" + arg + "\"");
    point.steps.push_back(step);
  }
  if (inPoint) return fail("\"end\" missing");
  points = std::move(read);
  return true;
}

void LoadOperatingPoints(Supply& p) {
  p.points.points.clear();
  p.points.fileError.clear();
  if (p.points.run.point >= 0) AbortOperatingPoint(p, "the operating points were read again");
  const std::string path = PointsPath(p);
  std::ifstream file(path);
  if (!file) return;
  std::stringstream text;
  text << file.rdbuf();
  std::string error;
  if (!ParseOperatingPoints(text.str(), p.points.points, error)) {
    p.points.fileError = "\"" + path + "\" " + error;
    ShowProgress(p, "Operating points not read: " + p.points.fileError);
    // The operator, or the control system's log, hears why there are none.
    WarnLater(p, p.points.progress);
  }
}

Result RequestGoTo(Supply& p, const std::string& name) {
  int found = -1;
  for (std::size_t i = 0; i < p.points.points.size(); ++i)
    if (p.points.points[i].name == name) found = static_cast<int>(i);
  if (found < 0) return Result::Refused(Refusal::kNoSuchPoint, "No operating point " + name);
  const std::string interlock = Interlock(p);
  if (!interlock.empty()) return Result::Refused(Refusal::kInterlock, interlock);
  if (p.points.run.point >= 0) AbortOperatingPoint(p, "another operating point was asked");
  p.ramps.standby = false;
  PointRun run;
  run.point = found;
  p.points.run = run;
  Drive(p);
  p.points.current = name;
  ShowProgress(p, name + ": starting");
  return {};
}

void AbortOperatingPoint(Supply& p, const std::string& why) {
  PointRun& run = p.points.run;
  if (run.point < 0) return;
  const OperatingPoint& point = p.points.points[run.point];
  ShowProgress(p, point.name + " aborted: " + why);
  const bool standby = point.standbyOnAbort;
  run = PointRun{};
  TellEnd(p, false);
  if (standby) RequestStandby(p);
}

void StepOperatingPoint(Supply& p) {
  PointRun& run = p.points.run;
  if (run.point < 0) return;
  const std::string why = AbortReason(p);
  if (!why.empty()) {
    AbortOperatingPoint(p, why);
    return;
  }
  const OperatingPoint& point = p.points.points[run.point];
  const long long now = p.host.clockMs();
  while (run.step < point.steps.size()) {
    const PointStep& step = point.steps[run.step];
    if (run.stepStartMs < 0) {
      run.stepStartMs = now;
      TellStep(p, point.name, static_cast<int>(run.step) + 1, static_cast<int>(point.steps.size()));
    }
    const double elapsed = static_cast<double>(now - run.stepStartMs) / 1000.0;
    Result done;
    switch (step.kind) {
      case PointStep::kSet:
        done = RequestSetValue(p, step.module, step.value, Origin::kControlSystem);
        run.drivesValue[step.module] = true;
        break;
      case PointStep::kEnable:
        done = RequestEnable(p, step.module, step.on, Origin::kControlSystem);
        run.drivesEnable[step.module] = true;
        break;
      case PointStep::kLock:
        done = RequestLock(p, step.on, Origin::kControlSystem);
        run.drivesLock = true;
        break;
      case PointStep::kHold:
        if (elapsed < step.value) {
          SetProgress(p, now);
          return;
        }
        break;
      case PointStep::kSettle:
        // Judged on the readings of a tick after the step began.
        if (run.stepStartMs == now || !Settled(p, step.value)) {
          if (elapsed >= step.timeout) {
            AbortOperatingPoint(p, FormatText("not settled within %g s", step.timeout));
            return;
          }
          SetProgress(p, now);
          return;
        }
        break;
    }
    Drive(p);
    if (!done.done()) {
      AbortOperatingPoint(p, done.reason);
      return;
    }
    ++run.step;
    run.stepStartMs = -1;
  }
  ShowProgress(p, point.name + " reached");
  run = PointRun{};
  TellEnd(p, true);
}

void OperatorGoTo(Supply& p, const std::string& name) {
  if (p.remote) {
    // The holder's model runs it; a refusal comes back as a warning.
    if (RemoteMayAsk(p, -1)) p.remote->goTo(name);
    return;
  }
  const Result r = RequestGoTo(p, name);
  if (!r.done()) Warn(p, "Go to " + name + ": " + r.reason);
}

std::vector<std::string> OperatingPointNames(const Supply& p) {
  if (p.remote) return p.points.heldNames;
  std::vector<std::string> names;
  for (const OperatingPoint& point : p.points.points) names.push_back(point.name);
  return names;
}

bool ProgressStep(const std::string& progress, std::string& point, int& step, int& count) {
  // "<name>: step <n> of <m>, ..." as SetProgress writes it; the name may
  // hold ": " itself, so the last one before " step " is taken.
  const std::size_t at = progress.rfind(": step ");
  if (at == std::string::npos || at == 0) return false;
  int n = 0, m = 0;
  char comma = 0;
  if (std::sscanf(progress.c_str() + at, ": step %d of %d%c", &n, &m, &comma) != 3 ||
      comma != ',' || n < 1 || m < n)
    return false;
  point = progress.substr(0, at);
  step = n;
  count = m;
  return true;
}

void FollowOperatingPoint(Supply& p, const std::vector<std::string>& names,
                          const std::string& point, const std::string& progress) {
  PointsState& s = p.points;
  const bool renamed = s.heldNames != names;
  s.heldNames = names;
  s.current = point;
  if (s.heldTaken && progress == s.progress) {
    if (renamed) Notify(p, SupplyEvent::kPointProgress);
    return;
  }
  const bool first = !s.heldTaken;
  s.heldTaken = true;
  std::string name;
  int step = 0, count = 0;
  const bool stepping = ProgressStep(progress, name, step, count);
  if (first) {
    // Taken as the holder has it: nothing began here.
    s.progress = progress;
    if (stepping) {
      s.stepPoint = name;
      s.stepNumber = step;
      s.stepCount = count;
    }
    Notify(p, SupplyEvent::kPointProgress);
    return;
  }
  if (progress.size() > 10 && progress.compare(progress.size() - 10, 10, ": starting") == 0)
    s.stepNumber = 0;  // a new run
  const bool sameRun = s.stepPoint == name && s.stepCount == count && s.stepNumber <= step &&
                       s.progress.rfind(name + ": ", 0) == 0;
  ShowProgress(p, progress);
  if (stepping) {
    // The steps without a wait went by within one of the holder's ticks.
    for (int n = sameRun ? s.stepNumber + 1 : 1; n <= step; ++n) TellStep(p, name, n, count);
    return;
  }
  const std::string reached = point + " reached", aborted = point + " aborted: ";
  if (!point.empty() && (progress == reached || progress.rfind(aborted, 0) == 0)) {
    s.stepNumber = 0;
    TellEnd(p, progress == reached);
  }
}

}  // namespace supply
