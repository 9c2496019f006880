// The protocol-neutral view of a scanner connection. Commands call the one
// implementation directly, so the interface is a concept, with no run-time dispatch.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>

#include "zel_enip/types/types.hpp"
#include "zel_protocol/error.hpp"

namespace zel_protocol::traits {

using error::ProtocolError;
using error::ProtocolResult;

namespace detail {

template <class A>
struct awaited {};
template <class T, class Executor>
struct awaited<asio::awaitable<T, Executor>> {
  using type = T;
};

template <class R, class C>
inline constexpr bool is_connected_result_v = false;
// A client that holds a lock may not move, so connect may hand it over owned.
template <class C>
inline constexpr bool is_connected_result_v<ProtocolResult<C>, C> = true;
template <class C>
inline constexpr bool is_connected_result_v<ProtocolResult<std::shared_ptr<C>>, C> = true;
template <class C>
inline constexpr bool is_connected_result_v<ProtocolResult<std::unique_ptr<C>>, C> = true;

}  // namespace detail

// An asio coroutine that gives R.
template <class A, class R>
concept AwaitableOf = requires { typename detail::awaited<A>::type; } &&
                      std::same_as<typename detail::awaited<A>::type, R>;

// An asio coroutine that gives the connected client C (by value or owned) or a ProtocolError.
template <class A, class C>
concept AwaitableConnect =
    requires { typename detail::awaited<A>::type; } && detail::is_connected_result_v<typename detail::awaited<A>::type, C>;

// connect: opens and registers a session (ConnectionFailed or Timeout on failure).
// disconnect: ends the session and reports nothing.
// read: one value per tag, in the tags' order, or the first failure (ReadFailed, Timeout).
// write: one tag (WriteFailed, Timeout).
template <class C>
concept ProtocolClient = requires(C& client, const zel_enip::types::EnipConfig& config,
                                  const std::vector<zel_enip::types::CipTag>& tags,
                                  const zel_enip::types::CipTag& tag, const zel_enip::types::CipValue& value) {
  { C::connect(config) } -> AwaitableConnect<C>;
  { client.disconnect() } -> AwaitableOf<void>;
  { client.read(tags) } -> AwaitableOf<ProtocolResult<std::vector<zel_enip::types::CipValue>>>;
  { client.write(tag, value) } -> AwaitableOf<ProtocolResult<void>>;
};

}  // namespace zel_protocol::traits
