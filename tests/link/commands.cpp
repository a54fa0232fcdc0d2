// The module commands on a scripted line: the bytes each one writes and on
// which select lines, how replies are decoded and scaled, parameter
// refusals, pauses, and the message each failure leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "m7401.h"
#include "support/scripted_line.h"

namespace m7401::testing {
namespace {

using CommandTest = ScriptedPortTest;

// A request frame: length, payload, additive checksum.
Bytes request(Bytes payload) {
  // The length byte counts itself and the checksum as well as the payload, hence the 2: one
  // payload byte gives 3, four give 6.
  Bytes frame{static_cast<unsigned char>(payload.size() + 2)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  unsigned char sum = 0;
  // The sum takes in the length byte and wraps modulo 256: 06 + 11 + 98 + DB + D0 makes 0x25A, so
  // the frame ends in 5A.
  for (unsigned char b : frame) sum = static_cast<unsigned char>(sum + b);
  frame.push_back(sum);
  return frame;
}

// Address 16 raises DTR alone, 18 RTS alone and 17 both; 0 and the unknown addresses leave both
// low. The levels are checked in the write record, because the lines must already be right when
// the request goes out, not just after the call.
TEST_F(CommandTest, ModuleSelectionDrivesDtrAndRts) {
  struct Case {
    int module;
    bool dtr, rts;
  };
  const Case cases[] = {{0, false, false},  {16, true, false}, {17, true, true},
                        {18, false, true},  {5, false, false}, {-1, false, false},
                        {255, false, false}};
  LineScript& s = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    // Start from a different selection so that "off" is really driven.
    s.expect_frame(0, {0, 1});
    // The Filament has both lines up, so each case that needs a line low must pull it down. For
    // module 17 itself the lines simply stay as they are.
    M7401_GetVersion(0, M7401_FILAMENT);
    s.expect_frame(0, {0, 1});
    EXPECT_EQ(M7401_GetVersion(0, c.module), 1);
    EXPECT_EQ(s.writes.back().bytes, request({0xF3}));
    EXPECT_EQ(s.writes.back().dtr, c.dtr);
    EXPECT_EQ(s.writes.back().rts, c.rts);
  }
  // The raw exports select too.
  const unsigned char byte = 0x55;
  EXPECT_EQ(M7401_WritePort(0, M7401_LENS, &byte, 1), 0);
  EXPECT_FALSE(s.writes.back().dtr);
  EXPECT_TRUE(s.writes.back().rts);
  unsigned char buffer[4];
  unsigned count = sizeof buffer;
  EXPECT_EQ(M7401_ReadPort(0, M7401_BIAS, buffer, &count), 0);
  EXPECT_EQ(count, 0u);
  // A raw read writes nothing, so there is no write record to look at and the present state of the
  // lines is checked instead.
  EXPECT_TRUE(s.dtr);
  EXPECT_FALSE(s.rts);
}

// The time goes out in tenths, cut to a whole number and then to its low byte: 25 sends 2, 2559
// sends 255, and 2560 makes 256, which wraps to 0. Zero sends 0, but the other cases below 10,
// negative ones included, send 1 so that they do not turn into the zero request.
TEST_F(CommandTest, WatchdogTimeConversion) {
  const struct {
    int time;
    unsigned char sent;
  } cases[] = {{0, 0},     {5, 1},     {9, 1},       {10, 1},    {25, 2},  {1000, 100},
               {2559, 255}, {2560, 0}, {-5, 1},      {-100, 1},  {19, 1},  {20, 2}};
  LineScript& s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    s.expect_frame(0);
    EXPECT_EQ(M7401_SetWD(0, M7401_BIAS, c.time), 0);
    EXPECT_EQ(s.writes.back().bytes, request({0xF0, c.sent}));
    EXPECT_TRUE(s.writes.back().dtr);
  }
}

// The value divided by the module's divisor becomes a 24-bit count, high byte first, and the
// lowest bit of the command says on or off. For the accelerator 1.0 / 9.982287409981914e-08 gives
// 10017744, sent as 98 DB D0. A value of 2.0 would give about 20 million, above the largest count
// of 16777215, so it is held at FF FF FF.
TEST_F(CommandTest, SetValueFrames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    int module;
    double value;
    int on;
    Bytes frame;
  } cases[] = {
      {"filament on 0.5", 17, 0.5, 1, {0x06, 0x21, 0x6E, 0x4B, 0x17, 0xF7}},
      {"accelerator on 1.0", 0, 1.0, 1, {0x06, 0x11, 0x98, 0xDB, 0xD0, 0x5A}},
      {"accelerator on 2.0 clamps", 0, 2.0, 1, {0x06, 0x11, 0xFF, 0xFF, 0xFF, 0x14}},
      {"zero, off", 0, 0.0, 0, request({0x10, 0, 0, 0})},
      {"any non-zero on is on", 16, 0.0, -7, request({0x11, 0, 0, 0})},
      {"filament off", 17, 0.0, 0, request({0x20, 0, 0, 0})},
      // 1e-3 / 6.910453630790368e-08 = 14470.8... -> 14471 (0x3887)
      {"bias rounds half up", 16, 1e-3, 1, request({0x11, 0x00, 0x38, 0x87})},
      {"lens shares the bias divisor", 18, 1e-3, 1, request({0x11, 0x00, 0x38, 0x87})},
      // An unknown address: command 0x10, the filament's divisor.
      {"unknown module", 5, 0.5, 1, request({0x11, 0x6E, 0x4B, 0x17})},
      {"just below the top", 0, 16777214.0 * 9.982287409981914e-08, 1,
       request({0x11, 0xFF, 0xFF, 0xFE})},
      {"huge", 0, 1e300, 1, request({0x11, 0xFF, 0xFF, 0xFF})},
      {"infinite", 17, inf, 1, request({0x21, 0xFF, 0xFF, 0xFF})},
      // Values below zero, and values that are no number, send zero rather
      // than a near full-scale count.
      {"tiny negative", 0, -1e-9, 1, request({0x11, 0, 0, 0})},
      {"negative", 0, -0.5, 1, request({0x11, 0, 0, 0})},
      {"negative filament", 17, -1.0, 1, request({0x21, 0, 0, 0})},
      {"minus infinity", 0, -inf, 1, request({0x11, 0, 0, 0})},
      {"not a number", 16, nan, 1, request({0x11, 0, 0, 0})},
  };
  LineScript& s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply carries a status byte and no data. Without it the call would run into the read
    // time-out and return M7401_ERR_READ instead of 0.
    s.expect_frame(0);
    EXPECT_EQ(M7401_SetValue(0, c.module, c.value, c.on), 0);
    EXPECT_EQ(s.writes.back().bytes, c.frame);
  }
}

// The three meter exports, scaled by module and quantity.
constexpr double kFull = 1.0 / 8388607;
// These are results per count. At the largest plain reading, 8388607, the three factors give about
// 1.692, 1.159 and 1.161, where kFull gives exactly 1.
constexpr double kAccVolt = 2.01662383938842e-07;
constexpr double kBiasVolt = 1.3820908085371102e-07;
constexpr double kFilCurr = 1.3834735446224872e-07;

// Bias and Lens share both commands and factors; which of the two answers depends only on the
// selection lines. The accelerator and the filament have command pairs of their own, and in each
// pair the current command is the voltage command plus one.
TEST_F(CommandTest, MeterCommandsAndFactors) {
  const struct {
    int module;
    bool current;
    unsigned char command;
    double factor;
  } cases[] = {{0, false, 0xF9, kAccVolt},  {0, true, 0xFA, kFull},
               {16, false, 0xE0, kBiasVolt}, {16, true, 0xE1, kFull},
               {18, false, 0xE0, kBiasVolt}, {18, true, 0xE1, kFull},
               {17, false, 0xE2, kFull},     {17, true, 0xE3, kFilCurr}};
  LineScript& s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.module << (c.current ? " current" : " voltage"));
    s.expect_frame(0, {0x12, 0x34, 0x56});
    // The call has to overwrite this: 99 is no expected status, so a status left untouched shows
    // up as a failure.
    int status = 99;
    const double v = c.current ? M7401_GetCurrent(0, c.module, &status)
                               : M7401_GetVoltage(0, c.module, &status);
    EXPECT_EQ(s.writes.back().bytes, request({c.command}));
    EXPECT_EQ(status, 0);
    // The comparison is exact, so the export must multiply the count by this very factor; a
    // different order of arithmetic could differ in the last bit and fail here.
    EXPECT_EQ(v, 0x123456 * c.factor);
  }
}

// The top two bits of the 24-bit reading choose the class. Bit 23 clear is a plain count; bit 23
// alone is an overflow, whose count stays unsigned; both bits set mean a negative reading in two's
// complement, so C00000 is 12582912 - 16777216 = -4194304. The value is scaled and returned in all
// three classes.
TEST_F(CommandTest, MeterStatusClasses) {
  const struct {
    Bytes raw;
    int status;
    double count;
  } cases[] = {
      {{0x00, 0x00, 0x00}, 0, 0},
      {{0x7F, 0xFF, 0xFF}, 0, 8388607},
      {{0x80, 0x00, 0x00}, M7401_METER_OVERFLOW, 8388608},
      {{0xBF, 0xFF, 0xFF}, M7401_METER_OVERFLOW, 12582911},
      {{0xC0, 0x00, 0x00}, M7401_METER_NEGATIVE, -4194304},
      {{0xFF, 0xFF, 0xFF}, M7401_METER_NEGATIVE, -1},
      {{0x40, 0x00, 0x00}, 0, 4194304},  // bit 22 alone is a plain reading
  };
  LineScript& s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    s.expect_frame(0, c.raw);
    int status = 99;
    EXPECT_EQ(M7401_GetCurrent(0, M7401_ACCELERATOR, &status), c.count * kFull);
    EXPECT_EQ(status, c.status);
  }
  s.expect_frame(0, {0x7F, 0xFF, 0xFF});
  EXPECT_EQ(M7401_GetCurrent(0, M7401_ACCELERATOR, nullptr), 1.0);  // no status wanted
}

// An unknown address is refused only after the module selection, which
// drives both lines off; no request goes out.
TEST_F(CommandTest, MeterOfAnUnknownModuleIsRefusedWithoutARequest) {
  const struct {
    const char* name;
    double (*read)(int, int, int*);
    int module;
    const char* message;  // the temperature refusal records nothing
  } cases[] = {{"voltage", M7401_GetVoltage, 5, "<getraw> error 0xfffffffe in line 279"},
               {"current", M7401_GetCurrent, 1, "<getraw> error 0xfffffffe in line 316"},
               {"temperature", M7401_GetTempearture, 19, ""}};
  LineScript& s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.expect_frame(0, {0, 1});
    ASSERT_EQ(M7401_GetVersion(0, M7401_FILAMENT), 1);
    // The version exchange only served to raise both lines. Its request is dropped from the record
    // so that an empty list proves that the refused calls sent nothing.
    s.writes.clear();
    int status = 0;
    EXPECT_EQ(c.read(0, c.module, &status), 0.0);
    EXPECT_EQ(status, M7401_ERR_PARAM);
    EXPECT_EQ(c.read(0, c.module, nullptr), 0.0);  // no status wanted
    // Reading the text also empties it. The temperature row relies on this: it expects no message,
    // and would otherwise find the one left by the current row.
    EXPECT_EQ(last_error(), c.message);
    EXPECT_TRUE(s.writes.empty());
    EXPECT_FALSE(s.dtr || s.rts);
  }
}

// The accelerator drops the low five bits and counts in steps of 0.25: 0x1900 is 6400, 6400 / 32 =
// 200, and 200 steps make 50.0. The other modules use the low 15 bits on a scale where 32767 is
// 250 degrees, so 0x4000 comes to about 125.004.
TEST_F(CommandTest, TemperatureScaling) {
  const struct {
    int module;
    Bytes raw;
    double degrees;
  } cases[] = {
      {0, {0x19, 0x00}, 50.0},
      {0, {0x19, 0x1F}, 50.0},      // the low five bits are below a step
      {0, {0x19, 0x20}, 50.25},
      {0, {0xFF, 0xFF}, 511.75},    // the top bit is no sign
      {16, {0x80, 0x00}, 0.0},      // bit 15 ignored
      {16, {0x7F, 0xFF}, 250.0},
      {17, {0xFF, 0xFF}, 250.0},
      {18, {0x40, 0x00}, 16384 * 0.007629627368999298},
  };
  LineScript& s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.module << " " << c.degrees);
    s.expect_frame(0, c.raw);
    int status = 99;
    EXPECT_DOUBLE_EQ(M7401_GetTempearture(0, c.module, &status), c.degrees);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(s.writes.back().bytes, request({0x02}));
  }
}

TEST_F(CommandTest, EepromReadAndWrite) {
  LineScript& s = open();
  s.expect_frame(0, {0xAB});
  EXPECT_EQ(M7401_GetEEPROM(0, M7401_LENS, 127), 0xAB);
  EXPECT_EQ(s.writes.back().bytes, request({0xF2, 0x7F}));
  EXPECT_TRUE(s.writes.back().rts);

  // The module answers a write only after it has stored the byte: the
  // reply is read 100 ms after the request.
  s.expect({Piece{150'000, reply_frame(0)}});
  // The read time-out is 100 ms, so a read begun right after the request would give up before this
  // reply. With the pause first, the reply arrives 50 ms into the read and the call takes 150 ms
  // in all.
  const std::int64_t start = clock.now_us();
  EXPECT_EQ(M7401_SetEEPROM(0, M7401_BIAS, 0, 0x1FF), 0);
  // Only the low byte of the value is sent, so 0x1FF goes out as FF and is not refused; the
  // address, by contrast, is checked.
  EXPECT_EQ(s.writes.back().bytes, request({0xF1, 0x00, 0xFF}));
  EXPECT_EQ(clock.now_us() - start, 150'000);
}

TEST_F(CommandTest, EepromAddressOutsideTheTableIsRefusedBeforeSelection) {
  LineScript& s = open();
  s.expect_frame(0, {0, 1});
  M7401_GetVersion(0, M7401_FILAMENT);
  // Taken after the version exchange, which selects as well. The refused calls name module 0,
  // whose selection would drop both lines, so the count and the lines each show that no selection
  // took place.
  const int selects = s.selects;
  for (int address : {-1, 128, 1000}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(M7401_GetEEPROM(0, 0, address), M7401_ERR_PARAM);
    EXPECT_EQ(M7401_SetEEPROM(0, 0, address, 1), M7401_ERR_PARAM);
  }
  EXPECT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(s.selects, selects);
  EXPECT_TRUE(s.dtr && s.rts);  // still the Filament
  EXPECT_EQ(last_error(), "");
}

// One call makes two exchanges, FC to read the flags and F8 to clear them. The flags are returned
// only if both succeed.
TEST_F(CommandTest, FaultFlagsReadThenClear) {
  LineScript& s = open();
  s.expect_frame(0, {0xC3});
  s.expect_frame(0);
  EXPECT_EQ(M7401_GetFaultFlags(0, M7401_FILAMENT), 0xC3);
  EXPECT_EQ(s.frames(), (std::vector<Bytes>{request({0xFC}), request({0xF8})}));

  // First exchange fails: no clear is sent.
  s.writes.clear();
  // No reply is scripted here, so the read request times out. A clear sent after that would wipe
  // flags the caller has never seen.
  EXPECT_EQ(M7401_GetFaultFlags(0, 0), M7401_ERR_READ);
  EXPECT_EQ(s.frames(), (std::vector<Bytes>{request({0xFC})}));
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffffc in line 231");

  // Second exchange fails: its code, the flags are lost.
  s.expect_frame(0, {0x01});
  EXPECT_EQ(M7401_GetFaultFlags(0, 0), M7401_ERR_READ);
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffffc in line 247");
}

TEST_F(CommandTest, ResetTurnsOffWaitsSendsAndDiscards) {
  LineScript& s = open();
  s.expect_frame(0);
  s.expect({Piece{50'000, {0xDE, 0xAD}}, Piece{150'000, {0xBE}}});  // chatter after the reset
  const std::int64_t start = clock.now_us();
  EXPECT_EQ(M7401_Reset(0, M7401_FILAMENT, 0), 0);
  ASSERT_EQ(s.writes.size(), 2u);
  EXPECT_EQ(s.writes[0].bytes, request({0x20, 0, 0, 0}));
  EXPECT_EQ(s.writes[1].bytes, (Bytes{0x03, 0xF4, 0xF7}));
  EXPECT_TRUE(s.writes[1].dtr && s.writes[1].rts);
  // The set value is answered at once, so this gap is the pause alone. Another 100 ms follow the
  // reset request before the receiver is emptied, which makes up the 600 ms below.
  EXPECT_EQ(s.writes[1].at_us - s.writes[0].at_us, 500'000);
  EXPECT_EQ(clock.now_us() - start, 600'000);
  ASSERT_EQ(s.input.size(), 1u);  // what came within 100 ms is gone
  EXPECT_EQ(s.input.front().byte, 0xBE);

  // flag non-zero: 0xF5. A silent module only costs the set value's
  // time-out, and its message is all that is left.
  s.writes.clear();
  // The reset request goes out even though the set value got no answer, and the result is 0: only
  // a failure to write the reset itself is returned.
  EXPECT_EQ(M7401_Reset(0, M7401_ACCELERATOR, 1), 0);
  EXPECT_EQ(s.writes.back().bytes, (Bytes{0x03, 0xF5, 0xF8}));
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffffc in line 394");

  // A request that cannot be written: -3, and no message of its own.
  s.write_error = EIO;
  // Both writes fail here. The text comes from the set value, while the result comes from the
  // reset request.
  EXPECT_EQ(M7401_Reset(0, 0, 0), M7401_ERR_WRITE);
  EXPECT_EQ(last_error(), "<sendpacket> error 0xfffffffd in line 388");
}

// Bit 0x80 of the modem bits decides, and 0x7F shows that no other bit counts. A result of 0 also
// covers a failed read of the bits, a closed port and an index outside the table, so it does not
// prove that the line was read.
TEST_F(CommandTest, AlarmFollowsCarrierDetectWithoutSelecting) {
  LineScript& s = open();
  const int selects = s.selects;
  s.modem_bits = 0x80;
  EXPECT_EQ(M7401_GetAlarm(0), 1);
  s.modem_bits = 0x7F;
  EXPECT_EQ(M7401_GetAlarm(0), 0);
  s.modem_bits = 0x80;
  s.modem_error = EIO;
  EXPECT_EQ(M7401_GetAlarm(0), 0);
  EXPECT_EQ(s.selects, selects);
  EXPECT_EQ(M7401_GetAlarm(1), 0);  // closed
  EXPECT_EQ(M7401_GetAlarm(8), 0);
  EXPECT_EQ(M7401_GetAlarm(-1), 0);
}

// Each failing exchange leaves one message naming the routine and the
// place it failed.
TEST_F(CommandTest, FailureMessages) {
  const std::function<int()> version = [] { return M7401_GetVersion(0, 16); };
  const std::function<int()> watchdog = [] { return M7401_SetWD(0, 16, 1000); };
  const std::function<int()> set_value = [] { return M7401_SetValue(0, 16, 0.1, 1); };
  const std::function<int()> read_eeprom = [] { return M7401_GetEEPROM(0, 16, 3); };
  const std::function<int()> write_eeprom = [] { return M7401_SetEEPROM(0, 16, 3, 4); };
  const std::function<int()> fault_flags = [] { return M7401_GetFaultFlags(0, 16); };
  // The meter exports return 0.0 on failure and hand the code out through the status pointer. This
  // wrapper returns that code, so they fit the same table as the exports that return it directly.
  auto status_of = [](double (*read)(int, int, int*)) {
    return std::function<int()>([read] {
      int status = 0;
      EXPECT_EQ(read(0, 16, &status), 0.0);
      return status;
    });
  };
  // Voltage and current name one place for both failures, so only the code tells them apart:
  // fffffffd is -3, a failed write, and fffffffc is -4, a failed read. The other routines have a
  // separate place for each.
  const struct {
    const char* name;
    std::function<int()> call;
    const char* send_failure;
    const char* receive_failure;
  } cases[] = {
      {"version", version, "<sendpacket> error 0xfffffffd in line 172",
       "<recpacket> error 0xfffffffc in line 178"},
      {"watchdog", watchdog, "<sendpacket> error 0xfffffffd in line 200",
       "<recpacket> error 0xfffffffc in line 206"},
      {"fault flags", fault_flags, "<sendpacket> error 0xfffffffd in line 225",
       "<recpacket> error 0xfffffffc in line 231"},
      {"voltage", status_of(M7401_GetVoltage), "<getraw> error 0xfffffffd in line 279",
       "<getraw> error 0xfffffffc in line 279"},
      {"current", status_of(M7401_GetCurrent), "<getraw> error 0xfffffffd in line 316",
       "<getraw> error 0xfffffffc in line 316"},
      {"set value", set_value, "<sendpacket> error 0xfffffffd in line 388",
       "<recpacket> error 0xfffffffc in line 394"},
      {"read eeprom", read_eeprom, "<sendpacket> error 0xfffffffd in line 440",
       "<recpacket> error 0xfffffffc in line 446"},
      {"write eeprom", write_eeprom, "<sendpacket> error 0xfffffffd in line 470",
       "<recpacket> error 0xfffffffc in line 478"},
      {"temperature", status_of(M7401_GetTempearture),
       "<sendpacket> error 0xfffffffd in line 563", "<recpacket> error 0xfffffffc in line 569"},
  };
  LineScript& s = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each routine runs twice: first the write is refused, then the write passes but no reply is
    // scripted, so the read times out. Reading the text in between empties it, so the second
    // message must come from the second call.
    s.write_error = EIO;
    EXPECT_EQ(c.call(), M7401_ERR_WRITE);
    EXPECT_EQ(last_error(), c.send_failure);
    s.write_error = 0;
    EXPECT_EQ(c.call(), M7401_ERR_READ);
    EXPECT_EQ(last_error(), c.receive_failure);
  }
  // The clearing exchange of the fault flags has places of its own.
  s.expect_frame(0, {1});
  s.expect(at_once({}));  // the clear gets no answer
  EXPECT_EQ(M7401_GetFaultFlags(0, 16), M7401_ERR_READ);
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffffc in line 247");
  // The error has to start between the two writes of one call. The responder runs on the first
  // request, so that write has already passed; it supplies the flags and makes the clear request
  // fail. Setting the error before the call would stop the first request instead.
  s.responder = [&s](const WriteRecord&) {
    s.write_error = EIO;  // the next write fails
    return at_once(reply_frame(0, {1}));
  };
  EXPECT_EQ(M7401_GetFaultFlags(0, 16), M7401_ERR_WRITE);
  EXPECT_EQ(last_error(), "<sendpacket> error 0xfffffffd in line 241");
}

}  // namespace
}  // namespace m7401::testing
