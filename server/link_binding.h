// The link library's exports as the control logic calls them, bound for
// the server: each port opens at its device's configured baud (the core
// keeps the open's result, which names the reason when the port cannot be
// opened).
//
// Several devices of one process each have their own port: the binding
// keeps its baud per port.
#pragma once

#include <mutex>

#include "core/link_api.h"

namespace server {

// `base` with OpenPort replaced by one that opens `port` at `baud`. The
// logic asks for its own fixed baud; the line runs at this one.
supply::LinkApi BindLink(const supply::LinkApi& base, int port, int baud);

// Held around every change of the process environment and every port open
// (which reads M7401_COMn): a device being set up may name its port while
// the line threads of the others open theirs.
std::mutex& EnvironmentMutex();

}  // namespace server
