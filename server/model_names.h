// The supply's snapshot and condition are the core's (snapshot.h); the
// server's code names them as its own.
#pragma once

#include "panel.h"
#include "snapshot.h"

namespace server {

using panel::Assess;
using panel::Interlock;
using panel::kModuleName;
using panel::ModuleSnapshot;
using panel::Snapshot;
using panel::StateName;
using panel::SupplyState;

}  // namespace server
