// When a connection polls its socket for the client's next request instead of
// going back to the loop's wait. A client that asks again within a few tens of
// microseconds of each reply (a poller running flat out) is read by polling
// for that long: the loop's wait and the wake-up from it cost more than all the
// rest of such a round trip. Only while the client keeps asking that fast and
// its server has few clients (a quarter of the processors, at least one): an
// idle client, a slow poller or a crowded adapter never makes a loop spin,
// and no spin outlasts the window.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/runtime/runtime.hpp"

namespace zel_enip::server {

class ReadSpin {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kWindow{50};

  // Beyond `max_clients` clients the processors are better spent serving them.
  explicit ReadSpin(std::size_t max_clients = default_max_clients()) noexcept : max_clients_(max_clients) {}
  static std::size_t default_max_clients() noexcept {
    return std::max<std::size_t>(1, platform::rt::worker_count() / 4);
  }

  // A reply went out at `at`: the next bytes read begin the client's next request.
  void replied(Clock::time_point at) noexcept {
    replied_at_ = at;
    awaiting_ = true;
  }
  // How long to poll before waiting on the loop; nullopt: wait at once.
  std::optional<Clock::time_point> poll_until(std::size_t clients) const noexcept {
    if (!awaiting_ || !fast_ || clients > max_clients_) return std::nullopt;
    return replied_at_ + kWindow;
  }
  // Bytes arrived at `at`; the first after a reply tells how fast the client asks.
  void heard(Clock::time_point at) noexcept {
    if (!awaiting_) return;
    awaiting_ = false;
    fast_ = at - replied_at_ <= kWindow;
  }

 private:
  std::size_t max_clients_;
  Clock::time_point replied_at_{};
  bool awaiting_ = false;
  bool fast_ = false;
};

}  // namespace zel_enip::server
