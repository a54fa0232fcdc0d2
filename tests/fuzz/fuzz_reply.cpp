// Fuzz target: the library's reply path on arbitrary line input, through all
// seventeen exports.
//
// The input is a script of calls. Each call's export, port, module and
// arguments come from the input, and so does whatever the line brings back
// after each request the library writes (the bytes, split or late as the
// input says, with the checksum made right when the input asks for it), as
// well as line faults: write errors, short writes, a read error, no modem
// control, carrier detect. The port is a scripted line on a virtual clock
// (tests/support/scripted_line.h); a thin wrapper records what the library
// wrote and what each of its reads delivered.
//
// From that record every call is held to the library's contract:
//   - no reading from a reply whose checksum is wrong: such an exchange ends
//     the call with -7, its status byte is not kept, no value comes of it;
//     an incomplete reply ends it with -4, a failed write with -3;
//   - a value (version, flags, EEPROM byte, meter, temperature) comes only
//     from complete replies with a right checksum, decoded as documented;
//   - every result is within the export's documented set of codes;
//   - M7401_GetStatusFlags is the status byte of the last accepted reply;
//   - a negative or not-a-number set value is sent as a count of 0, and
//     M7401_Reset sends zero with the output off before the reset;
//   - the last-error text is empty or one of the three documented messages
//     with a documented code.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "line.h"
#include "m7401.h"
#include "support/scripted_line.h"

namespace {

using m7401::testing::Bytes;
using m7401::testing::LineScript;
using m7401::testing::Piece;
using m7401::testing::Reply;

// The input, read front to back; zeros once it runs out.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  bool empty() const { return size == 0; }
  std::uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  double real() {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
};

// What the wrapped line saw during one export call.
struct Event {
  enum Kind { kWrite, kRead } kind;
  Bytes bytes;      // given to write, or delivered by a read
  unsigned done;    // bytes the line took (write) or delivered (read)
  int error;
};

struct State {
  std::shared_ptr<LineScript> script;
  std::vector<Event> events;
  int read_error = 0;       // non-zero: every read fails with it (a hang-up)
  int last_status = 0;      // status byte of the last accepted reply on port 0
  Input* input = nullptr;
  bool trace = false;       // M7401_FUZZ_TRACE set: each call is named on stderr
};
State g;

// The scripted line, with every write and read recorded.
class RecordingLine : public m7401::Line {
 public:
  explicit RecordingLine(std::shared_ptr<LineScript> script) : line_(std::move(script)) {}
  int configure(int baud) override { return line_.configure(baud); }
  int select(bool dtr, bool rts) override { return line_.select(dtr, rts); }
  int read(unsigned char* buffer, unsigned want, unsigned* got, int timeout_ms) override {
    if (g.read_error) {
      *got = 0;
      g.events.push_back({Event::kRead, {}, 0, g.read_error});
      return g.read_error;
    }
    const int error = line_.read(buffer, want, got, timeout_ms);
    g.events.push_back({Event::kRead, Bytes(buffer, buffer + *got), *got, error});
    return error;
  }
  int write(const unsigned char* buffer, unsigned count, unsigned* written,
            int timeout_ms) override {
    const int error = line_.write(buffer, count, written, timeout_ms);
    g.events.push_back({Event::kWrite, Bytes(buffer, buffer + count), *written, error});
    return error;
  }
  void purge_input() override { line_.purge_input(); }
  int modem_inputs(unsigned* bits) override { return line_.modem_inputs(bits); }

 private:
  m7401::testing::ScriptedLine line_;
};

// What the line brings back after a request: a timing byte, a length byte,
// that many bytes, and (when the timing byte says so) their checksum.
Reply NextReply() {
  Input& in = *g.input;
  if (in.empty()) return {};
  const std::uint8_t timing = in.byte();
  Bytes bytes(in.byte() % 13);
  for (auto& b : bytes) b = in.byte();
  if (timing & 4) {
    unsigned char sum = 0;
    for (unsigned char b : bytes) sum = static_cast<unsigned char>(sum + b);
    bytes.push_back(sum);
  }
  const std::int64_t gap = std::int64_t(timing >> 3) * 5000;  // 0 .. 155 ms
  switch (timing & 3) {
    case 0: return {Piece{0, bytes}};
    case 1: {  // two pieces, gap apart
      const auto half = bytes.begin() + bytes.size() / 2;
      return {Piece{0, Bytes(bytes.begin(), half)}, Piece{gap, Bytes(half, bytes.end())}};
    }
    case 2: return {Piece{gap, bytes}};  // late
    default: {  // byte by byte, gap / 4 apart
      Reply reply;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        reply.push_back(Piece{std::int64_t(i) * (gap / 4), Bytes{bytes[i]}});
      return reply;
    }
  }
}

// Reply payload length for a request's command byte; -1: no reply is read.
int ReplyPayload(unsigned char command) {
  switch (command) {
    case 0x02: return 2;
    case 0x10: case 0x11: case 0x20: case 0x21: case 0xF0: case 0xF1: case 0xF8: return 0;
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xF9: case 0xFA: return 3;
    case 0xF2: case 0xFC: return 1;
    case 0xF3: return 2;
    case 0xF4: case 0xF5: return -1;
  }
  FUZZ_CHECK(false, "the library sent an unknown command 0x%02x", command);
  return -1;
}

// One request and what the library read after it.
struct Exchange {
  Bytes request;
  bool written = false;  // the whole frame went out
  Bytes reply;           // the bytes the library's reads delivered
  int code = 0;          // what the exchange must give: 0, -3, -4, -7
  Bytes payload;
};

std::vector<Exchange> Exchanges() {
  std::vector<Exchange> out;
  for (const Event& e : g.events) {
    if (e.kind == Event::kWrite) {
      Exchange x;
      x.request = e.bytes;
      x.written = e.error == 0 && e.done == e.bytes.size();
      out.push_back(x);
    } else {
      FUZZ_CHECK(!out.empty(), "a read before any request");
      Bytes& r = out.back().reply;
      r.insert(r.end(), e.bytes.begin(), e.bytes.end());
    }
  }
  for (Exchange& x : out) {
    FUZZ_CHECK(x.request.size() >= 3 && x.request[0] == x.request.size(),
               "request frame of %zu bytes", x.request.size());
    unsigned char sum = 0;
    for (std::size_t i = 0; i + 1 < x.request.size(); ++i) sum += x.request[i];
    FUZZ_CHECK(x.request.back() == sum, "request checksum");
    if (!x.written) {
      x.code = M7401_ERR_WRITE;
      FUZZ_CHECK(x.reply.empty(), "read after a failed write");
      continue;
    }
    const int m = ReplyPayload(x.request[1]);
    if (m < 0) {
      FUZZ_CHECK(x.reply.empty(), "read after a reset request");
      continue;
    }
    FUZZ_CHECK(x.reply.size() <= std::size_t(m) + 3, "read %zu bytes for a reply of %d",
               x.reply.size(), m + 3);
    if (x.reply.size() < std::size_t(m) + 3) {
      x.code = M7401_ERR_READ;
      continue;
    }
    unsigned char reply_sum = 0;
    for (int i = 0; i < m + 2; ++i) reply_sum += x.reply[i];
    if (x.reply[m + 2] != reply_sum) {
      x.code = M7401_ERR_CHECKSUM;
      continue;
    }
    x.payload.assign(x.reply.begin() + 2, x.reply.begin() + 2 + m);
    g.last_status = x.reply[1];  // accepted: the port keeps its status byte
  }
  return out;
}

// The outcome of a module export that needs `needed` exchanges: the first
// failed exchange ends the call with its code; a call that stops short
// without one never got its request out (closed port, refused selection,
// index outside the table). Returns the code the call must give.
int Outcome(const std::vector<Exchange>& xs, std::size_t needed) {
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (xs[i].code != 0) {
      FUZZ_CHECK(i + 1 == xs.size(), "exchange %zu failed with %d, and the call went on", i,
                 xs[i].code);
      return xs[i].code;
    }
  }
  FUZZ_CHECK(xs.size() <= needed, "%zu exchanges, %zu needed", xs.size(), needed);
  return xs.size() < needed ? M7401_ERR_WRITE : 0;
}

bool LineAlive() { return g.script->line_alive; }

const int kModules[] = {M7401_ACCELERATOR, M7401_BIAS, M7401_FILAMENT, M7401_LENS, 5, -1};
bool MeterModule(int module) {
  return module == M7401_ACCELERATOR || module == M7401_BIAS || module == M7401_FILAMENT ||
         module == M7401_LENS;
}

// An int module export: `result` against the outcome, and a value that
// only a clean reply may give.
int CheckIntExchange(const char* name, int result, std::size_t needed) {
  const std::vector<Exchange> xs = Exchanges();
  const int code = Outcome(xs, needed);
  FUZZ_CHECK(result == code || (code == 0 && result >= 0), "%s gave %d, the line says %d", name,
             result, code);
  return code;
}

void CheckMeter(const char* name, int module, int quantity, double value, bool with_status,
                int status) {
  const std::vector<Exchange> xs = Exchanges();
  if (!MeterModule(module)) {
    FUZZ_CHECK(xs.empty(), "%s of module %d sent a request", name, module);
    FUZZ_CHECK(value == 0.0 && (!with_status || status == M7401_ERR_PARAM),
               "%s of module %d: %g, status %d", name, module, value, status);
    return;
  }
  const int code = Outcome(xs, 1);
  if (code != 0) {
    FUZZ_CHECK(value == 0.0 && (!with_status || status == code), "%s: %g, status %d, line %d",
               name, value, status, code);
    return;
  }
  const Bytes& p = xs[0].payload;
  if (quantity < 0) {  // temperature
    const unsigned raw = (p[0] << 8) | p[1];
    const double expected = module == M7401_ACCELERATOR
                                ? (raw >> 5) * 0.25
                                : (raw & 0x7FFF) * 0.007629627368999298;
    FUZZ_CHECK(value == expected && (!with_status || status == 0), "%s: %g from %04x", name,
               value, raw);
    return;
  }
  const unsigned raw = (p[0] << 16) | (p[1] << 8) | p[2];
  int expected_status = 0;
  if (raw & 0x800000) expected_status = (raw & 0x400000) ? M7401_METER_NEGATIVE : M7401_METER_OVERFLOW;
  FUZZ_CHECK(!with_status || status == expected_status, "%s: status %d from %06x", name, status,
             raw);
  FUZZ_CHECK(std::isfinite(value) && (expected_status == M7401_METER_NEGATIVE ? value < 0
                                                                               : value >= 0),
             "%s: %g from %06x", name, value, raw);
  FUZZ_CHECK(std::fabs(value) <= 12582911 * 2.1e-7, "%s: %g from %06x", name, value, raw);
}

// The SetValue request inside an exchange: command and count.
void CheckSetValueRequest(const Exchange& x, int module, double value, bool on) {
  const unsigned char command =
      static_cast<unsigned char>((module == M7401_FILAMENT ? 0x20 : 0x10) + (on ? 1 : 0));
  FUZZ_CHECK(x.request.size() == 6 && x.request[1] == command, "set value request");
  const unsigned count = (x.request[2] << 16) | (x.request[3] << 8) | x.request[4];
  if (!(value >= 0)) FUZZ_CHECK(count == 0, "set value %g sent as count %06x", value, count);
}

void CheckErrorText(Input& in) {
  const unsigned count = in.byte() % 2 ? 256 + in.byte() % 8 : in.byte() % 64;
  char buffer[300];
  std::memset(buffer, 0x5A, sizeof buffer);
  const int result = M7401_GetErrorString(buffer, count);
  FUZZ_CHECK(result >= 0 && unsigned(result) <= count, "GetErrorString gave %d for %u", result,
             count);
  const unsigned limit = count < 256 ? count : 256;
  for (unsigned i = limit; i < sizeof buffer; ++i)
    FUZZ_CHECK(buffer[i] == 0x5A, "GetErrorString wrote byte %u of a limit of %u", i, limit);
  if (count < 256 || result == 0) return;  // only a whole text is checked further
  const std::string text(buffer, std::strlen(buffer));
  FUZZ_CHECK(int(text.size()) == result, "length %zu, result %d", text.size(), result);
  if (text.empty()) return;
  char name[16] = {};
  unsigned code = 0;
  int line = 0;
  FUZZ_CHECK(std::sscanf(text.c_str(), "<%15[a-z]> error 0x%8x in line %d", name, &code, &line) == 3,
             "error text \"%s\"", text.c_str());
  char again[256];
  std::snprintf(again, sizeof again, "<%s> error 0x%08x in line %d", name, code, line);
  const int c = int(code);
  FUZZ_CHECK(text == again &&
                 (!std::strcmp(name, "sendpacket") || !std::strcmp(name, "recpacket") ||
                  !std::strcmp(name, "getraw")) &&
                 (c == M7401_ERR_PARAM || c == M7401_ERR_WRITE || c == M7401_ERR_READ ||
                  c == M7401_ERR_CHECKSUM || c == M7401_ERR_INTERNAL),
             "error text \"%s\"", text.c_str());
}

void Call(Input& in) {
  const std::uint8_t op = in.byte();
  const int port = op >= 240 ? 8 : 0;  // now and then an index outside the table
  const std::uint8_t m = in.byte();
  const int module = kModules[m % 6];
  const bool with_status = !(m & 0x80);
  g.events.clear();
  if (g.trace) std::fprintf(stderr, "call: export %d, port %d, module %d\n", op % 20, port, module);
  int status = 12345;
  int* status_ptr = with_status ? &status : nullptr;
  // Module exports on port 0 make exchanges; the raw exports do not frame.
  bool exchanged = port == 0 && op % 20 > 3;

  switch (op % 20) {
    case 0: {  // M7401_OpenPort
      const int baud = (in.byte() & 1) ? 57600 : 9600;
      const bool was_open = LineAlive();
      const int result = M7401_OpenPort(port, baud);
      if (port == 8) {
        FUZZ_CHECK(result == M7401_ERROR_INVALID_NAME, "OpenPort(8) gave %d", result);
      } else {
        FUZZ_CHECK(result >= 0, "OpenPort gave %d", result);
        FUZZ_CHECK(LineAlive() == (result == 0), "OpenPort gave %d, line alive %d", result,
                   LineAlive());
        if (!was_open && g.script->open_error) FUZZ_CHECK(result == g.script->open_error, "open");
      }
      break;
    }
    case 1: {  // M7401_ClosePort
      const int result = M7401_ClosePort(port);
      FUZZ_CHECK(result == (port == 8 ? M7401_ERROR_INVALID_NAME : 0), "ClosePort gave %d", result);
      if (port == 0) FUZZ_CHECK(!LineAlive(), "ClosePort left the line open");
      break;
    }
    case 2: {  // M7401_ReadPort, now and then with a NULL count or buffer
      unsigned char buffer[16];
      unsigned asked = in.byte() % 17;
      unsigned count = asked;
      const std::uint8_t how = in.byte() % 8;
      const int result = M7401_ReadPort(port, module, how == 0 ? nullptr : buffer,
                                        how == 1 ? nullptr : &count);
      if (how == 1 || (how == 0 && asked > 0)) {
        FUZZ_CHECK(result == EINVAL && g.events.empty(), "ReadPort without a pointer gave %d",
                   result);
        break;
      }
      FUZZ_CHECK(result == 0 || result == M7401_ERROR_INVALID_HANDLE ||
                     result == M7401_ERROR_INVALID_NAME || result == g.read_error,
                 "ReadPort gave %d", result);
      if (result == M7401_ERROR_INVALID_HANDLE || result == M7401_ERROR_INVALID_NAME) {
        FUZZ_CHECK(g.events.empty(), "ReadPort read from a port it refused");
        break;  // the count is left as it was
      }
      FUZZ_CHECK(count <= asked, "ReadPort count %u of %u", count, asked);
      Bytes delivered;
      for (const Event& e : g.events) delivered.insert(delivered.end(), e.bytes.begin(), e.bytes.end());
      FUZZ_CHECK(delivered.size() == count &&
                     (count == 0 || std::memcmp(delivered.data(), buffer, count) == 0),
                 "ReadPort handed out other bytes than the line's");
      break;
    }
    case 3: {  // M7401_WritePort
      const int count = static_cast<std::int8_t>(in.byte()) % 16;
      Bytes bytes(count > 0 ? count : 0);
      for (auto& b : bytes) b = in.byte();
      const bool null_buffer = in.byte() % 8 == 0;
      const std::size_t writes_before = g.script->writes.size();
      const int result =
          M7401_WritePort(port, module, null_buffer ? nullptr : bytes.data(), count);
      if (null_buffer && count > 0) {
        FUZZ_CHECK(result == EINVAL && g.events.empty(), "WritePort(NULL) gave %d", result);
        break;
      }
      FUZZ_CHECK(result == 0 || result == EINVAL || result == M7401_ERROR_INVALID_HANDLE ||
                     result == M7401_ERROR_INVALID_DATA || result == M7401_ERROR_INVALID_NAME ||
                     result == g.script->write_error,
                 "WritePort gave %d", result);
      if (count < 0) FUZZ_CHECK(result != 0, "WritePort of %d bytes succeeded", count);
      if (result == 0)
        FUZZ_CHECK(g.script->writes.size() == writes_before + 1 &&
                       g.script->writes.back().bytes == bytes,
                   "WritePort wrote other bytes");
      // Raw bytes may set off a scripted reply; it lands like any late reply.
      break;
    }
    case 4: {  // M7401_Reset
      const int flag = in.byte() & 1;
      const int result = M7401_Reset(port, module, flag);
      FUZZ_CHECK(result == 0 || result == M7401_ERR_WRITE, "Reset gave %d", result);
      const std::vector<Exchange> xs = Exchanges();
      // Output off at zero first (its outcome is not reported), then the
      // reset request.
      if (!xs.empty() && ReplyPayload(xs[0].request[1]) >= 0)
        CheckSetValueRequest(xs[0], module, 0.0, false);
      const bool reset_sent = !xs.empty() && xs.back().request[1] == (flag ? 0xF5 : 0xF4) &&
                              xs.back().written;
      FUZZ_CHECK((result == 0) == reset_sent, "Reset gave %d", result);
      FUZZ_CHECK(xs.size() <= 2, "Reset made %zu exchanges", xs.size());
      break;
    }
    case 5: {  // M7401_GetVersion
      const int result = M7401_GetVersion(port, module);
      if (CheckIntExchange("GetVersion", result, 1) == 0) {
        const Bytes p = Exchanges()[0].payload;
        FUZZ_CHECK(result == p[0] * 256 + p[1], "GetVersion gave %d", result);
      }
      break;
    }
    case 6: {  // M7401_SetWD
      const int result = M7401_SetWD(port, module, int(in.u32()));
      const int code = CheckIntExchange("SetWD", result, 1);
      FUZZ_CHECK(code != 0 || result == 0, "SetWD gave %d", result);
      break;
    }
    case 7: {  // M7401_GetFaultFlags
      const int result = M7401_GetFaultFlags(port, module);
      if (CheckIntExchange("GetFaultFlags", result, 2) == 0) {
        const std::vector<Exchange> xs = Exchanges();
        FUZZ_CHECK(result == xs[0].payload[0] && xs[1].request[1] == 0xF8,
                   "GetFaultFlags gave %d", result);
      }
      break;
    }
    case 8: {  // M7401_GetStatusFlags
      exchanged = false;
      const int result = M7401_GetStatusFlags(port);
      FUZZ_CHECK(result == (port == 8 ? M7401_ERR_PORT : g.last_status),
                 "GetStatusFlags gave %d, last accepted status %d", result, g.last_status);
      break;
    }
    case 9: {  // M7401_GetAlarm
      exchanged = false;
      const int result = M7401_GetAlarm(port);
      const bool on = port == 0 && LineAlive() && !g.script->modem_error &&
                      (g.script->modem_bits & m7401::kCarrierDetect);
      FUZZ_CHECK(result == (on ? 1 : 0), "GetAlarm gave %d", result);
      break;
    }
    case 10:  // M7401_GetErrorString
      exchanged = false;
      CheckErrorText(in);
      break;
    case 11: {  // M7401_GetVoltage
      const double value = M7401_GetVoltage(port, module, status_ptr);
      CheckMeter("GetVoltage", module, 0, value, with_status, status);
      break;
    }
    case 12: {  // M7401_GetCurrent
      const double value = M7401_GetCurrent(port, module, status_ptr);
      CheckMeter("GetCurrent", module, 1, value, with_status, status);
      break;
    }
    case 13: {  // M7401_GetTempearture
      const double value = M7401_GetTempearture(port, module, status_ptr);
      CheckMeter("GetTempearture", module, -1, value, with_status, status);
      break;
    }
    case 14: {  // M7401_SetValue
      const double value = in.real();
      const bool on = in.byte() & 1;
      const int result = M7401_SetValue(port, module, value, on);
      const int code = CheckIntExchange("SetValue", result, 1);
      FUZZ_CHECK(code != 0 || result == 0, "SetValue gave %d", result);
      const std::vector<Exchange> xs = Exchanges();
      if (!xs.empty()) CheckSetValueRequest(xs[0], module, value, on);
      break;
    }
    case 15: {  // M7401_GetEEPROM
      const int address = static_cast<std::int8_t>(in.byte()) + (in.byte() & 1) * 128;
      const int result = M7401_GetEEPROM(port, module, address);
      if (address < 0 || address > 127) {
        FUZZ_CHECK(result == M7401_ERR_PARAM && g.events.empty(), "GetEEPROM(%d) gave %d",
                   address, result);
        break;
      }
      if (CheckIntExchange("GetEEPROM", result, 1) == 0)
        FUZZ_CHECK(result == Exchanges()[0].payload[0], "GetEEPROM gave %d", result);
      break;
    }
    case 16: {  // M7401_SetEEPROM
      const int address = static_cast<std::int8_t>(in.byte()) + (in.byte() & 1) * 128;
      const int data = int(in.u32());
      const int result = M7401_SetEEPROM(port, module, address, data);
      if (address < 0 || address > 127) {
        FUZZ_CHECK(result == M7401_ERR_PARAM && g.events.empty(), "SetEEPROM(%d) gave %d",
                   address, result);
        break;
      }
      const int code = CheckIntExchange("SetEEPROM", result, 1);
      FUZZ_CHECK(code != 0 || result == 0, "SetEEPROM gave %d", result);
      break;
    }
    case 17: {  // line faults
      exchanged = false;
      const std::uint8_t f = in.byte();
      g.script->write_error = (f & 0x07) == 1 ? EIO : 0;
      g.script->write_accepts = (f & 0x07) == 2 ? int(f >> 4) % 4 : -1;
      g.script->has_modem_control = !(f & 0x08);
      g.script->modem_bits = (f & 0x10) ? m7401::kCarrierDetect : 0;
      g.script->modem_error = (f & 0xE0) == 0xE0 ? EIO : 0;
      g.script->open_error = (f & 0xE0) == 0xC0 ? ENOENT : 0;
      g.read_error = (f & 0x07) == 3 ? EIO : 0;
      break;
    }
    case 18: {  // bytes on the line without a request
      exchanged = false;
      Bytes noise(in.byte() % 8);
      for (auto& b : noise) b = in.byte();
      g.script->arrive(noise, m7401::line_clock().now_us() + in.byte() * 1000);
      break;
    }
    default:  // time passes
      exchanged = false;
      m7401::line_clock().sleep_us(std::int64_t(in.byte()) * 1000);
      break;
  }
  if (exchanged) Exchanges();  // keeps the accepted status up to date
  FUZZ_CHECK(M7401_GetStatusFlags(0) == g.last_status,
             "status flags %d, last accepted status %d (op %d)", M7401_GetStatusFlags(0),
             g.last_status, op % 20);
}

m7401::testing::VirtualClock fuzz_clock;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    m7401::set_line_clock(&fuzz_clock);
    m7401::set_line_factory([](int port, int* error) -> std::unique_ptr<m7401::Line> {
      if (port != 0 || g.script->open_error) {
        *error = port != 0 ? ENOENT : g.script->open_error;
        return nullptr;
      }
      return std::make_unique<RecordingLine>(g.script);
    });
    return true;
  }();
  (void)installed;

  Input in{data, size};
  g = State{};
  g.input = &in;
  g.trace = std::getenv("M7401_FUZZ_TRACE") != nullptr;
  g.script = std::make_shared<LineScript>();
  g.script->responder = [](const m7401::testing::WriteRecord&) { return NextReply(); };
  // The port table outlives an input: start from what it holds.
  g.last_status = M7401_GetStatusFlags(0);
  char drain[256];
  M7401_GetErrorString(drain, sizeof drain);
  FUZZ_CHECK(M7401_OpenPort(0, 57600) == 0, "open");

  for (int calls = 0; calls < 64 && !in.empty(); ++calls) Call(in);

  for (int port = 0; port < M7401_PORTS; ++port) M7401_ClosePort(port);
  g.script->responder = nullptr;
  g.input = nullptr;
  return 0;
}
