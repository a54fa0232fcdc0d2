/*
 * Encodes and decodes the Channel Access wire format, with all numbers big-endian. Received bytes
 * go in through MessageReader::feed and come out as whole messages from next; AppendMessage builds
 * the outgoing ones. EncodeValue turns a PV's value and metadata into a DBR payload,
 * EncodeCharArray does so for text sent as chars, and DecodeWrite turns a written payload back
 * into a number or text. The encoders append to the caller's vector and leave it as it was when
 * they return false.
 */
#include "protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ca {

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t GetU32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The code is seven base types times five classes: 20 gives base 20 % 7 = 6, a double, and class
// 20 / 7 = 2, with time stamp. 34 is the last, a control double.
std::optional<DbrType> DecodeDbrType(std::uint16_t code) {
  if (code > 34) return std::nullopt;
  return DbrType{static_cast<BaseType>(code % 7), static_cast<DbrClass>(code / 7)};
}

// --- Messages -------------------------------------------------------------

void MessageReader::feed(const std::uint8_t* data, std::size_t size) {
  // Bytes before start_ are already consumed. They are dropped when nothing else is left, or once
  // more than 64 KiB have piled up, so that the rest is not moved for every message.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

// Nothing is consumed unless a whole message is there: on kNeedMore the header is simply parsed
// again after the next feed. On kTooLarge start_ stays too, so a further call gives the same
// answer.
MessageReader::Result MessageReader::next(Message& out) {
  const std::size_t available = buffer_.size() - start_;
  if (available < 16) return Result::kNeedMore;
  const std::uint8_t* p = buffer_.data() + start_;
  Header h;
  h.command = GetU16(p);
  h.payloadSize = GetU16(p + 2);
  h.dataType = GetU16(p + 4);
  h.count = GetU16(p + 6);
  h.param1 = GetU32(p + 8);
  h.param2 = GetU32(p + 12);
  std::size_t headerSize = 16;
  // Size 0xffff with count 0 marks the extended header, whose real size and count follow as two
  // 32-bit numbers, 24 bytes in all.
  if (h.payloadSize == 0xffff && h.count == 0) {
    if (available < 24) return Result::kNeedMore;
    h.payloadSize = GetU32(p + 16);
    h.count = GetU32(p + 20);
    headerSize = 24;
  }
  last_ = h;
  // Tested before waiting for the payload, so an oversized message is refused from its header and
  // not collected first. last_ already holds that header.
  if (h.payloadSize > maxPayload_) return Result::kTooLarge;
  if (available < headerSize + h.payloadSize) return Result::kNeedMore;
  out.header = h;
  out.payload.assign(p + headerSize, p + headerSize + h.payloadSize);
  start_ += headerSize + h.payloadSize;
  return Result::kMessage;
}

void AppendMessage(std::vector<std::uint8_t>& out, std::uint16_t command, std::uint16_t dataType,
                   std::uint32_t count, std::uint32_t param1, std::uint32_t param2,
                   const std::uint8_t* payload, std::size_t payloadSize) {
  // Rounds up to a multiple of 8: 13 becomes 16, while 8 and 0 stay. The header carries the padded
  // size, so a reader cannot tell the padding from the data by it.
  const std::size_t padded = (payloadSize + 7) & ~static_cast<std::size_t>(7);
  // 65528 is the largest padded size that fits the short form; a payload of 65529 bytes pads to
  // 65536 and takes the extended one.
  const bool extended = padded >= 0xffff || count >= 0xffff;
  PutU16(out, command);
  PutU16(out, extended ? 0xffff : static_cast<std::uint16_t>(padded));
  PutU16(out, dataType);
  PutU16(out, extended ? 0 : static_cast<std::uint16_t>(count));
  PutU32(out, param1);
  PutU32(out, param2);
  if (extended) {
    PutU32(out, static_cast<std::uint32_t>(padded));
    PutU32(out, count);
  }
  if (payloadSize > 0) out.insert(out.end(), payload, payload + payloadSize);
  out.insert(out.end(), padded - payloadSize, 0);
}

// The zero byte must lie within the payload and the name must have 1 to max bytes. Spaces, control
// characters and DEL are refused; bytes from 0x80 up pass.
std::optional<std::string> PayloadName(const std::vector<std::uint8_t>& payload, std::size_t max) {
  const auto end = std::find(payload.begin(), payload.end(), 0);
  if (end == payload.end()) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(end - payload.begin());
  if (length == 0 || length > max) return std::nullopt;
  std::string name(payload.begin(), end);
  for (unsigned char c : name)
    if (c < 0x21 || c == 0x7f) return std::nullopt;
  return name;
}

// --- Values -----------------------------------------------------------------

PvInfo::PvInfo()
    : alarmHigh(std::numeric_limits<double>::quiet_NaN()),
      warningHigh(std::numeric_limits<double>::quiet_NaN()),
      warningLow(std::numeric_limits<double>::quiet_NaN()),
      alarmLow(std::numeric_limits<double>::quiet_NaN()) {}

namespace {

// Indexed by the BaseType number, so the order is that of the wire codes: string, short, float,
// enum, char, long, double.
constexpr std::size_t kBaseSize[7] = {kStringSize, 2, 4, 2, 1, 4, 8};

// A number kept inside an integer type's range (NaN gives 0).
template <typename T>
T Clamp(double v) {
  // NaN and the limits are dealt with before the cast, as casting a value outside T's range is
  // undefined. For a 16-bit integer 40000 gives 32767, and 2.5 rounds away from zero to 3.
  if (std::isnan(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(std::lround(v));
}

void PutF32(std::vector<std::uint8_t>& out, double v) {
  float f = static_cast<float>(v);
  // A finite value beyond float's range, such as 1e39, is sent as the largest float and not as
  // infinity; true infinities and NaN go through as they are.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
    f = v > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutU32(out, bits);
}
void PutF64(std::vector<std::uint8_t>& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  PutU32(out, static_cast<std::uint32_t>(bits >> 32));
  PutU32(out, static_cast<std::uint32_t>(bits));
}
void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size) {
  // Always ended by a zero byte within its field.
  const std::size_t n = std::min(text.size(), size - 1);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(n));
  out.insert(out.end(), size - n, 0);
}
void Pad(std::vector<std::uint8_t>& out, std::size_t n) { out.insert(out.end(), n, 0); }

// A number of the base type (limits and values alike).
void PutNumber(std::vector<std::uint8_t>& out, BaseType base, double v) {
  switch (base) {
    case BaseType::kShort: PutU16(out, static_cast<std::uint16_t>(Clamp<std::int16_t>(v))); break;
    case BaseType::kFloat: PutF32(out, v); break;
    case BaseType::kEnum: PutU16(out, Clamp<std::uint16_t>(v)); break;
    case BaseType::kChar: out.push_back(Clamp<std::uint8_t>(v)); break;
    case BaseType::kLong: PutU32(out, static_cast<std::uint32_t>(Clamp<std::int32_t>(v))); break;
    case BaseType::kDouble: PutF64(out, v); break;
    // Text has no numeric form; EncodeValue writes it with PutText instead.
    case BaseType::kString: break;
  }
}

// The value as text, the way a record gives a number as a string.
std::string ValueText(const PvInfo& info, const PvValue& value) {
  switch (info.native) {
    case BaseType::kString: return value.text;
    case BaseType::kEnum: {
      const double i = value.number;
      // A number outside the states is given as digits: 5 with two states reads "5".
      if (i >= 0 && i < static_cast<double>(info.enumStrings.size()))
        return info.enumStrings[static_cast<std::size_t>(i)];
      char text[32];
      std::snprintf(text, sizeof text, "%.0f", i);
      return text;
    }
    case BaseType::kDouble:
    case BaseType::kFloat: {
      char text[64];
      if (std::isnan(value.number)) return "nan";
      std::snprintf(text, sizeof text, "%.*f", std::clamp(info.precision, 0, 17), value.number);
      // Too long for a string field in plain notation, so the exponent form is used: 1e40 with
      // precision 3 would need 45 characters and becomes "1.000e+40".
      if (std::strlen(text) >= kStringSize)
        std::snprintf(text, sizeof text, "%.*e", std::clamp(info.precision, 0, 17), value.number);
      return text;
    }
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f", value.number);
      return text;
    }
  }
}

// The value as a number; false for a text that is none.
bool ValueNumber(const PvInfo& info, const PvValue& value, double* out) {
  if (info.native != BaseType::kString) {
    *out = value.number;
    return true;
  }
  const char* begin = value.text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // An empty text or one without a leading number is refused. Trailing spaces are allowed, so
  // "12.5 " is 12.5 but "12.5 V" is no number.
  if (end == begin) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace

// Includes the pad bytes that align the value. A time-stamped double has 4 bytes of status and
// severity, 8 of stamp, 4 of padding and 8 of value: 24. EncodeValue checks its result against
// this, so both must change together.
std::size_t DbrSize(DbrType type) {
  const std::size_t b = kBaseSize[static_cast<int>(type.base)];
  switch (type.kind) {
    case DbrClass::kPlain: return b;
    case DbrClass::kStatus:
      if (type.base == BaseType::kChar) return 6;
      if (type.base == BaseType::kDouble) return 16;
      return 4 + b;
    case DbrClass::kTime:
      if (type.base == BaseType::kString) return 52;
      if (type.base == BaseType::kDouble) return 24;
      return 16;
    case DbrClass::kGraphic:
    case DbrClass::kControl: {
      const std::size_t limits = type.kind == DbrClass::kControl ? 8 : 6;
      switch (type.base) {
        case BaseType::kString: return 44;
        case BaseType::kEnum: return 4 + 2 + kEnumStrings * kEnumStringSize + 2;
        case BaseType::kShort: return 4 + kUnitsSize + limits * 2 + 2;
        case BaseType::kFloat: return 4 + 4 + kUnitsSize + limits * 4 + 4;
        case BaseType::kChar: return 4 + kUnitsSize + limits + 2;
        case BaseType::kLong: return 4 + kUnitsSize + limits * 4 + 4;
        case BaseType::kDouble: return 4 + 4 + kUnitsSize + limits * 8 + 8;
      }
    }
  }
  return 0;
}

bool EncodeValue(DbrType type, const PvInfo& info, const PvValue& value,
                 std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  double number = 0;
  std::string text;
  // The conversion comes before the first byte is written, so a text that is no number fails with
  // out untouched.
  if (type.base == BaseType::kString) {
    text = ValueText(info, value);
  } else if (!ValueNumber(info, value, &number)) {
    return false;
  }
  const BaseType base = type.base;
  auto putValue = [&] {
    if (base == BaseType::kString)
      PutText(out, text, kStringSize);
    else
      PutNumber(out, base, number);
  };
  if (type.kind == DbrClass::kPlain) {
    putValue();
    return true;
  }
  PutU16(out, value.condition);
  PutU16(out, value.severity);

  if (type.kind == DbrClass::kStatus) {
    if (base == BaseType::kChar) Pad(out, 1);
    if (base == BaseType::kDouble) Pad(out, 4);
    putValue();
  } else if (type.kind == DbrClass::kTime) {
    PutU32(out, value.stampSeconds);
    PutU32(out, value.stampNanoseconds);
    if (base == BaseType::kShort || base == BaseType::kEnum) Pad(out, 2);
    if (base == BaseType::kChar) Pad(out, 3);
    if (base == BaseType::kDouble) Pad(out, 4);
    putValue();
  } else if (base == BaseType::kString) {
    // The string forms of these two classes carry no units or limits, just status, severity and
    // text.
    putValue();
  } else if (base == BaseType::kEnum) {
    // The layout has a fixed number of state slots, so unused ones are written empty. A PV that is
    // no enum reports 0 states.
    const std::size_t states = std::min(info.enumStrings.size(), kEnumStrings);
    PutU16(out, static_cast<std::uint16_t>(info.native == BaseType::kEnum ? states : 0));
    for (std::size_t i = 0; i < kEnumStrings; ++i)
      PutText(out, i < states && info.native == BaseType::kEnum ? info.enumStrings[i] : "",
              kEnumStringSize);
    putValue();
  } else {
    if (base == BaseType::kFloat || base == BaseType::kDouble) {
      PutU16(out, static_cast<std::uint16_t>(std::clamp(info.precision, 0, 17)));
      Pad(out, 2);
    }
    PutText(out, info.units, kUnitsSize);
    // The order is the wire's. Limits that are not set are NaN: the float types send them so, the
    // integer types send 0 through Clamp.
    const double levels[6] = {info.displayHigh, info.displayLow, info.alarmHigh,
                              info.warningHigh, info.warningLow, info.alarmLow};
    for (double level : levels) PutNumber(out, base, level);
    if (type.kind == DbrClass::kControl) {
      PutNumber(out, base, info.controlHigh);
      PutNumber(out, base, info.controlLow);
    }
    if (base == BaseType::kChar) Pad(out, 1);
    putValue();
  }
  // Every layout above is the DBR's whole size.
  if (out.size() - start != DbrSize(type)) {
    out.resize(start);
    return false;
  }
  return true;
}

bool EncodeCharArray(DbrClass kind, const PvInfo& info, const PvValue& value, std::uint32_t count,
                     std::vector<std::uint8_t>& out) {
  if (count == 0) return false;
  // The metadata as for one char, whose value byte is the array's first.
  PvInfo plain = info;
  // The copy poses as a number 0, since EncodeValue would otherwise try to read the PV's text as
  // one and fail. In every char layout the value is the last byte, so pop_back removes just that.
  plain.native = BaseType::kLong;
  PvValue none = value;
  none.number = 0;
  if (!EncodeValue(DbrType{BaseType::kChar, kind}, plain, none, out)) return false;
  out.pop_back();
  // One place is kept for the zero byte: "OFF" with count 8 gives three letters and five zeros,
  // with count 3 "OF" and one zero.
  const std::size_t n = std::min<std::size_t>(value.text.size(), count - 1);
  out.insert(out.end(), value.text.begin(), value.text.begin() + static_cast<long>(n));
  out.insert(out.end(), count - n, 0);
  return true;
}

// Accepts the plain types alone. A string or more than one char is text, a single char is a
// number, and of several numbers the first is taken.
std::optional<WrittenValue> DecodeWrite(std::uint16_t type, std::uint32_t count,
                                        const std::vector<std::uint8_t>& payload) {
  if (type > 6 || count == 0) return std::nullopt;
  const BaseType base = static_cast<BaseType>(type);
  const std::uint8_t* p = payload.data();
  WrittenValue v;
  if (base == BaseType::kString || (base == BaseType::kChar && count > 1)) {
    const std::size_t field = base == BaseType::kString ? kStringSize : count;
    const std::size_t n = std::min(field, payload.size());
    const auto end = std::find(payload.begin(), payload.begin() + static_cast<long>(n), 0);
    // Text without a zero byte is accepted only when it fills its whole field; a shorter payload
    // without one was cut off.
    if (end == payload.begin() + static_cast<long>(n) && n < field) return std::nullopt;
    v.isText = true;
    v.text.assign(payload.begin(), end);
    return v;
  }
  if (payload.size() < kBaseSize[type]) return std::nullopt;
  switch (base) {
    // Goes through the signed type so that 0xffff reads as -1; the enum below keeps 65535.
    case BaseType::kShort: v.number = static_cast<std::int16_t>(GetU16(p)); break;
    case BaseType::kEnum: v.number = GetU16(p); break;
    case BaseType::kChar: v.number = p[0]; break;
    case BaseType::kLong: v.number = static_cast<std::int32_t>(GetU32(p)); break;
    case BaseType::kFloat: {
      const std::uint32_t bits = GetU32(p);
      float f;
      std::memcpy(&f, &bits, 4);
      v.number = f;
      break;
    }
    case BaseType::kDouble: {
      const std::uint64_t bits = (static_cast<std::uint64_t>(GetU32(p)) << 32) | GetU32(p + 4);
      std::memcpy(&v.number, &bits, 8);
      break;
    }
    case BaseType::kString: break;
  }
  return v;
}

}  // namespace ca
