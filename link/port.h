// The port table and the raw port operations the protocol builds on.
#pragma once

#include "line.h"

namespace m7401 {

struct PortSettings {
  int baud = 0;
  bool dtr = false;  // true: on
  bool rts = false;
};

// One entry per port index 0..7. A null handle is the only mark of a closed
// port. The settings survive a close and are rewritten by the next open.
struct PortEntry {
  Line* handle = nullptr;
  PortSettings settings;
  int last_status = 0;  // status byte of the last accepted reply
};

// The entry of port, or nullptr for an index outside 0..7.
PortEntry* port_entry(int port);

// Drives DTR and RTS for module (any unknown address: both off, which
// addresses the Accelerator). A refused change closes the port silently;
// the following request then fails to write.
void selectmodule(int port, int module);

// Raw operations; results are 0, 123 (bad index), 6 (closed), 13 (short
// write) or an errno value.
int portread(int port, void* buffer, unsigned* count);
int portwrite(int port, const void* buffer, int count);
void portpurge(int port);
unsigned portmodem(int port);

// Waits ms milliseconds on the library's clock.
void pause_ms(int ms);

}  // namespace m7401
