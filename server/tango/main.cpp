// 740x_server: the 7401 .. 7405 high-voltage supplies as Tango devices,
// Tango class M7401Supply, one device (one serial port) per process.
//
//   740x_server <instance> [-nodb -dlist <domain/family/member>] [-file=<db file>]
//               [-ORBendPoint giop:tcp:<address>:<port>]
//
// See docs/tango.md.
#include <cstring>
#include <iostream>
#include <string>

#include "event_channel.h"
#include "shutdown_signals.h"
#include "supply_class.h"
#include "tango_headers.h"

namespace {

// Tango ends the process at once when its database does not answer, and
// names no address: the server says first which one it tries.
void SayWhichDatabase(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-nodb") == 0 || std::strncmp(argv[i], "-file=", 6) == 0) return;
  std::string host;
  if (Tango::ApiUtil::get_env_var("TANGO_HOST", host) != 0 || host.empty())
    std::cerr << "740x_server: no TANGO_HOST is set (environment, ~/.tangorc or /etc/tangorc): "
                 "start with -nodb or -file=<database file> to run without a Tango database"
              << std::endl;
  else
    std::cerr << "740x_server: Tango database at TANGO_HOST=" << host << std::endl;
}

}  // namespace

int main(int argc, char* argv[]) {
  try {
    server::tango::CatchCleanEndsFromTheStart();
    SayWhichDatabase(argc, argv);
    Tango::Util* tg = Tango::Util::init(argc, argv);
    tg->server_init(false);
    server::tango::GuardAdminCommands();
    // After the guards: its answer to a subscription wraps the guarded command.
    server::tango::AnnounceEventChannelAsPublished();
    server::tango::InstallShutdownSignals();
    std::cout << "Ready to accept request" << std::endl;
    tg->server_run();
  } catch (const std::bad_alloc&) {
    std::cerr << "740x_server: out of memory" << std::endl;
    return 1;
  } catch (const CORBA::Exception& e) {
    Tango::Except::print_exception(e);
    return 1;
  }
  Tango::Util::instance()->server_cleanup();
  return 0;
}
