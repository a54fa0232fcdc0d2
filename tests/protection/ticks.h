// Ticks for the protection units, written as the cases need them.
#pragma once

#include <optional>

#include "core/protection.h"

namespace supply::testing {

// A tick at `ms` whose `module` reads `current` (none: std::nullopt), with
// its enable bit on and `applied` applied.
inline ProtectionTick CurrentTick(long long ms, int module, std::optional<double> current,
                                  double applied = 0) {
  ProtectionTick t;
  t.timeMs = ms;
  t.modules = 4;
  t.module[module].current = current;
  t.module[module].applied = applied;
  t.module[module].setValue = applied;
  t.module[module].enabled = true;
  return t;
}

}  // namespace supply::testing
