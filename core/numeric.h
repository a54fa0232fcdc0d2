// Real-to-integer conversion for positions and printed counts.
#pragma once

#include <cmath>
#include <limits>

namespace supply {

// Truncation toward zero, kept inside int's range (NaN gives 0), so that no
// reading or calibration, however wild, makes the conversion undefined.
inline int TruncToInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (x <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(x);
}

}  // namespace supply
