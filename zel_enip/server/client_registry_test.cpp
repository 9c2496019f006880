// Which client gives its place to a newcomer at the client cap.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel_enip/server/client_registry.hpp"

namespace zel_enip::server::client_registry_test {
namespace {

using namespace std::chrono_literals;
using Clock = ClientLink::Clock;

const Clock::time_point kNow = Clock::time_point(1000s);
constexpr Clock::duration kInactivity = 120s;

struct FakeLink : ClientLink {
  FakeLink(std::string name, Clock::duration connected_ago, std::optional<Clock::duration> request_ago, bool io)
      : name_(std::move(name)), connected_(kNow - connected_ago), io_(io) {
    if (request_ago) request_ = kNow - *request_ago;
  }
  void close(std::string reason) override { closed_because = std::move(reason); }
  Clock::time_point connected_at() const noexcept override { return connected_; }
  std::optional<Clock::time_point> last_request() const noexcept override { return request_; }
  bool runs_io() const noexcept override { return io_; }
  const std::string& peer_text() const noexcept override { return name_; }

  std::string closed_because;

 private:
  std::string name_;
  Clock::time_point connected_;
  std::optional<Clock::time_point> request_;
  bool io_;
};

struct LinkSpec {
  const char* name;
  Clock::duration connected_ago;
  std::optional<Clock::duration> request_ago;
  bool io = false;
};

// The names in the order successive newcomers take their places, until none may.
std::vector<std::string> taken_in_order(const std::vector<LinkSpec>& specs) {
  ClientRegistry registry;
  for (const auto& s : specs) registry.add(std::make_shared<FakeLink>(s.name, s.connected_ago, s.request_ago, s.io));
  std::vector<std::string> out;
  while (auto link = registry.take_for_newcomer(kNow, kInactivity)) out.push_back(link->peer_text());
  return out;
}

TEST(ClientRegistry, ANewcomerTakesThePlaceOfAConnectionThatHasAskedNothingFirst) {
  struct Case {
    const char* what;
    std::vector<LinkSpec> links;
    std::vector<std::string> taken;
  };
  const std::vector<Case> cases = {
      // A flood of silent connections beside a polling client and one that
      // registered a while ago: only the silent ones go, the oldest first.
      {"silent flood beside served clients",
       {{"poller", 300s, 200ms},
        {"silent-new", 10ms, std::nullopt},
        {"registered", 100s, 90s},
        {"silent-old", 70ms, std::nullopt},
        {"silent-mid", 40ms, std::nullopt}},
       {"silent-old", "silent-mid", "silent-new"}},
      // A request older than the inactivity time (a client that keeps trickling
      // bytes without a whole frame) counts after the silent ones, oldest first.
      {"requests past the inactivity time",
       {{"stale-150", 500s, 150s}, {"silent", 1s, std::nullopt}, {"stale-121", 500s, 121s}, {"fresh", 500s, 119s}},
       {"silent", "stale-150", "stale-121"}},
      // I/O protects a client whatever it sends.
      {"I/O connections",
       {{"io-silent", 300s, std::nullopt, true}, {"io-stale", 300s, 200s, true}, {"silent", 1s, std::nullopt}},
       {"silent"}},
      {"every client served within the inactivity time", {{"a", 300s, 0s}, {"b", 300s, 119s}}, {}},
      {"no clients", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(taken_in_order(c.links), c.taken);
  }
}

TEST(ClientRegistry, ATakenLinkIsPickedOnceAndAClosedRegistryTakesNoMore) {
  ClientRegistry registry;
  auto silent = std::make_shared<FakeLink>("silent", 1s, std::nullopt, false);
  auto served = std::make_shared<FakeLink>("served", 1s, 1s, false);
  ASSERT_TRUE(registry.add(silent));
  ASSERT_TRUE(registry.add(served));
  EXPECT_EQ(registry.take_for_newcomer(kNow, kInactivity), silent);
  EXPECT_EQ(registry.take_for_newcomer(kNow, kInactivity), nullptr);
  // The taken link is no longer the registry's to close.
  registry.close_all("stopped");
  EXPECT_EQ(silent->closed_because, "");
  EXPECT_EQ(served->closed_because, "stopped");
  EXPECT_FALSE(registry.add(std::make_shared<FakeLink>("late", 0s, std::nullopt, false)));
}

}  // namespace
}  // namespace zel_enip::server::client_registry_test
