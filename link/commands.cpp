// The module commands: one exported function per command, with its command
// byte, reply length, scaling and the line number its failure message
// carries.
#include <cmath>
#include <cstdint>

#include "m7401.h"
#include "port.h"
#include "protocol.h"

namespace m7401 {
namespace {

const char kSendFailed[] = "<sendpacket> error 0x%08x in line %d";
const char kReceiveFailed[] = "<recpacket> error 0x%08x in line %d";
const char kGetrawFailed[] = "<getraw> error 0x%08x in line %d";

// One request and its reply on the selected module. A failure records its
// message with the call site's line number and returns the code.
int exchange(int port, const unsigned char* request, int n, unsigned char* reply, int m,
             int send_line, int receive_line, int pause_before_reply_ms = 0) {
  int result = sendpacket(port, request, n);
  if (result != 0) {
    seterrortext(kSendFailed, unsigned(result), send_line);
    return result;
  }
  if (pause_before_reply_ms > 0) pause_ms(pause_before_reply_ms);
  result = recpacket(port, reply, m);
  if (result != 0) seterrortext(kReceiveFailed, unsigned(result), receive_line);
  return result;
}

bool is_meter_module(int module) {
  return module == M7401_ACCELERATOR || module == M7401_BIAS || module == M7401_FILAMENT ||
         module == M7401_LENS;
}

// Raw 24-bit meter value (quantity 0 voltage, 1 current), or a negative code.
int getraw(int port, int module, int quantity) {
  if (!is_meter_module(module) || (quantity != 0 && quantity != 1)) return M7401_ERR_PARAM;
  unsigned char command;
  switch (module) {
    case M7401_ACCELERATOR: command = quantity ? 0xFA : 0xF9; break;
    case M7401_FILAMENT: command = quantity ? 0xE3 : 0xE2; break;
    default: command = quantity ? 0xE1 : 0xE0; break;  // Bias, Lens
  }
  unsigned char reply[3];
  const int result = exchange(port, &command, 1, reply, 3, 596, 602);
  if (result != 0) return result;
  return (reply[0] << 16) | (reply[1] << 8) | reply[2];
}

// Raw 16-bit temperature, or a negative code.
int gettemp(int port, int module) {
  if (!is_meter_module(module)) return M7401_ERR_PARAM;
  const unsigned char command = 0x02;
  unsigned char reply[2];
  const int result = exchange(port, &command, 1, reply, 2, 563, 569);
  if (result != 0) return result;
  return (reply[0] << 8) | reply[1];
}

// Result units per meter count.
constexpr double kFullRange = 1.1920930376163766e-07;  // 1 / 8388607
double meter_factor(int module, int quantity) {
  switch (module) {
    case M7401_ACCELERATOR: return quantity ? kFullRange : 2.01662383938842e-07;
    case M7401_FILAMENT: return quantity ? 1.3834735446224872e-07 : kFullRange;
    default: return quantity ? kFullRange : 1.3820908085371102e-07;  // Bias, Lens
  }
}

double read_meter(int port, int module, int quantity, int* status, int message_line) {
  selectmodule(port, module);
  const int raw = getraw(port, module, quantity);
  if (raw < 0) {
    seterrortext(kGetrawFailed, unsigned(raw), message_line);
    if (status) *status = raw;
    return 0.0;
  }
  // Bit 23 flags a reading out of the positive range: with bit 22 it is a
  // negative reading in 22-bit two's complement, without it an over-range.
  int code = 0;
  int count = raw;
  if (raw & 0x800000) {
    if (raw & 0x400000) {
      code = M7401_METER_NEGATIVE;
      count = raw - 16777216;
    } else {
      code = M7401_METER_OVERFLOW;
    }
  }
  if (status) *status = code;
  return count * meter_factor(module, quantity);
}

// Value units per set-value count.
double set_divisor(int module) {
  switch (module) {
    case M7401_ACCELERATOR: return 9.982287409981914e-08;
    case M7401_BIAS:
    case M7401_LENS: return 6.910453630790368e-08;
    default: return 6.917367310805166e-08;
  }
}

// The 24-bit count of a set value, rounded half up. Counts past the top
// are sent as the top. A value below zero, or one that is not a number,
// is sent as 0: its two's complement would be a near full-scale output.
std::uint32_t set_count(int module, double value) {
  const double q = value / set_divisor(module);
  const double rounded = q + 0.5;
  if (!(rounded >= 0.0)) return 0;
  if (rounded >= 16777216.0) return 0xFFFFFF;
  return std::uint32_t(rounded);
}

}  // namespace
}  // namespace m7401

using namespace m7401;

extern "C" {

int M7401_GetVersion(int port, int module) {
  selectmodule(port, module);
  const unsigned char command = 0xF3;
  unsigned char reply[2];
  const int result = exchange(port, &command, 1, reply, 2, 172, 178);
  if (result != 0) return result;
  return reply[0] * 256 + reply[1];
}

int M7401_SetWD(int port, int module, int time) {
  int value = 0;
  if (time != 0) value = time < 10 ? 1 : time / 10;
  selectmodule(port, module);
  const unsigned char request[2] = {0xF0, static_cast<unsigned char>(value & 0xFF)};
  return exchange(port, request, 2, nullptr, 0, 200, 206);
}

int M7401_GetFaultFlags(int port, int module) {
  selectmodule(port, module);
  const unsigned char read_flags = 0xFC;
  unsigned char flags = 0;
  int result = exchange(port, &read_flags, 1, &flags, 1, 225, 231);
  if (result != 0) return result;
  const unsigned char clear_flags = 0xF8;
  result = exchange(port, &clear_flags, 1, nullptr, 0, 241, 247);
  if (result != 0) return result;
  return flags;
}

int M7401_GetStatusFlags(int port) {
  const PortEntry* entry = port_entry(port);
  return entry ? entry->last_status : M7401_ERR_PORT;
}

double M7401_GetVoltage(int port, int module, int* status) {
  return read_meter(port, module, 0, status, 279);
}

double M7401_GetCurrent(int port, int module, int* status) {
  return read_meter(port, module, 1, status, 316);
}

double M7401_GetTempearture(int port, int module, int* status) {
  selectmodule(port, module);
  const int raw = gettemp(port, module);
  if (raw < 0) {
    if (status) *status = raw;
    return 0.0;
  }
  if (status) *status = 0;
  if (module == M7401_ACCELERATOR) return (raw >> 5) * 0.25;
  return (raw & 0x7FFF) * 0.007629627368999298;  // 250 / 32767 per step
}

int M7401_SetValue(int port, int module, double value, int on) {
  selectmodule(port, module);
  const std::uint32_t count = set_count(module, value);
  const unsigned char command = static_cast<unsigned char>(
      (module == M7401_FILAMENT ? 0x20 : 0x10) + (on ? 1 : 0));
  const unsigned char request[4] = {command, static_cast<unsigned char>(count >> 16),
                                    static_cast<unsigned char>(count >> 8),
                                    static_cast<unsigned char>(count)};
  return exchange(port, request, 4, nullptr, 0, 388, 394);
}

int M7401_Reset(int port, int module, int flag) {
  selectmodule(port, module);
  M7401_SetValue(port, module, 0.0, 0);  // output off at zero first
  pause_ms(500);
  const unsigned char command = flag ? 0xF5 : 0xF4;
  const int result = sendpacket(port, &command, 1);
  if (result != 0) return result;
  pause_ms(100);
  // The module sends no reply; drop whatever it put on the line.
  portpurge(port);
  return 0;
}

int M7401_GetEEPROM(int port, int module, int address) {
  if (address < 0 || address > 127) return M7401_ERR_PARAM;
  selectmodule(port, module);
  const unsigned char request[2] = {0xF2, static_cast<unsigned char>(address)};
  unsigned char data = 0;
  const int result = exchange(port, request, 2, &data, 1, 440, 446);
  if (result != 0) return result;
  return data;
}

int M7401_SetEEPROM(int port, int module, int address, int data) {
  if (address < 0 || address > 127) return M7401_ERR_PARAM;
  selectmodule(port, module);
  const unsigned char request[3] = {0xF1, static_cast<unsigned char>(address),
                                    static_cast<unsigned char>(data & 0xFF)};
  return exchange(port, request, 3, nullptr, 0, 470, 478, 100);
}

}  // extern "C"
