#include "platform/runtime/mutex.hpp"

#include <chrono>
#include <system_error>

namespace platform::rt {

namespace {
// How long a lock held on another loop is waited for by spinning before the
// task suspends. Tables are held for about a microsecond; a suspended waiter
// is handed the lock through its loop, which wakes that loop's thread and
// makes every later taker queue behind it.
constexpr auto kSpinLimit = std::chrono::microseconds(8);
// A waiter woken before this has passed competes with the tasks that come
// meanwhile (no convoy of hand-offs behind a short hold); one that has waited
// this long is handed the lock, so nobody waits for ever.
constexpr auto kHandOverAfter = std::chrono::milliseconds(10);
// What a woken waiter that is not handed the lock is told.
const std::error_code kYourTurn = asio::error::try_again;

// Marks the thread that took a lock: a holder on the calling thread cannot let
// go while it spins.
thread_local const char this_thread_mark = 0;

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

std::optional<Mutex::Guard> Mutex::try_lock_spinning() {
  if (auto free = try_lock()) return free;
  {
    std::lock_guard g(m_);
    if (holder_ == &this_thread_mark) return std::nullopt;
  }
  const auto until = std::chrono::steady_clock::now() + kSpinLimit;
  for (;;) {
    for (int i = 0; i < 32; ++i) cpu_relax();
    if (auto free = try_lock()) return free;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
  }
}

Task<Mutex::Guard> Mutex::lock() {
  // A free lock is taken without suspending: a suspension that completes at
  // once still goes through a post, and so often to another loop.
  if (auto free = try_lock_spinning()) co_return std::move(*free);
  const auto since = Clock::now();
  bool lost_turn = false;
  for (;;) {
    auto enqueue = [this, since, lost_turn](detail::WaiterPtr w) {
      if (!locked_) {
        locked_ = true;
        holder_ = &this_thread_mark;
        return true;
      }
      w->since = since;
      if (lost_turn) {
        waiters_.add_front(std::move(w));
      } else {
        waiters_.add(std::move(w));
      }
      return false;
    };
    auto cancel = [this](const detail::WaiterPtr& w) { return waiters_.cancel(w); };
    // No structured bindings over co_await: g++ 12 miscompiles them in coroutines.
    const auto ec = std::get<0>(co_await detail::suspend(m_, std::move(enqueue), std::move(cancel)));
    if (!ec) co_return Guard(this);
    if (ec != kYourTurn) throw std::system_error(ec);
    if (auto free = try_lock()) co_return std::move(*free);
    lost_turn = true;
  }
}

std::optional<Mutex::Guard> Mutex::try_lock() {
  std::lock_guard g(m_);
  if (locked_) return std::nullopt;
  locked_ = true;
  holder_ = &this_thread_mark;
  return Guard(this);
}

bool Mutex::is_locked() const {
  std::lock_guard g(m_);
  return locked_;
}

std::size_t Mutex::queued() const {
  std::lock_guard g(m_);
  return waiters_.size();
}

void Mutex::unlock() {
  detail::WaiterPtr next;
  bool hand_over = false;
  {
    std::lock_guard g(m_);
    next = waiters_.take_first();
    holder_ = nullptr;
    // A waiter that has waited long is handed the lock, which stays taken;
    // otherwise the lock is free and the first waiter is told to try again.
    hand_over = next && Clock::now() - next->since >= kHandOverAfter;
    if (!hand_over) locked_ = false;
  }
  if (next) next->deliver(hand_over ? std::error_code{} : kYourTurn);
}

}  // namespace platform::rt
