// Request and reply frames on a scripted line: framing and checksums,
// replies in pieces, time-outs, bad checksums, purging, status flags and the
// last-error text.
#include <gtest/gtest.h>

#include <cstring>

#include "m7401.h"
#include "protocol.h"
#include "support/scripted_line.h"

namespace m7401::testing {
namespace {

using ProtocolTest = ScriptedPortTest;

TEST_F(ProtocolTest, VersionRequestAndReplyFrames) {
  LineScript& s = open();
  s.expect(at_once({0x7E, 0x42, 0x01, 0x02, 0xC3}));  // 7E + 42 + 01 + 02 = C3
  EXPECT_EQ(M7401_GetVersion(0, M7401_FILAMENT), 0x0102);
  ASSERT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(s.writes[0].bytes, (Bytes{0x03, 0xF3, 0xF6}));
  EXPECT_EQ(M7401_GetStatusFlags(0), 0x42);
}

TEST_F(ProtocolTest, FourBytePayloadMakesASixByteFrame) {
  LineScript& s = open();
  s.expect_frame(0);
  EXPECT_EQ(M7401_SetValue(0, M7401_FILAMENT, 0.5, 1), 0);
  EXPECT_EQ(s.frames(), (std::vector<Bytes>{{0x06, 0x21, 0x6E, 0x4B, 0x17, 0xF7}}));
}

TEST_F(ProtocolTest, ChecksumWrapsModulo256AndCoversTheLeadingByte) {
  LineScript& s = open();
  // Leading FF: with it the sum is 0x1FE -> FE; without it it would be FF.
  s.expect(at_once({0xFF, 0xFE, 0x00, 0x01, 0xFE}));
  EXPECT_EQ(M7401_GetVersion(0, 0), 1);
  s.expect(at_once({0xFF, 0xFE, 0x00, 0x01, 0xFF}));
  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_CHECKSUM);
}

// A reply may come in any number of pieces as long as no read time-out
// (100 ms) passes without a byte; the gap is what counts, not the total.
TEST_F(ProtocolTest, ReplyInPieces) {
  const Bytes frame = reply_frame(0x11, {0x12, 0x34});
  struct Case {
    const char* name;
    std::vector<std::int64_t> arrivals_ms;  // one per byte of the frame
    int expected;
  };
  const Case cases[] = {
      {"three pieces, long total", {0, 0, 90, 90, 180}, 0x1234},
      {"every byte late but in time", {10, 100, 190, 280, 370}, 0x1234},
      {"gap of more than a time-out", {0, 0, 90, 250, 250}, M7401_ERR_READ},
      {"nothing in the first time-out", {150, 150, 150, 150, 150}, M7401_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineScript& s = open();
    s.input.clear();
    Reply reply;
    for (size_t i = 0; i < frame.size(); ++i)
      reply.push_back(Piece{c.arrivals_ms[i] * 1000, {frame[i]}});
    s.expect(reply);
    EXPECT_EQ(M7401_GetVersion(0, 0), c.expected);
    M7401_ClosePort(0);
    clock.sleep_us(1'000'000);
  }
}

TEST_F(ProtocolTest, TimeOutMessageAndStatusKept) {
  LineScript& s = open();
  s.expect_frame(0x21, {0x00, 0x07});
  ASSERT_EQ(M7401_GetVersion(0, 0), 7);
  const std::int64_t before = clock.now_us();
  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_READ);
  EXPECT_EQ(clock.now_us() - before, 100'000);  // one read time-out, no retry
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffffc in line 178");
  EXPECT_EQ(M7401_GetStatusFlags(0), 0x21);
}

TEST_F(ProtocolTest, BadChecksumKeepsStatusAndDropsTheRest) {
  LineScript& s = open();
  s.expect_frame(0x21, {0x00, 0x07});
  ASSERT_EQ(M7401_GetVersion(0, 0), 7);
  Bytes bad = reply_frame(0x99, {0x00, 0x08});
  bad.back() ^= 1;
  bad.push_back(0xEE);  // trailing noise in the same burst
  s.expect(at_once(bad));
  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_CHECKSUM);
  EXPECT_EQ(M7401_GetStatusFlags(0), 0x21);
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffff9 in line 178");
  EXPECT_TRUE(s.input.empty());
}

// A reply that comes too late must not be taken as the reply to the next
// request: the receiver is emptied before each request goes out.
TEST_F(ProtocolTest, LateReplyIsNotTakenAsTheNextReply) {
  LineScript& s = open();
  s.expect({Piece{250'000, reply_frame(0x01, {0x01, 0x01})}});
  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_READ);
  clock.sleep_us(300'000);  // the late reply is now waiting in the receiver
  ASSERT_FALSE(s.input.empty());
  s.expect({Piece{5'000, reply_frame(0x02, {0x02, 0x02})}});
  EXPECT_EQ(M7401_GetVersion(0, 0), 0x0202);
  EXPECT_EQ(M7401_GetStatusFlags(0), 0x02);
}

TEST_F(ProtocolTest, LatePieceOfAReplyIsNotTakenAsTheNextReply) {
  LineScript& s = open();
  const Bytes first = reply_frame(0x01, {0x01, 0x01});
  s.expect({Piece{0, Bytes(first.begin(), first.begin() + 2)},
            Piece{250'000, Bytes(first.begin() + 2, first.end())}});
  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_READ);
  clock.sleep_us(200'000);
  s.expect_frame(0x02, {0x02, 0x02});
  EXPECT_EQ(M7401_GetVersion(0, 0), 0x0202);
}

TEST_F(ProtocolTest, WriteFailuresGiveMinusThree) {
  struct Case {
    const char* name;
    int write_error;
    int write_accepts;
  };
  const Case cases[] = {{"write error", EIO, -1}, {"short write", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineScript& s = open();
    s.write_error = c.write_error;
    s.write_accepts = c.write_accepts;
    s.expect_frame(0, {0, 1});
    EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_WRITE);
    EXPECT_EQ(last_error(), "<sendpacket> error 0xfffffffd in line 172");
    M7401_ClosePort(0);
  }
  // A port that was never opened, and one outside the table.
  EXPECT_EQ(M7401_GetVersion(3, 0), M7401_ERR_WRITE);
  EXPECT_EQ(M7401_GetVersion(8, 0), M7401_ERR_WRITE);
  EXPECT_EQ(M7401_GetVersion(-1, 0), M7401_ERR_WRITE);
}

TEST_F(ProtocolTest, OversizedFramesAreRefusedBeforeThePort) {
  LineScript& s = open();
  s.arrive(reply_frame(0, Bytes(9, 0)), clock.now_us());
  unsigned char buffer[16] = {};
  EXPECT_EQ(sendpacket(0, buffer, 12), M7401_ERR_INTERNAL);
  EXPECT_EQ(recpacket(0, buffer, 9), M7401_ERR_INTERNAL);
  EXPECT_TRUE(s.writes.empty());
  EXPECT_EQ(s.input.size(), 12u);  // nothing read or purged
  // The largest frames still go through.
  EXPECT_EQ(sendpacket(0, buffer, 11), 0);
  ASSERT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(s.writes[0].bytes.size(), 13u);
  EXPECT_EQ(s.writes[0].bytes[0], 13);
  s.arrive(reply_frame(0x33, Bytes{1, 2, 3, 4, 5, 6, 7, 8}), clock.now_us());
  EXPECT_EQ(recpacket(0, buffer, 8), 0);
  EXPECT_EQ(buffer[7], 8);
}

// The status belongs to the port table, which lives as long as the process:
// ports 6 and 7 are used by no other test here.
TEST_F(ProtocolTest, StatusFlagsPerPort) {
  EXPECT_EQ(M7401_GetStatusFlags(8), M7401_ERR_PORT);
  EXPECT_EQ(M7401_GetStatusFlags(-1), M7401_ERR_PORT);
  LineScript& s6 = open(6);
  LineScript& s7 = open(7);
  EXPECT_EQ(M7401_GetStatusFlags(7), 0);
  s7.expect_frame(0x5C, {0, 3});
  ASSERT_EQ(M7401_GetVersion(7, 0), 3);
  EXPECT_EQ(M7401_GetStatusFlags(7), 0x5C);
  EXPECT_EQ(M7401_GetStatusFlags(6), 0);
  EXPECT_TRUE(s6.writes.empty());
  // The status outlives a close and a reopen of the port.
  M7401_ClosePort(7);
  EXPECT_EQ(M7401_GetStatusFlags(7), 0x5C);
  open(7);
  EXPECT_EQ(M7401_GetStatusFlags(7), 0x5C);
}

// The last-error text: bounded copy, cleared by reading, kept by successes.
class ErrorTextTest : public ScriptedPortTest {
 protected:
  // Leaves a 41-character message.
  void fail_send() {
    EXPECT_EQ(M7401_GetVersion(5, 0), M7401_ERR_WRITE);
  }
  static constexpr char kText[] = "<sendpacket> error 0xfffffffd in line 172";
};

TEST_F(ErrorTextTest, ShortCountCopiesWithoutTerminator) {
  static_assert(sizeof kText - 1 == 41);
  fail_send();
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(M7401_GetErrorString(buffer, 20), 20);
  EXPECT_EQ(std::string(buffer, 20), std::string(kText, 20));
  EXPECT_EQ(buffer[20], '#');
  EXPECT_EQ(last_error(), "");  // emptied by the read
}

TEST_F(ErrorTextTest, LongCountZeroFillsTheBuffer) {
  fail_send();
  char buffer[300];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(M7401_GetErrorString(buffer, 256), 41);
  EXPECT_STREQ(buffer, kText);
  for (int i = 41; i < 256; ++i) ASSERT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[256], '#');
  // A second read finds nothing and zero-fills.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(M7401_GetErrorString(buffer, 256), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST_F(ErrorTextTest, CountOfExactLengthAndCountBeyondTheBuffer) {
  fail_send();
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(M7401_GetErrorString(buffer, 41), 41);  // text as long as count: no terminator
  EXPECT_EQ(buffer[41], '#');
  fail_send();
  std::vector<char> big(1000, '#');
  EXPECT_EQ(M7401_GetErrorString(big.data(), 1000), 41);
  EXPECT_EQ(big[255], 0);
  EXPECT_EQ(big[256], '#');  // never more than 256 bytes written
}

TEST_F(ErrorTextTest, ZeroCountCopiesNothingButEmptiesTheText) {
  fail_send();
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(M7401_GetErrorString(buffer, 0), 0);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(last_error(), "");
}

TEST_F(ErrorTextTest, SuccessKeepsTheMessageAndAFailureReplacesIt) {
  LineScript& s = open();
  fail_send();
  s.expect_frame(0, {0, 1});
  ASSERT_EQ(M7401_GetVersion(0, 0), 1);
  EXPECT_EQ(last_error(), kText);
  fail_send();
  EXPECT_EQ(M7401_GetVersion(0, 0), M7401_ERR_READ);  // a failure on another port replaces it
  EXPECT_EQ(last_error(), "<recpacket> error 0xfffffffc in line 178");
}

}  // namespace
}  // namespace m7401::testing
