#include "zel_enip/client/discovery.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <unordered_set>

#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/timeout.hpp"
#include "zel_enip/packets/list_identity.hpp"

namespace zel_enip::client {

namespace {

using platform::rt::Clock;
using platform::rt::Task;
using udp = asio::ip::udp;

constexpr std::size_t kReceiveBufferSize = 4096;
constexpr std::size_t kYieldEvery = 64;

Task<std::error_code> wait_readable(udp::socket& socket) {
  const auto waited =
      co_await socket.async_wait(udp::socket::wait_read, platform::rt::kAsTuple);
  co_return std::get<0>(waited);
}

}  // namespace

Clock::time_point discovery_deadline(Clock::time_point now, std::uint64_t timeout_ms) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (timeout_ms >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return now + std::chrono::milliseconds(timeout_ms);
}

Task<Discovery> discover_devices(std::uint64_t timeout_ms, udp::endpoint target, std::size_t max_devices) {
  Discovery found;
  auto& devices = found.devices;
  auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  std::error_code ec;
  const auto not_sent = [&](const char* what) {
    found.send_failure = std::string(what) + ": " + ec.message();
    return found;
  };
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) co_return not_sent("No socket for the discovery request");
  std::error_code ignored;
  socket.set_option(asio::socket_base::broadcast(true), ignored);
  socket.non_blocking(true, ec);
  if (ec) co_return not_sent("No socket for the discovery request");

  const platform::Bytes request = packets::build_list_identity_request();
  const auto sent = co_await socket.async_send_to(asio::buffer(request), target, platform::rt::kAsTuple);
  // Nothing can answer a request that never left (no route for the broadcast,
  // say): the user hears why at once instead of "no devices" after the limit.
  ec = std::get<0>(sent);
  if (ec) co_return not_sent("The discovery broadcast could not be sent");
  const Clock::time_point deadline = discovery_deadline(Clock::now(), timeout_ms);

  std::unordered_set<std::uint32_t> serials;
  std::array<std::uint8_t, kReceiveBufferSize> buffer{};
  // A reply already waiting is taken even with no time left, so a limit of 0
  // still reads it; after that no receive starts past the deadline.
  bool first = true;
  for (std::size_t taken = 1;; ++taken) {
    const Clock::time_point now = Clock::now();
    if (!first && now > deadline) break;
    first = false;
    // Under a flood every receive succeeds at once; letting other tasks of
    // this thread run now and then keeps the runtime responsive.
    if (taken % kYieldEvery == 0) co_await asio::post(executor, asio::use_awaitable);
    udp::endpoint sender;
    const std::size_t n = socket.receive_from(asio::buffer(buffer), sender, 0, ec);
    if (ec == asio::error::would_block) {
      if (now >= deadline) break;
      auto ready = co_await platform::rt::with_timeout(deadline - now, wait_readable(socket));
      if (!ready || *ready) break;
      continue;
    }
    if (ec) break;
    auto device = packets::parse_list_identity_response(platform::ByteView(buffer.data(), n));
    if (!device) continue;
    device->host = sender.address().to_string();
    device->port = sender.port();
    if (!serials.insert(device->serial_number).second) continue;
    if (devices.size() >= max_devices) {
      found.truncated = true;
      break;
    }
    devices.push_back(std::move(*device));
  }
  socket.close(ignored);
  co_return found;
}

}  // namespace zel_enip::client
