// The supply's snapshot and condition are the core's (snapshot.h); the
// server's code names them as its own.
#pragma once

#include "core/supply.h"
#include "core/snapshot.h"

namespace server {

using supply::Assess;
using supply::Interlock;
using supply::kModuleName;
using supply::ModuleSnapshot;
using supply::Snapshot;
using supply::StateName;
using supply::SupplyState;

}  // namespace server
