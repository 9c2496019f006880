// One task per client: read a whole frame, answer it, write the reply whole,
// read again. Expected ends (peer closed, reset, UnRegisterSession) come back as
// error codes and end only this connection.
#include "platform/runtime/runtime.hpp"
#include "zel_enip/server/connection.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>

#include <asio/experimental/as_tuple.hpp>

#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/forward_open.hpp"
#include "zel_enip/server/read_spin.hpp"
#include "zel_enip/server/router.hpp"

namespace zel_enip::server {

namespace pk = zel_enip::packets;
namespace rt = platform::rt;

namespace {

using platform::rt::kAsTuple;
constexpr std::size_t kReadBufferSize = 8192;
constexpr std::uint8_t kServiceForwardOpen = pk::cip_service::kForwardOpen;
constexpr std::uint8_t kServiceForwardClose = pk::cip_service::kForwardClose;

// Closes a client that sent nothing for the inactivity time: one timer per
// connection on the connection task's strand, re-armed lazily from the time of
// the last bytes read, so a busy client costs no timer work per frame.
// It is also the connection's link in the server's registry, through which the
// server closes it when it stops or needs its place at the client cap.
class IdleWatch : public ClientLink, public std::enable_shared_from_this<IdleWatch> {
 public:
  IdleWatch(rt::Executor strand, std::shared_ptr<WriteHalf> stream, PlaceCount live_io, rt::Clock::duration limit,
            std::string peer)
      : timer_(std::move(strand)),
        stream_(std::move(stream)),
        live_io_(std::move(live_io)),
        limit_(limit),
        peer_(std::move(peer)) {}

  void start() {
    touch();
    arm(heard() + limit_);
  }
  void touch(rt::Clock::time_point now = rt::Clock::now()) noexcept {
    last_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // A whole request frame has arrived.
  void requested(rt::Clock::time_point now = rt::Clock::now()) noexcept {
    request_.store(now.time_since_epoch().count(), std::memory_order_release);
  }
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }
  bool expired() const noexcept { return expired_; }
  // Set by close(): the connection reads no further frame.
  bool closing() const noexcept { return closing_.load(std::memory_order_acquire); }
  const std::string& closed_because() const noexcept { return reason_; }

  void close(std::string reason) override {
    asio::post(timer_.get_executor(), [self = shared_from_this(), reason = std::move(reason)]() mutable {
      if (self->closing_.exchange(true, std::memory_order_acq_rel)) return;
      self->reason_ = std::move(reason);
      std::error_code ec;
      self->stream_->socket().cancel(ec);
    });
  }
  rt::Clock::time_point connected_at() const noexcept override { return connected_; }
  std::optional<rt::Clock::time_point> last_request() const noexcept override {
    const auto at = request_.load(std::memory_order_acquire);
    if (at == kNoRequest) return std::nullopt;
    return rt::Clock::time_point(rt::Clock::duration(at));
  }
  bool runs_io() const noexcept override { return live_io_->load(std::memory_order_acquire) > 0; }
  const std::string& peer_text() const noexcept override { return peer_; }

 private:
  void arm(rt::Clock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](std::error_code ec) { self->fired(ec); });
  }
  void fired(std::error_code ec) {
    if (ec || stopped_) return;
    // An open I/O connection keeps the client alive, as in the standard: its
    // originator may send nothing else for as long as it runs.
    if (live_io_->load(std::memory_order_acquire) > 0) touch();
    const auto due = heard() + limit_;
    if (due > rt::Clock::now()) {
      arm(due);
      return;
    }
    // The pending read ends with operation_aborted, and the connection with it.
    expired_ = true;
    stream_->socket().cancel(ec);
  }

  rt::Clock::time_point heard() const noexcept {
    return rt::Clock::time_point(rt::Clock::duration(last_.load(std::memory_order_relaxed)));
  }

  asio::steady_timer timer_;
  std::shared_ptr<WriteHalf> stream_;
  PlaceCount live_io_;
  rt::Clock::duration limit_;
  const std::string peer_;
  const rt::Clock::time_point connected_ = rt::Clock::now();
  std::atomic<rt::Clock::rep> last_{0};
  // Read by the accept loop when it looks for a client to make room at the cap.
  static constexpr rt::Clock::rep kNoRequest = std::numeric_limits<rt::Clock::rep>::min();
  std::atomic<rt::Clock::rep> request_{kNoRequest};
  std::atomic<bool> closing_{false};
  std::string reason_;
  bool stopped_ = false;
  bool expired_ = false;
};

// The read side behind an 8192-byte buffer.
class FrameReader {
 public:
  FrameReader(tcp::socket& socket, IdleWatch& idle, const std::atomic<std::size_t>& clients)
      : socket_(socket), idle_(idle), clients_(clients), buffer_(kReadBufferSize) {}

  // Bytes read from the socket that no frame has taken yet.
  bool buffered() const noexcept { return head_ != tail_; }
  // A reply went out: the next bytes read begin the client's next request.
  void replied() noexcept { spin_.replied(rt::Clock::now()); }

  // Exactly n bytes, or the error (eof included) that stopped the reading.
  rt::Task<std::error_code> read_exact(std::uint8_t* out, std::size_t n) {
    if (idle_.closing()) co_return asio::error::operation_aborted;
    while (n > 0) {
      if (head_ == tail_) {
        if (n >= buffer_.size()) {
          auto [ec, got] = co_await socket_.async_read_some(asio::buffer(out, n), kAsTuple);
          if (ec) co_return ec;
          heard();
          out += got;
          n -= got;
          continue;
        }
        if (!poll_briefly()) {
          auto [ec, got] = co_await socket_.async_read_some(asio::buffer(buffer_), kAsTuple);
          if (ec) co_return ec;
          head_ = 0;
          tail_ = got;
        }
        heard();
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
  // Polls the (non-blocking) socket while the spin allows; true when bytes
  // came. Anything but "nothing yet" is left to the asynchronous read to report.
  bool poll_briefly() {
    const auto until = spin_.poll_until(clients_.load(std::memory_order_relaxed));
    if (!until) return false;
    do {
      std::error_code ec;
      const std::size_t got = socket_.read_some(asio::buffer(buffer_), ec);
      if (!ec && got > 0) {
        head_ = 0;
        tail_ = got;
        return true;
      }
      if (ec != asio::error::would_block) return false;
    } while (rt::Clock::now() < *until);
    return false;
  }
  void heard() {
    const auto now = rt::Clock::now();
    spin_.heard(now);
    idle_.touch(now);
  }

  tcp::socket& socket_;
  IdleWatch& idle_;
  const std::atomic<std::size_t>& clients_;
  ReadSpin spin_;
  Bytes buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};


// Room for one more producer on this connection and in the server; empty when
// either cap is reached. Producers that have ended are dropped from the list.
rt::Task<CappedSlot> reserve_io(ConnectionContext& conn) {
  auto list = co_await conn.producers->lock();
  std::erase_if(*list, [](const ProducerHandle& h) { return h.task.is_finished(); });
  if (list->size() >= conn.state->limits.max_io_per_client) co_return CappedSlot{};
  co_return CappedSlot::take(conn.state->io_connections, conn.state->limits.max_io_total);
}

rt::Task<void> run_producer(CappedSlot server_place, CappedSlot connection_place, CyclicProducerState state) {
  co_await cyclic_producer(std::move(state));
  // Both given back when the producer ends, however it ends.
  static_cast<void>(server_place);
  static_cast<void>(connection_place);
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

std::string endpoint_text(const tcp::endpoint& peer) {
  std::ostringstream out;
  out << peer;
  return out.str();
}

rt::Task<bool> WriteHalf::write_frame(ByteView frame) {
  auto guard = mutex_.try_lock();
  if (!guard) guard = co_await mutex_.lock();
  // A frame the socket takes at once is written here: an asynchronous write
  // that completes at once still posts its completion, one more turn of the
  // loop (and a poll of the sockets) per reply.
  std::error_code sync_ec;
  const std::size_t at_once = socket_.write_some(asio::buffer(frame.data(), frame.size()), sync_ec);
  if (sync_ec && sync_ec != asio::error::would_block) co_return false;
  if (at_once == frame.size() && at_once > 0) co_return true;
  frame = frame.subspan(at_once);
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
        if (fo.producer) {
          out.io_slot = co_await reserve_io(conn);
          if (!out.io_slot) {
            conn.log.log("forward_open", packets::format_text(
                                             "ForwardOpen refused: out of connections (%zu per client, %zu in all)",
                                             conn.state->limits.max_io_per_client, conn.state->limits.max_io_total));
            out.reply = std::move(fo.refusal);
            break;
          }
        }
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
  // Replies and producer frames leave at once, not after the peer's delayed
  // acknowledgement of the previous one.
  std::error_code option_ec;
  stream.set_option(tcp::no_delay(true), option_ec);
  stream.set_option(asio::socket_base::send_buffer_size(state->limits.socket_buffer_bytes), option_ec);
  stream.set_option(asio::socket_base::receive_buffer_size(state->limits.socket_buffer_bytes), option_ec);
  const auto inactivity = state->limits.inactivity;
  ConnectionContext conn{peer, std::make_shared<WriteHalf>(std::move(stream)), std::make_shared<ProducerList>(),
                         0, std::move(state), log};
  auto idle = std::make_shared<IdleWatch>(co_await asio::this_coro::executor, conn.writer, conn.live_io, inactivity,
                                          peer_text);
  idle->start();
  if (!conn.state->client_links.add(idle)) idle->close(kServerStopped);
  FrameReader reader(conn.writer->socket(), *idle, *conn.state->clients);
  std::array<std::uint8_t, pk::kEnipHeaderSize> header{};
  Bytes body;
  std::exception_ptr failure;
  for (;;) {
    // Frames already in the buffer are served after the loop's other work, as
    // they were when every reply's write completed through the loop: a client
    // that floods frames must not hold a loop its other clients share.
    if (reader.buffered()) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (co_await reader.read_exact(header.data(), header.size())) break;
    body.resize(platform::load_u16le(header.data() + 2));
    if (!body.empty() && co_await reader.read_exact(body.data(), body.size())) break;
    idle->requested();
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
    // The client counts as running I/O from before it reads the reply, so the
    // accept loop never closes it as idle to make room in between.
    CappedSlot live_place = outcome.producer ? CappedSlot::take(conn.live_io, SIZE_MAX) : CappedSlot{};
    if (!outcome.reply.empty()) {
      if (!co_await conn.writer->write_frame(outcome.reply)) break;
      reader.replied();
    }
    if (outcome.producer) {
      auto handle = rt::spawn("cyclic_producer",
                              run_producer(std::move(outcome.io_slot),
                                           std::move(live_place),
                                           CyclicProducerState{conn.session_handle,
                                                               outcome.producer->t_to_o_connection_id,
                                                               outcome.producer->t_to_o_rpi_us, conn.state,
                                                               conn.writer, conn.log}));
      auto list = co_await conn.producers->lock();
      list->push_back({std::move(handle), outcome.producer->triad});
    }
  }
  idle->stop();
  conn.state->client_links.remove(idle.get());
  {
    auto list = co_await conn.producers->lock();
    for (const auto& h : *list) h.task.abort();
    list->clear();
  }
  if (idle->expired()) {
    const double seconds = std::chrono::duration<double>(inactivity).count();
    log.log("disconnect", packets::format_text("Client %s sent nothing for %g s: closed", peer_text.c_str(), seconds));
  }
  if (!idle->closed_because().empty()) log.log("disconnect", "Client " + peer_text + " closed: " + idle->closed_because());
  log.log("disconnect", "Client disconnected from " + peer_text);
  // Shutting the stream down fails a producer's write that waits on a peer
  // which no longer reads, so closing it under the write mutex cannot hang.
  std::error_code ec;
  conn.writer->socket().shutdown(tcp::socket::shutdown_both, ec);
  co_await conn.writer->close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zel_enip::server
