// Operating points: named sequences of steps (set values, enables, the
// lock, a hold, "wait until settled") read from a file beside the
// configuration, run by the model one tick at a time (points.cpp).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace supply {

struct PointStep {
  enum Kind { kSet, kEnable, kLock, kHold, kSettle } kind = kHold;
  int module = -1;      // kSet, kEnable
  double value = 0;     // kSet: the set value; kHold: seconds; kSettle: share of full scale
  double timeout = 0;   // kSettle: seconds before the run is aborted
  bool on = false;      // kEnable, kLock
};

struct OperatingPoint {
  std::string name;
  std::vector<PointStep> steps;
  // An aborted run ramps every output down (Standby) instead of leaving the
  // supply where it is.
  bool standbyOnAbort = false;
};

// The file's text as points, or false with `error` naming the line.
bool ParseOperatingPoints(const std::string& text, std::vector<OperatingPoint>& points,
                          std::string& error);

struct PointRun {
  int point = -1;          // the point running, -1: none
  std::size_t step = 0;    // the step under way
  long long stepStartMs = -1;
  // What the run drives, as it last asked it: another request that changes
  // one of them takes over and aborts the run.
  std::array<bool, 4> drivesValue{}, drivesEnable{};
  std::array<double, 4> value{};
  std::array<bool, 4> enable{};
  bool drivesLock = false, lock = false;
};

struct PointsState {
  std::vector<OperatingPoint> points;
  std::string fileError;  // why the file was not taken ("" when it was, or is absent)
  PointRun run;
  std::string current;    // the point running or last reached
  std::string progress;   // step and time left, or how the last run ended
  // The step last begun (told as kPointStep): its point, its number from 1
  // and the point's count of steps.
  std::string stepPoint;
  int stepNumber = 0, stepCount = 0;
  // On a remote supply: the holder's point names, and whether its progress
  // was taken once (the first is only taken, not told).
  std::vector<std::string> heldNames;
  bool heldTaken = false;
};

}  // namespace supply
