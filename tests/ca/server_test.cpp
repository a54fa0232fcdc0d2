// The Channel Access server on loopback sockets, driven by a raw client:
// the name service, a circuit's requests and their checks, the bounds, and
// a client that does not read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "access.h"
#include "loopback_udp.h"
#include "protocol.h"
#include "server.h"

namespace ca {
namespace {

// A client of one circuit, with blocking reads that give up after a while.
class Client {
 public:
  // Connects at once and records the outcome in connected_ instead of asserting, so the test
  // decides whether a failure is fatal. `address` is in network byte order, `port` in host order.
  explicit Client(std::uint16_t port, in_addr_t address = htonl(INADDR_LOOPBACK)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::vector<std::uint8_t>& bytes) {
    // MSG_NOSIGNAL makes a send on a circuit the server has closed fail with an error; without it
    // SIGPIPE would end the whole test program. The ASSERT leaves only this function, not the
    // calling test.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void request(std::uint16_t command, std::uint16_t type, std::uint32_t count, std::uint32_t p1,
               std::uint32_t p2, const std::vector<std::uint8_t>& payload = {}) {
    std::vector<std::uint8_t> out;
    AppendMessage(out, command, type, count, p1, p2, payload);
    send(out);
  }
  // Sends a request whose payload is a text, adding the terminating zero that PayloadName
  // requires.
  void name(std::uint16_t command, const std::string& text, std::uint32_t p1 = 0, std::uint32_t p2 = 0) {
    std::vector<std::uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    request(command, 0, 0, p1, p2, payload);
  }
  // The next message, or nullopt after `ms` without one (or a closed circuit).
  std::optional<Message> next(int ms = 2000) {
    Message m;
    for (;;) {
      // Messages already buffered are handed out before polling: one recv can bring several, and
      // waiting on the socket first would time out with an answer in hand. The wait `ms` starts
      // anew at each poll.
      if (reader_.next(m) == MessageReader::Result::kMessage) return m;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return std::nullopt;
      std::uint8_t buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // 0 means the server closed the circuit, below 0 an error such as a reset; both count as
      // closed, and closed() relies on this flag.
      if (n <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      reader_.feed(buffer, static_cast<std::size_t>(n));
    }
  }
  // The next message of `command`, skipping others.
  std::optional<Message> expect(std::uint16_t command, int ms = 2000) {
    // Skipped messages are gone, so calls must follow the order in which the server sends. The
    // time limit applies to each message, not to the whole search.
    for (;;) {
      auto m = next(ms);
      if (!m || m->header.command == command) return m;
    }
  }
  // Reads and discards until the circuit ends. A quiet circuit that stays open makes next() time
  // out with closed_ still false, so the answer is then false.
  bool closed(int ms = 3000) {
    while (!closed_ && next(ms)) {
    }
    return closed_;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  MessageReader reader_{1 << 20};
};

// A name service request: the version with sequence number 77, then a
// search for `name` (id 5).
std::vector<std::uint8_t> Search(const std::string& name, std::uint16_t reply) {
  // The version message has no payload, so the search starts at byte 16. The id stands in both
  // parameters of the search.
  std::vector<std::uint8_t> d;
  AppendMessage(d, kVersion, 0, kMinorVersion, 77, 0);
  std::vector<std::uint8_t> payload(name.begin(), name.end());
  payload.push_back(0);
  AppendMessage(d, kSearch, reply, kMinorVersion, 5, 5, payload);
  return d;
}

// Runs a real server with one writable number and one read-only text. Tests call start()
// themselves, so they can change the configuration and the access rules first. Once the server
// runs, the tests reach its PVs, name service and circuit count through post(), which runs the
// work on the event thread.
class ServerTest : public ::testing::Test {
 protected:
  void start(ServerConfig config = {}) {
    // Loopback is filled in only when the test gave no list, so nothing is served on outside
    // interfaces by default.
    if (config.interfaceAddresses.empty()) config.interfaceAddresses = {htonl(INADDR_LOOPBACK)};
    config.serverPort = 0;  // any free port; the name service tells it
    server_ = std::make_unique<Server>(config);
    PvInfo number;
    number.units = "V";
    number.precision = 3;
    number.controlHigh = 100;
    voltage_ = server_->addPv("T:Voltage", number, true);
    PvInfo text;
    text.native = BaseType::kString;
    text_ = server_->addPv("T:Text", text, false);
    // Asks rules_ at the time of each call, so a test has to parse its rules before the server
    // starts using them.
    server_->mayWrite = [this](const ClientIdentity& c) { return rules_.mayWrite(c); };
    // The verdict goes back through `done`: 50 is accepted, 500 refused with a reason that reaches
    // the client. The PV itself is not updated here, so an accepted write does not change what a
    // read gives.
    server_->onWrite = [this](WriteRequest r, WriteDone done) {
      lastWrite_ = r.value.number;
      if (r.value.number > 100)
        done(false, "above the limit");
      else
        done(true, {});
    };
    std::string error;
    // open() comes before start(), so a failure to bind ends the test with its reason before the
    // event thread runs.
    ASSERT_TRUE(server_->open(&error)) << error;
    server_->start();
    set(voltage_, 12.5);
  }
  void TearDown() override {
    // server_ is still null when a test is skipped before calling start().
    if (server_) server_->stop();
  }
  // Sets a PV's value on the event thread and waits until it is done.
  void set(int pv, double number, const std::string& text = "", std::uint16_t events = kEventValue) {
    std::promise<void> done;
    // The lambda holds references to this call's locals; that is sound because wait() below does
    // not return until it has run. For the same reason set() must not be called from the event
    // thread, which would wait for itself.
    server_->post([&] {
      PvValue v;
      v.number = number;
      v.text = text;
      v.severity = kNoAlarm;
      v.condition = kConditionNone;
      server_->update(pv, v, events);
      done.set_value();
    });
    done.get_future().wait();
  }
  // A circuit with channel `name` created; returns its sid.
  std::uint32_t channel(Client& c, const std::string& name, std::uint32_t cid, std::uint32_t* rights = nullptr) {
    c.request(kVersion, 0, kMinorVersion, 0, 0);
    c.name(kCreateChannel, name, cid, kMinorVersion);
    // The access rights come before the creation's answer. Expecting them the other way round
    // would skip the rights message and lose it.
    auto access = c.expect(kAccessRights);
    EXPECT_TRUE(access);
    if (rights && access) *rights = access->header.param2;
    auto created = c.expect(kCreateChannel);
    EXPECT_TRUE(created);
    // 0 marks failure here; callers that check the sid compare it with 0.
    return created ? created->header.param2 : 0;
  }

  std::unique_ptr<Server> server_;
  // The server reaches these through `this`; fill them before start(), as they have no lock of
  // their own.
  AccessRules rules_;
  // Ids given by addPv; -1 until start() has run.
  int voltage_ = -1, text_ = -1;
  std::atomic<double> lastWrite_{0};
};

TEST_F(ServerTest, TheNameServiceAnswersOnlyTheNamesItHas) {
  start();
  auto search = Search;
  std::vector<std::uint8_t> d = search("T:Voltage", kSearchDontReply);
  std::vector<std::uint8_t> answer;
  std::promise<void> done;
  // answerDatagram is called on the event thread, without any socket. The captured locals stay
  // alive because the test waits on `done` before it goes on.
  server_->post([&] {
    answer = server_->answerDatagram(d.data(), d.size());
    d = search("T:Nothing", kSearchDontReply);
    // With kSearchDontReply an unknown name gets silence, not even the version message.
    EXPECT_TRUE(server_->answerDatagram(d.data(), d.size()).empty());
    d = search("T:Nothing", kSearchDoReply);
    const auto notFound = server_->answerDatagram(d.data(), d.size());
    // When a reply was asked for, the answer is the 16-byte version and a 16-byte kNotFound
    // without payload.
    EXPECT_EQ(notFound.size(), 32u);
    EXPECT_EQ(GetU16(&notFound[16]), kNotFound);
    done.set_value();
  });
  done.get_future().wait();
  // The version message is 16 bytes, the search answer 16 of header and 8 of padded payload. Its
  // type field, at 16 + 4 = 20, carries the TCP port; its second parameter, at 28, returns the
  // search id; the payload at 32 starts with the protocol's minor version.
  ASSERT_EQ(answer.size(), 16u + 24u);
  EXPECT_EQ(GetU16(&answer[0]), kVersion);
  EXPECT_EQ(GetU32(&answer[8]), 77u);  // the request's sequence number back
  EXPECT_EQ(GetU16(&answer[16]), kSearch);
  EXPECT_EQ(GetU16(&answer[20]), server_->tcpPort());
  EXPECT_EQ(GetU32(&answer[28]), 5u);
  EXPECT_EQ(GetU16(&answer[32]), kMinorVersion);
}

TEST_F(ServerTest, EveryInterfaceAddressHasItsNameServiceCircuitsAndBeacons) {
  const in_addr_t second = inet_addr("127.0.0.2");
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = second;
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    const bool bindable = bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(probe);
    if (!bindable) GTEST_SKIP() << "127.0.0.2 cannot be bound on this machine";
  }
  // Opened before the server, because its port has to go into the beacon address list.
  LoopbackUdp beacons;
  ServerConfig config;
  config.interfaceAddresses = {htonl(INADDR_LOOPBACK), second};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(beacons.port());
  config.beaconAddresses = {to};
  start(config);
  const std::vector<Server::Endpoint> endpoints = server_->endpoints();
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(endpoints[1].address, second);
  std::map<in_addr_t, std::uint16_t> beaconed;  // address named -> TCP port
  // Beacons repeat, and one address may be heard several times before the other; up to 20 are read
  // until both have been seen.
  for (int i = 0; i < 20 && beaconed.size() < 2; ++i) {
    sockaddr_in from{};
    auto beacon = beacons.receive(2000, &from);
    ASSERT_TRUE(beacon);
    ASSERT_EQ(beacon->size(), 16u);
    EXPECT_EQ(GetU16(&(*beacon)[0]), kBeacon);
    // Each from its own address, naming it.
    EXPECT_EQ(htonl(GetU32(&(*beacon)[12])), from.sin_addr.s_addr);
    // The count field, at offset 6, carries the TCP port of the circuits.
    beaconed[from.sin_addr.s_addr] = GetU16(&(*beacon)[6]);
  }
  for (const Server::Endpoint& e : endpoints) {
    SCOPED_TRACE(e.address == second ? "127.0.0.2" : "127.0.0.1");
    // Looking up an address that was never heard inserts port 0, which then fails the comparison.
    EXPECT_EQ(beaconed[e.address], e.tcpPort);
    // A search that came in on this address: the answer comes from it and
    // names it with its circuits' port.
    LoopbackUdp client;
    client.sendTo(e.udpPort, Search("T:Voltage", kSearchDontReply), e.address);
    sockaddr_in from{};
    auto reply = client.receive(2000, &from);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 16u + 24u);
    EXPECT_EQ(from.sin_addr.s_addr, e.address);
    EXPECT_EQ(GetU16(&(*reply)[16]), kSearch);
    // Offsets count from the search answer at 16: port at 20, server address at 24. GetU32 gives
    // host order, hence the htonl before comparing.
    EXPECT_EQ(GetU16(&(*reply)[20]), e.tcpPort);
    EXPECT_EQ(htonl(GetU32(&(*reply)[24])), e.address);
    // And its circuits serve.
    Client c(e.tcpPort, e.address);
    ASSERT_TRUE(c.connected());
    EXPECT_NE(channel(c, "T:Voltage", 1), 0u);
  }
}

TEST_F(ServerTest, ACircuitReadsSubscribesAndWritesWithinItsRights) {
  // Any host, but only the user "operator". It is parsed before start(), so the first channel is
  // already judged by it.
  ASSERT_TRUE(rules_.parse("write * operator\n", "rules", nullptr));
  start();
  Client c(server_->tcpPort());
  ASSERT_TRUE(c.connected());
  // Nothing has been sent yet: the server opens the circuit with its version unasked.
  auto version = c.next();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->header.command, kVersion);
  std::uint32_t rights = 0;
  const std::uint32_t sid = channel(c, "T:Voltage", 1, &rights);
  EXPECT_EQ(rights, kAccessRead);  // no user named yet: read-only
  c.name(kClientName, "operator");
  // Naming the user after the channel exists must make the server send that channel's rights
  // again, or the client would go on believing it is read-only.
  auto changed = c.expect(kAccessRights);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->header.param2, kAccessRead | kAccessWrite);

  c.request(kReadNotify, DbrType{BaseType::kDouble, DbrClass::kControl}.code(), 1, sid, 42);
  auto read = c.expect(kReadNotify);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header.param1, kEcaNormal);
  EXPECT_EQ(read->header.param2, 42u);
  // The size of a CTRL double; the request's id, 42, comes back in the second parameter.
  ASSERT_EQ(read->payload.size(), 88u);

  // A subscription: the value at once, then changes its mask takes.
  std::vector<std::uint8_t> mask(16, 0);
  // The mask is the big-endian 16-bit field at offset 12 of the 16-byte payload, so a small value
  // goes into its low byte, 13.
  mask[13] = kEventValue;
  c.request(kEventAdd, 6, 1, sid, 9, mask);
  auto first = c.expect(kEventAdd);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header.param2, 9u);
  set(voltage_, 13.0, "", kEventAlarm);  // not in its mask
  set(voltage_, 14.0, "", kEventValue);
  // Had the alarm update been sent despite the mask, it would arrive first and the value would be
  // 13.0, not 14.0.
  auto update = c.expect(kEventAdd);
  ASSERT_TRUE(update);
  std::uint64_t bits = (static_cast<std::uint64_t>(GetU32(&update->payload[0])) << 32) |
                       GetU32(&update->payload[4]);
  double value;
  std::memcpy(&value, &bits, 8);
  EXPECT_EQ(value, 14.0);
  c.request(kEventCancel, 6, 1, sid, 9);
  auto cancelled = c.expect(kEventAdd);
  ASSERT_TRUE(cancelled);
  // A cancellation is confirmed by a kEventAdd message without payload, not by a kEventCancel.
  EXPECT_EQ(cancelled->header.payloadSize, 0u);

  // Write-notify: its answer is the handler's.
  std::vector<std::uint8_t> payload;
  // Refills the shared payload, high word first. The value stays there until the next call, so the
  // 500 set below is also what the plain write and the write to the text PV send.
  auto putDouble = [&payload](double v) {
    payload.clear();
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    PutU32(payload, static_cast<std::uint32_t>(b >> 32));
    PutU32(payload, static_cast<std::uint32_t>(b));
  };
  putDouble(50);
  c.request(kWriteNotify, 6, 1, sid, 100, payload);
  auto ok = c.expect(kWriteNotify);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->header.param1, kEcaNormal);
  putDouble(500);
  c.request(kWriteNotify, 6, 1, sid, 101, payload);
  auto refused = c.expect(kWriteNotify);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->header.param1, kEcaPutFail);
  EXPECT_EQ(refused->header.param2, 101u);
  // A plain write that fails says why in an error message.
  c.request(kWrite, 6, 1, sid, 102, payload);
  auto error = c.expect(kError);
  ASSERT_TRUE(error);
  // In an error message the status is the second parameter. The payload begins with the 16-byte
  // header of the request at fault, and the text follows it.
  EXPECT_EQ(error->header.param2, kEcaPutFail);
  EXPECT_STREQ(reinterpret_cast<const char*>(&error->payload[16]), "above the limit");

  // The text PV is not writable, whoever asks.
  const std::uint32_t textSid = channel(c, "T:Text", 2, &rights);
  EXPECT_EQ(rights, kAccessRead);
  c.request(kWriteNotify, 6, 1, textSid, 103, payload);
  auto noAccess = c.expect(kWriteNotify);
  ASSERT_TRUE(noAccess);
  // "operator" has the right by the rules, but the PV was added as not writable, and that decides.
  EXPECT_EQ(noAccess->header.param1, kEcaNoWriteAccess);
  // And its long form reads the whole text.
  set(text_, 0, std::string(300, 'y'));
  // The "$" after the name selects the text as a char array, free of the 40-byte string limit. A
  // count of 0 in the read asks for the present length: 300 characters and the end, 301.
  const std::uint32_t longSid = channel(c, "T:Text$", 3);
  c.request(kReadNotify, static_cast<std::uint16_t>(BaseType::kChar), 0, longSid, 104);
  auto whole = c.expect(kReadNotify);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->header.count, 301u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(whole->payload.data())), 300u);
}

TEST_F(ServerTest, BadRequestsAreRefusedAndTheCircuitGoesOn) {
  start();
  Client c(server_->tcpPort());
  const std::uint32_t sid = channel(c, "T:Voltage", 1);
  // The type codes 40 and 99 lie beyond the last one, 34; a count of 5 asks too much of a PV with
  // a single element.
  struct Case {
    const char* what;
    std::uint16_t command, type;
    std::uint32_t count, p1;
    std::uint32_t status;  // in an error, or a read's answer
  } cases[] = {
      {"unknown channel", kReadNotify, 6, 1, 999, kEcaBadChannelId},
      {"no such type", kReadNotify, 40, 1, sid, kEcaBadType},
      {"an array of a scalar", kReadNotify, 6, 5, sid, kEcaBadCount},
      {"subscription of no type", kEventAdd, 99, 1, sid, kEcaBadType},
      {"unknown request", 77, 0, 0, 0, kEcaInternal},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c.request(k.command, k.type, k.count, k.p1, 7, std::vector<std::uint8_t>(16, 0));
    // next() rather than expect(): the refusal must be the very next message, so a stray extra
    // answer to one case would upset the one after it.
    auto m = c.next();
    ASSERT_TRUE(m);
    // The status is the second parameter of an error message but the first one of a read's answer.
    EXPECT_EQ(m->header.command == kError ? m->header.param2 : m->header.param1, k.status);
  }
  // An unknown name fails its channel; the bound of channels holds.
  c.name(kCreateChannel, "T:Nothing", 5, kMinorVersion);
  // The client's own channel id, 5, comes back in the first parameter, since no sid exists for it.
  auto failed = c.expect(kCreateChannelFailed);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->header.param1, 5u);
  // The echo shows that the circuit survived all the refusals above.
  c.request(kEcho, 0, 0, 0, 0);
  EXPECT_TRUE(c.expect(kEcho));
}

TEST_F(ServerTest, ARequestBeyondTheBoundEndsOnlyItsCircuit) {
  ServerConfig config;
  config.maxChannelsPerCircuit = 2;
  start(config);
  Client c(server_->tcpPort());
  channel(c, "T:Voltage", 1);
  channel(c, "T:Text", 2);
  // A name already open counts again: the bound is on channels, not on distinct PVs. The error
  // comes first and the failed creation second, and the two expects follow that order.
  c.name(kCreateChannel, "T:Voltage", 3, kMinorVersion);
  auto error = c.expect(kError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->header.param2, kEcaAllocMem);
  EXPECT_TRUE(c.expect(kCreateChannelFailed));

  std::vector<std::uint8_t> huge;
  PutU16(huge, kWrite);
  PutU16(huge, 0xffff);
  PutU16(huge, 6);
  PutU16(huge, 0);
  PutU32(huge, 1);
  PutU32(huge, 1);
  // Behind the 0xffff marker the real size claims 1 GiB, but only these 24 bytes are sent, so the
  // server must refuse on the header alone. It reports the error before closing, as the rest of
  // the stream can no longer be split into messages.
  PutU32(huge, 1u << 30);
  PutU32(huge, 1);
  c.send(huge);
  EXPECT_TRUE(c.expect(kError));
  EXPECT_TRUE(c.closed());
  Client other(server_->tcpPort());
  // A new circuit gets its channel, so neither the server nor the count of channels was harmed by
  // the one that ended.
  EXPECT_NE(channel(other, "T:Voltage", 1), 0u);
}

TEST_F(ServerTest, AClientThatDoesNotReadIsDroppedAndOthersGoOn) {
  ServerConfig config;
  // Small enough to fill quickly: one value for each of the 200 subscriptions is 200 * (16 + 88) =
  // 20800 bytes, so four rounds exceed 64 KiB once the kernel's own buffers are full.
  config.maxSendQueueBytes = 64 * 1024;
  start(config);
  Client slow(server_->tcpPort());
  const int small = 4096;
  // A small receive buffer lets the kernel hold less on the client's behalf, so the server's queue
  // grows sooner.
  setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::uint32_t sid = channel(slow, "T:Voltage", 1);
  // Many subscriptions of the largest type, then updates it never reads.
  for (std::uint32_t id = 0; id < 200; ++id)
    slow.request(kEventAdd, DbrType{BaseType::kDouble, DbrClass::kControl}.code(), 1, sid, id,
                 std::vector<std::uint8_t>(16, 0));
  Client fine(server_->tcpPort());
  // Waiting for this channel ensures that the second circuit is counted before the loop. Otherwise
  // a count of 1 could mean that the slow client alone was there.
  channel(fine, "T:Voltage", 1);
  bool dropped = false;
  // Stops at the first drop; 400 updates is the limit that keeps a server which never drops from
  // hanging the test.
  for (int i = 0; i < 400 && !dropped; ++i) {
    set(voltage_, i);
    std::promise<std::size_t> count;
    // The count is read on the event thread, and get() waits for it, which also keeps the promise
    // alive while the lambda uses it.
    server_->post([&] { count.set_value(server_->circuitCount()); });
    dropped = count.get_future().get() == 1;
  }
  EXPECT_TRUE(dropped);
  // The circuit left over must be the one that reads; the echo proves it still answers.
  fine.request(kEcho, 0, 0, 0, 0);
  EXPECT_TRUE(fine.expect(kEcho));
}

TEST(AccessRules, ReadOnlyUnlessARuleMatchesHostOrAddressAndUser) {
  AccessRules rules;
  std::string error;
  ASSERT_TRUE(rules.parse("# comment\nwrite console1 operator\nwrite 10.0.0.7 *\n", "f", &error));
  EXPECT_TRUE(rules.mayWrite({"console1", "operator", "10.0.0.1:5000"}));
  EXPECT_FALSE(rules.mayWrite({"console1", "guest", "10.0.0.1:5000"}));
  EXPECT_TRUE(rules.mayWrite({"anything", "anyone", "10.0.0.7:41000"}));
  // With no rules at all nobody may write, not even from loopback.
  EXPECT_FALSE(AccessRules().mayWrite({"h", "u", "127.0.0.1:1"}));
  EXPECT_FALSE(rules.parse("allow everybody\n", "f", &error));
  // The error starts with the name passed to parse() and the number of the bad line.
  EXPECT_EQ(error, "f:1: expected \"write <host> <user>\"");
}

}  // namespace
}  // namespace ca
