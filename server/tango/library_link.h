// The link library's seventeen exports, as the control logic's table. The
// server links the library at build time (the panel loads it at run time).
#pragma once

#include "core/link_api.h"

namespace server::tango {

supply::LinkApi LibraryLinkApi();

}  // namespace server::tango
