// A tick of the model as the protection units see it (protection.h).
#pragma once

#include "protection.h"
#include "supply.h"

namespace supply {

// The latest tick of `p`: its readings with their validity (a failed read
// is no value), the set values, the values applied and the enable bits the
// tick sent, the corona level (while the Accelerator's reading it follows
// has a value) and the host time of the readings. `restarted` has a bit
// (1 << module) for each module whose restart flag this tick newly read.
ProtectionTick ProtectionTickOf(const Supply& p, unsigned restarted = 0);

}  // namespace supply
