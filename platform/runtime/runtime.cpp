#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform::rt {

std::size_t worker_count() noexcept {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

namespace {
std::atomic<bool> pool_started{false};
}  // namespace

asio::thread_pool& pool() {
  // Never destroyed: worker threads may still be running tasks while the process
  // exits, and joining them from an exit path (or a forked child) would hang.
  static asio::thread_pool* const instance = [] {
    auto* p = new asio::thread_pool(worker_count());
    pool_started = true;
    return p;
  }();
  return *instance;
}

void shutdown() {
  if (!pool_started) return;
  pool().stop();
  pool().join();
}

Executor make_task_executor() { return asio::make_strand(pool().get_executor()); }

Task<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(Executor executor, Clock::duration period)
    : timer_(std::move(executor)), period_(period) {}

Task<void> Interval::tick() {
  auto now = Clock::now();
  if (!started_) {
    started_ = true;
    next_ = now + period_;
    co_return;
  }
  timer_.expires_at(next_);
  co_await timer_.async_wait(asio::use_awaitable);
  next_ += period_;
  if (next_ + period_ < Clock::now()) next_ = Clock::now() + period_;
}

}  // namespace platform::rt
