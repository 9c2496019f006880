// The one process-wide asynchronous runtime: one event loop per core, each an
// io_context run by one thread of its own, started on first use and never
// stopped (tasks end with the process). A socket belongs to the loop it was
// made on and its completions run there; a task runs on one loop for its whole
// life, so its operations and its cancellation never run on two threads at once.
// A task placed on its socket's loop reads, decodes and answers without any
// thread hand-off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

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

// hardware_concurrency loops, at least 2.
std::size_t worker_count() noexcept;

// The loops in turn: where a new connection or a task started from outside the
// runtime goes, so the load spreads over every core.
Executor next_loop();

// A loop held for one long-lived connection (the adapter's clients): the loop
// serving the fewest connections, or a new loop while every loop serves one and
// fewer than max_connection_loops() exist. A connection per loop thread is what
// a request/reply peer answers fastest: the kernel then wakes one thread per
// request, near the peer's, instead of one loop thread for many peers on many
// processors. Loops made here live on, like the others, and take any later
// connection. The lease gives its place back when destroyed.
class LoopLease {
 public:
  LoopLease() = default;
  LoopLease(Executor loop, std::atomic<std::size_t>* users) : loop_(std::move(loop)), users_(users) {}
  const Executor& loop() const noexcept { return loop_; }

 private:
  struct GiveBack {
    void operator()(std::atomic<std::size_t>* users) const noexcept { users->fetch_sub(1, std::memory_order_relaxed); }
  };
  Executor loop_;
  std::unique_ptr<std::atomic<std::size_t>, GiveBack> users_;
};
LoopLease lease_connection_loop();
// 32 loops per core, at least worker_count() and at most 512 (the adapter's
// default client cap).
std::size_t max_connection_loops() noexcept;

// A loop of its own, never handed out by next_loop(), for the tasks that hand
// what the sockets bring to the page (converting, serialising, calling into
// the shell, which may take its time): they never hold up a socket's loop.
Executor side_loop();

// Runs `job`, which may block for long (a download, a file), on a small pool
// of threads of its own, never on a loop.
void post_blocking(std::function<void()> job);

// The loop of the calling thread, or nullopt off the runtime.
std::optional<Executor> current_loop();

// The calling thread's loop, otherwise the next loop: where a socket is made
// for the task that makes it, and where spawn() puts a new task (a child stays
// beside its parent and the sockets it shares with it). A loop is one thread,
// so a task needs no strand of its own.
Executor local_loop();

// Stops the loops and waits for their threads, if they ever started: for the
// end of a program that returns from main, so no task runs while static
// objects are destroyed. Tasks not yet ended never resume. The program proper
// ends with _Exit instead and never calls this.
void shutdown();

// Both executors run on the same loop thread.
bool same_loop(const Executor& a, const Executor& b) noexcept;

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

namespace detail {
template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// co_spawn hands a default-constructed value along with an exception, so a
// task's result travels to its awaiter in an optional.
template <class T>
Task<std::optional<RaceValue<T>>> run_race_op(Task<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::optional<RaceValue<T>>(std::monostate{});
  } else {
    co_return std::optional<RaceValue<T>>(co_await std::move(op));
  }
}

// Shared by a task that moved to another loop and its caller.
struct HopState {
  explicit HopState(Executor target) : target(std::move(target)) {}
  Executor target;
  // Touched only on the target loop.
  asio::cancellation_signal signal;
  bool done = false;
};
}  // namespace detail

// Runs `task` on the loop of `target` and resumes the caller on its own loop
// with the result (or the exception). Without a hop when both are one loop.
// Cancelling the caller cancels the task on its own loop.
template <class T>
Task<T> run_on(Executor target, Task<T> task) {
  auto here = co_await asio::this_coro::executor;
  if (same_loop(here, target)) co_return co_await std::move(task);

  auto hop = std::make_shared<detail::HopState>(target);
  asio::cancellation_state caller_state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller_slot = caller_state.slot();
  if (caller_slot.is_connected()) {
    caller_slot.assign([hop](asio::cancellation_type type) {
      asio::post(hop->target, [hop, type] {
        if (!hop->done) hop->signal.emit(type);
      });
    });
  }
  struct Clear {
    asio::cancellation_slot& slot;
    ~Clear() {
      if (slot.is_connected()) slot.clear();
    }
  } clear{caller_slot};
  auto wrapped = [](std::shared_ptr<detail::HopState> h, Task<T> t) -> Task<std::optional<detail::RaceValue<T>>> {
    struct Done {
      detail::HopState& h;
      ~Done() { h.done = true; }
    } done{*h};
    co_return co_await detail::run_race_op(std::move(t));
  };
  auto result = co_await asio::co_spawn(target, wrapped(hop, std::move(task)),
                                        asio::bind_cancellation_slot(hop->signal.slot(), asio::use_awaitable));
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace platform::rt
