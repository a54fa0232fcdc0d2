/*
 * Holds the fixed descriptions of the recorded series and the titles of the plots, both looked up
 * by enum value. The CSV export takes its column names, units, scales and decimals from here, so a
 * change to a row also changes the exported file. Nothing is computed or modified at run time.
 */
#include "channels.h"

namespace panel::trends {
namespace {

// Currents are stored in amperes, as the poll tick reads them; the panel
// shows the high-voltage currents in microamperes, and so do the trends.
constexpr double kMicro = 1e6;

// Rows are found by position alone and must stay in the order of enum Channel; swapping two would
// label one series with the other's name and unit. A forgotten row still compiles and leaves null
// strings at the end. The scale applies to the stored value: 2.5e-6 A times kMicro gives 2.5,
// exported with four decimals as 2.5000.
constexpr ChannelInfo kChannels[kChannelCount] = {
    {"Va", "Accelerator voltage", "V", "V", 1, 3, kVoltagePlot, Axis::kLeft},
    {"Ia", "Accelerator current", "µA", "uA", kMicro, 4, kCurrentPlot, Axis::kLeft},
    {"Ta", "Accelerator temperature", "°C", "degC", 1, 2, kTemperaturePlot, Axis::kLeft},
    {"Va set", "Accelerator voltage sent", "V", "V", 1, 3, kVoltagePlot, Axis::kLeft},
    {"Acc enable", "Accelerator enable bit sent", "", "0/1", 1, 0, kStatusPlot, Axis::kLane},

    {"Vb", "Bias voltage", "V", "V", 1, 3, kVoltagePlot, Axis::kRight},
    {"Ib", "Bias current", "µA", "uA", kMicro, 4, kCurrentPlot, Axis::kRight},
    {"Tb", "Bias temperature", "°C", "degC", 1, 2, kTemperaturePlot, Axis::kLeft},
    {"Vb set", "Bias voltage sent", "V", "V", 1, 3, kVoltagePlot, Axis::kRight},
    {"Rb set", "Bias resistor sent", "kΩ", "kOhm", 1, 3, kVoltagePlot, Axis::kRight},
    {"Bias enable", "Bias enable bit sent", "", "0/1", 1, 0, kStatusPlot, Axis::kLane},

    {"Vf", "Filament voltage", "V", "V", 1, 4, kFilamentPlot, Axis::kLeft},
    {"If", "Filament current", "A", "A", 1, 5, kFilamentPlot, Axis::kLeft},
    {"Tf", "Filament module temperature", "°C", "degC", 1, 2, kTemperaturePlot, Axis::kLeft},
    {"If set", "Filament current sent", "A", "A", 1, 5, kFilamentPlot, Axis::kLeft},
    {"Vf set", "Filament voltage sent", "V", "V", 1, 5, kFilamentPlot, Axis::kLeft},
    {"Fil enable", "Filament enable bit sent", "", "0/1", 1, 0, kStatusPlot, Axis::kLane},

    {"Vl", "Lens voltage", "V", "V", 1, 3, kVoltagePlot, Axis::kRight},
    {"Il", "Lens current", "µA", "uA", kMicro, 4, kCurrentPlot, Axis::kRight},
    {"Tl", "Lens temperature", "°C", "degC", 1, 2, kTemperaturePlot, Axis::kLeft},
    {"Vl set", "Lens voltage sent", "V", "V", 1, 3, kVoltagePlot, Axis::kRight},
    {"Lens enable", "Lens enable bit sent", "", "0/1", 1, 0, kStatusPlot, Axis::kLane},

    {"Ve", "Emitter voltage", "V", "V", 1, 3, kVoltagePlot, Axis::kLeft},
    {"Ie", "Wehnelt current", "µA", "uA", kMicro, 4, kCurrentPlot, Axis::kLeft},
    {"P", "Filament power", "W", "W", 1, 4, kFilamentPlot, Axis::kLeft},
    {"R", "Filament resistance", "Ω", "Ohm", 1, 4, kFilamentPlot, Axis::kLeft},
    {"T", "Filament temperature", "°C", "degC", 1, 1, kFilamentPlot, Axis::kRight},

    {"Corona", "Corona level", "of 1000", "0-1000", 1, 2, kStatusPlot, Axis::kLeft},
};

// Indexed by enum Plot, so the titles must follow its order from top to bottom.
constexpr const char* kPlotNames[kPlotCount] = {"Voltages", "Currents", "Filament", "Temperatures",
                                                "Enable and corona"};

}  // namespace

// The index is not checked: callers must pass 0 to kChannelCount - 1. The reference stays valid
// for the whole run.
const ChannelInfo& Info(int channel) { return kChannels[channel]; }

const char* PlotName(int plot) { return kPlotNames[plot]; }

}  // namespace panel::trends
