// A watch value: one sender, any number of receivers. Each receiver remembers
// the version it has seen; changed() completes when a newer value is sent, or
// answers false once the sender is gone with nothing new to see.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wait_list.hpp"

namespace platform::rt {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex lock;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
    std::lock_guard g(s_->lock);
    seen_ = s_->version;
  }

  // A copy of the current value; marks it seen.
  T borrow_and_update() {
    std::lock_guard g(s_->lock);
    seen_ = s_->version;
    return s_->value;
  }
  T value() const {
    std::lock_guard g(s_->lock);
    return s_->value;
  }
  bool has_changed() const {
    std::lock_guard g(s_->lock);
    return s_->version != seen_;
  }

  // True when a value newer than the last seen one exists (it is then seen);
  // false when the sender is gone and nothing new was sent.
  Task<bool> changed() {
    auto s = s_;
    for (;;) {
      {
        std::lock_guard g(s->lock);
        if (s->version != seen_) {
          seen_ = s->version;
          co_return true;
        }
        if (!s->sender_alive) co_return false;
      }
      auto ready = [s, seen = seen_] { return s->version != seen || !s->sender_alive; };
      co_await detail::wait_until(s, s->lock, s->waiters, std::move(ready));
    }
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  void send(T value) {
    detail::wake_all_if(s_->lock, s_->waiters, [&] {
      s_->value = std::move(value);
      ++s_->version;
      return true;
    });
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

 private:
  void close() {
    if (!s_) return;
    detail::wake_all_if(s_->lock, s_->waiters, [&] {
      s_->sender_alive = false;
      return true;
    });
    s_.reset();
  }
  std::shared_ptr<detail::WatchState<T>> s_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

}  // namespace platform::rt
