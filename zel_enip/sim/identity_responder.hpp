// The simulator's UDP ListIdentity responder.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <asio.hpp>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "platform/runtime/task.hpp"

namespace zel_enip::sim {

inline constexpr std::size_t kResponderBufferSize = 512;

// A whole ListIdentity request: the 24-byte header with command 0x0063 and a
// length that fits the datagram. Anything less gets no reply, so the responder
// never answers a short spoofed datagram with a larger one.
bool is_list_identity_request(platform::ByteView datagram) noexcept;

// A UDP socket bound to the first address of `bind_addr` and `port` that takes it.
platform::rt::Task<platform::Result<asio::ip::udp::socket>> bind_responder(std::string bind_addr, std::uint16_t port);

// Answers every whole ListIdentity request with the simulated identity until
// `running` is false (checked at least every 250 ms) or the task is aborted;
// closes the socket when it ends.
platform::rt::Task<void> identity_responder(asio::ip::udp::socket socket, std::shared_ptr<std::atomic<bool>> running);

}  // namespace zel_enip::sim
