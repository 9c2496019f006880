// Finding devices: one ListIdentity request over UDP, replies collected until a
// time limit. Uses no session and shares nothing with other commands.
#pragma once

#include <cstdint>
#include <vector>

#include <asio.hpp>

#include "platform/runtime/runtime.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

inline constexpr std::uint64_t kDefaultDiscoveryTimeoutMs = 3000;
inline constexpr std::uint16_t kListIdentityPort = 44818;

// 255.255.255.255:44818, where the product sends its request.
inline asio::ip::udp::endpoint broadcast_target() {
  return {asio::ip::address_v4::broadcast(), kListIdentityPort};
}

// now + timeout_ms, or the clock's last reading when that would not fit.
platform::rt::Clock::time_point discovery_deadline(platform::rt::Clock::time_point now, std::uint64_t timeout_ms);

// Binds 0.0.0.0:0, sends one request to `target` and lists one device per serial
// number (the first reply wins), each with its sender's address and port, in
// arrival order. Never fails: a socket that cannot be bound gives an empty list
// at once, a failed send or receive a shorter list, an unreadable reply is
// skipped. A limit beyond the clock's range is clamped to it.
platform::rt::Task<std::vector<types::EnipDevice>> discover_devices(
    std::uint64_t timeout_ms, asio::ip::udp::endpoint target = broadcast_target());

}  // namespace zel_enip::client
