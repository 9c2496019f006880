// A session against devices that flood it while a reply is awaited, or that
// answer with contexts of their own: every exchange ends within its limit and a
// small cap of skipped frames, and memory stays bounded.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/client/packet_capture.hpp"
#include "zel_enip/packets/encapsulation.hpp"

namespace zel_enip::client::session_bounds_test {
namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using namespace tarnwick_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHandle = 0x5151;
// The limit of the one exchange a case lets run out; every other exchange has room.
constexpr auto kRunsOut = 300ms;

// `n` frames that are not the reply: SendUnitData frames, or SendRRData replies
// carrying a context no request of this session had.
Reply stream_of(std::size_t n, bool unit_data) {
  return [=](const Frame& req) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) {
      const Bytes f = unit_data ? enip_frame(pk::kCmdSendUnitData, kHandle, 0, 0, Bytes(40, 0xAB))
                                : enip_frame(pk::kCmdSendRRData, kHandle, 0, 0xDEAD0000 + i, rr_data(dint_reply(9)));
      out.insert(out.end(), f.begin(), f.end());
    }
    (void)req;
    return out;
  };
}

// The same reply with sender context 0, as devices that never echo it send.
Reply zero_context(Bytes cip) {
  return [cip](const Frame&) { return enip_frame(pk::kCmdSendRRData, kHandle, 0, 0, rr_data(cip)); };
}

// Reads one request, answers nothing and goes on with the next step.
Step unanswered() { return answer(nullptr); }

struct Session {
  explicit Session(const FakeEnipPeer& peer) : client(peer.address()) {
    EXPECT_TRUE(rt::block_on(client.connect()).ok());
    auto [tx, rx] = make_capture_channel();
    client.set_packet_sink(std::move(tx));
    records.emplace(std::move(rx));
    client.set_exchange_bounds(kRoomyLimit);
  }
  std::string exchange(Clock::duration limit = kRoomyLimit) {
    client.set_exchange_bounds(limit);
    auto reply = rt::block_on(client.send_rr_data(Bytes{0x4C, 0x00}));
    return reply.ok() ? "reply " + std::to_string(reply->size()) : reply.error().message();
  }
  std::size_t captured() {
    std::size_t n = 0;
    while (records->try_recv()) ++n;
    return n;
  }
  EthernetIpClient client;
  std::optional<PacketReceiver> records;
};

// Regression: a device streaming SendUnitData frames made an exchange hang
// while memory grew about 40 MB/s; after one unanswered request, replies of
// another context did the same.
TEST(SessionBounds, FramesSkippedWhileAwaitingAReplyAreCapped) {
  struct Case {
    const char* what;
    Script script;
    std::size_t exchanges_before;  // answered exchanges before the flood
  };
  const std::vector<Case> cases = {
      {"SendUnitData stream", session_script(kHandle, {answer(stream_of(5000, true))}), 0},
      // The first reply shows that the device echoes contexts; the second
      // request goes unanswered, so other contexts are late replies to skip.
      {"replies of other contexts",
       session_script(kHandle, {answer(rr_reply(dint_reply(1))), unanswered(), answer(stream_of(5000, false))}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEnipPeer peer({c.script});
    // The cap, not the limit, ends the exchange: the limit is wide enough
    // for a loaded machine to stream the frames within it.
    Session s(peer);
    if (c.exchanges_before > 0) {
      EXPECT_EQ(s.exchange(), "reply 10");
      EXPECT_EQ(s.exchange(kRunsOut), std::string(kReplyTimeoutText));
    }
    s.captured();
    EXPECT_EQ(s.exchange(), std::string(kTooManySkippedText));
    // The request, the skipped frames and no more.
    EXPECT_EQ(s.captured(), 1 + kMaxSkippedFrames + 1);
  }
}

// Regression: after one abandoned exchange every frame of another context was
// skipped, so a device that always answers with context 0 was never heard again.
TEST(SessionBounds, ADeviceThatNeverEchoesTheContextIsNotStarved) {
  FakeEnipPeer peer({session_script(kHandle, {answer(zero_context(dint_reply(1))), unanswered(),
                                              answer(zero_context(dint_reply(3)))})});
  Session s(peer);
  EXPECT_EQ(s.exchange(), "reply 10");
  EXPECT_EQ(s.exchange(kRunsOut), std::string(kReplyTimeoutText));
  EXPECT_EQ(s.exchange(), "reply 10");
  EXPECT_FALSE(s.client.echoes_context());
}

// An echoing device's late reply is known by its context even when the very
// first exchange of the session was the one abandoned.
TEST(SessionBounds, ALateReplyIsKnownByItsContext) {
  // The late reply is sent once the next request is out, ahead of its reply.
  auto first = std::make_shared<Frame>();
  const Reply keep = [first](const Frame& req) {
    *first = req;
    return Bytes{};
  };
  const Reply late_then_next = [first](const Frame& req) {
    Bytes out = rr_reply(Bytes{0xCC, 0, 0, 0, 0xC4, 0, 1, 0, 0, 0})(*first);
    const Bytes next = rr_reply(Bytes{0xCC, 0, 0, 0, 0xC4, 0, 2, 0, 0, 0, 0xEE})(req);
    out.insert(out.end(), next.begin(), next.end());
    return out;
  };
  FakeEnipPeer peer({session_script(kHandle, {answer(keep), answer(late_then_next)})});
  Session s(peer);
  EXPECT_EQ(s.exchange(kRunsOut), std::string(kReplyTimeoutText));
  // The late 10-byte reply arrives during this exchange and is passed over.
  EXPECT_EQ(s.exchange(), "reply 11");
  EXPECT_TRUE(s.client.echoes_context());
}

TEST(SessionBounds, AStopEndsTheRunningExchangeAndEveryLaterOne) {
  FakeEnipPeer peer({session_script(kHandle, {silent()})});
  EthernetIpClient client(peer.address());
  ASSERT_TRUE(rt::block_on(client.connect()).ok());
  auto stop = std::make_shared<SessionStop>();
  client.set_exchange_bounds(2 * kRoomyLimit, stop);
  Result<Bytes> reply = platform::fail("not answered");
  const Bytes request{0x4C, 0x00};
  auto run = [&]() -> rt::Task<void> { reply = co_await client.send_rr_data(request); };
  auto task = rt::spawn("exchange", run());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.frames(0).size() == 2; }));
  const auto start = Clock::now();
  stop->stop();
  rt::block_on(task.join());
  EXPECT_LT(Clock::now() - start, kRoomyLimit);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), kSessionStoppedText);
  auto later = rt::block_on(client.send_rr_data(Bytes{0x4C, 0x00}));
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message(), kSessionStoppedText);
  EXPECT_EQ(peer.frames(0).size(), 2u);
}

// Regression (found by fuzzing the reply path): after a device closed its
// sending side, every later exchange waited out its whole limit.
TEST(SessionBounds, AfterTheDeviceClosedItsSideExchangesFailAtOnce) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  EthernetIpClient client("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()));
  Result<void> connected = platform::fail("not run");
  auto run = [&]() -> rt::Task<void> { connected = co_await client.connect(); };
  auto task = rt::spawn("connect", run());
  asio::ip::tcp::socket device(io);
  acceptor.accept(device);
  asio::write(device, asio::buffer(enip_frame(pk::kCmdRegisterSession, kHandle, 0, 0, Bytes{1, 0, 0, 0})));
  device.shutdown(asio::ip::tcp::socket::shutdown_send);
  rt::block_on(task.join());
  ASSERT_TRUE(connected.ok());
  // All three end within one limit: none waits its limit out.
  client.set_exchange_bounds(kRoomyLimit);
  const auto start = Clock::now();
  for (int i = 0; i < 3; ++i) {
    auto reply = rt::block_on(client.send_rr_data(Bytes{0x4C, 0x00}));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "Read SendRRData header failed");
  }
  EXPECT_LT(Clock::now() - start, kRoomyLimit);
}

// Replies and I/O frames must not wait for the peer's delayed acknowledgement.
TEST(SessionBounds, EveryScannerSocketHasNoDelay) {
  FakeEnipPeer peer({session_script(kHandle, {})});
  EthernetIpClient client(peer.address());
  ASSERT_TRUE(rt::block_on(client.connect()).ok());
  EXPECT_TRUE(client.no_delay());
}

// ---- the capture channel ----------------------------------------------------

types::PacketRecord record_of(std::size_t bytes) {
  types::PacketRecord r;
  r.bytes.assign(bytes, 0x11);
  return r;
}

TEST(CaptureChannel, DropsBeyondItsCapsAndSaysHowMany) {
  struct Case {
    const char* cap;
    std::size_t records;
    std::size_t bytes;
    std::size_t record_size;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"record count", 3, 1 << 20, 10, 3},
      {"bytes", 100, 250, 100, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    auto [sink, rx] = make_capture_channel(c.records, c.bytes);
    for (int i = 0; i < 10; ++i) sink.send(record_of(c.record_size));
    std::vector<Captured> got;
    while (auto item = rx.try_recv()) got.push_back(std::move(*item));
    ASSERT_EQ(got.size(), c.kept + 1);
    for (std::size_t i = 0; i < c.kept; ++i) EXPECT_TRUE(std::holds_alternative<types::PacketRecord>(got[i]));
    EXPECT_EQ(std::get<DroppedPackets>(got.back()).dropped, 10 - c.kept);

    // Once read, room is made again, and a new burst gets a notice of its own.
    for (int i = 0; i < 10; ++i) sink.send(record_of(c.record_size));
    got.clear();
    while (auto item = rx.try_recv()) got.push_back(std::move(*item));
    ASSERT_EQ(got.size(), c.kept + 1);
    EXPECT_EQ(std::get<DroppedPackets>(got.back()).dropped, 10 - c.kept);
  }
}

}  // namespace
}  // namespace zel_enip::client::session_bounds_test
