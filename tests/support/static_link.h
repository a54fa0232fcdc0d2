// The panel's export table filled with the link library's own functions
// (the static build), so panel tests run against the real library and the
// simulated supply without loading anything.
#pragma once

#include "core/linked_api.h"

namespace supply::testing {

inline LinkApi StaticLinkApi() { return LinkedLinkApi(); }

}  // namespace supply::testing
