#include "zel_enip/server/activity_log.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server {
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

TEST(ActivityLog, SendingWithoutReceiverIsIgnored) {
  auto [tx, rx] = make_activity_log(2);
  { auto gone = std::move(rx); }
  for (int i = 0; i < 10; ++i) tx.log("read", "x");
  SUCCEED();
}

}  // namespace
}  // namespace zel_enip::server
