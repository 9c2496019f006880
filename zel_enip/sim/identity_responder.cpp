/*
 * Serves UDP ListIdentity requests for the simulator. bind_responder resolves the address and
 * binds the first endpoint that accepts. identity_responder then loops: it receives with a 250 ms
 * timeout, filters each datagram through is_list_identity_request and sends one prebuilt response
 * back to its sender. A shared atomic flag, checked on every pass, ends the loop, and the socket
 * is then closed.
 */
#include "zel_enip/sim/identity_responder.hpp"

#include <array>
#include <chrono>

#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/timeout.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/list_identity.hpp"

namespace zel_enip::sim {

namespace rt = platform::rt;
using asio::ip::udp;

namespace {

using platform::rt::kAsTuple;
// This wait bounds how long the loop takes to notice that `running` was cleared.
constexpr std::chrono::milliseconds kReceiveWait{250};

struct Datagram {
  std::error_code ec;
  std::size_t size = 0;
};

// Wraps the receive as its own task so it can be handed to with_timeout. kAsTuple returns errors
// as values instead of throwing.
rt::Task<Datagram> receive(udp::socket& socket, std::array<std::uint8_t, kResponderBufferSize>& buffer,
                           udp::endpoint& from) {
  auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, kAsTuple);
  co_return Datagram{ec, n};
}

}  // namespace

bool is_list_identity_request(platform::ByteView datagram) noexcept {
  const auto header = packets::parse_enip_header(datagram);
  if (!header || header->command != packets::kCmdListIdentity) return false;
  // Example: length 8 with only 4 data bytes after the header is refused, while length 0 with 8
  // trailing bytes is accepted.
  return header->length <= datagram.size() - packets::kEnipHeaderSize;
}

rt::Task<platform::Result<udp::socket>> bind_responder(std::string bind_addr, std::uint16_t port) {
  // A bracketed IPv6 literal such as "[::1]" loses its brackets so the resolver accepts it.
  if (bind_addr.size() >= 2 && bind_addr.front() == '[' && bind_addr.back() == ']')
    bind_addr = bind_addr.substr(1, bind_addr.size() - 2);
  udp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, addresses] =
      co_await resolver.async_resolve(bind_addr, std::to_string(port), udp::resolver::numeric_service, kAsTuple);
  if (ec) co_return platform::fail(ec.message());
  // Each resolved endpoint is tried in turn and the last error is reported. If resolution returned
  // no entries, the error is host_not_found.
  std::error_code last = asio::error::host_not_found;
  for (const auto& entry : addresses) {
    udp::socket socket(rt::local_loop());
    std::error_code bind_ec;
    // open and bind return an error code that is false on success, so a socket is returned only
    // when both succeed.
    if (!socket.open(entry.endpoint().protocol(), bind_ec) && !socket.bind(entry.endpoint(), bind_ec))
      co_return std::move(socket);
    last = bind_ec;
  }
  co_return platform::fail(last.message());
}

rt::Task<void> identity_responder(udp::socket socket, std::shared_ptr<std::atomic<bool>> running) {
  const auto reply = packets::build_list_identity_response();
  std::array<std::uint8_t, kResponderBufferSize> buffer{};
  udp::endpoint from;
  while (running->load()) {
    auto got = co_await rt::with_timeout(kReceiveWait, receive(socket, buffer, from));
    // A timeout or a receive error just sends the loop back to check `running`.
    if (!got || got->ec) continue;
    if (!is_list_identity_request(platform::ByteView(buffer.data(), got->size))) continue;
    co_await socket.async_send_to(asio::buffer(reply), from, kAsTuple);
  }
  std::error_code ec;
  // The error_code overload keeps close from throwing when the loop ends.
  socket.close(ec);
}

}  // namespace zel_enip::sim
