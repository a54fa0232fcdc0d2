// Fuzz target: the Channel Access server's message parser and request
// handling, as a circuit and as the name service receive arbitrary bytes.
// Invariants:
//   - nothing crashes, overruns or leaks, whatever the lengths and counts;
//   - every answer is whole messages, each payload a multiple of 8 bytes;
//   - a read or subscription answered as done carries at least the DBR
//     structure of the type it names, and one element (or a char array no
//     longer than the long-string bound);
//   - the name service answers with whole messages only.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ca/protocol.h"
#include "ca/server.h"
#include "fuzz_check.h"

namespace {

ca::Server& TheServer() {
  static std::unique_ptr<ca::Server> server = [] {
    auto s = std::make_unique<ca::Server>(ca::ServerConfig{});
    ca::PvInfo number;
    number.units = std::string(1, 'V');  // (GCC 12 sees a false overlap in = "V")
    number.precision = 3;
    s->addPv("F:Voltage", number, true);
    ca::PvInfo state;
    state.native = ca::BaseType::kEnum;
    state.enumStrings = {"Off", "On"};
    s->addPv("F:Enabled", state, true);
    ca::PvInfo text;
    text.native = ca::BaseType::kString;
    s->addPv("F:Status", text, false);
    s->mayWrite = [](const ca::ClientIdentity& c) { return c.user != "guest"; };
    // Writes are taken and never answered: the fuzzed circuit is gone by then.
    s->onWrite = [](ca::WriteRequest, ca::WriteDone) {};
    return s;
  }();
  return *server;
}

void CheckAnswer(const std::vector<std::uint8_t>& out) {
  ca::MessageReader reader(1u << 24);
  reader.feed(out.data(), out.size());
  ca::Message m;
  while (reader.next(m) == ca::MessageReader::Result::kMessage) {
    FUZZ_CHECK(m.payload.size() % 8 == 0, "payload of %zu bytes", m.payload.size());
    const std::uint16_t c = m.header.command;
    if ((c == ca::kReadNotify || (c == ca::kEventAdd && !m.payload.empty())) &&
        m.header.param1 == ca::kEcaNormal) {
      const auto type = ca::DecodeDbrType(m.header.dataType);
      FUZZ_CHECK(type.has_value(), "answer of DBR type %u", m.header.dataType);
      const bool array = type->base == ca::BaseType::kChar;
      FUZZ_CHECK(m.header.count == 1 || (array && m.header.count <= 8000),
                 "answer of %u elements", m.header.count);
      FUZZ_CHECK(m.payload.size() >= ca::DbrSize(*type), "payload %zu for type %u", m.payload.size(),
                 m.header.dataType);
    }
  }
  FUZZ_CHECK(reader.buffered() == 0, "%zu bytes of an unfinished message", reader.buffered());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ca::Server& server = TheServer();
  CheckAnswer(server.answerCircuit(data, size));
  CheckAnswer(server.answerDatagram(data, size));
  return 0;
}
