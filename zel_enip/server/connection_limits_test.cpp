// What one client may take of the adapter: one descriptor with Nagle off, a
// place under the client cap, the inactivity time, and I/O connections under
// the per-client and total caps.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/server/server.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::connection_limits_test {
namespace {

using namespace zel_enip::server::test;
namespace pk = zel_enip::packets;
using Clock = std::chrono::steady_clock;

StartedServer start(ServerLimits limits) {
  auto started = platform::rt::block_on(start_enip_server(
      types::EnipServerConfig{0, "127.0.0.1"}, {{"Count", CipDataType::Dint, 1, CipValue::of_dint(7), {}}}, {},
      limits));
  if (!started) throw std::runtime_error(started.error().message());
  return std::move(*started);
}

// Bounded wait for a condition the server reaches on its own tasks.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = tarnwick_test::kRoomyLimit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The descriptors of this process that are the server's ends of its clients'
// connections: TCP sockets on the server's port that are not listening.
std::vector<int> accepted_descriptors(std::uint16_t port) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
    int listening = 0;
    socklen_t optlen = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0 || listening != 0) continue;
    if (ntohs(local.sin_port) == port) out.push_back(fd);
  }
  return out;
}

std::size_t count_messages(const std::vector<EnipServerLogEntry>& log, std::string_view start) {
  std::size_t n = 0;
  for (const auto& e : log) n += e.message.starts_with(start) ? 1 : 0;
  return n;
}

Bytes forward_open(std::uint16_t serial) {
  types::ForwardOpenParams p;
  p.o_to_t_connection_id = 0x1000U + serial;
  p.t_to_o_connection_id = 0x2000U + serial;
  p.connection_serial = serial;
  p.vendor_id = 0x1337;
  p.originator_serial = 0xCAFEF00D;
  p.t_to_o_rpi_us = 10'000'000;
  p.connection_path = hex("01 00 20 04 24 64");
  return *pk::build_forward_open_request(p);
}

// The next SendRRData reply of the client, skipping the I/O frames its producers send.
Bytes rr_reply(LoopbackClient& client, platform::ByteView cip) {
  client.send(*pk::build_send_rr_data(client.session(), cip));
  for (int i = 0; i < 50; ++i) {
    const auto frame = client.read_frame();
    if (frame.empty()) return {};
    if (platform::load_u16le(frame.data()) == pk::kCmdSendRRData) return Bytes(frame.begin() + 40, frame.end());
  }
  return {};
}

TEST(ConnectionLimits, OneDescriptorPerClientAndNoDelayOnIt) {
  auto server = start({});
  const auto port = server.local_endpoint.port();
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_NE(clients.back()->register_session(), 0U);
  }
  const auto fds = accepted_descriptors(port);
  EXPECT_EQ(fds.size(), clients.size());
  for (const int fd : fds) {
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0) << fd;
  }
  clients.clear();
  EXPECT_TRUE(eventually([&] { return accepted_descriptors(port).empty(); }));
  EXPECT_TRUE(eventually([&] { return server.state->clients->load() == 0; }));
}

// At the cap a new client is served when a connection that has asked nothing
// since it connected can make room; a client that sent a request within the
// inactivity time, or runs an I/O connection, never does. When none may, the
// new one is closed at once; the burst is logged when it starts and when it ends.
TEST(ConnectionLimits, AtTheCapOnlyAConnectionThatAskedNothingMakesRoom) {
  ServerLimits limits;
  limits.max_clients = 2;
  auto server = start(limits);
  const auto port = server.local_endpoint.port();
  LoopbackClient io_a(port);
  ASSERT_NE(io_a.register_session(), 0U);
  ASSERT_EQ(rr_reply(io_a, forward_open(1)).at(2), 0x00);
  LoopbackClient silent(port);
  ASSERT_TRUE(eventually([&] { return server.state->client_links.size() == 2; }));

  LoopbackClient newcomer(port);
  EXPECT_NE(newcomer.register_session(), 0U);
  EXPECT_TRUE(silent.closed_by_peer());
  EXPECT_EQ(rr_reply(io_a, *pk::build_read_tag_request("Count", 1)), hex("CC 00 00 00 C4 00 07 00 00 00"));

  // The newcomer has registered: with it and an I/O client on the two places
  // nobody makes room, nor once its own I/O has come and gone.
  for (int i = 0; i < 3; ++i) {
    LoopbackClient refused(port);
    EXPECT_TRUE(refused.closed_by_peer()) << i;
  }
  ASSERT_EQ(rr_reply(newcomer, forward_open(2)).at(2), 0x00);
  ASSERT_EQ(rr_reply(newcomer, *pk::build_forward_close_request(2, 0x1337, 0xCAFEF00D, hex("20 04"))).at(2), 0x00);
  ASSERT_TRUE(eventually([&] { return server.state->io_connections->load() == 1; }));
  LoopbackClient still_refused(port);
  EXPECT_TRUE(still_refused.closed_by_peer());
  EXPECT_EQ(rr_reply(newcomer, *pk::build_read_tag_request("Count", 1)), hex("CC 00 00 00 C4 00 07 00 00 00"));

  // A place freed by a client that leaves is a newcomer's again.
  newcomer.send(*pk::build_enip_header(pk::kCmdUnRegisterSession, newcomer.session(), {}));
  ASSERT_TRUE(eventually([&] { return server.state->clients->load() == 1; }));
  LoopbackClient later(port);
  EXPECT_NE(later.register_session(), 0U);

  const auto log = drain(server.log_rx);
  const auto lines_with = [&](std::string_view part) {
    return std::count_if(log.begin(), log.end(), [&](const auto& e) { return e.message.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count_messages(log, "Client limit of 2 reached: closing 127.0.0.1:"), 2U);
  EXPECT_EQ(lines_with(" without a request, to serve 127.0.0.1:"), 1);
  EXPECT_EQ(lines_with(" closed: its place went to 127.0.0.1:"), 1);
  // The four closed at once are one burst: logged when it starts and when it ends.
  EXPECT_EQ(lines_with(" at once, as every client sent a request within 120 s or runs I/O"), 1);
  EXPECT_EQ(count_messages(log, "Refused 4 client(s) at the client limit"), 1U);
}

// A flood of connections that send nothing, far past the cap, beside a client
// that polls and one that registered and then stays quiet: the flood pushes out
// only its own kind, both clients are served throughout, and the places in use
// stay at the cap.
TEST(ConnectionLimits, AFloodOfSilentConnectionsPushesOutNoClientBeingServed) {
  ServerLimits limits;
  limits.max_clients = 8;
  auto server = start(limits);
  const auto port = server.local_endpoint.port();
  LoopbackClient poller(port);
  LoopbackClient quiet(port);
  ASSERT_NE(poller.register_session(), 0U);
  ASSERT_NE(quiet.register_session(), 0U);

  std::atomic<bool> flooding{true};
  std::atomic<int> polls{0};
  std::thread poll([&] {
    while (flooding.load()) {
      ASSERT_EQ(poller.request(*pk::build_read_tag_request("Count", 1)), hex("CC 00 00 00 C4 00 07 00 00 00"))
          << "after " << polls.load() << " polls";
      ++polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  constexpr std::size_t kFlood = 120;
  // A flood connection looks for its end without waiting: a closed one sees it at once.
  std::vector<std::unique_ptr<LoopbackClient>> flood;
  const auto connect_flood = [&](std::size_t n) {
    while (flood.size() < n) flood.push_back(std::make_unique<LoopbackClient>(port, std::chrono::milliseconds(0)));
  };
  // The first of the flood fill the places and are served before the rest
  // arrive: a connection whose task has not started yet cannot be pushed out,
  // and on a slow machine the whole flood could otherwise come before any has.
  connect_flood(limits.max_clients - 2);
  ASSERT_TRUE(eventually([&] { return server.state->client_links.size() == limits.max_clients; }));
  connect_flood(kFlood);
  // Each newcomer past the cap took the place of one of the flood or was closed
  // at once, so the places stay full and all but the places' worth of the flood end.
  std::vector<bool> closed(kFlood, false);
  const std::size_t survivors = limits.max_clients - 2;
  EXPECT_TRUE(eventually(
      [&] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < kFlood; ++i) {
          if (!closed[i]) closed[i] = flood[i]->closed_by_peer();
          n += closed[i] ? 1 : 0;
        }
        return n == kFlood - survivors && server.state->clients->load() == limits.max_clients;
      },
      2 * tarnwick_test::kRoomyLimit));
  flooding = false;
  poll.join();
  EXPECT_GT(polls.load(), 0);
  EXPECT_EQ(quiet.request(*pk::build_read_tag_request("Count", 1)), hex("CC 00 00 00 C4 00 07 00 00 00"));
  // The flood's survivors are served too.
  for (std::size_t i = 0; i < kFlood; ++i) {
    if (closed[i]) continue;
    flood[i]->send(pk::build_register_session_request());
    ASSERT_TRUE(tarnwick_test::readable_within(flood[i]->socket().native_handle(), tarnwick_test::kRoomyLimit)) << i;
    EXPECT_EQ(flood[i]->read_frame().size(), pk::kEnipHeaderSize + 4) << i;
  }
  const auto log = drain(server.log_rx);
  std::size_t made_room = 0;
  for (const auto& e : log) {
    if (!e.message.starts_with("Client limit of 8 reached: closing 127.0.0.1:")) continue;
    if (e.message.find(" at once, ") != std::string::npos) continue;
    ++made_room;
    EXPECT_NE(e.message.find(" without a request, to serve "), std::string::npos) << e.message;
  }
  EXPECT_GT(made_room, 0U);
  EXPECT_LE(made_room, kFlood - survivors);
}

// A client that sends nothing for the inactivity time is closed; one that keeps
// sending is not, however long it stays.
TEST(ConnectionLimits, ClosesAClientSilentForTheInactivityTime) {
  // Long beside the busy client's pauses, so only the silent one reaches it.
  ServerLimits limits;
  limits.inactivity = tarnwick_test::kRunOutLimit;
  auto server = start(limits);
  const auto port = server.local_endpoint.port();
  LoopbackClient silent(port);
  LoopbackClient busy(port);
  // Before the silent client's last request.
  const auto since = Clock::now();
  ASSERT_NE(silent.register_session(), 0U);
  ASSERT_NE(busy.register_session(), 0U);
  std::thread keep_busy([&] {
    // Busy for longer than the inactivity time.
    while (Clock::now() - since < 2 * limits.inactivity) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(busy.exchange(*pk::build_enip_header(pk::kCmdNop, 0, {})).empty());
    }
  });
  EXPECT_TRUE(silent.closed_by_peer());
  const auto waited = Clock::now() - since;
  EXPECT_GE(waited, limits.inactivity - std::chrono::milliseconds(50));
  keep_busy.join();
  EXPECT_EQ(busy.request(*pk::build_read_tag_request("Count", 1)), hex("CC 00 00 00 C4 00 07 00 00 00"));
  EXPECT_EQ(count_messages(drain(server.log_rx), "Client 127.0.0.1:"), 1U);
}

// An open I/O connection keeps its client alive: an originator that only
// receives produced data is not idle. Once it closes them, silence counts again.
TEST(ConnectionLimits, IoConnectionsKeepASilentClientOpen) {
  ServerLimits limits;
  limits.inactivity = tarnwick_test::kRunOutLimit;
  auto server = start(limits);
  LoopbackClient client(server.local_endpoint.port());
  client.register_session();
  types::ForwardOpenParams p;
  p.connection_serial = 7;
  p.t_to_o_connection_id = 0x77;
  p.t_to_o_rpi_us = 50'000;
  p.connection_path = hex("01 00 20 04 24 64");
  ASSERT_EQ(rr_reply(client, *pk::build_forward_open_request(p)).at(2), 0x00);
  const auto until = Clock::now() + 2 * limits.inactivity;
  int frames = 0;
  while (Clock::now() < until) {
    const auto frame = client.read_frame();
    ASSERT_FALSE(frame.empty()) << "closed after " << frames << " I/O frames";
    ++frames;
  }
  EXPECT_GT(frames, 5);
  EXPECT_EQ(rr_reply(client, *pk::build_forward_close_request(7, 0, 0, hex("20 04"))),
            hex("CE 00 00 00 07 00 00 00 00 00 00 00 00 00"));
  // A frame may still be on its way; then the stream ends once the client has
  // been silent for the inactivity time, well before the client's read limit.
  const auto since = Clock::now();
  while (!client.read_frame().empty()) {
  }
  EXPECT_GE(Clock::now() - since, limits.inactivity / 2);
  EXPECT_LT(Clock::now() - since, limits.inactivity + tarnwick_test::kRoomyLimit / 2);
}

// A stopped server's I/O connections end with it: the stream closes and no
// producer is left, whatever the client's own time-outs.
TEST(ConnectionLimits, StoppingTheServerEndsItsIoConnections) {
  auto server = start({});
  LoopbackClient client(server.local_endpoint.port());
  client.register_session();
  types::ForwardOpenParams p;
  p.connection_serial = 9;
  p.t_to_o_rpi_us = 20'000;
  p.connection_path = hex("01 00 20 04 24 64");
  ASSERT_EQ(rr_reply(client, *pk::build_forward_open_request(p)).at(2), 0x00);
  ASSERT_FALSE(client.read_frame().empty());
  server.shutdown.send(true);
  int frames = 0;
  while (!client.read_frame().empty() && frames < 200) ++frames;
  EXPECT_LT(frames, 200) << "the I/O stream never ended";
  EXPECT_TRUE(eventually([&] { return server.state->io_connections->load() == 0; }));
  EXPECT_TRUE(eventually([&] { return server.state->clients->load() == 0; }));
}

TEST(ConnectionLimits, CapsIoConnectionsPerClientAndInAll) {
  ServerLimits limits;
  limits.max_io_per_client = 2;
  limits.max_io_total = 3;
  auto server = start(limits);
  const auto port = server.local_endpoint.port();
  LoopbackClient a(port);
  LoopbackClient b(port);
  a.register_session();
  b.register_session();
  const auto accepted = [](std::uint16_t serial) {
    platform::ByteWriter w(16);
    w.u32(0x1000U + serial).u32(0x2000U + serial).u16(serial).u16(0x1337).u32(0xCAFEF00D);
    return concat(hex("D4 00 00 00"), std::move(w).take());
  };
  // General status 0x01, one extended status word 0x0113 (out of connections),
  // then serial, vendor, originator serial, remaining path size and reserved.
  const auto refused = [](std::uint16_t serial) {
    platform::ByteWriter w(10);
    w.u16(serial).u16(0x1337).u32(0xCAFEF00D).u8(0).u8(0);
    return concat(hex("D4 00 01 01 13 01"), std::move(w).take());
  };
  EXPECT_EQ(rr_reply(a, forward_open(1)), accepted(1));
  EXPECT_EQ(rr_reply(a, forward_open(2)), accepted(2));
  EXPECT_EQ(rr_reply(a, forward_open(3)), refused(3));  // per client
  EXPECT_EQ(rr_reply(b, forward_open(4)), accepted(4));
  EXPECT_EQ(rr_reply(b, forward_open(5)), refused(5));  // in all
  EXPECT_EQ(server.state->io_connections->load(), 3U);

  // A Forward Close gives the place of the connection it names back.
  EXPECT_EQ(rr_reply(a, *pk::build_forward_close_request(1, 0x1337, 0xCAFEF00D, hex("01 00 20 04 24 64"))),
            hex("CE 00 00 00 01 00 37 13 0D F0 FE CA 00 00"));
  ASSERT_TRUE(eventually([&] { return server.state->io_connections->load() == 2; }));
  EXPECT_EQ(rr_reply(a, *pk::build_forward_close_request(2, 0x1337, 0xCAFEF00D, hex("01 00 20 04 24 64"))),
            hex("CE 00 00 00 02 00 37 13 0D F0 FE CA 00 00"));
  ASSERT_TRUE(eventually([&] { return server.state->io_connections->load() == 1; }));
  EXPECT_EQ(rr_reply(b, forward_open(6)), accepted(6));
  const auto log = drain(server.log_rx);
  EXPECT_EQ(count_messages(log, "ForwardOpen refused: out of connections (2 per client, 3 in all)"), 2U);
}

}  // namespace
}  // namespace zel_enip::server::connection_limits_test
