// The Channel Access codec: messages in and out, the DBR layouts a client
// library decodes, the values a client writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "protocol.h"

namespace ca {
namespace {

// Writes the 16 header bytes field by field instead of through AppendMessage, so a test can claim
// a payload size that does not match what follows. The four 16-bit fields land at offsets 0, 2, 4
// and 6, the two 32-bit parameters at 8 and 12.
std::vector<std::uint8_t> Header16(std::uint16_t command, std::uint16_t size, std::uint16_t type,
                                   std::uint16_t count, std::uint32_t p1, std::uint32_t p2) {
  std::vector<std::uint8_t> out;
  PutU16(out, command);
  PutU16(out, size);
  PutU16(out, type);
  PutU16(out, count);
  PutU32(out, p1);
  PutU32(out, p2);
  return out;
}

// Joins two 32-bit words, high word first, and copies the bits into a double; memcpy avoids an
// aliasing violation. There is no bounds check, so at + 8 must not exceed b.size().
double F64At(const std::vector<std::uint8_t>& b, std::size_t at) {
  const std::uint64_t bits = (static_cast<std::uint64_t>(GetU32(&b[at])) << 32) | GetU32(&b[at + 4]);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

TEST(MessageReader, TakesMessagesWholeWhateverTheirSplit) {
  std::vector<std::uint8_t> stream;
  AppendMessage(stream, kEcho, 0, 0, 0, 0);
  const std::uint8_t name[] = "HV:State";
  AppendMessage(stream, kCreateChannel, 0, 0, 7, 13, name, sizeof name);
  // The stream is 48 bytes: an echo of 16, then a header of 16 with a 9-byte name (its end
  // included) padded to 16. Splits 0 to 48 cut inside headers, inside the payload and at both
  // ends, where one feed is empty.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    MessageReader reader(1024);
    reader.feed(stream.data(), split);
    std::vector<Message> got;
    Message m;
    while (reader.next(m) == MessageReader::Result::kMessage) got.push_back(m);
    // The reader has to keep the incomplete rest from the first feed; if it dropped or reread any
    // of it, the count of 2 below would fail at that split.
    reader.feed(stream.data() + split, stream.size() - split);
    while (reader.next(m) == MessageReader::Result::kMessage) got.push_back(m);
    ASSERT_EQ(got.size(), 2u) << "split at " << split;
    EXPECT_EQ(got[1].header.command, kCreateChannel);
    EXPECT_EQ(got[1].header.param1, 7u);
    EXPECT_EQ(got[1].payload.size(), 16u);  // padded to 8
    EXPECT_EQ(PayloadName(got[1].payload, 60), "HV:State");
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(MessageReader, ExtendedHeadersAreTakenWithinTheBoundAndRefusedBeyond) {
  // Size 0xffff with count 0 announces an extended header: the real size and count follow as two
  // 32-bit words, 24 bytes of header in all. Here they say 8 and 1, followed by 8 payload bytes.
  std::vector<std::uint8_t> small = Header16(kWrite, 0xffff, 6, 0, 1, 2);
  PutU32(small, 8);
  PutU32(small, 1);
  small.insert(small.end(), 8, 0);
  MessageReader reader(1024);
  reader.feed(small.data(), small.size());
  Message m;
  ASSERT_EQ(reader.next(m), MessageReader::Result::kMessage);
  EXPECT_EQ(m.header.payloadSize, 8u);
  EXPECT_EQ(m.header.count, 1u);

  // Only the 24 header bytes are fed, so the refusal must come from the claimed size alone, not
  // after waiting for or reserving 0x7fffffff bytes. The same reader is reused, which also shows
  // that the first message was consumed whole.
  std::vector<std::uint8_t> huge = Header16(kWrite, 0xffff, 6, 0, 1, 2);
  PutU32(huge, 0x7fffffff);
  PutU32(huge, 100000);
  reader.feed(huge.data(), huge.size());
  EXPECT_EQ(reader.next(m), MessageReader::Result::kTooLarge);
  // An ordinary header beyond the bound too.
  MessageReader tight(64);
  // 72 bytes is more than the bound of 64, and again no payload is fed.
  const std::vector<std::uint8_t> big = Header16(kCreateChannel, 72, 0, 0, 1, 13);
  tight.feed(big.data(), big.size());
  EXPECT_EQ(tight.next(m), MessageReader::Result::kTooLarge);
}

TEST(PayloadName, NeedsAnEndAndPrintableBytes) {
  // Takes a braced byte list, so that zeros and missing ends can be written out exactly, which a
  // string literal would hide.
  auto p = [](std::initializer_list<std::uint8_t> bytes) { return std::vector<std::uint8_t>(bytes); };
  EXPECT_EQ(PayloadName(p({'A', 0, 0, 0}), 10), "A");
  EXPECT_EQ(PayloadName(p({'A', 'B'}), 10), std::nullopt);          // no end
  EXPECT_EQ(PayloadName(p({0, 0}), 10), std::nullopt);              // empty
  EXPECT_EQ(PayloadName(p({'A', '\n', 0}), 10), std::nullopt);      // control byte
  EXPECT_EQ(PayloadName(p({'A', 'B', 'C', 0}), 2), std::nullopt);   // too long
}

TEST(AppendMessage, PadsThePayloadAndCountsThePadding) {
  std::vector<std::uint8_t> out;
  const std::uint8_t three[] = {1, 2, 3};
  AppendMessage(out, kReadNotify, 6, 1, 1, 99, three, 3);
  ASSERT_EQ(out.size(), 24u);
  // The size field counts the padding: 3 bytes become 8, so the message is 16 + 8 = 24. Data fills
  // offsets 16 to 18, and 19 is the first padding byte, which must be zero.
  EXPECT_EQ(GetU16(&out[2]), 8u);
  EXPECT_EQ(GetU32(&out[12]), 99u);
  EXPECT_EQ(out[19], 0u);
}

// The sizes of the DBR structures as a client library lays them out.
TEST(Dbr, EveryTypeHasTheSizeOfItsStructure) {
  // Indexed by DBR code, which is 7 * class + base type, in the order string, short, float, enum,
  // char, long, double. Code 20 is 7 * 2 + 6, the TIME double: 4 bytes of status and severity, 8
  // of stamp, 4 of padding and 8 of value make 24.
  const std::size_t sizes[35] = {
      40, 2, 4, 2, 1, 4, 8,         // plain
      44, 6, 8, 6, 6, 8, 16,        // STS
      52, 16, 16, 16, 16, 16, 24,   // TIME
      44, 26, 44, 424, 20, 40, 72,  // GR
      44, 30, 52, 424, 22, 48, 88,  // CTRL
  };
  // One double PV serves all 35 codes, so every row also exercises the conversion of 1.5 to that
  // base type.
  PvInfo info;
  info.native = BaseType::kDouble;
  PvValue value;
  value.number = 1.5;
  for (std::uint16_t code = 0; code < 35; ++code) {
    const DbrType type = *DecodeDbrType(code);
    EXPECT_EQ(type.code(), code);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(EncodeValue(type, info, value, out)) << code;
    EXPECT_EQ(out.size(), sizes[code]) << "DBR type " << code;
  }
  // Codes run from 0 to 34; 35 is the first one past the CTRL double.
  EXPECT_EQ(DecodeDbrType(35), std::nullopt);
}

TEST(Dbr, ControlDoubleCarriesPrecisionUnitsLimitsAndTheValueLast) {
  PvInfo info;
  info.units = "degC";
  info.precision = 1;
  info.displayLow = 0;
  info.displayHigh = 100;
  info.controlLow = 5;
  info.controlHigh = 95;
  // The only alarm or warning limit given; the upper warning stays unset and must reach the client
  // as NaN, not as a zero that would look like a real limit.
  info.alarmHigh = 60;
  PvValue value;
  value.number = 42.5;
  value.severity = kMajor;
  value.condition = kConditionHiHi;
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(EncodeValue({BaseType::kDouble, DbrClass::kControl}, info, value, out));
  // Offsets of the 88-byte structure: status 0, severity 2, precision 4, padding 6, units 8 to 15,
  // then eight limits of 8 bytes from 16 to 79 and the value at 80. The upper limit comes before
  // the lower one in the display and control pairs.
  EXPECT_EQ(GetU16(&out[0]), kConditionHiHi);
  EXPECT_EQ(GetU16(&out[2]), kMajor);
  EXPECT_EQ(GetU16(&out[4]), 1u);  // precision
  EXPECT_STREQ(reinterpret_cast<const char*>(&out[8]), "degC");
  EXPECT_EQ(F64At(out, 16), 100.0);                // upper display
  EXPECT_EQ(F64At(out, 24), 0.0);                  // lower display
  EXPECT_EQ(F64At(out, 32), 60.0);                 // upper alarm
  EXPECT_TRUE(std::isnan(F64At(out, 40)));         // no upper warning
  EXPECT_EQ(F64At(out, 64), 95.0);                 // upper control
  EXPECT_EQ(F64At(out, 72), 5.0);                  // lower control
  EXPECT_EQ(F64At(out, 80), 42.5);
}

TEST(Dbr, TimeCarriesTheStampAndAnInvalidReadingNoNumber) {
  PvInfo info;
  PvValue value;
  value.number = std::numeric_limits<double>::quiet_NaN();
  value.severity = kInvalid;
  value.condition = kConditionComm;
  // The stamp is expected back unchanged at offsets 4 and 8, so the codec shifts no epoch; a
  // caller must supply seconds already counted the way clients expect.
  value.stampSeconds = 1168000000;
  value.stampNanoseconds = 250000000;
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(EncodeValue({BaseType::kDouble, DbrClass::kTime}, info, value, out));
  EXPECT_EQ(GetU16(&out[2]), kInvalid);
  EXPECT_EQ(GetU32(&out[4]), 1168000000u);
  EXPECT_EQ(GetU32(&out[8]), 250000000u);
  // The stamp ends at offset 12, and 4 bytes of padding align the double to 16.
  EXPECT_TRUE(std::isnan(F64At(out, 16)));
  // Asked as a string: no digits for it either.
  out.clear();
  ASSERT_TRUE(EncodeValue({BaseType::kString, DbrClass::kPlain}, info, value, out));
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data()), "nan");
}

TEST(Dbr, EnumsGiveTheirStatesAndConversionsFollowThePv) {
  PvInfo info;
  info.native = BaseType::kEnum;
  info.enumStrings = {"Off", "On"};
  PvValue value;
  value.number = 1;
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(EncodeValue({BaseType::kEnum, DbrClass::kControl}, info, value, out));
  // The number of states is at 4, then 16 slots of 26 bytes start at 6. State 1 is therefore at 6
  // + 26 = 32, and the value at 6 + 16 * 26 = 422, whether or not all the slots are used.
  EXPECT_EQ(GetU16(&out[4]), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&out[6 + 26]), "On");
  EXPECT_EQ(GetU16(&out[422]), 1u);
  out.clear();
  ASSERT_TRUE(EncodeValue({BaseType::kString, DbrClass::kPlain}, info, value, out));
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data()), "On");

  // A double as a string with its precision; as a short, clamped.
  PvInfo number;
  number.precision = 3;
  value.number = 12.3456;
  out.clear();
  ASSERT_TRUE(EncodeValue({BaseType::kString, DbrClass::kPlain}, number, value, out));
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data()), "12.346");
  // Far above the range of a short: the result must stop at 32767 and not wrap to some unrelated
  // number.
  value.number = 1e9;
  out.clear();
  ASSERT_TRUE(EncodeValue({BaseType::kShort, DbrClass::kPlain}, number, value, out));
  EXPECT_EQ(static_cast<std::int16_t>(GetU16(out.data())), 32767);

  // A text that is no number cannot be given as one; a long text is cut
  // with its end kept.
  PvInfo text;
  text.native = BaseType::kString;
  // 100 characters do not fit the fixed 40-byte string field, so 39 are kept and byte 39 is the
  // end. In the TIME form the field starts at 12, with no padding before it.
  value.text = std::string(100, 'x');
  out.clear();
  EXPECT_FALSE(EncodeValue({BaseType::kDouble, DbrClass::kPlain}, text, value, out));
  ASSERT_TRUE(EncodeValue({BaseType::kString, DbrClass::kTime}, text, value, out));
  EXPECT_EQ(out[12 + 39], 0u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&out[12])), 39u);
  out.clear();
  // As a char array the same text is not cut at 39: 200 elements are asked for, the 100 characters
  // come first and the output is still 200 bytes long.
  ASSERT_TRUE(EncodeCharArray(DbrClass::kPlain, text, value, 200, out));
  EXPECT_EQ(out.size(), 200u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(out.data())), 100u);
}

TEST(DecodeWrite, TakesOneElementOfAPlainTypeAndNothingMalformed) {
  std::vector<std::uint8_t> d;
  const double v = -2.5;
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  // The payload is big-endian, so the high word goes first; F64At reads in the same order.
  PutU32(d, static_cast<std::uint32_t>(bits >> 32));
  PutU32(d, static_cast<std::uint32_t>(bits));
  EXPECT_EQ(DecodeWrite(6, 1, d)->number, -2.5);
  std::vector<std::uint8_t> l;
  // -7 travels as 0xfffffff9; the decoder must treat it as signed, or the write would become
  // 4294967289.
  PutU32(l, static_cast<std::uint32_t>(-7));
  EXPECT_EQ(DecodeWrite(5, 1, l)->number, -7.0);
  std::vector<std::uint8_t> s(40, 0);
  std::memcpy(s.data(), "1000", 4);
  const auto text = DecodeWrite(0, 1, s);
  // "1000" stays a text even though it reads as a number; the conversion is left to whoever takes
  // the write.
  ASSERT_TRUE(text && text->isText);
  EXPECT_EQ(text->text, "1000");

  // Each call breaks one rule: 4 bytes where a double needs 8, a count of 0, a TIME type (20) with
  // an otherwise usable payload, and a string whose 8 bytes hold no terminating zero.
  EXPECT_EQ(DecodeWrite(6, 1, l), std::nullopt);                          // short payload
  EXPECT_EQ(DecodeWrite(6, 0, d), std::nullopt);                          // no element
  EXPECT_EQ(DecodeWrite(20, 1, d), std::nullopt);                         // not a plain type
  EXPECT_EQ(DecodeWrite(0, 1, std::vector<std::uint8_t>(8, 'x')), std::nullopt);  // no end
}

}  // namespace
}  // namespace ca
