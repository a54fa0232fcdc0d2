// cppTango, included once for the server. Its headers (and omniORB's) are
// included as system headers by the build, so that their own warnings do
// not drown ours.
#pragma once

#include <tango.h>
