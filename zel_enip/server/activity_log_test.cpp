#include "zel_enip/server/activity_log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/task.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::activity_log_test {
namespace {

TEST(ActivityLog, DeliversInOrderAndClosesWithTheLastSender) {
  auto [tx, rx] = make_activity_log();
  {
    auto second = tx;
    tx.log("read", "A", "Read A = 1");
    second.log("server", "Server shutting down");
  }
  auto entries = test::drain(rx);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0].tag_name, "A");
  EXPECT_EQ(entries[1].tag_name, "");
  EXPECT_FALSE(rx.is_closed());
  { auto gone = std::move(tx); }
  EXPECT_TRUE(rx.is_closed());
  EXPECT_EQ(platform::rt::block_on(rx.recv()), std::nullopt);
}

// A flood at a log nobody reads stays at the cap; one line says what was lost.
TEST(ActivityLog, DropsPastTheCapAndSaysHowMany) {
  auto [tx, rx] = make_activity_log(100);
  for (int i = 0; i < 1000; ++i) tx.log("read", "T", "Read T = " + std::to_string(i));
  auto entries = test::drain(rx);
  ASSERT_EQ(entries.size(), 101U);
  EXPECT_EQ(entries[99].message, "Read T = 99");
  EXPECT_EQ(entries[100].service, "server");
  EXPECT_EQ(entries[100].message, "Activity log full: dropped 900 entries");

  // Room again: entries flow, and a new burst gets its own line.
  for (int i = 0; i < 150; ++i) tx.log("read", "T", "again");
  entries = test::drain(rx);
  ASSERT_EQ(entries.size(), 101U);
  EXPECT_EQ(entries.back().message, "Activity log full: dropped 50 entries");
  tx.log("read", "T", "after");
  entries = test::drain(rx);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].message, "after");
}

// Loops log at once, each into its own queue: every thread's entries arrive
// complete and in its order, and an entry sent after another thread's (told
// of it) arrives after it.
TEST(ActivityLog, ThreadsSendingAtOnceKeepTheirOrder) {
  auto [tx, rx] = make_activity_log(1000000);
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::atomic<int> relay{-1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, sender = tx] {
      for (int i = 0; i < kEach; ++i) sender.log("read", std::to_string(t), std::to_string(i));
      if (t == 0) {
        sender.log("relay", "0", "first");
        relay = 1;
      }
      if (t == 1) {
        while (relay.load() != 1) std::this_thread::yield();
        sender.log("relay", "1", "second");
      }
    });
  }
  std::vector<EnipServerLogEntry> got;
  std::thread reader([&, r = std::move(rx)]() mutable {
    // Waits only when nothing is queued, as the pump does.
    for (;;) {
      if (auto e = r.try_recv()) {
        got.push_back(std::move(*e));
      } else if (auto w = platform::rt::block_on(r.recv())) {
        got.push_back(std::move(*w));
      } else {
        break;
      }
    }
  });
  for (auto& t : threads) t.join();
  { auto gone = std::move(tx); }
  reader.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach + 2));
  std::vector<int> next(kThreads, 0);
  int first_at = -1;
  int second_at = -1;
  for (int i = 0; i < static_cast<int>(got.size()); ++i) {
    const auto& e = got[static_cast<std::size_t>(i)];
    if (e.service == "relay") {
      (e.message == "first" ? first_at : second_at) = i;
      continue;
    }
    const int t = std::stoi(e.tag_name);
    ASSERT_EQ(std::stoi(e.message), next[static_cast<std::size_t>(t)]++) << "thread " << t;
  }
  EXPECT_LT(first_at, second_at);
}

// Far below the cap nothing is dropped, however the senders' counting and the
// receiver's taking interleave.
TEST(ActivityLog, NothingIsDroppedBelowTheCap) {
  auto [tx, rx] = make_activity_log(1024);
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  constexpr int kOutstanding = 16;  // per thread: at most 128 queued in all
  std::array<std::atomic<int>, kThreads> taken{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, sender = tx] {
      for (int i = 0; i < kEach; ++i) {
        while (i - taken[static_cast<std::size_t>(t)].load() >= kOutstanding) std::this_thread::yield();
        sender.log("read", std::to_string(t), "x");
      }
    });
  }
  { auto gone = std::move(tx); }
  int got = 0;
  int notes = 0;
  // Taking as fast as it can, so that taking and counting meet often.
  while (got < kThreads * kEach && notes == 0) {
    auto e = rx.try_recv();
    if (!e) continue;
    if (e->service == "server") {
      ++notes;
      break;
    }
    ++got;
    ++taken[static_cast<std::size_t>(e->tag_name[0] - '0')];
  }
  for (auto& t : taken) t = kEach;  // lets every sender finish
  for (auto& t : threads) t.join();
  EXPECT_EQ(notes, 0);
  EXPECT_EQ(got, kThreads * kEach);
}

TEST(ActivityLog, SendingWithoutReceiverIsIgnored) {
  auto [tx, rx] = make_activity_log(2);
  { auto gone = std::move(rx); }
  for (int i = 0; i < 10; ++i) tx.log("read", "x");
  SUCCEED();
}

}  // namespace
}  // namespace zel_enip::server::activity_log_test
