// Many clients and misbehaving peers against one adapter on loopback. Every loop
// is bounded in count or time; TARNWICK_FLOOD_SECONDS lengthens the flood.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/server/server.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::server_load_test {
namespace {

using namespace zel_enip::server::test;
namespace pk = zel_enip::packets;
using Clock = std::chrono::steady_clock;

StartedServer start(std::vector<CipTagDef> tags) {
  auto started = platform::rt::block_on(
      start_enip_server(types::EnipServerConfig{0, "127.0.0.1"}, std::move(tags), {}));
  if (!started) throw std::runtime_error(started.error().message());
  return std::move(*started);
}

std::string tag_name(int i) { return "Client" + std::to_string(i); }

std::optional<std::int32_t> dint_of(const Bytes& reply) {
  if (reply.size() != 10 || reply[2] != 0 || reply[4] != 0xC4) return std::nullopt;
  return static_cast<std::int32_t>(platform::load_u32le(reply.data() + 6));
}

TEST(AdapterLoad, ConcurrentClientsLoseNoWrite) {
  constexpr int kClients = 64;
  constexpr int kWrites = 1000;
  std::vector<CipTagDef> defs;
  for (int i = 0; i < kClients; ++i) defs.push_back({tag_name(i), CipDataType::Dint, 1, CipValue::of_dint(-1), {}});
  auto server = start(defs);
  const auto port = server.local_endpoint.port();

  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      LoopbackClient client(port);
      client.register_session();
      for (int n = 0; n < kWrites; ++n) {
        const auto write = *pk::build_write_tag_request(tag_name(i), CipValue::of_dint(i * 100000 + n), 1);
        if (client.request(write) != hex("CD 00 00 00")) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);

  LoopbackClient checker(port);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(dint_of(checker.request(*pk::build_read_tag_request(tag_name(i), 1))), i * 100000 + kWrites - 1) << i;
  }
}

// Every reader sees one writer's whole text, never a mix of two.
TEST(AdapterLoad, StringWritesAndReadsNeverMix) {
  auto server = start({{"Text", CipDataType::String, 1, CipValue::of_string(std::string(60, 'a')), {}}});
  const auto port = server.local_endpoint.port();
  std::atomic<bool> writing{true};
  std::atomic<int> mixed{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      LoopbackClient client(port);
      for (int n = 0; n < 500; ++n) {
        const auto text = std::string(20 + (n + w) % 60, static_cast<char>('a' + (n * 4 + w) % 26));
        client.request(*pk::build_write_tag_request("Text", CipValue::of_string(text), 1));
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      LoopbackClient client(port);
      // At least one read, however late the thread starts.
      do {
        const auto reply = client.request(*pk::build_read_tag_request("Text", 1));
        ++reads;
        if (reply.size() != 4 + 2 + 88) {
          ++mixed;
          continue;
        }
        const std::size_t len = platform::load_u32le(reply.data() + 6);
        const std::string text(reply.begin() + 10, reply.begin() + 10 + static_cast<std::ptrdiff_t>(std::min<std::size_t>(len, 82)));
        if (len < 20 || text.find_first_not_of(text[0]) != std::string::npos) ++mixed;
      } while (writing.load());
    });
  }
  for (int w = 0; w < 4; ++w) threads[static_cast<std::size_t>(w)].join();
  writing = false;
  for (std::size_t r = 4; r < threads.size(); ++r) threads[r].join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

double flood_seconds() {
  const char* v = std::getenv("TARNWICK_FLOOD_SECONDS");
  return v != nullptr ? std::atof(v) : 3.0;
}

// Garbage, a half frame and a flood that never reads its replies: the other
// clients keep being served and the unread log stays at its cap.
TEST(AdapterFaults, BadClientsDoNotStopTheOthers) {
  auto server = start({{"Count", CipDataType::Dint, 1, CipValue::of_dint(7), {}}});
  const auto port = server.local_endpoint.port();

  {
    LoopbackClient garbage(port);
    std::mt19937 rng(1234);
    Bytes junk(4096);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
    garbage.send(junk);
  }
  {
    LoopbackClient half(port);
    const auto read = *pk::build_send_rr_data(0, *pk::build_read_tag_request("Count", 1));
    half.send(platform::ByteView(read).first(30));
  }

  std::atomic<bool> flooding{true};
  std::thread flooder([&] {
    LoopbackClient flood(port);
    const auto read = *pk::build_send_rr_data(0, *pk::build_read_tag_request("Count", 1));
    Bytes burst;
    for (int i = 0; i < 64; ++i) burst.insert(burst.end(), read.begin(), read.end());
    flood.socket().non_blocking(true);
    std::size_t pending = 0;
    while (flooding.load()) {
      std::error_code ec;
      const auto n = flood.socket().write_some(asio::buffer(burst.data() + pending, burst.size() - pending), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (ec) break;
      pending = (pending + n) % burst.size();
    }
  });

  LoopbackClient good(port);
  good.register_session();
  // The whole flood, and on a busy machine until a hundred requests were served.
  constexpr int kServed = 100;
  const auto until = Clock::now() + std::chrono::duration<double>(flood_seconds());
  const auto at_most = Clock::now() + tarnwick_test::kRoomyLimit;
  int served = 0;
  int wrong = 0;
  while (Clock::now() < until || (served < kServed && Clock::now() < at_most)) {
    if (dint_of(good.request(*pk::build_read_tag_request("Count", 1))) == 7) {
      ++served;
    } else {
      ++wrong;
    }
  }
  flooding = false;
  flooder.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(served, kServed);

  // Nobody read the log: it holds about the cap and a note of the drops. The
  // flood connection may still be working through its socket buffer while the
  // drain frees room, so a few more entries can slip in; unbounded growth over
  // the flood would be orders of magnitude more.
  const auto entries = drain(server.log_rx);
  EXPECT_LE(entries.size(), kActivityLogCap + 64);
  const bool noted = std::any_of(entries.begin(), entries.end(), [](const auto& e) {
    return e.message.starts_with("Activity log full: dropped ");
  });
  if (entries.size() > kActivityLogCap) {
    EXPECT_TRUE(noted);
  }
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Out of descriptors, accept fails at once on every try: the loop logs the
// burst once and backs off instead of spinning, then serves the client.
TEST(AdapterFaults, AcceptErrorsBackOffAndLogOnce) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime opens descriptors for its own checks (it probes memory
  // through a pipe), so it misreports while none are left.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  auto server = start({{"Count", CipDataType::Dint, 1, CipValue::of_dint(7), {}}});
  const auto port = server.local_endpoint.port();
  asio::io_context io;
  asio::ip::tcp::socket waiting(io);
  waiting.open(asio::ip::tcp::v4());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = open_descriptors();  // the directory listing itself took one more
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The limit caps descriptor numbers, not their count: fill every hole below
  // it (inherited descriptors leave some) so no accept can find a free one.
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  const int fill_errno = errno;
  waiting.connect({asio::ip::make_address("127.0.0.1"), port});
  std::vector<EnipServerLogEntry> accept_errors;
  const auto collect = [&] {
    for (auto& e : drain(server.log_rx)) {
      if (e.service == "accept") accept_errors.push_back(e);
    }
  };
  // The loop meets the error however busy the machine is, then has the time
  // to spin and log again if it would.
  for (const auto until = Clock::now() + tarnwick_test::kRoomyLimit; accept_errors.empty() && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    collect();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  collect();
  for (const int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(fill_errno, EMFILE);
  ASSERT_EQ(accept_errors.size(), 1U);
  EXPECT_TRUE(accept_errors[0].message.starts_with("Accept error: ")) << accept_errors[0].message;

  // After the pause the waiting client is accepted and served.
  const auto request = pk::build_register_session_request();
  asio::write(waiting, asio::buffer(request));
  ASSERT_TRUE(tarnwick_test::readable_within(waiting.native_handle(), tarnwick_test::kRoomyLimit));
  Bytes reply(28);
  std::error_code ec;
  asio::read(waiting, asio::buffer(reply), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(platform::load_u16le(reply.data()), 0x65);
}

}  // namespace
}  // namespace zel_enip::server::server_load_test
