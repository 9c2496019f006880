// The one time-limit helper: races an operation against its limit. When the
// limit passes first, the operation is cancelled and awaited before returning;
// when the operation ends first, its result is returned at once, on the thread
// that completed it, and the limit is only taken off the pending list. An
// operation that fails before the limit fails with its own error (never
// reported as a time-out); a cancelled caller gets operation_aborted.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/runtime.hpp"

namespace platform::rt {

template <class T>
using Timed = std::optional<detail::RaceValue<T>>;

namespace detail {

// Shared by a racing task and the limit's expiry; touched only on the task's loop.
struct TimeoutRace {
  explicit TimeoutRace(Executor task_executor) : strand(std::move(task_executor)) {}

  Executor strand;
  asio::cancellation_signal op_signal;
  bool op_done = false;
  bool timed_out = false;
  bool caller_cancelled = false;
};

// The pending limits of all races behind one timer. Adding a limit later than
// the one the timer waits for (the usual case: equal limits one after another)
// and removing one touch no timer at all; a timer per race would be armed and
// cancelled on every call, and each cancelled wait wakes a worker thread.
class Deadlines {
 public:
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  static Deadlines& instance();
  // When `at` passes before remove(), the race's operation is cancelled on its loop.
  Key add(Clock::time_point at, std::shared_ptr<TimeoutRace> race);
  // Does nothing once the limit has expired.
  void remove(const Key& key);
  // Limits not yet expired or removed (for tests).
  std::size_t pending() const;

 private:
  Deadlines();
  void arm_locked(Clock::time_point at);
  void on_timer(std::uint64_t generation);

  mutable std::mutex m_;
  std::map<Key, std::shared_ptr<TimeoutRace>> entries_;
  std::uint64_t next_id_ = 0;
  // The wait in progress: its expiry and number (a replaced wait is stale).
  asio::steady_timer timer_;
  std::optional<Clock::time_point> armed_;
  std::uint64_t generation_ = 0;
};

// `limit` from now, saturated at the clock's end.
Clock::time_point deadline_after(Clock::duration limit) noexcept;

}  // namespace detail

// nullopt: the limit passed first.
template <class T>
Task<Timed<T>> with_timeout(Clock::duration limit, Task<T> op) {
  using Value = detail::RaceValue<T>;
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<detail::TimeoutRace>(ex);
  auto& deadlines = detail::Deadlines::instance();
  const auto key = deadlines.add(detail::deadline_after(limit), race);

  // The operation waits under its own cancellation slot, so the caller's
  // cancellation is handed on to it from here.
  asio::cancellation_state caller_state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot caller_slot = caller_state.slot();
  if (caller_slot.is_connected()) {
    caller_slot.assign([race](asio::cancellation_type type) {
      if (race->op_done) return;
      race->caller_cancelled = true;
      race->op_signal.emit(type);
    });
  }
  struct Finish {
    detail::TimeoutRace& race;
    asio::cancellation_slot& caller_slot;
    detail::Deadlines& deadlines;
    const detail::Deadlines::Key& key;
    ~Finish() {
      race.op_done = true;
      if (caller_slot.is_connected()) caller_slot.clear();
      deadlines.remove(key);
    }
  };

  auto token = asio::bind_cancellation_slot(race->op_signal.slot(), kAsTuple);
  std::exception_ptr error;
  std::optional<Value> value;
  {
    Finish finish{*race, caller_slot, deadlines, key};
    // No structured bindings over co_await: g++ 12 miscompiles them in coroutines.
    auto r = co_await asio::co_spawn(ex, detail::run_race_op(std::move(op)), std::move(token));
    error = std::get<0>(r);
    value = std::move(std::get<1>(r));
  }
  if (race->caller_cancelled) throw std::system_error(asio::error::operation_aborted);
  if (race->timed_out) co_return std::nullopt;
  if (error) std::rethrow_exception(error);
  co_return Timed<T>(std::move(*value));
}

}  // namespace platform::rt
