/*
 * Passes the core's linked table on by value, adding no state.
 */
#include "library_link.h"

#include "core/linked_api.h"

namespace server::tango {

supply::LinkApi LibraryLinkApi() { return supply::LinkedLinkApi(); }

}  // namespace server::tango
