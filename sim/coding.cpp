/*
 * Converts between physical values and the integer words carried on the line, using per-module
 * scale tables. A meter value is divided by the full scale and then by the per-count factor, while
 * a set value is multiplied back the same way. The functions keep no state, so the results depend
 * on the arguments alone.
 */
#include "sim/coding.h"

#include <algorithm>
#include <cmath>

namespace sim {

ModuleId module_on_lines(bool dtr, bool rts) {
  if (dtr && rts) return ModuleId::Filament;
  if (dtr) return ModuleId::Bias;
  if (rts) return ModuleId::Lens;
  return ModuleId::Accelerator;
}

int module_address(ModuleId m) {
  // Indexed by the enum's number, so the entries must stay in ModuleId order.
  static constexpr int addresses[kModuleCount] = {0, 16, 17, 18};
  return addresses[index(m)];
}

const char* module_name(ModuleId m) {
  static constexpr const char* names[kModuleCount] = {"Accelerator", "Bias", "Filament", "Lens"};
  return names[index(m)];
}

double meter_scale(ModuleId m, Quantity q) {
  const bool voltage = q == Quantity::Voltage;
  switch (m) {
    case ModuleId::Accelerator: return voltage ? 30000.0 : 0.0005;
    case ModuleId::Bias: return voltage ? 10000.0 : 0.0005;
    case ModuleId::Filament: return 5.0;  // 5 V and 5 A alike
    case ModuleId::Lens: return voltage ? 10000.0 : 0.0005;
  }
  return 1.0;
}

double meter_factor(ModuleId m, Quantity q) {
  // 8388607 is 0x7FFFFF, the last count of the good range, so that count gives a normalised 1.0.
  constexpr double unit = 1.0 / 8388607.0;
  const bool voltage = q == Quantity::Voltage;
  switch (m) {
    case ModuleId::Accelerator: return voltage ? 2.01662383938842e-07 : unit;
    case ModuleId::Bias:
    case ModuleId::Lens: return voltage ? 1.3820908085371102e-07 : unit;
    case ModuleId::Filament: return voltage ? unit : 1.3834735446224872e-07;
  }
  return unit;
}

double set_divisor(ModuleId m) {
  switch (m) {
    case ModuleId::Accelerator: return 9.982287409981914e-08;
    case ModuleId::Bias:
    case ModuleId::Lens: return 6.910453630790368e-08;
    case ModuleId::Filament: return 6.917367310805166e-08;
  }
  return 1.0;
}

double set_scale(ModuleId m) {
  switch (m) {
    case ModuleId::Accelerator: return 30000.0;
    case ModuleId::Bias:
    case ModuleId::Lens: return 10000.0;
    case ModuleId::Filament: return 5.0;
  }
  return 1.0;
}

std::uint32_t encode_meter(ModuleId m, Quantity q, double physical) {
  const double counts = physical / meter_scale(m, q) / meter_factor(m, q);
  // Limiting while still a double keeps the cast to 32 bits in range. For the Filament, 5 V gives
  // 8388607 counts.
  const double limited = std::clamp(std::round(counts), double(kMeterMinCount), double(kMeterMaxCount));
  const auto count = static_cast<std::int32_t>(limited);
  // Adding 2^24 wraps negatives: -1 becomes 0xFFFFFF and -0x400000 becomes 0xC00000, just above
  // the largest positive word.
  return count < 0 ? static_cast<std::uint32_t>(count + 0x1000000) : static_cast<std::uint32_t>(count);
}

double decode_set_value(ModuleId m, std::uint32_t count) {
  // Only the low 24 bits count, and the result is not limited to full scale.
  return double(count & 0xFFFFFF) * set_divisor(m) * set_scale(m);
}

std::uint16_t encode_temperature(ModuleId m, double celsius) {
  // Written as a negated comparison so that NaN also reads as 0.
  if (!(celsius > 0.0)) return 0;
  if (m == ModuleId::Accelerator) {
    const double quarters = std::min(std::round(celsius * 4.0), 2047.0);
    // 25 degrees is 100 quarters, sent as 3200; the cap of 2047 still fits 16 bits after the
    // shift.
    return static_cast<std::uint16_t>(static_cast<unsigned>(quarters) << 5);
  }
  const double steps = std::min(std::round(celsius * 32767.0 / 250.0), 32767.0);
  return static_cast<std::uint16_t>(steps);
}

}  // namespace sim
