/*
 * Tests EnipClient against FakeEnipPeer, a scripted in-process peer that records the frames of
 * each connection. Each test scripts the peer's replies, drives the client synchronously with
 * block_on, and checks results, error display text and the frames the peer received. Three limit
 * sets keep every wait roomy except the one a case means to run out, so timing stays stable. The
 * cases cover connect failures, read order and early stop, element counts, write encoding,
 * per-exchange timeouts, stream resync after late or split replies, serialisation under the
 * session lock, disconnect and browse.
 */
#include "zel_enip/client/enip_client.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/packets/encapsulation.hpp"

namespace zel_enip::client::enip_client_test {
namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using namespace tarnwick_test;
using namespace std::chrono_literals;
using types::CipTag;
using types::CipValue;

// The session handle given to session_script; hand-built late replies also carry it.
constexpr std::uint32_t kHandle = 0x0BADF00D;
// Waits that should succeed have room; a limit a case runs out is short only
// where nothing else must beat it.
constexpr ClientLimits kRoomy{kRoomyLimit, kRoomyLimit};
// Only each exchange runs out here; connecting keeps its roomy limit.
constexpr ClientLimits kExchangeRunsOut{kRoomyLimit, kRunOutLimit};
// A short connect limit lets a silent peer's RegisterSession case end after 200 ms, while
// exchanges stay roomy.
constexpr ClientLimits kConnectRunsOut{200ms, kRoomyLimit};

types::EnipConfig config_for(const FakeEnipPeer& peer) {
  types::EnipConfig config;
  config.host = peer.host();
  config.port = peer.port();
  return config;
}

// Throws with the display text on failure, so a test that cannot connect stops at once.
EnipClient connect_to(const FakeEnipPeer& peer, ClientLimits limits = kRoomy) {
  auto client = rt::block_on(EnipClient::connect(config_for(peer), limits));
  if (!client) throw std::runtime_error(client.error().display());
  return std::move(client).value();
}

// The element count defaults to 1, and the data type is left at its default.
CipTag tag(std::string name, std::uint16_t elements = 1) {
  CipTag t;
  t.name = std::move(name);
  t.element_count = elements;
  return t;
}

// The symbol of a Read Tag or Write Tag request (91 len name).
std::string requested_name(const Frame& request) {
  const Bytes cip = request.cip();
  // Expects the CIP bytes to be service, path size, 0x91, name length, then the name. For example,
  // [svc, size, 0x91, 2, 'A', 'B', ...] yields "AB". Any other layout yields "".
  if (cip.size() < 4 || cip[2] != 0x91) return "";
  return std::string(cip.begin() + 4, cip.begin() + 4 + cip[3]);
}

std::vector<std::string> requested_names(const FakeEnipPeer& peer, std::size_t connection = 0) {
  std::vector<std::string> out;
  // Only SendRRData frames are kept, so RegisterSession and UnRegisterSession do not appear among
  // the names.
  for (const auto& f : peer.frames(connection))
    if (f.header.command == pk::kCmdSendRRData) out.push_back(requested_name(f));
  return out;
}

std::string read_error(EnipClient& client, std::vector<CipTag> tags) {
  auto result = rt::block_on(client.read(std::move(tags)));
  // Reduces a read to one comparable string: "ok" or the error's display text.
  return result.ok() ? "ok" : result.error().display();
}

TEST(EnipClientConnect, FailuresCarryTheirCase) {
  struct Case {
    const char* name;
    Script script;
    std::string text;
    bool peer_closes;
    ClientLimits limits;
  };
  // Only the silent peer's case runs out its limit; the others wait for what the peer does.
  const std::vector<Case> cases = {
      {"never answers RegisterSession", {silent()}, "Timeout: EtherNet/IP connect timeout (5s)", false,
       kConnectRunsOut},
      {"RegisterSession status", {answer(register_reply(0, 0x69))},
       "Connection failed: RegisterSession failed with status 0x00000069", false, kRoomy},
      {"closed at once", {answer_and_close()}, "Connection failed: Read RegisterSession header failed", true,
       kRoomy},
  };
  // peer_closes marks the case where the peer hung up itself, so there is no client close left to
  // check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({c.script});
    auto client = rt::block_on(EnipClient::connect(config_for(peer), c.limits));
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().display(), c.text);
    if (c.peer_closes) continue;
    // The abandoned session's connection is closed without UnRegisterSession.
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
    // The only frame is RegisterSession, so no UnRegisterSession was sent before the close.
    EXPECT_EQ(peer.frames(0).size(), 1u);
  }
}

TEST(EnipClientConnect, NothingListening) {
  // The port is one where nothing listens, and it appears in the expected text.
  const std::uint16_t port = closed_port();
  types::EnipConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  auto client = rt::block_on(EnipClient::connect(config, kRoomy));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().display(),
            "Connection failed: Failed to connect to 127.0.0.1:" + std::to_string(port) + " for EtherNet/IP");
}

TEST(EnipClientRead, ValuesInRequestOrder) {
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(dint_reply(1))), answer(rr_reply(dint_reply(2)))})});
  auto client = connect_to(peer);
  auto values = rt::block_on(client.read({tag("A"), tag("B")}));
  ASSERT_TRUE(values.ok()) << values.error().display();
  EXPECT_THAT(values.value(), testing::ElementsAre(CipValue::of_dint(1), CipValue::of_dint(2)));
  EXPECT_THAT(requested_names(peer), testing::ElementsAre("A", "B"));
}

TEST(EnipClientRead, StopsAtTheFirstFailingTag) {
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(dint_reply(1))),
                                              answer(rr_reply(Bytes{0xCC, 0x00, 0x04, 0x00})),
                                              serve_all(rr_reply(dint_reply(3)))})});
  auto client = connect_to(peer);
  EXPECT_EQ(read_error(client, {tag("A"), tag("B"), tag("C")}),
            "Read failed: CIP Read Tag error: status=0x04, ext=0x00");
  // Gives a wrongly sent request for C time to reach the peer before the frames are checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_THAT(requested_names(peer), testing::ElementsAre("A", "B"));
}

TEST(EnipClientRead, EmptyListNeedsNoExchange) {
  FakeEnipPeer peer({session_script(kHandle, {})});
  auto client = connect_to(peer);
  auto values = rt::block_on(client.read({}));
  ASSERT_TRUE(values.ok());
  EXPECT_TRUE(values.value().empty());
  // The one frame is RegisterSession, so the empty read sent nothing.
  EXPECT_EQ(peer.frames(0).size(), 1u);
}

// One value is shown per tag, so one element is asked for; 0 stays 0.
TEST(EnipClientRead, ElementCountAsksForTheOneValueShown) {
  FakeEnipPeer peer({session_script(kHandle, {serve_all(rr_reply(dint_reply(4)))})});
  auto client = connect_to(peer);
  ASSERT_TRUE(rt::block_on(client.read({tag("Z", 0), tag("T", 3)})).ok());
  // Three frames: RegisterSession plus one read per tag.
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.frames(0).size() == 3; }));
  const auto frames = peer.frames(0);
  for (std::size_t i : {1u, 2u}) {
    const Bytes cip = frames[i].cip();
    ASSERT_GE(cip.size(), 2u);
    // The last two CIP bytes are the requested count: Z asked for 0 and stays 0, while T with 3
    // elements asks for 1.
    EXPECT_EQ(platform::load_u16le(cip.data() + cip.size() - 2), i == 1 ? 0u : 1u);
  }
}

TEST(EnipClientRead, PartialTransferStatusIsAccepted) {
  // General status 0x06 with type 0xC4 and value 9 must still yield DINT 9 rather than a failure.
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(Bytes{0xCC, 0, 0x06, 0, 0xC4, 0, 9, 0, 0, 0}))})});
  auto client = connect_to(peer);
  auto values = rt::block_on(client.read({tag("A")}));
  ASSERT_TRUE(values.ok()) << values.error().display();
  EXPECT_THAT(values.value(), testing::ElementsAre(CipValue::of_dint(9)));
}

TEST(EnipClientWrite, TypeComesFromTheValueAndStatusSixFails) {
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(Bytes{0xCD, 0, 0, 0})),
                                              answer(rr_reply(Bytes{0xCD, 0, 0x06, 0}))})});
  auto client = connect_to(peer);
  // An array tag too is written one value, as one element.
  CipTag real = tag("R", 3);
  real.data_type = types::CipDataType::Real;
  auto ok = rt::block_on(client.write(real, CipValue::of_dint(5)));
  EXPECT_TRUE(ok.ok()) << ok.error().display();
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.frames(0).size() == 2; }));
  const Bytes cip = peer.frames(0)[1].cip();
  ASSERT_GE(cip.size(), 8u);
  // The tail is type C4 00, count 01 00, then 5 as four little-endian bytes. The type follows the
  // DINT value even though the tag says Real, and the 3-element tag writes one element.
  EXPECT_EQ(Bytes(cip.end() - 8, cip.end()), (Bytes{0xC4, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}));

  auto failed = rt::block_on(client.write(real, CipValue::of_dint(5)));
  ASSERT_FALSE(failed.ok());
  // Unlike reads, a write answered with status 0x06 fails.
  EXPECT_THAT(failed.error().display(), testing::StartsWith("Write failed: CIP Write Tag error: status=0x06"));
}

TEST(EnipClientLimits, SilentTagGivesItsTimeoutText) {
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(dint_reply(1))), silent()})});
  auto client = connect_to(peer, kExchangeRunsOut);
  // A silent reply to Slow ends the call with its own name in the text, and C is never asked for.
  EXPECT_EQ(read_error(client, {tag("A"), tag("Slow"), tag("C")}), "Timeout: Read timeout for tag 'Slow'");

  FakeEnipPeer writer({session_script(kHandle, {silent()})});
  auto wclient = connect_to(writer, kExchangeRunsOut);
  auto written = rt::block_on(wclient.write(tag("W"), CipValue::of_int(1)));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(), "Timeout: Write timeout for tag 'W'");
}

// The limit is each exchange's own: replies that together take longer than
// one limit still arrive in time, and a tag that stalls late in the call gets
// its whole limit from its own start.
TEST(EnipClientLimits, EachTagHasItsOwnLimitNotTheCallsWhole) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t tags;
    const char* error;
    std::chrono::milliseconds at_least;
  };
  // Each slow reply leaves most of the limit as room; five of them outlast it.
  constexpr auto kSlow = std::chrono::milliseconds(kRunOutLimit) * 3 / 10;
  const auto slow = [] { return answer_after(kSlow, rr_reply(dint_reply(5))); };
  const std::vector<Case> cases = {
      {"five slow replies", {slow(), slow(), slow(), slow(), slow()}, 5, "ok", 5 * kSlow},
      {"a stall after three", {slow(), slow(), slow(), silent()}, 4, "Timeout: Read timeout for tag 'T3'",
       3 * kSlow + kRunOutLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer peer({session_script(kHandle, c.steps)});
    auto client = connect_to(peer, kExchangeRunsOut);
    std::vector<CipTag> tags;
    for (std::size_t i = 0; i < c.tags; ++i) tags.push_back(tag("T" + std::to_string(i)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_error(client, tags), c.error);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.at_least);
    // The upper bound shows the call did not wait far past its own limit.
    EXPECT_LT(took, c.at_least + kRoomyLimit);
  }
}

// Regression: the reply to a tag that timed out arrived during the next read
// and was returned as that tag's value.
TEST(EnipClientLimits, LateReplyIsNotTakenForTheNextTag) {
  // The late reply comes once the next tag's request is out, ahead of its reply.
  auto late = std::make_shared<Frame>();
  // Saves the request and sends nothing, so Late times out while its reply is still owed.
  const Reply keep = [late](const Frame& req) {
    *late = req;
    return Bytes{};
  };
  // Sends Late's reply (111) and Next's (222) in one write. Next must skip 111 by its sender
  // context.
  const Reply late_then_next = [late](const Frame& req) {
    Bytes out = rr_reply(dint_reply(111))(*late);
    const Bytes next = rr_reply(dint_reply(222))(req);
    out.insert(out.end(), next.begin(), next.end());
    return out;
  };
  FakeEnipPeer peer({session_script(kHandle, {answer(keep), answer(late_then_next)})});
  auto client = connect_to(peer, kExchangeRunsOut);
  EXPECT_EQ(read_error(client, {tag("Late")}), "Timeout: Read timeout for tag 'Late'");
  auto next = rt::block_on(client.read({tag("Next")}));
  ASSERT_TRUE(next.ok()) << next.error().display();
  EXPECT_THAT(next.value(), testing::ElementsAre(CipValue::of_dint(222)));
}

// Half a reply arrived before the limit passed; the rest must still be found
// in step, not lost with the cancelled read.
TEST(EnipClientLimits, PartlyReadLateReplyKeepsTheStreamInStep) {
  const auto late = [](const Frame& req) {
    return enip_frame(pk::kCmdSendRRData, kHandle, 0, req.header.sender_context, rr_data(dint_reply(111)));
  };
  const auto first_half = [late](const Frame& req) {
    Bytes b = late(req);
    // Keeps only the first 30 bytes, which is the full 24-byte encapsulation header and part of
    // the body, so the cut falls inside the reply.
    b.resize(30);
    return b;
  };
  const auto second_half = [late](const Frame& req) {
    Bytes b = late(req);
    return Bytes(b.begin() + 30, b.end());
  };
  // The second step answers the next request: first the rest of the late reply
  // (its context comes from the late request's frame, so it must still not match).
  auto saved = std::make_shared<Frame>();
  FakeEnipPeer peer({session_script(
      kHandle, {answer([=](const Frame& req) {
                  *saved = req;
                  return first_half(req);
                }),
                answer([=](const Frame& req) {
                  // The rest of the late reply comes first, then Next's whole reply, all in one
                  // write.
                  Bytes out = second_half(*saved);
                  Bytes next = rr_reply(dint_reply(222))(req);
                  out.insert(out.end(), next.begin(), next.end());
                  return out;
                })})});
  auto client = connect_to(peer, kExchangeRunsOut);
  EXPECT_EQ(read_error(client, {tag("Late")}), "Timeout: Read timeout for tag 'Late'");
  auto next = rt::block_on(client.read({tag("Next")}));
  ASSERT_TRUE(next.ok()) << next.error().display();
  EXPECT_THAT(next.value(), testing::ElementsAre(CipValue::of_dint(222)));
}

TEST(EnipClientLimits, WithoutAnAbandonedExchangeAnyContextIsTheReply) {
  const Reply other_context = [](const Frame& req) {
    // The context deliberately differs from the request's. With no timed-out exchange pending, the
    // reply is still taken.
    return enip_frame(pk::kCmdSendRRData, req.header.session_handle, 0, req.header.sender_context + 1000,
                      rr_data(dint_reply(7)));
  };
  FakeEnipPeer peer({session_script(kHandle, {answer(other_context)})});
  auto client = connect_to(peer);
  auto values = rt::block_on(client.read({tag("A")}));
  ASSERT_TRUE(values.ok()) << values.error().display();
  EXPECT_THAT(values.value(), testing::ElementsAre(CipValue::of_dint(7)));
}

TEST(EnipClientLock, OneReadTravelsBackToBack) {
  FakeEnipPeer peer({session_script(kHandle, {serve_all(rr_reply(dint_reply(1)))})});
  auto client = connect_to(peer);
  // Four tasks each read three tags with one shared prefix, a1 to a3, b1 to b3, and so on.
  auto read_three = [&](std::string prefix) -> rt::Task<void> {
    // Built outside the co_await: g++ 12 rejects a braced list there.
    std::vector<CipTag> tags{tag(prefix + "1"), tag(prefix + "2"), tag(prefix + "3")};
    auto r = co_await client.read(std::move(tags));
    EXPECT_TRUE(r.ok());
  };
  std::vector<rt::TaskHandle> tasks;
  for (std::string p : {"a", "b", "c", "d"}) tasks.push_back(rt::spawn("read", read_three(p)));
  for (auto& t : tasks) rt::block_on(t.join());
  const auto names = requested_names(peer);
  ASSERT_EQ(names.size(), 12u);
  // Each group of three must share one prefix in order 1, 2, 3, proving no read's requests
  // interleaved with another's.
  for (std::size_t i = 0; i < names.size(); i += 3) {
    EXPECT_EQ(names[i].substr(1), "1");
    EXPECT_EQ(names[i + 1], names[i].substr(0, 1) + "2");
    EXPECT_EQ(names[i + 2], names[i].substr(0, 1) + "3");
  }
}

TEST(EnipClientDisconnect, UnregistersAndLaterReadsFail) {
  FakeEnipPeer peer({session_script(kHandle, {})});
  auto client = connect_to(peer);
  rt::block_on(client.disconnect());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
  // The last frame before the close is UnRegisterSession.
  EXPECT_EQ(peer.frames(0).back().header.command, pk::kCmdUnRegisterSession);
  EXPECT_EQ(read_error(client, {tag("A")}), "Read failed: Not connected");
}

TEST(BrowseTags, TemporarySessionClosesWithoutUnregistering) {
  // Two symbol replies, then an error status that ends the walk with two tags and none skipped.
  FakeEnipPeer peer({session_script(kHandle, {answer(rr_reply(symbol_reply("One"))),
                                              answer(rr_reply(symbol_reply("Two"))),
                                              answer(rr_reply(cip_status_reply(0x81, 0x05)))})});
  auto tags = rt::block_on(browse_tags(config_for(peer), kRoomy));
  ASSERT_TRUE(tags.ok()) << tags.error().display();
  ASSERT_EQ(tags.value().tags.size(), 2u);
  EXPECT_EQ(tags.value().tags[1].name, "Two");
  EXPECT_EQ(tags.value().skipped, 0u);
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
  // The temporary session closes without any UnRegisterSession.
  for (const auto& f : peer.frames(0)) EXPECT_NE(f.header.command, pk::kCmdUnRegisterSession);

  // This peer never answers RegisterSession, so the 200 ms connect limit runs out.
  FakeEnipPeer mute({{silent()}});
  auto timed_out = rt::block_on(browse_tags(config_for(mute), kConnectRunsOut));
  ASSERT_FALSE(timed_out.ok());
  // Regression: this read "EtherNet/IP connect timeout", though the device had
  // just served the scanner's own session.
  EXPECT_EQ(timed_out.error().display(), "Timeout: " + std::string(kBrowseSessionTimeoutText));
}

}  // namespace
}  // namespace zel_enip::client::enip_client_test
