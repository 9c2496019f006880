#include "platform/runtime/mutex.hpp"

#include <system_error>

namespace platform::rt {

Task<Mutex::Guard> Mutex::lock() {
  // A free lock is taken without suspending: a suspension that completes at
  // once still goes through a post, and so often to another worker thread.
  if (auto free = try_lock()) co_return std::move(*free);
  auto enqueue = [this](detail::WaiterPtr w) {
    if (!locked_ && waiters_.empty()) {
      locked_ = true;
      return true;
    }
    waiters_.add(std::move(w));
    return false;
  };
  auto cancel = [this](const detail::WaiterPtr& w) { return waiters_.cancel(w); };
  // No structured bindings over co_await: g++ 12 miscompiles them in coroutines.
  const auto ec = std::get<0>(co_await detail::suspend(m_, std::move(enqueue), std::move(cancel)));
  if (ec) throw std::system_error(ec);
  co_return Guard(this);
}

std::optional<Mutex::Guard> Mutex::try_lock() {
  std::lock_guard g(m_);
  if (locked_) return std::nullopt;
  locked_ = true;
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
  {
    std::lock_guard g(m_);
    next = waiters_.take_first();
    // With a waiter the lock passes to it and stays taken.
    if (!next) locked_ = false;
  }
  if (next) next->deliver({});
}

}  // namespace platform::rt
