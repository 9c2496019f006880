#include "platform/runtime/shared_mutex.hpp"

#include <system_error>

namespace platform::rt {

// The writers-queued bit changes only under m_, and is set exactly while
// writers_ holds someone: a reader that sees it clear may come in without m_.

std::optional<SharedMutex::Guard> SharedMutex::try_lock_shared() {
  auto s = state_.load(std::memory_order_relaxed);
  while ((s & (kWriter | kWritersQueued)) == 0) {
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return Guard(this, true);
    }
  }
  return std::nullopt;
}

std::optional<SharedMutex::Guard> SharedMutex::try_lock() {
  std::uint64_t free = 0;
  if (state_.compare_exchange_strong(free, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) {
    return Guard(this, false);
  }
  return std::nullopt;
}

Task<SharedMutex::Guard> SharedMutex::lock_shared() {
  if (auto g = try_lock_shared()) co_return std::move(*g);
  auto enqueue = [this](detail::WaiterPtr w) {
    auto s = state_.load(std::memory_order_relaxed);
    while ((s & (kWriter | kWritersQueued)) == 0) {
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    readers_.add(std::move(w));
    return false;
  };
  auto cancel = [this](const detail::WaiterPtr& w) { return readers_.cancel(w); };
  // No structured bindings over co_await: g++ 12 miscompiles them in coroutines.
  const auto ec = std::get<0>(co_await detail::suspend(m_, std::move(enqueue), std::move(cancel)));
  if (ec) throw std::system_error(ec);
  co_return Guard(this, true);
}

Task<SharedMutex::Guard> SharedMutex::lock() {
  if (auto g = try_lock()) co_return std::move(*g);
  auto enqueue = [this](detail::WaiterPtr w) {
    auto s = state_.load(std::memory_order_relaxed);
    for (;;) {
      // Free, and no writer ahead in the queue: taken now.
      if ((s & (kReaders | kWriter)) == 0 && writers_.empty()) {
        if (state_.compare_exchange_weak(s, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) return true;
        continue;
      }
      // From here on new readers queue, and the last reader out passes the lock on.
      if (state_.compare_exchange_weak(s, s | kWritersQueued, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        break;
      }
    }
    writers_.add(std::move(w));
    return false;
  };
  auto cancel = [this](const detail::WaiterPtr& w) {
    if (!writers_.cancel(w)) return false;
    if (writers_.empty()) {
      // Readers that queued only behind this writer come in, unless a writer holds it.
      const auto s = state_.fetch_and(~kWritersQueued, std::memory_order_acq_rel);
      if ((s & kWriter) == 0 && !readers_.empty()) {
        auto admitted = readers_.take_all();
        state_.fetch_add(admitted.size(), std::memory_order_acq_rel);
        detail::deliver_all(std::move(admitted));
      }
    }
    return true;
  };
  const auto ec = std::get<0>(co_await detail::suspend(m_, std::move(enqueue), std::move(cancel)));
  if (ec) throw std::system_error(ec);
  co_return Guard(this, false);
}

std::vector<detail::WaiterPtr> SharedMutex::pass_on() {
  std::vector<detail::WaiterPtr> wake;
  // Nobody can come in meanwhile: new readers see the writer or queued bit,
  // a new writer sees a state that is not 0.
  if (!readers_.empty()) {
    wake = readers_.take_all();
    state_.store(wake.size() | queued_bit(), std::memory_order_release);
  } else if (!writers_.empty()) {
    wake.push_back(writers_.take_first());
    state_.store(kWriter | queued_bit(), std::memory_order_release);
  } else {
    state_.store(0, std::memory_order_release);
  }
  return wake;
}

void SharedMutex::unlock() {
  std::vector<detail::WaiterPtr> wake;
  {
    std::lock_guard g(m_);
    wake = pass_on();
  }
  detail::deliver_all(std::move(wake));
}

void SharedMutex::unlock_shared() {
  const auto before = state_.fetch_sub(1, std::memory_order_release);
  if ((before & kReaders) != 1 || (before & kWritersQueued) == 0) return;
  std::vector<detail::WaiterPtr> wake;
  {
    std::lock_guard g(m_);
    // The last reader out, with a writer queued (unless it was cancelled meanwhile).
    const auto s = state_.load(std::memory_order_acquire);
    if ((s & (kReaders | kWriter)) == 0 && !writers_.empty()) {
      wake.push_back(writers_.take_first());
      state_.store(kWriter | queued_bit(), std::memory_order_release);
    }
  }
  detail::deliver_all(std::move(wake));
}

std::size_t SharedMutex::queued() const {
  std::lock_guard g(m_);
  return writers_.size() + readers_.size();
}

}  // namespace platform::rt
