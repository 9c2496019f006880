/*
 * Drives one loopback server per test through raw encapsulation frames: session handles and echoed
 * contexts, malformed SendRRData bodies, SendUnitData items in either order, unregistering, the
 * stop signal and failed starts. ServerTest starts a fresh server with a duplicate tag name in
 * SetUp. Its tests read the activity log by draining it into `seen_`, so an entry drained by one
 * wait is still found by the next.
 */
#include "zel_enip/server/server.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::server_test {
namespace {

using namespace zel_enip::server::test;
namespace pk = zel_enip::packets;


// Header fields in order: command, body length, session, status 0, sender context, options 0.
Bytes frame(std::uint16_t command, std::uint32_t session, std::uint64_t context, const Bytes& body) {
  platform::ByteWriter out;
  pk::write_enip_header(out, pk::EnipHeader{command, static_cast<std::uint16_t>(body.size()), session, 0, context, 0});
  out.bytes(body);
  return std::move(out).take();
}

// The body of a SendRRData frame around a CIP message.
Bytes rr_body(const Bytes& cip) { return *pk::build_send_rr_data_body(cip); }

// 40 is the 24-byte header plus the 16 SendRRData bytes that come before the CIP message. Shorter
// replies give an empty vector, so a comparison fails instead of reading out of range.
Bytes cip_of_rr(const Bytes& reply) { return reply.size() < 40 ? Bytes{} : Bytes(reply.begin() + 40, reply.end()); }

// Port 0 lets the system pick a free port, which tests then read from local_endpoint.
platform::Result<StartedServer> start(std::vector<CipTagDef> tags, std::string bind = "127.0.0.1",
                                      std::uint16_t port = 0) {
  return platform::rt::block_on(start_enip_server(EnipServerConfig{port, std::move(bind)}, std::move(tags), {}));
}

// Waits (bounded) until the log holds an entry with this message.
bool wait_for_entry(LogReceiver& rx, std::vector<EnipServerLogEntry>& seen, const std::string& message) {
  // 3000 tries of 10 ms bound the wait to about 30 s.
  for (int i = 0; i < 3000; ++i) {
    for (auto& e : drain(rx)) seen.push_back(std::move(e));
    for (const auto& e : seen) {
      if (e.message == message) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start({{"Count", CipDataType::Dint, 1, CipValue::of_dint(1), std::nullopt},
                          {"Count", CipDataType::Dint, 1, CipValue::of_dint(2), std::nullopt},
                          {"Text", CipDataType::String, 1, CipValue::of_string("x"), std::nullopt}});
    ASSERT_TRUE(started.ok()) << started.error().message();
    // Kept in an optional because a server exists only after start succeeds. The shutdown sender
    // lives here for the whole test.
    server_.emplace(std::move(*started));
    port_ = server_->local_endpoint.port();
  }

  std::optional<StartedServer> server_;
  std::uint16_t port_ = 0;
  std::vector<EnipServerLogEntry> seen_;
};

TEST_F(ServerTest, RegistersSessionsAndEchoesContexts) {
  LoopbackClient client(port_);
  // Served before any RegisterSession, with handle 0.
  auto reply = client.exchange(frame(0x6F, 0x1234, 0x1122334455667788, rr_body(symbolic_request(0x4C, {"Count"}))));
  ASSERT_EQ(reply.size(), 50U);
  EXPECT_EQ(platform::load_u32le(reply.data() + 4), 0U);
  EXPECT_EQ(platform::load_u64le(reply.data() + 12), 0x1122334455667788U);
  // The later of two definitions of one name is in the table.
  EXPECT_EQ(cip_of_rr(reply), hex("CC 00 00 00 C4 00 02 00 00 00"));

  // A RegisterSession body of 4 bytes, echoed back unchanged in the reply.
  reply = client.exchange(frame(0x65, 0, 42, hex("01 00 00 00")));
  ASSERT_EQ(reply.size(), 28U);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), hex("65 00 04 00"));
  EXPECT_EQ(platform::load_u32le(reply.data() + 8), 0U);
  EXPECT_EQ(platform::load_u64le(reply.data() + 12), 42U);
  EXPECT_EQ(Bytes(reply.begin() + 24, reply.end()), hex("01 00 00 00"));
  const auto first = platform::load_u32le(reply.data() + 4);

  // Gives the clock time to move between the two registrations, so the second handle differs from
  // the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  reply = client.exchange(frame(0x65, 0, 43, {}));
  const auto second = platform::load_u32le(reply.data() + 4);
  EXPECT_NE(first, second);
  // Whatever handle the request names, the reply carries the connection's newest.
  reply = client.exchange(frame(0x6F, first, 44, rr_body(symbolic_request(0x4C, {"Text"}))));
  EXPECT_EQ(platform::load_u32le(reply.data() + 4), second);
  // 4 bytes of reply header, 2 of type and an 88-byte string value.
  EXPECT_EQ(cip_of_rr(reply).size(), 4U + 2U + 88U);
}

TEST_F(ServerTest, AnswersEveryCommandAtTheEncapsulationLevel) {
  LoopbackClient client(port_);
  // The same CIP error answer the short SendUnitData case expects.
  const auto error = hex("80 00 01 00");
  struct Case {
    const char* what;
    Bytes request;
    Bytes cip_reply;
  };
  // The hand-written bodies hold a zero interface handle and timeout, an item count of 2, an empty
  // address item and then a 0xB2 data item. Lengths 0 and 1 leave no usable request, and length 9
  // runs past the 2 bytes that follow.
  const std::vector<Case> rr_cases = {
      {"body of 16 bytes", frame(0x6F, 0, 1, Bytes(16, 0)), error},
      {"item length 0", frame(0x6F, 0, 1, hex("00 00 00 00 00 00 02 00 00 00 00 00 B2 00 00 00 4C")), error},
      {"item length 1", frame(0x6F, 0, 1, hex("00 00 00 00 00 00 02 00 00 00 00 00 B2 00 01 00 4C")), error},
      {"item past the body", frame(0x6F, 0, 1, hex("00 00 00 00 00 00 02 00 00 00 00 00 B2 00 09 00 4C 00")), error},
      {"bytes after the item are ignored",
       frame(0x6F, 0, 1, concat(rr_body(symbolic_request(0x4C, {"Count"})), hex("FF FF"))),
       hex("CC 00 00 00 C4 00 02 00 00 00")},
  };
  for (const auto& c : rr_cases) {
    const auto reply = client.exchange(c.request);
    ASSERT_GE(reply.size(), 40U) << c.what;
    EXPECT_EQ(platform::load_u16le(reply.data()), 0x6F) << c.what;
    // The encapsulation status stays 0 even when the CIP layer answers with an error.
    EXPECT_EQ(platform::load_u32le(reply.data() + 8), 0U) << c.what;
    EXPECT_EQ(cip_of_rr(reply), c.cip_reply) << c.what;
  }
  // Each of these commands, sent with a 2-byte body, is answered with the same command, session
  // and context and an empty body.
  for (std::uint16_t command : {0x63, 0x04, 0x00, 0x64}) {
    const auto reply = client.exchange(frame(command, 0xCAFE, 0xBEEF, hex("01 02")));
    EXPECT_EQ(reply, frame(command, 0xCAFE, 0xBEEF, {})) << command;
  }
}

TEST_F(ServerTest, ServesSendUnitDataInEitherItemOrder) {
  LoopbackClient client(port_);
  const auto session = client.register_session();
  // Short body: connection 0, sequence 0, the router's answer to an empty request.
  auto reply = client.exchange(frame(0x70, 0, 5, hex("00 00 00 00 00 00 02 00")));
  auto parsed = pk::parse_send_unit_data(reply);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(platform::load_u32le(reply.data() + 4), session);
  EXPECT_EQ(*parsed, (pk::SendUnitData{0, 0, hex("80 00 01 00")}));

  const auto read = symbolic_request(0x4C, {"Count"});
  platform::ByteWriter body;
  // The connected data item (0xB1, sequence 77, then the CIP message) comes before the connected
  // address item (0xA1, connection id). The parsed reply must still carry that connection id and
  // sequence.
  body.u32(0).u16(0).u16(2);
  body.u16(0xB1).u16(static_cast<std::uint16_t>(2 + read.size())).u16(77).bytes(read);
  body.u16(0xA1).u16(4).u32(0xABCD0001);
  reply = client.exchange(frame(0x70, 0, 6, body.view()));
  parsed = pk::parse_send_unit_data(reply);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, (pk::SendUnitData{0xABCD0001, 77, hex("CC 00 00 00 C4 00 02 00 00 00")}));
}

TEST_F(ServerTest, UnRegisterSessionClosesWithoutReply) {
  {
    LoopbackClient client(port_);
    client.register_session();
    // Uses the session just registered. The server closes the socket and sends nothing back.
    client.send(frame(0x66, client.session(), 0, {}));
    EXPECT_TRUE(client.closed_by_peer());
  }
  // The log names the configured port 0, not the port that was bound.
  ASSERT_TRUE(wait_for_entry(server_->log_rx, seen_, "ENIP server listening on 127.0.0.1:0"));
  bool connected = false;
  bool disconnected = false;
  for (int i = 0; i < 3000 && !disconnected; ++i) {
    for (auto& e : drain(server_->log_rx)) seen_.push_back(std::move(e));
    for (const auto& e : seen_) {
      connected |= e.service == "connect" && e.message.starts_with("Client connected from 127.0.0.1:");
      disconnected |= e.service == "disconnect" && e.message.starts_with("Client disconnected from 127.0.0.1:");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(disconnected);
}

// false ends the loop too. A stopped server serves no one: its open
// connections are closed with the listener.
TEST_F(ServerTest, StopSignalEndsAcceptingAndOpenConnections) {
  LoopbackClient open(port_);
  open.register_session();
  // Sending false, the value the watch started with, still stops the loop.
  server_->shutdown.send(false);
  ASSERT_TRUE(wait_for_entry(server_->log_rx, seen_, "Server shutting down"));
  EXPECT_TRUE(open.closed_by_peer());
  bool told = false;
  for (int i = 0; i < 3000 && !told; ++i) {
    for (auto& e : drain(server_->log_rx)) seen_.push_back(std::move(e));
    for (const auto& e : seen_) told |= e.message.ends_with(" closed: the server stopped");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(told);
  asio::io_context io;
  asio::ip::tcp::socket late(io);
  std::error_code ec;
  // The listener is closed, so the connect must fail.
  late.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
  EXPECT_TRUE(ec) << "the listener is closed";
}

TEST(ServerStart, FailsWithTheSystemTextAndLeavesNothingRunning) {
  auto first = start({});
  ASSERT_TRUE(first.ok());
  const auto port = first->local_endpoint.port();
  // Same address and port as the running server. The error text is the last bind error from
  // bind_first.
  auto busy = start({}, "127.0.0.1", port);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(), std::error_code(asio::error::address_in_use).message());
  // Names under .invalid never resolve.
  auto unresolvable = start({}, "no-such-host.invalid", 0);
  ASSERT_FALSE(unresolvable.ok());
  EXPECT_FALSE(unresolvable.error().message().empty());
  // The first server is untouched.
  LoopbackClient client(port);
  // A nonzero handle shows the first server still registers sessions.
  EXPECT_NE(client.register_session(), 0U);
}

}  // namespace
}  // namespace zel_enip::server::server_test
