// The series that the trends record: every reading of the poll tick, the
// value and the enable bit sent to each module, the calculated values and
// the corona level, with their names, units and places in the plots.
#pragma once

#include <cstdint>

namespace panel::trends {

// Milliseconds since 1970-01-01 00:00 UTC.
using TimeMs = std::int64_t;

// In the order of the CSV columns.
enum Channel : int {
  kVa, kIa, kTa, kSetA, kEnA,
  kVb, kIb, kTb, kSetB, kSetBR, kEnB,
  kVf, kIf, kTf, kSetF, kSetFV, kEnF,
  kVl, kIl, kTl, kSetL, kEnL,
  kVe, kIe, kPf, kRf, kTfil,
  kCorona,
  kChannelCount
};

// The stacked plots, top to bottom; they share the time axis.
enum Plot : int { kVoltagePlot, kCurrentPlot, kFilamentPlot, kTemperaturePlot, kStatusPlot, kPlotCount };

enum class Axis : std::uint8_t { kLeft, kRight, kLane };

struct ChannelInfo {
  const char* shortName;  // "Va"
  const char* name;       // "Accelerator voltage"
  const char* unit;       // as shown: "V", "µA", "°C"; "" for the enable bits
  const char* csvUnit;    // plain ASCII for the CSV header
  double scale;           // stored value × scale = shown value (A to µA)
  int csvDecimals;        // digits after the decimal point in the CSV
  Plot plot;
  Axis axis;
};

const ChannelInfo& Info(int channel);
const char* PlotName(int plot);

}  // namespace panel::trends
