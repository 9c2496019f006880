// One client connection of the adapter: the task that reads its frames and the
// state it shares with the handlers and cyclic producers it starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/runtime/mutex.hpp"
#include "platform/runtime/task.hpp"
#include "zel_enip/server/activity_log.hpp"
#include "zel_enip/server/frames.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server {

using asio::ip::tcp;

// A connection's one socket, shared with its cyclic producers: the connection
// task reads it, and every writer writes whole frames under the mutex, so frames
// never interleave. It is made non-blocking before anyone uses it, so a read and
// a write started at once from two tasks share nothing but the reactor's own
// locked state.
class WriteHalf {
 public:
  explicit WriteHalf(tcp::socket socket) : socket_(std::move(socket)) {
    std::error_code ec;
    socket_.non_blocking(true, ec);
  }

  // False when the write failed or accepted nothing: the writer should stop.
  platform::rt::Task<bool> write_frame(ByteView frame);
  // Closes the stream under the mutex, after any frame being written.
  platform::rt::Task<void> close();
  // For the connection task's reads only.
  tcp::socket& socket() noexcept { return socket_; }

 private:
  platform::rt::Mutex mutex_;
  tcp::socket socket_;
};

// Why the server closes its clients when it stops, as the log says it.
inline constexpr const char* kServerStopped = "the server stopped";

// "address:port" of a peer, as the activity log names it.
std::string endpoint_text(const tcp::endpoint& peer);

// What names a connection: its serial number, the originator's vendor id and
// the originator's serial number.
struct ConnectionTriad {
  std::uint16_t connection_serial = 0;
  std::uint16_t vendor_id = 0;
  std::uint32_t originator_serial = 0;
  friend bool operator==(const ConnectionTriad&, const ConnectionTriad&) = default;
};

// A running cyclic producer and the connection it serves, which a Forward
// Close names to end it.
struct ProducerHandle {
  platform::rt::TaskHandle task;
  ConnectionTriad triad;
};
using ProducerList = platform::rt::Guarded<std::vector<ProducerHandle>>;

// Per-connection state that the Forward Open and Forward Close handlers see.
struct ConnectionContext {
  tcp::endpoint peer;
  std::shared_ptr<WriteHalf> writer;
  std::shared_ptr<ProducerList> producers;
  // 0 until the connection's first RegisterSession.
  std::uint32_t session_handle = 0;
  ServerStatePtr state;
  LogSender log;
  // Producers of this connection still running: while any runs, the client is
  // not idle, whatever it sends.
  PlaceCount live_io = std::make_shared<std::atomic<std::size_t>>(0);
};

// Serves one client until UnRegisterSession, end of stream, a failed read or
// write, or the inactivity time without a byte from it; never throws. Start it
// with spawn and drop the handle.
platform::rt::Task<void> handle_connection(tcp::socket stream, tcp::endpoint peer, ServerStatePtr state,
                                           LogSender log);

// One request frame (its 24-byte header and its body) in, the reply frame out
// (empty: no reply); `end` when the connection must close. A producer that a
// Forward Open asks for is only named here: the connection task starts it once
// the reply is written.
struct ProducerRequest {
  std::uint32_t t_to_o_connection_id = 0;
  std::uint32_t t_to_o_rpi_us = 0;
  ConnectionTriad triad;
  friend bool operator==(const ProducerRequest&, const ProducerRequest&) = default;
};
struct FrameOutcome {
  Bytes reply;
  bool end = false;
  std::optional<ProducerRequest> producer;
  // The producer's place under the server's I/O cap, held while it runs.
  CappedSlot io_slot;
};
platform::rt::Task<FrameOutcome> handle_frame(ConnectionContext& conn, ByteView header, ByteView body);

}  // namespace zel_enip::server
