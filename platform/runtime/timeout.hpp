// The one time-limit helper: races an operation against a timer, cancels the
// loser and waits for it before returning. An operation that fails before the
// limit fails with its own error (never reported as a time-out); a cancelled
// caller gets operation_aborted.
#pragma once

#include <exception>
#include <optional>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <variant>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include "platform/runtime/runtime.hpp"

namespace platform::rt {

template <class T>
using Timed = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// nullopt: the limit passed first.
template <class T>
Task<Timed<T>> with_timeout(Clock::duration limit, Task<T> op) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  if constexpr (std::is_void_v<T>) {
    // No structured bindings over co_await: g++ 12 miscompiles them in coroutines.
    const auto r = co_await asio::experimental::make_parallel_group(
                       asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
                       timer.async_wait(asio::experimental::deferred))
                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const auto& op_error = std::get<1>(r);
    const auto& timer_error = std::get<2>(r);
    if (std::get<0>(r)[0] == 0) {
      if (op_error) std::rethrow_exception(op_error);
      co_return Timed<T>(std::monostate{});
    }
    if (timer_error) throw std::system_error(timer_error);
    co_return std::nullopt;
  } else {
    auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return std::optional<T>(co_await std::move(t)); };
    auto r = co_await asio::experimental::make_parallel_group(
                 asio::co_spawn(ex, wrapped(std::move(op)), asio::experimental::deferred),
                 timer.async_wait(asio::experimental::deferred))
                 .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const auto& op_error = std::get<1>(r);
    const auto& timer_error = std::get<3>(r);
    if (std::get<0>(r)[0] == 0) {
      if (op_error) std::rethrow_exception(op_error);
      co_return Timed<T>(std::move(*std::get<2>(r)));
    }
    if (timer_error) throw std::system_error(timer_error);
    co_return std::nullopt;
  }
}

}  // namespace platform::rt
