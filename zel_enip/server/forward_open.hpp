// Forward Open and Forward Close as they arrive in SendRRData frames, and the
// cyclic producer a Forward Open to the Assembly class starts. The connection
// task hands requests whose CIP service byte (body offset 16) is 0x54 or 0x4E
// here before the router sees them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/runtime/task.hpp"
#include "zel_enip/server/connection.hpp"

namespace zel_enip::server {

struct ForwardOpenReply {
  // The whole SendRRData reply frame.
  Bytes frame;
  // Set when the request asked for a producer; the connection task starts it
  // after `frame` is written.
  std::optional<ProducerRequest> producer;
  // With a producer: the standard refusal ("out of connections") to send
  // instead when the connection caps leave no room for it.
  Bytes refusal;
};

// `body` is the whole SendRRData body; `conn.session_handle` is the handle to
// answer with.
ForwardOpenReply handle_forward_open(ByteView body, const SenderContext& context, ConnectionContext& conn);

// The triad a Forward Close names, by each layout whose path size accounts for
// the request's length exactly: this system's own (the triad right after the
// request path, then a u16 path size in words) and the published one (tick and
// time-out bytes, the triad, a u8 path size and a reserved byte). Neither set:
// the request fits no layout or is too short to name a connection.
struct ForwardCloseLayouts {
  std::optional<ConnectionTriad> own;
  std::optional<ConnectionTriad> published;
};
ForwardCloseLayouts forward_close_layouts(ByteView cip) noexcept;

// Ends the producers of the connection the request names (none when it names
// none of them) and gives the reply frame; a request that names no connection
// is refused with 0x13 and ends nothing.
platform::rt::Task<Bytes> handle_forward_close(ByteView body, const SenderContext& context, ConnectionContext& conn);

struct CyclicProducerState {
  std::uint32_t session_handle = 0;
  std::uint32_t t_to_o_connection_id = 0;
  std::uint32_t t_to_o_rpi_us = 0;
  ServerStatePtr state;
  std::shared_ptr<WriteHalf> writer;
  LogSender log;
};

// Runs until aborted or a write fails; never throws.
platform::rt::Task<void> cyclic_producer(CyclicProducerState state);

}  // namespace zel_enip::server
