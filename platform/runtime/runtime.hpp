// The one process-wide asynchronous runtime: a pool of worker threads, started on
// first use and never stopped (tasks end with the process). Every task runs on
// its own strand of the pool, so a task's operations and its cancellation never
// run at the same time on two threads.
#pragma once

#include <chrono>
#include <cstddef>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

namespace platform::rt {

using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;
using Clock = std::chrono::steady_clock;

// The awaitable token that hands an operation's error back with its result
// instead of throwing it.
inline constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// hardware_concurrency threads, at least 2.
std::size_t worker_count() noexcept;

// The pool, started on first use.
asio::thread_pool& pool();

// Stops the pool and waits for its threads, if it ever started: for the end of
// a program that returns from main, so no task runs while static objects are
// destroyed. Tasks not yet ended never resume. The program proper ends with
// _Exit instead and never calls this.
void shutdown();

// A new strand of the pool: the executor of one task.
Executor make_task_executor();

// Waits for `duration` on the calling task's executor; an abort ends the wait.
Task<void> sleep_for(Clock::duration duration);

// Fixed-period ticks: the first tick() completes at once, each later one a whole
// period after the previous deadline (late ticks do not pile up: a deadline that
// has already passed by more than a period restarts the schedule from now).
class Interval {
 public:
  Interval(Executor executor, Clock::duration period);
  Task<void> tick();
  Clock::duration period() const noexcept { return period_; }

 private:
  asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point next_;
  bool started_ = false;
};

}  // namespace platform::rt
