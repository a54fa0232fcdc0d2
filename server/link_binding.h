// The link library's exports as the control logic calls them, bound for
// the server: the port opens at the server's configured baud, and the
// result of the last open is kept so that the state can name the reason
// when the port cannot be opened.
//
// One process serves one supply (one port), so the binding is process-wide.
#pragma once

#include "link_api.h"

namespace server {

// `base` with OpenPort replaced by one that opens at `baud` and records its
// result. The logic asks for its own fixed baud; the line runs at this one.
panel::LinkApi BindLink(const panel::LinkApi& base, int baud);

// The result of the last OpenPort through a bound table: 0 or an errno.
int LastOpenResult();

}  // namespace server
