// Filament lock: holds the Accelerator current by moving the Filament set
// value. (Filled in with the filament lock work.)
#include "panel.h"

namespace panel {

void UpdateLock(Panel&, int) {}

}  // namespace panel
