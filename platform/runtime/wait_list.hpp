// Suspending a task on one of our primitives (mutex, channel, watch, task end).
// A waiter is completed exactly once: by its primitive (success) or by the
// cancellation of the waiting task (operation_aborted), whichever comes first
// under the primitive's own lock. Completion is posted to the task's executor,
// which is one loop's thread, so the cancellation slot is cleared there before
// resuming.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/runtime.hpp"

namespace platform::rt::detail {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Guarded by the primitive's lock: set by whoever completes the waiter.
  bool done = false;
  // Guarded by the primitive's lock: when the wait began (for primitives that
  // treat long waits differently).
  Clock::time_point since{};
  // Call once, after setting `done`, best without holding the primitive's lock.
  virtual void deliver(std::error_code ec) = 0;
};
using WaiterPtr = std::shared_ptr<Waiter>;

// The waiters of one primitive in arrival order. Guarded by the primitive's lock.
class WaitList {
 public:
  void add(WaiterPtr w) { waiters_.push_back(std::move(w)); }
  // Back at the head of the line (a woken waiter that lost its turn).
  void add_front(WaiterPtr w) { waiters_.insert(waiters_.begin(), std::move(w)); }
  bool empty() const noexcept { return waiters_.empty(); }
  std::size_t size() const noexcept { return waiters_.size(); }
  // Takes `w` out if it is still waiting; true when the caller now completes it.
  bool cancel(const WaiterPtr& w) {
    if (w->done) return false;
    auto it = std::find(waiters_.begin(), waiters_.end(), w);
    if (it != waiters_.end()) waiters_.erase(it);
    w->done = true;
    return true;
  }
  // The oldest waiter, marked done, or null.
  WaiterPtr take_first() {
    if (waiters_.empty()) return nullptr;
    WaiterPtr w = std::move(waiters_.front());
    waiters_.erase(waiters_.begin());
    w->done = true;
    return w;
  }
  std::vector<WaiterPtr> take_all() {
    std::vector<WaiterPtr> out;
    out.swap(waiters_);
    for (auto& w : out) w->done = true;
    return out;
  }

 private:
  std::vector<WaiterPtr> waiters_;
};

inline void deliver_all(std::vector<WaiterPtr> ws) {
  for (auto& w : ws) w->deliver({});
}

// Runs `change` under `lock`; when it answers true, every waiter of `list` is
// woken (after the lock is given back).
template <class Change>
void wake_all_if(std::mutex& lock, WaitList& list, Change change) {
  std::vector<WaiterPtr> ws;
  {
    std::lock_guard g(lock);
    if (change()) ws = list.take_all();
  }
  deliver_all(std::move(ws));
}

template <class Handler>
class HandlerWaiter final : public Waiter {
 public:
  HandlerWaiter(Handler h, asio::cancellation_slot slot)
      : handler_(std::move(h)), slot_(slot), work_(asio::get_associated_executor(handler_)) {}

  void deliver(std::error_code ec) override {
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [h = std::move(handler_), slot = slot_, ec, work = std::move(work_)]() mutable {
      if (slot.is_connected()) slot.clear();
      std::move(h)(ec);
    });
  }

 private:
  Handler handler_;
  asio::cancellation_slot slot_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};

// Suspends the calling task: co_await gives a std::tuple<std::error_code>.
// `enqueue(WaiterPtr)` runs under `lock` and either answers true (ready: nothing
// to wait for) or keeps the waiter; `cancel(WaiterPtr)` runs under `lock` too,
// takes the waiter out again and answers whether it was still waiting. The
// error is operation_aborted when the task was cancelled while waiting. Pass
// named lambdas: both are moved into the operation.
template <class Enqueue, class Cancel>
auto suspend(std::mutex& lock, Enqueue enqueue, Cancel cancel) {
  auto init = [&lock, enqueue = std::move(enqueue), cancel = std::move(cancel)](auto handler) mutable {
    using H = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto w = std::make_shared<HandlerWaiter<H>>(std::move(handler), slot);
    bool ready;
    {
      std::lock_guard g(lock);
      ready = enqueue(WaiterPtr(w));
      if (ready) w->done = true;
    }
    if (ready) {
      w->deliver({});
      return;
    }
    if (slot.is_connected()) {
      slot.assign([w, &lock, cancel](asio::cancellation_type) {
        bool mine;
        {
          std::lock_guard g(lock);
          mine = cancel(WaiterPtr(w));
        }
        if (mine) w->deliver(asio::error::operation_aborted);
      });
    }
  };
  auto token = kAsTuple;
  return asio::async_initiate<decltype(token), void(std::error_code)>(std::move(init), token);
}

// Waits until `ready()` holds, checked under `lock`; the waiter joins `list`
// meanwhile. `keep` owns `lock` and `list` and is held while the task waits.
// Throws system_error(operation_aborted) when the task is cancelled.
template <class Ready>
asio::awaitable<void> wait_until(std::shared_ptr<void> keep, std::mutex& lock, WaitList& list, Ready ready) {
  // Nothing to wait for: no suspension, whose completion would be posted.
  {
    std::lock_guard g(lock);
    if (ready()) co_return;
  }
  auto enqueue = [&list, ready](WaiterPtr w) {
    if (ready()) return true;
    list.add(std::move(w));
    return false;
  };
  auto cancel = [keep, &list](const WaiterPtr& w) { return list.cancel(w); };
  // No structured bindings over co_await: g++ 12 miscompiles them in coroutines.
  const auto ec = std::get<0>(co_await suspend(lock, std::move(enqueue), std::move(cancel)));
  if (ec) throw std::system_error(ec);
}

}  // namespace platform::rt::detail
