/*
 * Answers a discovery command: the timeout (the library's default when none is given) is checked
 * against its maximum before anything is sent, then the devices found at the target come back as
 * JSON.
 */
#include <cstdint>
#include <string>

#include "app/native/scanner_services.hpp"
#include "zel_enip/client/discovery.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner {

namespace zc = zel_enip::client;

rt::Task<CommandResult> discover_devices_to(DiscoverDevicesArgs args, asio::ip::udp::endpoint target) {
  const std::uint64_t timeout_ms = args.timeout_ms.value_or(zc::kDefaultDiscoveryTimeoutMs);
  // A timeout over the maximum is answered with an argument error and no discovery runs; a timeout
  // equal to the maximum is accepted.
  if (timeout_ms > zc::kMaxDiscoveryTimeoutMs) {
    co_return platform::Error("invalid args `timeoutMs` for command `discover_devices`: invalid value: integer `" +
                              std::to_string(timeout_ms) + "`, expected at most " +
                              std::to_string(zc::kMaxDiscoveryTimeoutMs));
  }
  auto devices = co_await zc::discover_devices(timeout_ms, target);
  co_return platform::json::to_json(devices);
}

rt::Task<CommandResult> discover_devices(CommandContext, DiscoverDevicesArgs args) {
  co_return co_await discover_devices_to(args, zc::broadcast_target());
}

}  // namespace tarnwick_lib::scanner
