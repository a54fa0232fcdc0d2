// The port table: opening, closing and configuring the eight ports, module
// selection by DTR and RTS, and the raw read, write, purge and modem reads.
#include "port.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "m7401.h"

namespace m7401 {
namespace {

PortEntry port_table[M7401_PORTS];
LineFactory line_factory;

void close_entry(PortEntry& entry) {
  delete entry.handle;
  entry.handle = nullptr;
}

}  // namespace

PortEntry* port_entry(int port) {
  if (port < 0 || port >= M7401_PORTS) return nullptr;
  return &port_table[port];
}

std::string device_name(int port_index) {
  char variable[24];
  std::snprintf(variable, sizeof variable, "M7401_COM%d", port_index + 1);
  const char* value = std::getenv(variable);
  if (value && *value) return value;
  char path[24];
  std::snprintf(path, sizeof path, "/dev/ttyS%d", port_index);
  return path;
}

void set_line_factory(LineFactory factory) { line_factory = std::move(factory); }

std::unique_ptr<Line> open_line(int port_index, int* error) {
  if (line_factory) return line_factory(port_index, error);
  const std::string name = device_name(port_index);
  if (name == "sim" || name.rfind("sim:", 0) == 0) return open_sim_line(port_index, name, error);
  return open_tty_line(name, error);
}

void selectmodule(int port, int module) {
  PortEntry* entry = port_entry(port);
  if (!entry) return;
  bool dtr = false, rts = false;
  switch (module) {
    case M7401_BIAS: dtr = true; break;
    case M7401_FILAMENT: dtr = true; rts = true; break;
    case M7401_LENS: rts = true; break;
    default: break;  // Accelerator, and every unknown address
  }
  entry->settings.dtr = dtr;
  entry->settings.rts = rts;
  if (entry->handle && entry->handle->select(dtr, rts) != 0) close_entry(*entry);
}

int portread(int port, void* buffer, unsigned* count) {
  PortEntry* entry = port_entry(port);
  if (!entry) return M7401_ERROR_INVALID_NAME;
  if (!entry->handle) return M7401_ERROR_INVALID_HANDLE;
  unsigned got = 0;
  const int error = entry->handle->read(static_cast<unsigned char*>(buffer), *count, &got,
                                        kReadTimeoutMs);
  *count = got;
  return error;
}

int portwrite(int port, const void* buffer, int count) {
  PortEntry* entry = port_entry(port);
  if (!entry) return M7401_ERROR_INVALID_NAME;
  if (!entry->handle) return M7401_ERROR_INVALID_HANDLE;
  if (count < 0) return EINVAL;
  unsigned written = 0;
  const int error = entry->handle->write(
      static_cast<const unsigned char*>(buffer), unsigned(count), &written,
      kWriteTimeoutBaseMs + kWriteTimeoutPerByteMs * count);
  if (error) return error;
  return written == unsigned(count) ? 0 : M7401_ERROR_INVALID_DATA;
}

void portpurge(int port) {
  PortEntry* entry = port_entry(port);
  if (entry && entry->handle) entry->handle->purge_input();
}

unsigned portmodem(int port) {
  PortEntry* entry = port_entry(port);
  if (!entry || !entry->handle) return 0;
  unsigned bits = 0;
  return entry->handle->modem_inputs(&bits) == 0 ? bits : 0;
}

void pause_ms(int ms) { line_clock().sleep_us(std::int64_t(ms) * 1000); }

}  // namespace m7401

using namespace m7401;

extern "C" {

int M7401_OpenPort(int port, int baud) {
  PortEntry* entry = port_entry(port);
  if (!entry) return M7401_ERROR_INVALID_NAME;
  entry->settings = PortSettings{baud, false, false};
  if (!entry->handle) {
    int error = 0;
    std::unique_ptr<Line> line = open_line(port, &error);
    if (!line) return error ? error : ENOENT;
    entry->handle = line.release();
  }
  // Applies the settings to a new port, and re-applies them (new baud,
  // both select lines off) to one that was open already.
  const int error = entry->handle->configure(baud);
  if (error) {
    close_entry(*entry);
    return error;
  }
  return 0;
}

int M7401_ClosePort(int port) {
  PortEntry* entry = port_entry(port);
  if (!entry) return M7401_ERROR_INVALID_NAME;
  if (entry->handle) close_entry(*entry);
  return 0;
}

// A missing count, or a missing buffer for bytes to move, is refused before
// the selection: the call changes nothing and no backend sees the pointer.
int M7401_ReadPort(int port, int module, void* buffer, unsigned* count) {
  if (!count || (!buffer && *count > 0)) return EINVAL;
  selectmodule(port, module);
  return portread(port, buffer, count);
}

int M7401_WritePort(int port, int module, const void* buffer, int count) {
  if (!buffer && count > 0) return EINVAL;
  selectmodule(port, module);
  return portwrite(port, buffer, count);
}

int M7401_GetAlarm(int port) { return (portmodem(port) & kCarrierDetect) ? 1 : 0; }

}  // extern "C"
