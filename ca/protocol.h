// Channel Access on the wire: message headers, the DBR value layouts and
// their conversions. No sockets here: the circuit and the name service feed
// bytes in and take bytes out (server.cpp).
//
// Every number on the wire is big-endian. A message is a 16-byte header
// (command, payload size, data type, element count, two parameters) and a
// payload padded to a multiple of 8 bytes. A header whose payload size is
// 0xffff and whose count is 0 is followed by two 32-bit words, the real
// payload size and count (the extended header); this server takes those
// only up to its own payload bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ca {

// The protocol's minor version this server speaks (4.13).
inline constexpr std::uint16_t kMinorVersion = 13;
inline constexpr std::uint16_t kDefaultServerPort = 5064;
inline constexpr std::uint16_t kDefaultBeaconPort = 5065;

enum Command : std::uint16_t {
  kVersion = 0,
  kEventAdd = 1,
  kEventCancel = 2,
  kRead = 3,
  kWrite = 4,
  kSearch = 6,
  kEventsOff = 8,
  kEventsOn = 9,
  kReadSync = 10,
  kError = 11,
  kClearChannel = 12,
  kBeacon = 13,
  kNotFound = 14,
  kReadNotify = 15,
  kRepeaterConfirm = 17,
  kCreateChannel = 18,
  kWriteNotify = 19,
  kClientName = 20,
  kHostName = 21,
  kAccessRights = 22,
  kEcho = 23,
  kRepeaterRegister = 24,
  kCreateChannelFailed = 26,
  kServerDisconnect = 27,
};

// Status codes (message number << 3 | severity).
enum Status : std::uint32_t {
  kEcaNormal = 1,
  kEcaAllocMem = 48,
  kEcaTooLarge = 72,
  kEcaBadType = 114,
  kEcaInternal = 142,
  kEcaGetFail = 152,
  kEcaPutFail = 160,
  kEcaBadCount = 176,
  kEcaBadString = 186,
  kEcaNoReadAccess = 368,
  kEcaNoWriteAccess = 376,
  kEcaBadChannelId = 410,
};

// Search: the client wants no answer for a name the server does not have.
inline constexpr std::uint16_t kSearchDontReply = 5;
inline constexpr std::uint16_t kSearchDoReply = 10;

// Access rights bits.
inline constexpr std::uint32_t kAccessRead = 1;
inline constexpr std::uint32_t kAccessWrite = 2;

// Monitor masks.
inline constexpr std::uint16_t kEventValue = 1;
inline constexpr std::uint16_t kEventLog = 2;
inline constexpr std::uint16_t kEventAlarm = 4;
inline constexpr std::uint16_t kEventProperty = 8;

// The seven base types, in the order of their DBR numbers.
enum class BaseType { kString = 0, kShort = 1, kFloat = 2, kEnum = 3, kChar = 4, kLong = 5, kDouble = 6 };
// What a DBR carries beside the value.
enum class DbrClass { kPlain = 0, kStatus = 1, kTime = 2, kGraphic = 3, kControl = 4 };

struct DbrType {
  BaseType base = BaseType::kDouble;
  DbrClass kind = DbrClass::kPlain;
  std::uint16_t code() const { return static_cast<std::uint16_t>(static_cast<int>(kind) * 7 + static_cast<int>(base)); }
};
// The type a DBR number stands for, if it is one of 0 .. 34.
std::optional<DbrType> DecodeDbrType(std::uint16_t code);

inline constexpr std::size_t kStringSize = 40;      // MAX_STRING_SIZE
inline constexpr std::size_t kUnitsSize = 8;        // MAX_UNITS_SIZE
inline constexpr std::size_t kEnumStrings = 16;     // MAX_ENUM_STATES
inline constexpr std::size_t kEnumStringSize = 26;  // MAX_ENUM_STRING_SIZE

// Alarm severities and conditions as records report them.
enum Severity : std::uint16_t { kNoAlarm = 0, kMinor = 1, kMajor = 2, kInvalid = 3 };
enum AlarmCondition : std::uint16_t {
  kConditionNone = 0,
  kConditionRead = 1,
  kConditionHiHi = 3,
  kConditionHigh = 4,
  kConditionLoLo = 5,
  kConditionLow = 6,
  kConditionComm = 9,
  kConditionUdf = 17,
};

// Seconds between the POSIX epoch and the protocol's (1990-01-01 UTC).
inline constexpr long long kEpicsEpochOffset = 631152000;

struct Header {
  std::uint16_t command = 0;
  std::uint32_t payloadSize = 0;  // as sent (a multiple of 8 by the rules, not always in fact)
  std::uint16_t dataType = 0;
  std::uint32_t count = 0;
  std::uint32_t param1 = 0;
  std::uint32_t param2 = 0;
};

// One whole message taken from a byte stream.
struct Message {
  Header header;
  std::vector<std::uint8_t> payload;  // exactly payloadSize bytes
};

// Splits a stream (a circuit) or a datagram into messages. Bytes are fed as
// they come; a message is taken only once it is whole. A payload beyond
// `maxPayload` is an error: the stream cannot be trusted further.
class MessageReader {
 public:
  explicit MessageReader(std::size_t maxPayload) : maxPayload_(maxPayload) {}
  enum class Result { kMessage, kNeedMore, kTooLarge };
  // Appends bytes to the buffer.
  void feed(const std::uint8_t* data, std::size_t size);
  // Takes the next whole message into `out`.
  Result next(Message& out);
  std::size_t buffered() const { return buffer_.size() - start_; }
  // The header of the message that was too large.
  const Header& lastHeader() const { return last_; }

 private:
  std::size_t maxPayload_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;
  Header last_;
};

// Appends one message; the payload is padded with zeros to a multiple of
// 8 bytes (payloadSize counts the padding). A payload of 0xffff bytes or
// more goes with an extended header.
void AppendMessage(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t dataType,
                   std::uint32_t count, std::uint32_t param1, std::uint32_t param2,
                   const std::uint8_t* payload = nullptr, std::size_t payloadSize = 0);
inline void AppendMessage(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t dataType,
                          std::uint32_t count, std::uint32_t param1, std::uint32_t param2,
                          const std::vector<std::uint8_t>& payload) {
  AppendMessage(out, command, dataType, count, param1, param2, payload.data(), payload.size());
}

// The text of a payload that holds a name: up to its first zero byte, at
// most `max` bytes; nullopt when it has no zero byte within the payload or
// is longer, or holds a byte that no PV name has (a control character).
std::optional<std::string> PayloadName(const std::vector<std::uint8_t>& payload, std::size_t max);

// --- Values -----------------------------------------------------------------

// What a PV is, for its metadata (GR and CTRL types).
struct PvInfo {
  BaseType native = BaseType::kDouble;  // kDouble, kLong, kEnum or kString
  std::string units;
  int precision = 0;
  double displayLow = 0, displayHigh = 0;
  double controlLow = 0, controlHigh = 0;
  // NaN when the PV has no such level.
  double alarmHigh, warningHigh, warningLow, alarmLow;
  std::vector<std::string> enumStrings;  // kEnum: the states' names, at most 16
  PvInfo();
};

// A PV's value at one moment.
struct PvValue {
  double number = 0;      // kDouble, kLong, kEnum (the state's index)
  std::string text;       // kString
  std::uint16_t severity = kInvalid;
  std::uint16_t condition = kConditionUdf;
  std::uint32_t stampSeconds = 0;  // since 1990
  std::uint32_t stampNanoseconds = 0;
};

// The payload of `type` for one element of the value, unpadded. False when
// the value cannot be given in that type (a string that is no number asked
// as a number).
bool EncodeValue(DbrType type, const PvInfo& info, const PvValue& value,
                 std::vector<std::uint8_t>& out);
// A string PV as an array of `count` chars ("NAME$", for texts longer than
// a DBR string): the text, zero-padded or cut to `count` bytes, after the
// metadata of the CHAR type of `type`'s class.
bool EncodeCharArray(DbrClass kind, const PvInfo& info, const PvValue& value, std::uint32_t count,
                     std::vector<std::uint8_t>& out);
// The size of a DBR's one element, unpadded.
std::size_t DbrSize(DbrType type);

// A value a client writes: one element of a plain type (the others are
// taken too, their value read past the metadata). As a number, and as the
// text it was sent as for a string.
struct WrittenValue {
  bool isText = false;
  double number = 0;
  std::string text;
};
// Decodes one element of a write; nullopt when the type is not one of
// 0 .. 34, the payload too short for it, or a string without an end.
std::optional<WrittenValue> DecodeWrite(std::uint16_t type, std::uint32_t count,
                                        const std::vector<std::uint8_t>& payload);

// Big-endian helpers.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v);
std::uint16_t GetU16(const std::uint8_t* p);
std::uint32_t GetU32(const std::uint8_t* p);

}  // namespace ca
