// One task per client: read a whole frame, answer it, write the reply whole,
// read again. Expected ends (peer closed, reset, UnRegisterSession) come back as
// error codes and end only this connection.
#include "platform/runtime/runtime.hpp"
#include "zel_enip/server/connection.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <sstream>

#include <asio/experimental/as_tuple.hpp>

#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/forward_open.hpp"
#include "zel_enip/server/router.hpp"

namespace zel_enip::server {

namespace pk = zel_enip::packets;
namespace rt = platform::rt;

namespace {

using platform::rt::kAsTuple;
constexpr std::size_t kReadBufferSize = 8192;
constexpr std::uint8_t kServiceForwardOpen = pk::cip_service::kForwardOpen;
constexpr std::uint8_t kServiceForwardClose = pk::cip_service::kForwardClose;

// The read half behind an 8192-byte buffer.
class FrameReader {
 public:
  explicit FrameReader(tcp::socket& socket) : socket_(socket), buffer_(kReadBufferSize) {}

  // Exactly n bytes, or the error (eof included) that stopped the reading.
  rt::Task<std::error_code> read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (head_ == tail_) {
        if (n >= buffer_.size()) {
          auto [ec, got] = co_await asio::async_read(socket_, asio::buffer(out, n), kAsTuple);
          co_return ec;
        }
        auto [ec, got] = co_await socket_.async_read_some(asio::buffer(buffer_), kAsTuple);
        if (ec) co_return ec;
        head_ = 0;
        tail_ = got;
      }
      const std::size_t take = std::min(n, tail_ - head_);
      std::memcpy(out, buffer_.data() + head_, take);
      head_ += take;
      out += take;
      n -= take;
    }
    co_return std::error_code{};
  }

 private:
  tcp::socket& socket_;
  Bytes buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

std::string endpoint_text(const tcp::endpoint& peer) {
  std::ostringstream out;
  out << peer;
  return out.str();
}

// The write half: the same TCP stream through a second descriptor, so the
// reading task and the writers never share a socket object.
std::optional<tcp::socket> split_write_half(tcp::socket& stream) {
  const int fd = ::dup(stream.native_handle());
  if (fd < 0) return std::nullopt;
  tcp::socket writer(stream.get_executor());
  std::error_code ec;
  writer.assign(stream.local_endpoint(ec).protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return writer;
}

Bytes unwrap_rr(ConnectionContext& conn, const SenderContext& context, ByteView body, Bytes& cip) {
  if (body.size() <= 15) return build_rr_error(conn.session_handle, context);
  const std::size_t length = platform::load_u16le(body.data() + 14);
  if (length <= 1 || body.size() < length + 16) return build_rr_error(conn.session_handle, context);
  cip.assign(body.begin() + 16, body.begin() + 16 + static_cast<std::ptrdiff_t>(length));
  return {};
}

rt::Task<Bytes> send_unit_data_reply(ConnectionContext& conn, ByteView body) {
  auto request = parse_sud_body(body).value_or(SudRequest{});
  const auto reply = co_await route_cip(conn.state, conn.log, std::move(request.cip));
  auto frame = pk::build_send_unit_data(conn.session_handle, request.connection_id, request.sequence, reply);
  if (frame) co_return std::move(*frame);
  // route_cip caps its replies below this limit; a refusal here is a bug caught loud.
  co_return *pk::build_send_unit_data(conn.session_handle, request.connection_id, request.sequence,
                                      cip_status_reply(reply.at(0), kStatusReplyDataTooLarge));
}

}  // namespace

rt::Task<bool> WriteHalf::write_frame(ByteView frame) {
  auto guard = mutex_.try_lock();
  if (!guard) guard = co_await mutex_.lock();
  // An abort must not cut a frame in two: the write has no cancellation slot,
  // so the abort lands at the writer's next operation.
  auto [ec, n] = co_await asio::async_write(
      socket_, asio::buffer(frame.data(), frame.size()),
      asio::experimental::as_tuple(asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable)));
  co_return !ec && n > 0;
}

rt::Task<void> WriteHalf::close() {
  auto guard = co_await mutex_.lock();
  std::error_code ec;
  socket_.close(ec);
}

rt::Task<FrameOutcome> handle_frame(ConnectionContext& conn, ByteView header, ByteView body) {
  const auto command = platform::load_u16le(header.data());
  const auto session = platform::load_u32le(header.data() + 4);
  SenderContext context{};
  std::copy_n(header.begin() + 12, context.size(), context.begin());

  FrameOutcome out;
  switch (command) {
    case pk::kCmdRegisterSession:
      conn.session_handle = rand_session_handle();
      out.reply = build_enip_reply(command, conn.session_handle, context, pk::kRegisterSessionData);
      break;
    case pk::kCmdUnRegisterSession:
      out.end = true;
      break;
    case pk::kCmdSendRRData: {
      if (body.size() > 16 && body[16] == kServiceForwardOpen) {
        auto fo = handle_forward_open(body, context, conn);
        out.reply = std::move(fo.frame);
        out.producer = fo.producer;
        break;
      }
      if (body.size() > 16 && body[16] == kServiceForwardClose) {
        out.reply = co_await handle_forward_close(body, context, conn);
        break;
      }
      Bytes cip;
      out.reply = unwrap_rr(conn, context, body, cip);
      if (out.reply.empty()) {
        const auto reply = co_await route_cip(conn.state, conn.log, std::move(cip));
        out.reply = build_rr_reply(conn.session_handle, context, reply);
      }
      break;
    }
    case pk::kCmdSendUnitData:
      out.reply = co_await send_unit_data_reply(conn, body);
      break;
    default:
      // Commands without a handler get an empty reply of the same command.
      out.reply = build_enip_reply(command, session, context, {});
      break;
  }
  co_return out;
}

rt::Task<void> handle_connection(tcp::socket stream, tcp::endpoint peer, ServerStatePtr state, LogSender log) {
  const std::string peer_text = endpoint_text(peer);
  log.log("connect", "Client connected from " + peer_text);
  auto write_half = split_write_half(stream);
  if (!write_half) {
    log.log("disconnect", "Client disconnected from " + peer_text);
    co_return;
  }
  ConnectionContext conn{peer, std::make_shared<WriteHalf>(std::move(*write_half)), std::make_shared<ProducerList>(),
                         0, std::move(state), log};
  FrameReader reader(stream);
  std::array<std::uint8_t, pk::kEnipHeaderSize> header{};
  Bytes body;
  std::exception_ptr failure;
  for (;;) {
    if (co_await reader.read_exact(header.data(), header.size())) break;
    body.resize(platform::load_u16le(header.data() + 2));
    if (!body.empty() && co_await reader.read_exact(body.data(), body.size())) break;
    FrameOutcome outcome;
    try {
      outcome = co_await handle_frame(conn, header, body);
    } catch (...) {
      // A handler bug ends this connection alone, with its producers, and is
      // then reported by the task's failure hook.
      failure = std::current_exception();
      break;
    }
    if (outcome.end) break;
    if (!outcome.reply.empty() && !co_await conn.writer->write_frame(outcome.reply)) break;
    if (outcome.producer) {
      auto handle = rt::spawn("cyclic_producer",
                              cyclic_producer(CyclicProducerState{conn.session_handle,
                                                                  outcome.producer->t_to_o_connection_id,
                                                                  outcome.producer->t_to_o_rpi_us, conn.state,
                                                                  conn.writer, conn.log}));
      auto list = co_await conn.producers->lock();
      list->push_back(std::move(handle));
    }
  }
  {
    auto list = co_await conn.producers->lock();
    for (const auto& h : *list) h.abort();
    list->clear();
  }
  log.log("disconnect", "Client disconnected from " + peer_text);
  // Shutting the stream down fails a producer's write that waits on a peer
  // which no longer reads, so closing the write half cannot hang.
  std::error_code ec;
  stream.shutdown(tcp::socket::shutdown_both, ec);
  co_await conn.writer->close();
  stream.close(ec);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zel_enip::server
