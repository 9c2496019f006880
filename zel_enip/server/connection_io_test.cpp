// A client connection's frames: every frame reaches the peer whole and in the
// order the writers took the write mutex, also when the socket takes only part
// of a frame at once; frames a client sends ahead are each answered, in order.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/server/connection.hpp"
#include "zel_enip/server/server.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::connection_io_test {
namespace {

namespace rt = platform::rt;
using asio::ip::tcp;

// The server end (on a loop, behind a WriteHalf with a small send buffer) and a
// blocking client end with a small receive buffer that reads nothing yet.
struct Pair {
  std::shared_ptr<WriteHalf> writer;
  rt::Executor loop;
  int client = -1;
  ~Pair() {
    if (client >= 0) ::close(client);
  }
};

std::unique_ptr<Pair> make_pair() {
  auto pair = std::make_unique<Pair>();
  pair->loop = rt::next_loop();
  tcp::acceptor acceptor(pair->loop, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  pair->client = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(pair->client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // A frame cut short fails the test in bounded time instead of hanging it.
  timeval limit{5, 0};
  ::setsockopt(pair->client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto at = acceptor.local_endpoint();
  if (::connect(pair->client, at.data(), static_cast<socklen_t>(at.size())) != 0) return nullptr;
  tcp::socket accepted = acceptor.accept();
  accepted.set_option(asio::socket_base::send_buffer_size(4096));
  pair->writer = std::make_shared<WriteHalf>(std::move(accepted));
  return pair;
}

std::vector<std::uint8_t> read_n(int fd, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

TEST(WriteHalf, FramesLargerThanTheSocketTakesAtOnceArriveWholeAndInOrder) {
  auto pair = make_pair();
  ASSERT_NE(pair, nullptr);
  constexpr std::size_t kSize = 1 << 20;
  const std::vector<std::uint8_t> a(kSize, 0xAA);
  const std::vector<std::uint8_t> b(kSize, 0xBB);
  // The peer starts reading only once both writers wait on the full socket.
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received = read_n(pair->client, 2 * kSize);
  });
  auto both = [](std::shared_ptr<WriteHalf> w, const std::vector<std::uint8_t>& first,
                 const std::vector<std::uint8_t>& second) -> rt::Task<bool> {
    auto other = rt::spawn_on(co_await asio::this_coro::executor, "second writer",
                              [](std::shared_ptr<WriteHalf> w2, const std::vector<std::uint8_t>& f) -> rt::Task<void> {
                                EXPECT_TRUE(co_await w2->write_frame(f));
                              }(w, second));
    const bool ok = co_await w->write_frame(first);
    co_await other.join();
    co_return ok;
  };
  const auto ok = rt::block_on(pair->loop, both(pair->writer, a, b));
  reader.join();
  EXPECT_TRUE(ok);
  ASSERT_EQ(received.size(), 2 * kSize);
  // One frame whole, then the other whole (whichever writer took the mutex
  // first): not one byte of either inside the other.
  const std::uint8_t first = received.front();
  const std::uint8_t second = first == 0xAA ? 0xBB : 0xAA;
  EXPECT_EQ(std::count(received.begin(), received.begin() + kSize, first), static_cast<long>(kSize));
  EXPECT_EQ(std::count(received.begin() + kSize, received.end(), second), static_cast<long>(kSize));
}

TEST(WriteHalf, SmallFrameIsWrittenAtOnceAndAnEmptyOneCountsAsFailed) {
  auto pair = make_pair();
  ASSERT_NE(pair, nullptr);
  const std::vector<std::uint8_t> frame{1, 2, 3, 4, 5};
  EXPECT_TRUE(rt::block_on(pair->loop, pair->writer->write_frame(frame)));
  EXPECT_EQ(read_n(pair->client, frame.size()), frame);
  EXPECT_FALSE(rt::block_on(pair->loop, pair->writer->write_frame({})));
}

TEST(WriteHalf, WriteToAPeerThatClosedFails) {
  auto pair = make_pair();
  ASSERT_NE(pair, nullptr);
  ::close(pair->client);
  pair->client = -1;
  const std::vector<std::uint8_t> frame(64 * 1024, 0x11);
  // The first write may still be taken by the kernel; the reset fails a later one.
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    failed = !rt::block_on(pair->loop, pair->writer->write_frame(frame));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(failed);
}

TEST(ClientConnection, FramesSentAheadInOneWriteAreEachAnsweredInOrder) {
  auto started = rt::block_on(start_enip_server(
      types::EnipServerConfig{0, "127.0.0.1"}, {{"Count", CipDataType::Dint, 1, CipValue::of_dint(7), {}}}, {}));
  ASSERT_TRUE(started) << started.error().message();
  test::LoopbackClient client(started->local_endpoint.port());
  const std::uint32_t session = client.register_session();
  // Five requests in one segment, each with a context of its own.
  platform::Bytes ahead;
  std::vector<std::uint64_t> contexts;
  for (int i = 0; i < 5; ++i) {
    const auto frame = *packets::build_send_rr_data(session, *packets::build_read_tag_request("Count", 1));
    contexts.push_back(platform::load_u64le(frame.data() + 12));
    ahead.insert(ahead.end(), frame.begin(), frame.end());
  }
  client.send(ahead);
  for (const auto context : contexts) {
    const auto reply = client.read_frame();
    ASSERT_EQ(reply.size(), 50u);
    EXPECT_EQ(platform::load_u64le(reply.data() + 12), context);
    // CC 00 00 00, DINT, 7.
    EXPECT_EQ(reply[40], 0xCC);
    EXPECT_EQ(reply[42], 0x00);
    EXPECT_EQ(platform::load_u32le(reply.data() + 46), 7u);
  }
}

}  // namespace
}  // namespace zel_enip::server::connection_io_test
