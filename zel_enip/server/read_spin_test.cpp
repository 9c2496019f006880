// When a connection polls for the next request: only after a reply, only for a
// client that answered the last reply within the window, only while its server
// has few clients (two here), and never past the window.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zel_enip/server/read_spin.hpp"

namespace zel_enip::server::read_spin_test {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = ReadSpin::Clock;

// One step: a reply, then the request's bytes `gap` later (nullopt: no reply
// before this read), asked about with `clients` connected.
struct Step {
  std::optional<Clock::duration> gap;
  std::size_t clients;
  bool polls;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
};

TEST(ReadSpin, PollsOnlyForAFastClientOfAFewClientServer) {
  const auto fast = microseconds(12);
  const auto slow = milliseconds(100);
  const std::vector<Case> cases = {
      {"a new client is waited for on the loop", {{microseconds(0), 1, false}}},
      {"a client that asked fast is polled for", {{fast, 1, false}, {fast, 1, true}, {fast, 2, true}}},
      {"the window's edge still counts as fast", {{ReadSpin::kWindow, 1, false}, {fast, 1, true}}},
      {"a slow poller is never polled for", {{slow, 1, false}, {slow, 1, false}, {slow, 1, false}}},
      {"one slow answer stops the polling", {{fast, 1, false}, {fast, 1, true}, {slow, 1, true}, {fast, 1, false}}},
      {"a crowded server waits on the loop", {{fast, 1, false}, {fast, 3, false}, {fast, 64, false}, {fast, 1, true}}},
      {"no reply since the last read: nothing to poll for", {{fast, 1, false}, {std::nullopt, 1, false}}},
  };
  for (const auto& c : cases) {
    ReadSpin spin(2);
    Clock::time_point now{};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      if (step.gap) spin.replied(now);
      const auto until = spin.poll_until(step.clients);
      EXPECT_EQ(until.has_value(), step.polls) << c.name << ", step " << i;
      // The poll never outlasts the window after the reply.
      if (until) {
        EXPECT_EQ(*until, now + ReadSpin::kWindow) << c.name << ", step " << i;
      }
      now += step.gap.value_or(milliseconds(1));
      spin.heard(now);
    }
  }
}

}  // namespace
}  // namespace zel_enip::server::read_spin_test
