// How the modules code their numbers on the line: which module a pair of
// select lines addresses, set-value counts, meter counts and temperatures,
// all in the physical units of the supply's default calibration.
#pragma once

#include <cstdint>

namespace sim {

enum class ModuleId { Accelerator = 0, Bias = 1, Filament = 2, Lens = 3 };
constexpr int kModuleCount = 4;

enum class Quantity { Voltage = 0, Current = 1 };

inline int index(ModuleId m) { return static_cast<int>(m); }

// The module that DTR and RTS address: both off is the Accelerator.
ModuleId module_on_lines(bool dtr, bool rts);
// The host's module address (0, 16, 17, 18).
int module_address(ModuleId m);
const char* module_name(ModuleId m);

// Physical value that a normalised reading of 1.0 stands for: volts for
// voltages, amperes for currents (Accelerator 30 kV / 500 uA, Bias and Lens
// 10 kV / 500 uA, Filament 5 V / 5 A).
double meter_scale(ModuleId m, Quantity q);
// Normalised value per meter count, as the host decodes it.
double meter_factor(ModuleId m, Quantity q);
// Normalised value per set-value count, as the host codes it.
double set_divisor(ModuleId m);
// Physical value that a normalised set value of 1.0 stands for (volts, or
// amperes for the Filament).
double set_scale(ModuleId m);

// Largest and smallest meter counts the 24-bit coding can carry.
constexpr std::int32_t kMeterMaxCount = 0xBFFFFF;  // top of the over-range class
constexpr std::int32_t kMeterMinCount = -0x400000;

// The 24-bit meter word for a physical value: counts 0..0x7FFFFF are good
// readings, 0x800000..0xBFFFFF over-range, 0xC00000..0xFFFFFF negative
// (two's complement of the count). Values beyond either end saturate.
std::uint32_t encode_meter(ModuleId m, Quantity q, double physical);

// The physical output a set-value count asks for.
double decode_set_value(ModuleId m, std::uint32_t count);

// The 16-bit temperature word: the Accelerator reports quarter degrees in
// bits 5..15, the other modules 250/32767 degree steps in bits 0..14.
// Temperatures below 0 read as 0; above the range, as its top.
std::uint16_t encode_temperature(ModuleId m, double celsius);

}  // namespace sim
