// Finding devices: one ListIdentity request over UDP, replies collected until a
// time limit. Uses no session and shares nothing with other commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <asio.hpp>

#include "platform/runtime/runtime.hpp"
#include "zel_enip/types/json.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

inline constexpr std::uint64_t kDefaultDiscoveryTimeoutMs = 3000;
// The longest time limit the command takes: a scan left running by a closed
// dialog holds its socket no longer than this.
inline constexpr std::uint64_t kMaxDiscoveryTimeoutMs = 60'000;
inline constexpr std::uint16_t kListIdentityPort = 44818;
// Devices one discovery lists at most; a flood of replies cannot grow it further.
inline constexpr std::size_t kMaxDiscoveredDevices = 4096;

// The devices found, whether the list was cut at kMaxDiscoveredDevices, and
// why no request went out when none did.
struct Discovery {
  std::vector<types::EnipDevice> devices;
  bool truncated = false;
  std::optional<std::string> send_failure;
  friend bool operator==(const Discovery&, const Discovery&) = default;
};

// 255.255.255.255:44818, where the product sends its request.
inline asio::ip::udp::endpoint broadcast_target() {
  return {asio::ip::address_v4::broadcast(), kListIdentityPort};
}

// now + timeout_ms, or the clock's last reading when that would not fit.
platform::rt::Clock::time_point discovery_deadline(platform::rt::Clock::time_point now, std::uint64_t timeout_ms);

// Binds 0.0.0.0:0, sends one request to `target` and lists one device per serial
// number (the first reply wins), each with its sender's address and port, in
// arrival order. Never fails: a socket that cannot be bound or a request that
// cannot be sent gives an empty list at once with `send_failure` saying why, a
// failed receive a shorter list, an unreadable reply is skipped. A limit beyond the clock's range is clamped to it. Ends at the
// deadline however fast replies arrive, or at once when the list is full.
platform::rt::Task<Discovery> discover_devices(std::uint64_t timeout_ms,
                                              asio::ip::udp::endpoint target = broadcast_target(),
                                              std::size_t max_devices = kMaxDiscoveredDevices);

}  // namespace zel_enip::client

namespace platform::json {

// {"devices":[...],"truncated":false,"send_failure":null}: the answer of discover_devices.
template <>
struct Schema<zel_enip::client::Discovery> {
  using T = zel_enip::client::Discovery;
  static constexpr std::string_view name = "Discovery";
  static constexpr auto fields = std::make_tuple(field("devices", &T::devices), field("truncated", &T::truncated),
                                                 field("send_failure", &T::send_failure));
};

}  // namespace platform::json
