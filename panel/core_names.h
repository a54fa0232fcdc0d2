// The panel program's code (panel::qt, panel::trends) names the core's
// model, requests, controls and window interface as its own.
#pragma once

namespace supply {}

namespace panel {
using namespace supply;
}  // namespace panel
