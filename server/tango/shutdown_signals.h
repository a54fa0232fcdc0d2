// SIGTERM, SIGINT and SIGHUP end the server cleanly: every output zeroed
// and the port closed first, then the Tango server shut down.
//
// cppTango's own signal thread takes these signals too, and discards
// SIGHUP. The handlers are therefore installed in the main thread, which
// unblocks the three signals for itself alone: Linux hands a signal sent to
// the process to its main thread first when that thread accepts it. The
// handler only wakes a thread of ours, which does the work.
#pragma once

namespace server::tango {

// Call from the main thread after the Tango server is initialised.
void InstallShutdownSignals();

}  // namespace server::tango
