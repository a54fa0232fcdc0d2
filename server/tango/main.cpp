// 740x_server: the 7401 .. 7405 high-voltage supplies as Tango devices,
// Tango class M7401Supply, one device (one serial port) per process.
//
//   740x_server <instance> [-nodb -dlist <domain/family/member>] [-file=<db file>]
//               [-ORBendPoint giop:tcp:<address>:<port>]
//
// See docs/tango.md.
#include <iostream>

#include "shutdown_signals.h"
#include "supply_class.h"
#include "tango_headers.h"

int main(int argc, char* argv[]) {
  try {
    server::tango::CatchCleanEndsFromTheStart();
    Tango::Util* tg = Tango::Util::init(argc, argv);
    tg->server_init(false);
    server::tango::RefuseAdminRestartWithoutDatabase();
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
