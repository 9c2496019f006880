/*
 * Keeps every pending time limit in one map ordered by deadline and waits on a single timer for
 * the earliest one. When the timer fires, the due races are taken off under the lock, the timer is
 * re-armed for the next deadline, and each due race is cancelled on its own loop.
 */
#include "platform/runtime/timeout.hpp"

#include <vector>

namespace platform::rt::detail {

namespace {

void expire(std::shared_ptr<TimeoutRace> race) {
  auto strand = race->strand;
  asio::post(strand, [race = std::move(race)] {
    // Once the operation is done, a late expiry neither marks it timed out nor cancels it.
    if (race->op_done) return;
    race->timed_out = true;
    race->op_signal.emit(asio::cancellation_type::terminal);
  });
}

}  // namespace

Clock::time_point deadline_after(Clock::duration limit) noexcept {
  const auto now = Clock::now();
  if (limit <= Clock::duration::zero()) return now;
  // Saturates: now plus a huge limit would overflow, so it returns the clock's maximum instead.
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

Deadlines& Deadlines::instance() {
  // Never destroyed, like the pool whose timer it holds.
  static Deadlines* const list = new Deadlines();
  return *list;
}

Deadlines::Deadlines() : timer_(next_loop()) {}

Deadlines::Key Deadlines::add(Clock::time_point at, std::shared_ptr<TimeoutRace> race) {
  std::lock_guard g(m_);
  // The counter breaks ties, so two races with equal deadlines get distinct keys, ordered by when
  // they were added.
  const Key key{at, next_id_++};
  entries_.emplace(key, std::move(race));
  if (!armed_ || at < *armed_) arm_locked(at);
  return key;
}

void Deadlines::remove(const Key& key) {
  std::lock_guard g(m_);
  entries_.erase(key);
}

std::size_t Deadlines::pending() const {
  std::lock_guard g(m_);
  return entries_.size();
}

void Deadlines::arm_locked(Clock::time_point at) {
  const std::uint64_t generation = ++generation_;
  armed_ = at;
  // Replaces a later wait; that one completes as stale.
  timer_.expires_at(at);
  timer_.async_wait([this, generation](std::error_code) { on_timer(generation); });
}

void Deadlines::on_timer(std::uint64_t generation) {
  std::vector<std::shared_ptr<TimeoutRace>> due;
  {
    std::lock_guard g(m_);
    // The wait was replaced by a later arm_locked, so this stale wake-up does nothing.
    if (generation != generation_) return;
    armed_.reset();
    const auto now = Clock::now();
    while (!entries_.empty() && entries_.begin()->first.first <= now) {
      due.push_back(std::move(entries_.begin()->second));
      entries_.erase(entries_.begin());
    }
    // Limits removed meanwhile leave nothing to wait for; the rest get one wait.
    if (!entries_.empty()) arm_locked(entries_.begin()->first.first);
  }
  for (auto& race : due) expire(std::move(race));
}

}  // namespace platform::rt::detail
