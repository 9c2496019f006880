#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "platform/runtime/timeout.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/cyclic_producer.hpp"
#include "zel_enip/server/cyclic_producer_test_client.hpp"
#include "zel_enip/server/forward_open.hpp"
#include "zel_enip/server/server.hpp"

namespace zel_enip::server {
namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using namespace std::chrono_literals;
using zel_enip::test::hex;
using zel_enip::test::ProducerClient;
constexpr auto kRoomy = zel_enip::test::kReadLimit;

// Reads what a stopped producer may still have had on its way (a frame or
// two), each with room to arrive; a producer still running outlasts this.
void drain_late_frames(ProducerClient& client) {
  for (int i = 0; i < 3 && client.read_io(1s); ++i) {
  }
}

TEST(ProducerPeriod, IsTheIntervalInWholeMillisecondsWithinTwentyMsAndTenSeconds) {
  const std::vector<std::pair<std::uint32_t, long>> cases = {
      {0, 20},           {5'000, 20},      {20'000, 20},         {20'999, 20},        {21'000, 21},
      {1'000'000, 1000}, {10'000'000, 10'000}, {10'000'999, 10'000}, {50'000'000, 10'000}, {0xFFFFFFFF, 10'000},
  };
  for (const auto& [rpi, ms] : cases) {
    EXPECT_EQ(producer_period(rpi).count(), ms) << rpi;
  }
}

TEST(InputAssembly, IsEveryValueInNameOrderWithoutTypesOrLengths) {
  TagTable tags;
  tags["b"] = CipTagEntry{CipValue::of_string("hi"), 1, std::nullopt, CipDataType::String};
  tags["A"] = CipTagEntry{CipValue::of_dint(0x01020304), 1, std::nullopt, CipDataType::Dint};
  const auto data = snapshot_input_assembly_locked(tags);
  ASSERT_EQ(data.size(), 4u + 88u);  // DINT then STRING: "A" sorts before "b"
  EXPECT_EQ(platform::hex_bytes(ByteView(data).first(10)), "04 03 02 01 02 00 00 00 68 69");
  EXPECT_EQ(data.back(), 0);

  // The encoding follows the stored value, a write may change its size.
  tags["A"].value = CipValue::of_bool(true);
  tags["c"] = CipTagEntry{CipValue::of_bytes(hex("AA BB")), 1, 7, CipDataType::Dint};
  const auto changed = snapshot_input_assembly_locked(tags);
  ASSERT_EQ(changed.size(), 4u + 88u + 4u);
  EXPECT_EQ(platform::hex_bytes(ByteView(changed).first(4)), "ff 00 00 00");
  EXPECT_EQ(platform::hex_bytes(ByteView(changed).last(4)), "aa bb 00 00");
  EXPECT_TRUE(snapshot_input_assembly_locked({}).empty());
}

const Bytes kAssemblyPath = hex("01 00 20 04 24 64");

struct Adapter {
  StartedServer server;
  std::uint16_t port() const { return server.local_endpoint.port(); }

  static Adapter start() {
    types::EnipServerConfig config;
    config.bind_addr = "127.0.0.1";
    config.port = 0;
    std::vector<CipTagDef> tags = {
        {"Count", CipDataType::Dint, 1, CipValue::of_dint(7), std::nullopt},
        {"Label", CipDataType::String, 1, CipValue::of_string("io"), std::nullopt},
    };
    auto started = rt::block_on(start_enip_server(config, tags, {}));
    EXPECT_TRUE(started.ok());
    return Adapter{std::move(*started)};
  }

  void set_count(std::int32_t v) {
    rt::block_on([](ServerStatePtr s, std::int32_t value) -> rt::Task<void> {
      auto tags = co_await s->tags.lock();
      (*tags)["Count"].value = CipValue::of_dint(value);
    }(server.state, v));
  }

  // The messages of the activity log's entries of `service` so far.
  std::vector<std::string> log_messages(const std::string& service) {
    std::vector<std::string> out;
    while (auto e = server.log_rx.try_recv()) {
      if (e->service == service) out.push_back(e->message);
    }
    return out;
  }

  // Waits until only `n` holders of the state are left.
  bool holders_drop_to(long n) {
    for (int i = 0; i < 3000 && server.state.use_count() > n; ++i) std::this_thread::sleep_for(10ms);
    return server.state.use_count() == n;
  }
};

TEST(CyclicProducer, SendsTheTableAtTheIntervalWithRisingSequenceNumbers) {
  auto adapter = Adapter::start();
  ProducerClient client(adapter.port());
  ASSERT_TRUE(client.connected());
  const auto session = client.register_session();
  // Frame k cannot leave before the producer's start plus k periods.
  const auto asked = rt::Clock::now();
  const auto reply = client.forward_open(session, 0xBEEF0001, 20'000, kAssemblyPath);
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(platform::hex_bytes(ByteView(reply).first(4)), "d4 00 00 00");

  constexpr int kFrames = 40;
  std::uint64_t context = 0;
  bool changed_seen = false;
  for (int i = 0; i < kFrames; ++i) {
    auto io = client.read_io();
    ASSERT_TRUE(io.has_value()) << "frame " << i;
    EXPECT_EQ(io->sequence, i);
    EXPECT_EQ(io->connection_id, 0xBEEF0001u);
    ASSERT_EQ(io->data.size(), 92u);
    EXPECT_GT(client.last_context(), context) << "every frame takes a new sender context";
    context = client.last_context();
    const auto head = platform::hex_bytes(ByteView(io->data).first(6));
    if (i <= 10) {
      EXPECT_EQ(head, "07 00 00 00 02 00");
    } else if (head != "07 00 00 00 02 00") {
      // A slow reader may still find frames sent before the write in its
      // socket buffer; once the new value shows, every later frame has it.
      EXPECT_EQ(head, "fe ff ff ff 02 00");
      changed_seen = true;
    } else {
      EXPECT_FALSE(changed_seen) << "frame " << i << " went back to the old value";
    }
    if (i == 10) adapter.set_count(-2);
  }
  // However far behind the reader is, the new value arrives within a bounded
  // number of further frames.
  for (int i = kFrames; i < kFrames + 250 && !changed_seen; ++i) {
    auto io = client.read_io();
    ASSERT_TRUE(io.has_value()) << "frame " << i;
    EXPECT_EQ(io->sequence, i);
    changed_seen = platform::hex_bytes(ByteView(io->data).first(6)) == "fe ff ff ff 02 00";
  }
  EXPECT_TRUE(changed_seen) << "a changed value shows in later frames";
  // Never faster than the interval (timers do not fire early); the upper
  // bound is loose so a loaded machine does not fail it.
  const auto spent = rt::Clock::now() - asked;
  EXPECT_GE(spent, (kFrames - 1) * 20ms);
  EXPECT_LT(spent, 20s);
}

TEST(CyclicProducer, ForwardCloseEndsOnlyTheConnectionItNamesAndTwoOpensRunTwoCounters) {
  auto adapter = Adapter::start();
  ProducerClient client(adapter.port());
  const auto session = client.register_session();
  std::vector<pk::SendUnitData> early;
  ASSERT_EQ(client.forward_open(session, 0xA, 20'000, kAssemblyPath, nullptr, 1).at(0), 0xD4);
  ASSERT_EQ(client.forward_open(session, 0xB, 30'000, kAssemblyPath, &early, 2).at(0), 0xD4);
  // A path without the Assembly class gets the same reply and no producer.
  ASSERT_EQ(client.forward_open(session, 0xC, 20'000, hex("20 02 24 01"), &early, 3).at(0), 0xD4);

  std::map<std::uint32_t, std::vector<std::uint16_t>> sequences;
  for (const auto& io : early) sequences[io.connection_id].push_back(io.sequence);
  for (int i = 0; i < 30; ++i) {
    auto io = client.read_io();
    ASSERT_TRUE(io.has_value());
    sequences[io->connection_id].push_back(io->sequence);
  }
  ASSERT_EQ(sequences.size(), 2u);
  for (const auto& [id, seq] : sequences) {
    SCOPED_TRACE(id);
    for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], i);
  }

  // Frames of which connections arrive in the next `n` I/O frames.
  const auto producing = [&](int n) {
    std::set<std::uint32_t> ids;
    for (int i = 0; i < n; ++i) {
      auto io = client.read_io();
      if (!io) break;
      ids.insert(io->connection_id);
    }
    return ids;
  };
  const auto close = [&](std::uint16_t serial) {
    client.send(*pk::build_send_rr_data(session, *pk::build_forward_close_request(serial, 0, 0, kAssemblyPath)));
    auto closed = client.read_reply();
    EXPECT_TRUE(closed.has_value());
    return closed ? platform::hex_bytes(ByteView(*closed).subspan(40)) : std::string();
  };
  // A Forward Close naming neither connection ends neither.
  EXPECT_EQ(close(0x4242), "ce 00 00 00 42 42 00 00 00 00 00 00 00 00");
  EXPECT_EQ(producing(20), (std::set<std::uint32_t>{0xA, 0xB}));
  // Naming the first ends it alone; a frame of it may already be on its way.
  EXPECT_EQ(close(1), "ce 00 00 00 01 00 00 00 00 00 00 00 00 00");
  producing(2);
  EXPECT_EQ(producing(10), (std::set<std::uint32_t>{0xB}));
  EXPECT_EQ(close(2), "ce 00 00 00 02 00 00 00 00 00 00 00 00 00");
  // One frame may already be on its way; after that the line stays quiet.
  drain_late_frames(client);
  EXPECT_FALSE(client.read_io(300ms).has_value());
  // Adapter state holders: the command side and the accept loop and this connection.
  EXPECT_TRUE(adapter.holders_drop_to(3));
  const auto log = adapter.log_messages("forward_close");
  EXPECT_EQ(log, (std::vector<std::string>{"ForwardClose \u2014 aborted 0 producer(s)",
                                           "ForwardClose \u2014 aborted 1 producer(s)",
                                           "ForwardClose \u2014 aborted 1 producer(s)"}));
}

TEST(CyclicProducer, ClosingOneClientEndsOnlyItsProducers) {
  auto adapter = Adapter::start();
  ProducerClient a(adapter.port());
  ProducerClient b(adapter.port());
  const auto sa = a.register_session();
  const auto sb = b.register_session();
  ASSERT_EQ(a.forward_open(sa, 0xAAAA, 20'000, kAssemblyPath).at(0), 0xD4);
  ASSERT_EQ(b.forward_open(sb, 0xBBBB, 20'000, kAssemblyPath).at(0), 0xD4);
  // A producer starts after its Forward Open reply has left: its first frame
  // says it holds the state.
  ASSERT_TRUE(a.read_io().has_value());
  ASSERT_TRUE(b.read_io().has_value());
  a.close();
  // Left: the caller, the accept loop, b's connection and b's producer.
  EXPECT_TRUE(adapter.holders_drop_to(4));
  std::optional<std::uint16_t> last;
  for (int i = 0; i < 10; ++i) {
    auto io = b.read_io();
    ASSERT_TRUE(io.has_value());
    EXPECT_EQ(io->connection_id, 0xBBBBu) << "frames reach only their own connection";
    if (last) {
      EXPECT_EQ(io->sequence, *last + 1);
    }
    last = io->sequence;
  }
}

// The producer on its own, over a loopback stream: aborting it and losing the
// peer both end it, and nothing follows a frame it was writing.
class DirectProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    client_ = std::make_unique<ProducerClient>(acceptor.local_endpoint().port());
    asio::ip::tcp::socket accepted(io);
    acceptor.accept(accepted);
    asio::ip::tcp::socket on_pool(rt::next_loop());
    on_pool.assign(asio::ip::tcp::v4(), accepted.release());
    writer_ = std::make_shared<WriteHalf>(std::move(on_pool));
    state_ = make_server_state({{"X", CipDataType::Dint, 1, CipValue::of_dint(1), std::nullopt}}, {});
  }

  rt::TaskHandle start() {
    auto [log, rx] = make_activity_log();
    return rt::spawn("cyclic_producer",
                     cyclic_producer(CyclicProducerState{0x55, 0x77, 20'000, state_, writer_, log}));
  }

  static bool ends_within(const rt::TaskHandle& h, std::chrono::milliseconds limit) {
    return rt::block_on(rt::with_timeout(limit, h.join())).has_value();
  }

  std::unique_ptr<ProducerClient> client_;
  std::shared_ptr<WriteHalf> writer_;
  ServerStatePtr state_;
};

TEST_F(DirectProducer, AbortEndsItBetweenFrames) {
  auto handle = start();
  for (int i = 0; i < 3; ++i) {
    auto io = client_->read_io();
    ASSERT_TRUE(io.has_value());
    EXPECT_EQ(io->sequence, i);
    EXPECT_EQ(platform::hex_bytes(io->data), "01 00 00 00");
  }
  handle.abort();
  EXPECT_TRUE(ends_within(handle, kRoomy));
  drain_late_frames(*client_);
  EXPECT_FALSE(client_->read_io(200ms).has_value());
  EXPECT_EQ(state_.use_count(), 1);
}

// Regression: a table whose values no frame can carry must not go out as a
// frame whose 16-bit lengths disagree with its data; nothing is sent until it
// fits again, and the sequence goes on without a gap.
TEST_F(DirectProducer, ATableTooLargeForOneFrameSendsNothingUntilItFits) {
  auto set_x = [this](CipValue v) {
    rt::block_on([](ServerStatePtr s, CipValue value) -> rt::Task<void> {
      auto tags = co_await s->tags.lock();
      (*tags)["X"].value = std::move(value);
    }(state_, std::move(v)));
  };
  set_x(CipValue::of_bytes(Bytes(pk::kMaxSendUnitDataPayload + 1, 0xEE)));
  auto handle = start();
  EXPECT_FALSE(client_->read_io(300ms).has_value());
  set_x(CipValue::of_bytes(Bytes(pk::kMaxSendUnitDataPayload, 0xEE)));
  auto io = client_->read_io();
  ASSERT_TRUE(io.has_value());
  EXPECT_EQ(io->sequence, 0);
  EXPECT_EQ(io->data.size(), pk::kMaxSendUnitDataPayload);
  set_x(CipValue::of_dint(3));
  for (std::uint16_t expected = 1; expected < 40; ++expected) {
    io = client_->read_io();
    ASSERT_TRUE(io.has_value());
    EXPECT_EQ(io->sequence, expected);
    if (io->data.size() == 4) break;
  }
  EXPECT_EQ(platform::hex_bytes(io->data), "03 00 00 00");
  handle.abort();
  EXPECT_TRUE(ends_within(handle, kRoomy));
}

TEST_F(DirectProducer, AFailedWriteEndsItSilently) {
  auto handle = start();
  ASSERT_TRUE(client_->read_io().has_value());
  client_->close();
  EXPECT_TRUE(ends_within(handle, kRoomy));
}

}  // namespace
}  // namespace zel_enip::server
