/*
 * Hands the control logic the function table that panel::LinkedLinkApi builds.
 */
#include "library_link.h"

#include "linked_api.h"

namespace server::tango {

panel::LinkApi LibraryLinkApi() { return panel::LinkedLinkApi(); }

}  // namespace server::tango
