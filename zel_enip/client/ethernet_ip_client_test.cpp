/*
 * Tests the EtherNet/IP client against a scripted fake peer over real sockets. It covers session
 * registration, connect failures, SendRRData exchanges, unregistration and the tag browse walk.
 * Each test builds a FakeEnipPeer from scripted steps and drives the client's coroutines to
 * completion with rt::block_on. It then checks the client's results, the frames the peer recorded
 * on its first connection, and the PacketRecords copied to a capture channel. The peer's frame 0
 * is the registration, which is why the frame counts in session tests are written as 1u plus the
 * requests that follow.
 */
#include "zel_enip/client/ethernet_ip_client.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/client/debug_log.hpp"
#include "zel_enip/client/template_names.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/types/json.hpp"

namespace zel_enip::client::ethernet_ip_client_test {
namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using namespace tarnwick_test;
using types::PacketDirection;
using types::PacketRecord;

// The handle each scripted peer gives out at registration; tests check that it comes back in the
// client's state, in later request headers and in records.
constexpr std::uint32_t kHandle = 0x11223344;

// Takes every PacketRecord already queued without waiting, drops any other variant on the channel,
// and returns once try_recv finds the channel empty.
std::vector<PacketRecord> drain(PacketReceiver& rx) {
  std::vector<PacketRecord> out;
  while (auto r = rx.try_recv()) {
    if (auto* record = std::get_if<PacketRecord>(&*r)) out.push_back(std::move(*record));
  }
  return out;
}

// A connected, registered session with a capture channel installed after registration.
struct Captured {
  // Connects and registers before installing the capture sink, so rx sees only traffic from later
  // calls. A failed connect is reported with its error chain, but construction still finishes.
  explicit Captured(const FakeEnipPeer& peer) : client(peer.address()) {
    auto connected = rt::block_on(client.connect());
    EXPECT_TRUE(connected.ok()) << (connected.ok() ? "" : connected.error().chain());
    auto [tx, r] = make_capture_channel();
    client.set_packet_sink(std::move(tx));
    rx.emplace(std::move(r));
  }
  Result<Bytes> exchange(Bytes cip) { return rt::block_on(client.send_rr_data(cip)); }
  EthernetIpClient client;
  // Optional only because the receiver is made inside the constructor body; the emplace there
  // always sets it.
  std::optional<PacketReceiver> rx;
};

TEST(SessionRegister, RequestLayoutHandleAndRecords) {
  FakeEnipPeer peer({session_script(kHandle, {})});
  std::vector<std::string> logs;
  // The log receiver is installed for the connect only and restored right after, so the single
  // expected line comes from registration.
  auto previous = set_debug_log_receiver([&](std::string_view target, std::string_view message) {
    logs.push_back(std::string(target) + " " + std::string(message));
  });
  EthernetIpClient client(peer.address());
  // Here the sink is installed before connect, so both the register request and its reply are
  // recorded.
  auto [tx, rx] = make_capture_channel();
  client.set_packet_sink(std::move(tx));
  ASSERT_TRUE(rt::block_on(client.connect()).ok());
  set_debug_log_receiver(previous);

  EXPECT_EQ(client.session_handle(), kHandle);
  const auto frames = peer.frames(0);
  ASSERT_EQ(frames.size(), 1u);
  const Bytes& req = frames[0].raw;
  // A RegisterSession request is the 24-byte header plus 4 data bytes. The first 12 bytes are
  // command, length 4, zero session and zero status. Bytes 12 to 19, the sender context, are left
  // unchecked. The tail is the header's zero options followed by the data 01 00 00 00.
  ASSERT_EQ(req.size(), 28u);
  EXPECT_EQ(Bytes(req.begin(), req.begin() + 12), (Bytes{0x65, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(req.begin() + 20, req.end()), (Bytes{0, 0, 0, 0, 0x01, 0, 0, 0}));

  const auto records = drain(rx);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].direction, PacketDirection::Tx);
  // The request is recorded with session 0 because no handle exists yet; the reply record carries
  // the new handle.
  EXPECT_EQ(records[0].session, 0u);
  EXPECT_EQ(records[0].bytes, req);
  EXPECT_EQ(records[1].direction, PacketDirection::Rx);
  EXPECT_EQ(records[1].command, pk::kCmdRegisterSession);
  EXPECT_EQ(records[1].session, kHandle);
  EXPECT_EQ(records[1].bytes.size(), 28u);
  EXPECT_THAT(logs, testing::ElementsAre("zel_enip::client EtherNet/IP session registered: handle=0x11223344"));
}

// The first `keep` bytes of a frame: a header that announces more than arrives.
Bytes cut(Bytes frame, std::size_t keep) {
  frame.resize(keep);
  return frame;
}

TEST(SessionRegister, FailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    Step step;
    const char* text;
    std::uint32_t handle_after;
  };
  // The cases are a non-zero status, a close before any reply, a header cut to 20 of its 24 bytes,
  // and a header announcing 4 data bytes cut at 26. In the last case the client already holds
  // handle 0x77 from the complete header when the body read fails, hence handle_after.
  const std::vector<Case> cases = {
      {"status", answer(register_reply(0, 0x69)), "RegisterSession failed with status 0x00000069", 0},
      {"closed before header", answer_and_close(), "Read RegisterSession header failed", 0},
      {"short header", answer_and_close(raw_reply(cut(enip_frame(pk::kCmdRegisterSession, 7, 0, 1, {}), 20))),
       "Read RegisterSession header failed", 0},
      {"short body",
       answer_and_close(raw_reply(cut(enip_frame(pk::kCmdRegisterSession, 0x77, 0, 1, Bytes(4, 1)), 26))),
       "Read RegisterSession body failed", 0x77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh peer per case, so each connect meets only its own scripted step.
    FakeEnipPeer peer({{c.step}});
    EthernetIpClient client(peer.address());
    auto result = rt::block_on(client.connect());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.text);
    EXPECT_EQ(client.session_handle(), c.handle_after);
  }
}

TEST(SessionConnect, AddressFailuresAndHostNames) {
  // closed_port gives a port with nothing listening, so the connect is refused and the error must
  // wrap a lower-level cause.
  const std::string addr = "127.0.0.1:" + std::to_string(closed_port());
  EthernetIpClient refused(addr);
  auto result = rt::block_on(refused.connect());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Failed to connect to " + addr + " for EtherNet/IP");
  ASSERT_NE(result.error().cause(), nullptr);

  // A name is looked up and its addresses tried in turn (localhost may give ::1 first).
  FakeEnipPeer peer({session_script(kHandle, {})});
  EthernetIpClient named("localhost:" + std::to_string(peer.port()));
  auto connected = rt::block_on(named.connect());
  ASSERT_TRUE(connected.ok()) << connected.error().chain();
  EXPECT_EQ(named.session_handle(), kHandle);
}

// SendRRData data with a first item of `first` and a second of type `type` carrying `second`.
Bytes items(Bytes first, std::uint16_t type, Bytes second) {
  platform::ByteWriter w;
  // Writes interface handle 0, timeout 0 and an item count of 2, then the first item typed 0x00A1;
  // each item's length is the byte size of the data after it. With an empty first item the bytes
  // before the second item's data number 4+2+2+2+2+2+2 = 16.
  w.u32(0).u16(0).u16(2).u16(0x00A1).u16(static_cast<std::uint16_t>(first.size())).bytes(first);
  w.u16(type).u16(static_cast<std::uint16_t>(second.size())).bytes(second);
  return std::move(w).take();
}

TEST(SessionExchange, ReplyChecksAndRecords) {
  const Bytes request{0x4C, 0x02, 0x91, 0x01, 0x41, 0x00, 0x01, 0x00};
  platform::ByteWriter truncated;
  // Two items, the second typed 0xB2 announcing 10 bytes but carrying only 4, which makes the
  // truncated-item case.
  truncated.u32(0).u16(0).u16(2).u16(0).u16(0).u16(0xB2).u16(10).u32(0);
  struct Case {
    const char* name;
    Step step;
    const char* text;  // empty: success with `cip`
    Bytes cip;
    // How many PacketRecords the exchange leaves: the Tx record plus one Rx per reply frame taken
    // in. A non-zero ENIP status or a failed read leaves only the Tx record.
    std::size_t records;
  };
  // 11 data bytes fail the length check while 12 pass it, and 12 zero bytes give an item count of
  // 0, so no data item is found. The "other command and context" case shows the reply's command
  // and sender context are not required to match the request. The two regression cases add a
  // record for the frame that is skipped.
  const std::vector<Case> cases = {
      {"plain", answer(rr_reply(dint_reply(7))), "", dint_reply(7), 2},
      {"status", answer(rr_reply_data(rr_data(dint_reply(7)), 0x64)), "SendRRData ENIP status 0x00000064", {}, 1},
      {"11 bytes", answer(rr_reply_data(Bytes(11))), "SendRRData response too short", {}, 2},
      {"no data item", answer(rr_reply_data(Bytes(12))), "No data item in SendRRData response", {}, 2},
      {"truncated item", answer(rr_reply_data(std::move(truncated).take())),
       "Data item truncated in SendRRData response", {}, 2},
      {"connected address first", answer(rr_reply_data(items({1, 2, 3, 4}, 0x00B1, {0xCC, 8, 7}))), "", {0xCC, 8, 7}, 2},
      {"empty data item", answer(rr_reply(Bytes{})), "", Bytes{}, 2},
      {"other command and context",
       answer(raw_reply(enip_frame(pk::kCmdRegisterSession, kHandle, 0, 0xDEAD, rr_data(Bytes{0xCC, 6})))), "",
       Bytes{0xCC, 6}, 2},
      // Regression: frames of another session, or replies to another service,
      // were taken as the reply.
      {"another session's frame first",
       answer(concat({raw_reply(enip_frame(pk::kCmdSendRRData, 0x999, 0, 0, rr_data(dint_reply(1)))),
                      rr_reply(dint_reply(7))})),
       "", dint_reply(7), 3},
      {"another service's reply first",
       answer(concat({rr_reply(Bytes{0x81, 0x00, 0x00, 0x00, 0xC4}), rr_reply(dint_reply(7))})), "", dint_reply(7), 3},
      {"closed before header", answer_and_close(), "Read SendRRData header failed", {}, 1},
      {"closed in body",
       answer_and_close(raw_reply(cut(enip_frame(pk::kCmdSendRRData, kHandle, 0, 1, rr_data(dint_reply(1))), 30))),
       "Read SendRRData body failed", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({session_script(kHandle, {c.step})});
    Captured s(peer);
    auto reply = s.exchange(request);
    // An empty text marks a success case; "empty data item" shows that success can carry an empty
    // payload.
    if (*c.text == '\0') {
      ASSERT_TRUE(reply.ok()) << reply.error().chain();
      EXPECT_EQ(*reply, c.cip);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().message(), c.text);
    }
    const auto records = drain(*s.rx);
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(records[0].direction, PacketDirection::Tx);
    EXPECT_EQ(records[0].command, pk::kCmdSendRRData);
    EXPECT_EQ(records[0].session, kHandle);
    // The peer may log the request after the client already holds its reply, so this waits before
    // comparing the Tx record with the raw frame the peer received.
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.frames(0).size() == 2; }));
    EXPECT_EQ(records[0].bytes, peer.frames(0)[1].raw);
    EXPECT_EQ(peer.frames(0)[1].cip(), request);
    if (c.records >= 2) {
      EXPECT_EQ(records[1].direction, PacketDirection::Rx);
      EXPECT_EQ(records[1].command, pk::kCmdSendRRData);
      EXPECT_EQ(records[1].session, kHandle);
      EXPECT_GE(records[1].bytes.size(), pk::kEnipHeaderSize);
      EXPECT_GE(records[1].timestamp_ms, records[0].timestamp_ms);
    }
  }
}

TEST(SessionExchange, WithoutConnectionOnlyTheRequestIsRecorded) {
  // With no connect, send_rr_data fails with "Not connected" but still records the request it
  // built, with session 0. Its size is the 24-byte header, 16 bytes of item framing and the CIP
  // bytes.
  EthernetIpClient client("127.0.0.1:1");
  auto [tx, rx] = make_capture_channel();
  client.set_packet_sink(std::move(tx));
  auto reply = rt::block_on(client.send_rr_data(dint_reply(1)));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), "Not connected");
  const auto records = drain(rx);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].direction, PacketDirection::Tx);
  EXPECT_EQ(records[0].session, 0u);
  EXPECT_EQ(records[0].bytes.size(), 24u + 16u + dint_reply(1).size());
}

TEST(SessionExchange, FailedWriteIsRecordedAsTxOnly) {
  FakeEnipPeer peer({session_script(kHandle, {answer_and_close()})});
  Captured s(peer);
  // The peer closes after its first request, so this exchange fails at the read.
  EXPECT_EQ(s.exchange({0x4C}).error().message(), "Read SendRRData header failed");
  // The peer's reset reaches the socket after a write or two.
  bool write_failed = false;
  // A write into a reset connection may still succeed once or twice, so this retries every 5 ms
  // until the write itself fails or kRoomyLimit passes. It drains before each try, so the last
  // drain holds only the failing exchange's records.
  const auto until = std::chrono::steady_clock::now() + kRoomyLimit;
  while (!write_failed && std::chrono::steady_clock::now() < until) {
    drain(*s.rx);
    auto reply = s.exchange({0x4C});
    ASSERT_FALSE(reply.ok());
    write_failed = reply.error().message() == "Write SendRRData failed";
    if (!write_failed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(write_failed);
  const auto records = drain(*s.rx);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].direction, PacketDirection::Tx);
}

// Regression: a non-zero status left its data on the stream, and the next
// exchange read that data as its reply header.
TEST(SessionExchange, StatusReplyDataIsDrained) {
  // The first reply's data sits behind a non-zero status; the second exchange gets dint_reply(5)
  // only if that data was read off the stream.
  FakeEnipPeer peer({session_script(
      kHandle, {answer(rr_reply_data(rr_data(dint_reply(9)), 0x64)), answer(rr_reply(dint_reply(5)))})});
  Captured s(peer);
  EXPECT_EQ(s.exchange({0x4C}).error().message(), "SendRRData ENIP status 0x00000064");
  auto next = s.exchange({0x4C});
  ASSERT_TRUE(next.ok()) << next.error().chain();
  EXPECT_EQ(*next, dint_reply(5));
}

// Regression: I/O data on the session was taken as the SendRRData reply.
TEST(SessionExchange, SendUnitDataIsNotTheReply) {
  // A SendUnitData frame with the session's handle and 20 data bytes arrives before the real
  // reply; it is recorded as its own Rx record but not returned.
  const Bytes unit = enip_frame(pk::kCmdSendUnitData, kHandle, 0, 0, Bytes(20, 0xAB));
  FakeEnipPeer peer({session_script(kHandle, {answer(concat({raw_reply(unit), rr_reply(dint_reply(5))}))})});
  Captured s(peer);
  auto reply = s.exchange({0x4C});
  ASSERT_TRUE(reply.ok()) << reply.error().chain();
  EXPECT_EQ(*reply, dint_reply(5));
  const auto records = drain(*s.rx);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].command, pk::kCmdSendUnitData);
  EXPECT_EQ(records[1].bytes, unit);
  EXPECT_EQ(records[2].command, pk::kCmdSendRRData);
}

TEST(SessionDisconnect, UnregistersOnlyAConnectedSession) {
  // Disconnecting a client that never connected must leave the handle at 0.
  EthernetIpClient never("127.0.0.1:1");
  rt::block_on(never.disconnect());
  EXPECT_EQ(never.session_handle(), 0u);

  FakeEnipPeer peer({session_script(kHandle, {})});
  Captured s(peer);
  rt::block_on(s.client.disconnect());
  EXPECT_EQ(s.client.session_handle(), 0u);
  EXPECT_FALSE(s.client.has_stream());
  // Unregistering sends a bare 24-byte header with the session's handle, then the client drops its
  // stream, so the next exchange fails with "Not connected".
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
  const auto frames = peer.frames(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].raw.size(), 24u);
  EXPECT_EQ(frames[1].header.command, pk::kCmdUnRegisterSession);
  EXPECT_EQ(frames[1].header.session_handle, kHandle);
  const auto records = drain(*s.rx);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].command, pk::kCmdUnRegisterSession);
  EXPECT_EQ(s.exchange({0x4C}).error().message(), "Not connected");
}

// ---- browse walk ---------------------------------------------------------------

std::uint32_t instance_of(const Frame& request) {
  // Reads the instance asked for by the CIP path. An 8-bit instance segment (0x24) at byte 5 keeps
  // its value at byte 6. A 16-bit one (0x25) has a pad byte, then the value little-endian at bytes
  // 7 and 8. Any other request gives 0.
  const Bytes cip = request.cip();
  if (cip.size() >= 7 && cip[5] == 0x24) return cip[6];
  if (cip.size() >= 9 && cip[5] == 0x25) return platform::load_u16le(cip.data() + 7);
  return 0;
}

// Answers instance i with the symbol "T<i>" up to `symbols`, then with `end`.
Reply symbols_then(std::uint32_t symbols, Bytes end) {
  // Captures by value so the reply stays valid after symbols_then returns; rr_reply builds a Reply
  // that is applied to this request at once.
  return [=](const Frame& req) {
    const std::uint32_t i = instance_of(req);
    return rr_reply(i <= symbols ? symbol_reply("T" + std::to_string(i)) : end)(req);
  };
}

std::vector<std::string> names(const std::vector<types::CipTag>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) out.push_back(t.name);
  return out;
}

TEST(SessionBrowse, WalkEndsAtTheFirstInstanceWithoutARecord) {
  struct Case {
    const char* name;
    Bytes end;
  };
  // Each end reply follows three good symbols. The frames count registration, instances 1 to 3 and
  // the ending instance 4, so nothing is asked past the end.
  const std::vector<Case> cases = {
      {"status 0x05", cip_status_reply(0x81, 0x05)},
      {"status 0x06", symbol_reply("X", 0x06)},
      {"short reply", Bytes{0x81, 0, 0}},
      {"unreadable record", Bytes{0x81, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({session_script(kHandle, {serve_all(symbols_then(3, c.end))})});
    Captured s(peer);
    const auto found = rt::block_on(s.client.browse_tags());
    EXPECT_THAT(names(found.tags), testing::ElementsAre("T1", "T2", "T3"));
    EXPECT_EQ(found.skipped, 0u);
    EXPECT_EQ(peer.frames(0).size(), 1u + 4u);
  }
}

// Regression: a device that refused the browse (status 0x04 from another
// adapter stack) was shown as one without tags. A refused or unreadable first
// reply is said, unless the device counts no symbols, as this system's adapter
// without tags does when asked for instance 0.
TEST(SessionBrowse, AFirstRequestTheDeviceRefusesIsSaid) {
  struct Case {
    const char* name;
    Bytes instance0;
    Bytes instance1;
    std::optional<std::string> refused;
    std::size_t requests;
  };
  // The walk's first request is for instance 1. A reply there that is not a symbol record is
  // reported after that one request. A refusing status costs a second request, for instance 0, and
  // only a reply there that counts no symbols leaves refused empty. The message uses instance 1's
  // status; ext bytes 07 21 read little-endian as 0x2107.
  const std::vector<Case> cases = {
      {"status 0x04", cip_status_reply(0x81, 0x04), cip_status_reply(0x81, 0x04),
       "Browse failed: CIP error: status=0x04, ext=0x00", 2},
      {"extended status", cip_status_reply(0x81, 0x04), Bytes{0x81, 0, 0xFF, 0x01, 0x07, 0x21},
       "Browse failed: CIP error: status=0xFF, ext=0x2107", 2},
      {"not a symbol record", cip_status_reply(0x81, 0x04), Bytes{0x81, 0, 0, 0, 0, 0, 0, 0},
       "Browse failed: the device's reply is not a symbol record", 1},
      {"counts no symbols", Bytes{0x81, 0, 0, 0, 0, 0}, cip_status_reply(0x81, 0x04), std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Instance 0 is answered with instance0 and every other instance with instance1.
    const Reply reply = [&](const Frame& req) { return rr_reply(instance_of(req) == 0 ? c.instance0 : c.instance1)(req); };
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply)})});
    Captured s(peer);
    const auto found = rt::block_on(s.client.browse_tags());
    EXPECT_TRUE(found.tags.empty());
    EXPECT_EQ(found.refused, c.refused);
    EXPECT_EQ(peer.frames(0).size(), 1u + c.requests);
  }
}

// Regression: a controller's eleventh symbol was a UINT and the browse ended
// there, showing 10 of its tags.
TEST(SessionBrowse, SymbolsOfUnknownTypesAreSkippedAndCounted) {
  // Instances 2, 4, 5 and 7 carry types this system does not know.
  const std::map<std::uint32_t, std::uint16_t> unknown = {{2, 0x00C7}, {4, 0x00C8}, {5, 0x00C6}, {7, 0x02CB}};
  const Reply reply = [&](const Frame& req) {
    const std::uint32_t i = instance_of(req);
    // Instance 9 ends the walk, so 9 browse requests follow registration.
    if (i > 8) return rr_reply(cip_status_reply(0x81, 0x05))(req);
    const auto type = unknown.find(i);
    // Every instance not in the map gets type 0x00C4, which the walk keeps.
    return rr_reply(symbol_reply("T" + std::to_string(i), 0, type == unknown.end() ? 0x00C4 : type->second))(req);
  };
  FakeEnipPeer peer({session_script(kHandle, {serve_all(reply)})});
  Captured s(peer);
  const auto found = rt::block_on(s.client.browse_tags());
  EXPECT_THAT(names(found.tags), testing::ElementsAre("T1", "T3", "T6", "T8"));
  EXPECT_EQ(found.skipped, 4u);
  EXPECT_FALSE(found.stopped);
  EXPECT_EQ(peer.frames(0).size(), 1u + 9u);
  // The JSON must start with the tags and end with the skipped count and an empty templates list.
  EXPECT_EQ(platform::json::write_json(platform::json::to_json(found)).substr(0, 9), R"({"tags":[)");
  EXPECT_NE(platform::json::write_json(platform::json::to_json(found)).find(R"(],"skipped":4,"templates":[]})"),
            std::string::npos);
}

// Regression: a structure tag showed as a DINT; the browse now reads the name
// of each template its structure tags carry, once per template.
TEST(SessionBrowse, StructureTagsAreNamedByTheirTemplates) {
  // A two-member structure; its built blob and size in words are what the scripted device serves.
  const types::CipTemplateDef motor{"Motor", {{"Speed", types::CipDataType::Real, 1}, {"Poles", types::CipDataType::Dint, 1}}, 1};
  const Bytes definition = motor.build_definition_blob();
  // Get_Attribute_List: attribute 4 (definition size in words), attribute 2 (members).
  const auto size_of = [](std::uint32_t words) {
    platform::ByteWriter w;
    w.u8(0x83).u8(0).u8(0).u8(0).u16(2).u16(4).u16(0).u32(words).u16(2).u16(0).u16(2);
    return std::move(w).take();
  };
  const Bytes size_reply = size_of(motor.obj_definition_size_words());
  // A definition read from `offset` on, `part` bytes at a time, each but the last with status 0x06.
  const auto in_parts = [&](std::size_t part, bool ends) {
    return [=](std::uint32_t offset) {
      // Clamps the offset to the blob, so a read past the end returns an empty part. With part 10
      // the reads ask offsets 0, 10 and 20, and the last part holds what remains, with status 0.
      const std::size_t from = std::min<std::size_t>(offset, definition.size());
      const std::size_t n = std::min(part, definition.size() - from);
      const bool last = ends && from + n == definition.size();
      platform::ByteWriter w;
      w.u8(0xCC).u8(0).u8(last ? 0x00 : 0x06).u8(0);
      w.bytes(std::span(definition).subspan(from, n));
      return std::move(w).take();
    };
  };
  // A name that never ends: every read answers partial transfer with more of it.
  const auto endless = [](std::uint32_t) {
    Bytes reply{0xCC, 0, 0x06, 0};
    reply.insert(reply.end(), 16, 'x');
    return reply;
  };
  struct Case {
    const char* name;
    Bytes size;                                   // the Get_Attribute_List reply
    std::function<Bytes(std::uint32_t)> read;     // the Read Template reply by offset
    std::vector<TemplateName> templates;
    std::vector<std::uint32_t> read_offsets;
  };
  // read_offsets lists the template read offsets in order. When the size attribute is refused, no
  // read happens at all. A refused read or a name that never ends gives no template name. In the
  // huge case the reads stop after eight, at offsets 0 to 112 in steps of 16.
  const std::vector<Case> cases = {
      {"in one reply", size_reply, in_parts(1000, true), {{1, "Motor"}}, {0}},
      {"in parts", size_reply, in_parts(10, true), {{1, "Motor"}}, {0, 10, 20}},
      {"not described", cip_status_reply(0x83, 0x05), in_parts(1000, true), {}, {}},
      {"the read refused", size_reply, [](std::uint32_t) { return cip_status_reply(0xCC, 0x08); }, {}, {0}},
      // ended by the size the device gave, and by the read count when that is huge
      {"a name without end", size_reply, endless, {}, {0, 16}},
      {"a name without end in a huge definition", size_of(0x4000), endless, {}, {0, 16, 32, 48, 64, 80, 96, 112}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> offsets;
    const Reply reply = [&](const Frame& req) {
      const Bytes cip = req.cip();
      // Service 0x03 requests get the case's size reply. Service 0x4C requests get its read, keyed
      // by the u32 offset at CIP byte 6. Every other request is a browse, answered by instance.
      if (cip[0] == 0x03) return rr_reply(c.size)(req);
      if (cip[0] == 0x4C) {
        const std::uint32_t offset = platform::load_u32le(cip.data() + 6);
        offsets.push_back(offset);
        return rr_reply(c.read(offset))(req);
      }
      switch (instance_of(req)) {
        // Drive and Spare carry the same structure type, so the one template behind both is looked
        // up only once.
        case 1: return rr_reply(symbol_reply("Drive", 0, 0x8001))(req);
        case 2: return rr_reply(symbol_reply("Speed", 0, 0x00CA))(req);
        case 3: return rr_reply(symbol_reply("Spare", 0, 0x8001))(req);
        default: return rr_reply(cip_status_reply(0x81, 0x05))(req);
      }
    };
    FakeEnipPeer peer({session_script(kHandle, {serve_all(reply)})});
    Captured s(peer);
    const auto found = rt::block_on(s.client.browse_tags());
    EXPECT_THAT(names(found.tags), testing::ElementsAre("Drive", "Speed", "Spare"));
    EXPECT_EQ(found.templates, c.templates);
    EXPECT_EQ(offsets, c.read_offsets);
    // Template 1 is asked about once, for both of its tags.
    EXPECT_EQ(peer.frames(0).size(), 1u + 4u + 1u + c.read_offsets.size());
  }
}

TEST(SessionBrowse, ConnectionClosedMidWalkKeepsWhatWasGathered) {
  // The first step answers one request and the second answers one more and then closes, so the
  // walk keeps T1 and T2.
  FakeEnipPeer peer({session_script(kHandle, {answer(symbols_then(9, {})), answer_and_close(symbols_then(9, {}))})});
  Captured s(peer);
  EXPECT_THAT(names(rt::block_on(s.client.browse_tags()).tags), testing::ElementsAre("T1", "T2"));
}

TEST(SessionBrowse, StopsAfterTenThousandInstances) {
  FakeEnipPeer peer({session_script(kHandle, {serve_all(symbols_then(20000, {}))})});
  Captured s(peer);
  // The peer has 20000 symbols, but the walk stops at 10000; the first and last frames show that
  // instances 1 to 10000 were asked in order.
  const auto tags = rt::block_on(s.client.browse_tags()).tags;
  ASSERT_EQ(tags.size(), 10000u);
  EXPECT_EQ(tags.back().name, "T10000");
  const auto frames = peer.frames(0);
  ASSERT_EQ(frames.size(), 1u + 10000u);
  EXPECT_EQ(instance_of(frames[1]), 1u);
  EXPECT_EQ(instance_of(frames.back()), 10000u);
}

}  // namespace
}  // namespace zel_enip::client::ethernet_ip_client_test
