/*
 * Tests IoConnection against a scripted FakeEnipPeer. They check that open registers a session and
 * performs the Forward Open on it, and that open reports each failure with its own text and closes
 * the connection. They also check that an unanswered Forward Open ends within the limit, that
 * buffered SendUnitData frames become samples, and that the reader stops at the first bad frame.
 * The last test checks the JSON key order of a sample.
 */
#include "zel_enip/client/io_connection.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "platform/runtime/timeout.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/types/json.hpp"

namespace zel_enip::client::io_connection_test {
namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using namespace tarnwick_test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint32_t kHandle = 0x00010203;

Bytes forward_open_reply(std::uint8_t status = 0) {
  // On a nonzero status only the four-byte reply header is sent, so a refused open carries no
  // data.
  Bytes out{0xD4, 0x00, status, 0x00};
  if (status == 0) {
    const Bytes data{0x01, 0x00, 0x00, 0x80, 0x02, 0x01, 0x00, 0x00, 0x34, 0x12, 0x2A, 0x00, 0x78, 0x56, 0x34, 0x12,
                     0x40, 0x42, 0x0F, 0x00, 0x40, 0x42, 0x0F, 0x00, 0x00, 0x00};
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

Bytes unit_frame(std::uint32_t connection_id, std::uint16_t sequence, Bytes data) {
  // Every frame carries kHandle, the handle the scripted peer registers.
  return *pk::build_send_unit_data(kHandle, connection_id, sequence, data);
}

types::ForwardOpenParams assembly_params() {
  types::ForwardOpenParams params;
  // The triad that forward_open_reply() echoes.
  params.connection_serial = 0x1234;
  // The connection serial, vendor id and originator serial here are the triad that close later
  // sends back.
  params.vendor_id = 42;
  params.originator_serial = 0x12345678;
  params.t_to_o_rpi_us = 100000;
  params.connection_path = {0x20, 0x04, 0x24, 0x65};
  return params;
}

Result<OpenedIo> open_io(const FakeEnipPeer& peer, rt::Clock::duration limit = kRoomyLimit) {
  // block_on runs the open to completion before the test goes on.
  return rt::block_on(IoConnection::open(peer.address(), assembly_params(), limit));
}

// Open, then the Forward Open reply followed by `after` in one write, then close.
Script io_script(Bytes after) {
  // The Forward Open reply and the frames after it arrive in one write, so the data frames are
  // already buffered when next_sample runs. This checks that the bytes left over after the reply
  // are kept.
  return session_script(kHandle, {answer_and_close(concat({rr_reply(forward_open_reply()), raw_reply(after)}))});
}

Bytes join(std::vector<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(IoConnectionOpen, PerformsTheForwardOpenOnItsOwnSession) {
  FakeEnipPeer peer({io_script({})});
  auto opened = open_io(peer);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(opened->result.o_to_t_connection_id, 0x80000001u);
  EXPECT_EQ(opened->result.t_to_o_connection_id, 0x0102u);
  EXPECT_EQ(opened->result.originator_serial, 0x12345678u);
  EXPECT_EQ(opened->connection.session_handle(), kHandle);
  // frames(0) lists what the peer received on its first connection: exactly the RegisterSession
  // and the Forward Open.
  const auto frames = peer.frames(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.command, pk::kCmdRegisterSession);
  EXPECT_EQ(frames[1].cip()[0], pk::cip_service::kForwardOpen);
}

TEST(IoConnectionOpen, FailuresKeepTheirOwnText) {
  struct Case {
    const char* name;
    Script script;
    std::string text;
    rt::Clock::duration limit = kRoomyLimit;  // run out only by the silent peer
  };
  // Only the silent peer gets the short 300 ms limit. The other cases fail with texts that come
  // from connect or from forward_open.
  const std::vector<Case> cases = {
      {"RegisterSession never answered", {silent()}, "IO connect timeout", 300ms},
      {"RegisterSession refused", {answer(register_reply(0, 0x69))}, "RegisterSession failed with status 0x00000069"},
      {"Forward Open refused", session_script(kHandle, {answer(rr_reply(forward_open_reply(0x01)))}),
       "CIP error: status=0x01, ext=0x00"},
      {"Forward Open reply short", session_script(kHandle, {answer(rr_reply({0xD4, 0, 0, 0, 1, 2, 3, 4}))}),
       "ForwardOpen reply too short (4 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({c.script});
    auto opened = open_io(peer, c.limit);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), c.text);
    // The failed session is dropped, which closes its connection.
    EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
  }
}

TEST(IoConnectionOpen, RefusedConnectionNamesTheAddress) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto opened = rt::block_on(IoConnection::open(addr, assembly_params(), kRoomyLimit));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "Failed to connect to " + addr + " for EtherNet/IP");
}

// Regression: io_open waited for ever on a device that never answered its Forward Open.
TEST(IoConnectionOpen, AnUnansweredForwardOpenEndsWithinTheLimit) {
  FakeEnipPeer peer({session_script(kHandle, {silent()})});
  // The outer kRoomyLimit only catches a hang: a value in waited means open ended by itself,
  // through the exchange bound set in open.
  auto waited =
      rt::block_on(rt::with_timeout(kRoomyLimit, IoConnection::open(peer.address(), assembly_params(), kRunOutLimit)));
  ASSERT_TRUE(waited.has_value());
  ASSERT_FALSE(waited->ok());
  EXPECT_EQ(waited->error().message(), kReplyTimeoutText);
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
}

TEST(IoConnectionSamples, EveryDataFrameBecomesASample) {
  // The three frames cover two connection ids, an empty payload and the largest 16-bit sequence
  // number.
  FakeEnipPeer peer({io_script(join({unit_frame(258, 7, {1, 2}), unit_frame(258, 8, {}), unit_frame(9, 0xFFFF, {3})}))});
  auto opened = open_io(peer);
  ASSERT_TRUE(opened.ok());
  // Samples are stamped when parsed, so each stamp must fall between this reading and the one
  // taken at the check.
  const std::uint64_t before = EthernetIpClient::now_ms();
  std::vector<IoSample> samples;
  for (int i = 0; i < 3; ++i) {
    auto sample = rt::block_on(opened->connection.next_sample());
    ASSERT_TRUE(sample.ok()) << sample.error().message();
    samples.push_back(*sample);
  }
  EXPECT_EQ(samples[0].sequence, 7);
  EXPECT_EQ(samples[0].connection_id, 258u);
  EXPECT_THAT(samples[0].bytes, ElementsAre(1, 2));
  EXPECT_EQ(samples[1].sequence, 8);
  EXPECT_TRUE(samples[1].bytes.empty());
  EXPECT_EQ(samples[2].sequence, 0xFFFF);
  EXPECT_EQ(samples[2].connection_id, 9u);
  for (const auto& s : samples) {
    EXPECT_GE(s.timestamp_ms, before);
    EXPECT_LE(s.timestamp_ms, EthernetIpClient::now_ms());
  }
}

TEST(IoConnectionSamples, TheReaderEndsAtTheFirstBadFrameOrAtTheEnd) {
  Bytes short_body = unit_frame(1, 2, {1, 2, 3, 4, 5, 6});
  // Removing 3 bytes leaves a header that claims more body than is ever sent before the peer
  // closes.
  short_body.resize(short_body.size() - 3);
  struct Case {
    const char* name;
    Bytes after_first;
    // The last two cases are read whole but rejected by the parser, so only the failure itself is
    // checked.
    std::string text;  // empty: any parser error
  };
  const std::vector<Case> cases = {
      {"peer closes", {}, "Read UnitData header failed"},
      {"header cut short", Bytes(10, 0x70), "Read UnitData header failed"},
      {"body cut short", short_body, "Read UnitData body failed"},
      {"another command", join({enip_frame(pk::kCmdSendRRData, kHandle, 0, 0, rr_data(Bytes{0xCC, 0, 0, 0})),
                                unit_frame(1, 3, {1})}), ""},
      {"length field 0", join({enip_frame(pk::kCmdSendUnitData, kHandle, 0, 0, {}), unit_frame(1, 3, {1})}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with one good frame, so the second next_sample meets the case's bytes.
    FakeEnipPeer peer({io_script(join({unit_frame(1, 1, {0xAA}), c.after_first}))});
    auto opened = open_io(peer);
    ASSERT_TRUE(opened.ok());
    auto first = rt::block_on(opened->connection.next_sample());
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first->sequence, 1);
    auto second = rt::block_on(opened->connection.next_sample());
    ASSERT_FALSE(second.ok());
    if (!c.text.empty()) {
      EXPECT_EQ(second.error().message(), c.text);
    }
  }
}

TEST(IoSampleJson, KeysInDeclarationOrder) {
  IoSample sample{7, 258, {1, 2}, 1700000000123};
  // The keys follow the Schema field order, not alphabetical order.
  EXPECT_EQ(types::write_json(types::to_json(sample)),
            R"({"sequence":7,"connection_id":258,"bytes":[1,2],"timestamp_ms":1700000000123})");
}

}  // namespace
}  // namespace zel_enip::client::io_connection_test
