// An unbounded multi-producer channel. Senders are copyable and never wait; the
// channel closes when the last Sender goes, after which recv() gives the values
// still queued and then nullopt. Sending after the Receiver went is a no-op.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wait_list.hpp"

namespace platform::rt {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex lock;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard g(s_->lock);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { drop(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!s_) return false;
    detail::WaiterPtr w;
    {
      std::lock_guard g(s_->lock);
      if (!s_->receiver_alive) return false;
      s_->queue.push_back(std::move(value));
      w = s_->waiters.take_first();
    }
    if (w) w->deliver({});
    return true;
  }

 private:
  void drop() {
    if (!s_) return;
    detail::wake_all_if(s_->lock, s_->waiters, [&] { return --s_->senders == 0; });
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, or nullopt once the channel is closed and drained.
  // Throws system_error(operation_aborted) when the task is cancelled.
  Task<std::optional<T>> recv() {
    auto s = s_;
    for (;;) {
      {
        std::lock_guard g(s->lock);
        if (!s->queue.empty()) {
          T v = std::move(s->queue.front());
          s->queue.pop_front();
          co_return std::optional<T>(std::move(v));
        }
        if (s->senders == 0) co_return std::nullopt;
      }
      auto ready = [s] { return !s->queue.empty() || s->senders == 0; };
      co_await detail::wait_until(s, s->lock, s->waiters, std::move(ready));
    }
  }

  // A queued value without waiting.
  std::optional<T> try_recv() {
    std::lock_guard g(s_->lock);
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    return v;
  }

  // No sender is left (values may still be queued).
  bool is_closed() const {
    std::lock_guard g(s_->lock);
    return s_->senders == 0;
  }

 private:
  void close() {
    if (!s_) return;
    std::lock_guard g(s_->lock);
    s_->receiver_alive = false;
    s_->queue.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace platform::rt
