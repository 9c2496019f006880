#include "platform/runtime/runtime.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/timeout.hpp"
#include "zel_enip/client/debug_log.hpp"
#include "zel_enip/client/strip_cip_reply.hpp"
#include "zel_enip/client/template_names.hpp"
#include "zel_enip/packets/cip_replies.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::client {

namespace {

namespace pk = zel_enip::packets;
using types::PacketDirection;

using platform::rt::kAsTuple;
// Bytes asked of the socket per read beyond what a frame still needs.
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kContextOffset = 12;

platform::Error system_error(const std::error_code& ec) { return platform::Error(ec.message()); }

// A socket error that ends the connection, as the page is told it.
std::string lost_reason_for(const std::error_code& ec) {
  if (ec == asio::error::eof || ec == asio::error::broken_pipe || ec == asio::error::shut_down) {
    return std::string(kDeviceClosedText);
  }
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted) {
    return std::string(kDeviceResetText);
  }
  return std::string(kConnectionFailedPrefix) + ec.message();
}

std::uint64_t context_of(ByteView frame) noexcept { return platform::load_u64le(frame.data() + kContextOffset); }

constexpr std::uint8_t kServiceUnconnectedSend = 0x52;

// The data item of a SendRRData body: the CIP message after the address item.
Result<ByteView> rr_data_item(ByteView data) {
  const std::size_t length = data.size();
  if (length < 12) return platform::fail("SendRRData response too short");
  const std::size_t first_len = platform::load_u16le(data.data() + 10);
  if (length < first_len + 16) return platform::fail("No data item in SendRRData response");
  const std::size_t second_len = platform::load_u16le(data.data() + first_len + 14);
  if (length < first_len + 16 + second_len) return platform::fail("Data item truncated in SendRRData response");
  return data.subspan(first_len + 16, second_len);
}

// The SendRRData frame's CIP reply, when it carries one, answers `service`:
// the request's service with bit 7 set (any reply service for an Unconnected
// Send, whose reply is the routed request's).
bool answers_service(ByteView frame, std::uint8_t service) {
  // A reply without one, or cut short, is the exchange's to report.
  const auto item = rr_data_item(frame.subspan(pk::kEnipHeaderSize));
  if (!item || item->empty()) return true;
  const std::uint8_t reply = (*item)[0];
  if (service == kServiceUnconnectedSend) return (reply & 0x80) != 0;
  return reply == (service | 0x80);
}

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" split at the last colon, so "::1:44818" keeps its address.
HostPort split_addr(const std::string& addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) return {addr, ""};
  return {addr.substr(0, colon), addr.substr(colon + 1)};
}

std::optional<asio::ip::tcp::endpoint> literal_endpoint(const HostPort& hp) {
  std::error_code ec;
  const auto address = asio::ip::make_address(hp.host, ec);
  if (ec) return std::nullopt;
  std::uint16_t port = 0;
  const char* end = hp.port.data() + hp.port.size();
  const auto [ptr, err] = std::from_chars(hp.port.data(), end, port);
  if (err != std::errc() || ptr != end || hp.port.empty()) return std::nullopt;
  return asio::ip::tcp::endpoint(address, port);
}

}  // namespace

// Touched only on the loop of the socket it was made for.
struct ExchangeClock {
  explicit ExchangeClock(const platform::rt::Executor& loop) : timer(loop) {}
  asio::steady_timer timer;
  // The wait in progress: its number (a replaced wait is stale) and expiry.
  std::uint64_t generation = 0;
  std::optional<platform::rt::Clock::time_point> armed_at;
  // The running exchange's socket and deadline; no socket between exchanges.
  asio::ip::tcp::socket* socket = nullptr;
  platform::rt::Clock::time_point deadline{};
  bool expired = false;
};

namespace {

// Waits for the running exchange's deadline. An exchange that ends in time
// leaves the wait pending; when it fires, the exchange running then (if any)
// is waited for again until its own deadline, so back-to-back exchanges touch
// no timer at all.
void arm(const std::shared_ptr<ExchangeClock>& clock) {
  const std::uint64_t generation = ++clock->generation;
  clock->armed_at = clock->deadline;
  clock->timer.expires_at(clock->deadline);
  clock->timer.async_wait([clock, generation](std::error_code) {
    if (generation != clock->generation) return;
    clock->armed_at.reset();
    if (clock->socket == nullptr) return;
    if (platform::rt::Clock::now() < clock->deadline) {
      arm(clock);
      return;
    }
    clock->expired = true;
    std::error_code ignored;
    clock->socket->cancel(ignored);
  });
}

}  // namespace

EthernetIpClient::EthernetIpClient(std::string addr) : addr_(std::move(addr)) {}

std::uint64_t EthernetIpClient::now_ms() noexcept { return types::now_ms(); }

bool EthernetIpClient::no_delay() const {
  if (!stream_) return false;
  asio::ip::tcp::no_delay option;
  std::error_code ec;
  stream_->get_option(option, ec);
  return !ec && option.value();
}

void EthernetIpClient::set_packet_sink(PacketSink sink) { packet_sink_.emplace(std::move(sink)); }

void EthernetIpClient::emit_packet(PacketDirection direction, std::uint16_t command, std::uint32_t session,
                                   ByteView frame) {
  if (!packet_sink_) return;
  types::PacketRecord record;
  record.direction = direction;
  record.command = command;
  record.session = session;
  record.timestamp_ms = now_ms();
  record.bytes.assign(frame.begin(), frame.end());
  packet_sink_->send(std::move(record));
}

Task<Result<void>> EthernetIpClient::connect() {
  auto executor = platform::rt::local_loop();
  const HostPort hp = split_addr(addr_);
  const std::string failure = pk::format_text("Failed to connect to %s for EtherNet/IP", addr_.c_str());

  std::vector<asio::ip::tcp::endpoint> endpoints;
  if (auto literal = literal_endpoint(hp)) {
    endpoints.push_back(*literal);
  } else {
    asio::ip::tcp::resolver resolver(executor);
    // No structured bindings over co_await: g++ 12 miscompiles them in coroutines.
    const auto resolved = co_await resolver.async_resolve(hp.host, hp.port, kAsTuple);
    if (std::get<0>(resolved)) co_return platform::fail(failure, system_error(std::get<0>(resolved)));
    for (const auto& entry : std::get<1>(resolved)) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) co_return platform::fail(failure, platform::Error("no address found"));
  }

  std::optional<asio::ip::tcp::socket> connected;
  std::error_code last_error;
  for (const auto& endpoint : endpoints) {
    asio::ip::tcp::socket socket(executor);
    const auto ec = std::get<0>(co_await socket.async_connect(endpoint, kAsTuple));
    if (!ec) {
      connected.emplace(std::move(socket));
      break;
    }
    last_error = ec;
  }
  if (!connected) co_return platform::fail(failure, system_error(last_error));

  std::error_code ec;
  connected->set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return system_error(ec);
  // Synchronous writes answer would_block instead of blocking a runtime thread.
  connected->non_blocking(true, ec);
  if (ec) co_return system_error(ec);

  close_stream();
  stream_.emplace(std::move(*connected));
  co_return co_await register_session();
}

Task<Result<void>> EthernetIpClient::register_session() {
  const Bytes frame = pk::build_register_session_request();
  emit_packet(PacketDirection::Tx, pk::kCmdRegisterSession, 0, frame);
  if (!stream_) co_return platform::fail("Not connected");
  if (auto written = co_await write_all(frame, "Write RegisterSession failed"); !written) co_return written;

  if (auto got = co_await fill_rx(pk::kEnipHeaderSize); !got) {
    co_return platform::fail("Read RegisterSession header failed", std::move(got).error());
  }
  const auto header = *pk::parse_enip_header(unread());
  if (header.status != 0) {
    co_return platform::fail(pk::format_text("RegisterSession failed with status 0x%08X", header.status));
  }
  session_handle_ = header.session_handle;
  const std::size_t total = pk::kEnipHeaderSize + header.length;
  if (auto got = co_await fill_rx(total); !got) {
    co_return platform::fail("Read RegisterSession body failed", std::move(got).error());
  }
  emit_packet(PacketDirection::Rx, pk::kCmdRegisterSession, session_handle_, unread().first(total));
  consume(total);
  log_debug(pk::format_text("EtherNet/IP session registered: handle=0x%08X", session_handle_));
  co_return Result<void>{};
}

void SessionStop::stop() {
  std::shared_ptr<Running> running;
  {
    std::lock_guard g(m_);
    stopped_ = true;
    running = running_;
  }
  if (!running) return;
  asio::post(running->strand, [running] {
    if (!running->done) running->client->cancel_io();
  });
}

bool SessionStop::stopped() const {
  std::lock_guard g(m_);
  return stopped_;
}

std::shared_ptr<SessionStop::Running> SessionStop::enter(platform::rt::Executor strand, EthernetIpClient* client) {
  std::lock_guard g(m_);
  if (stopped_) return nullptr;
  running_ = std::make_shared<Running>(Running{std::move(strand), client, false});
  return running_;
}

void SessionStop::leave(const std::shared_ptr<Running>& running) {
  running->done = true;
  std::lock_guard g(m_);
  if (running_ == running) running_.reset();
}

void EthernetIpClient::set_exchange_bounds(platform::rt::Clock::duration limit, std::shared_ptr<SessionStop> stop) {
  exchange_limit_ = limit;
  stop_ = std::move(stop);
}

void EthernetIpClient::cancel_io() noexcept {
  io_cancelled_ = true;
  if (!stream_) return;
  std::error_code ignored;
  stream_->cancel(ignored);
}

Task<Result<Bytes>> EthernetIpClient::send_rr_data(ByteView cip_request) {
  if (!exchange_limit_) co_return co_await exchange_rr(cip_request);
  const auto here = co_await asio::this_coro::executor;
  std::shared_ptr<SessionStop::Running> running;
  if (stop_) {
    running = stop_->enter(here, this);
    if (!running) co_return platform::fail(std::string(kSessionStoppedText));
  }
  // Left however the exchange ends (a cancelled caller's exception included),
  // so a later stop never reaches a client that may be gone by then.
  struct Leave {
    SessionStop* stop;
    const std::shared_ptr<SessionStop::Running>& running;
    ~Leave() {
      if (running) stop->leave(running);
    }
  } leave{stop_.get(), running};
  std::optional<Result<Bytes>> timed;
  if (stream_ && platform::rt::same_loop(here, stream_->get_executor())) {
    timed = co_await exchange_on_socket_loop(cip_request);
  } else if (auto raced = co_await platform::rt::with_timeout(*exchange_limit_, exchange_rr(cip_request))) {
    timed.emplace(std::move(*raced));
  }
  if (io_cancelled_) co_return platform::fail(std::string(kSessionStoppedText));
  if (!timed) {
    if (not_the_reply_ == 0) co_return platform::fail(std::string(kReplyTimeoutText));
    co_return platform::fail(std::string(kReplyTimeoutText) +
                             pk::format_text(not_the_reply_ == 1 ? "; skipped %zu frame that was not the reply"
                                                                 : "; skipped %zu frames that were not the reply",
                                             not_the_reply_));
  }
  co_return std::move(*timed);
}

Task<std::optional<Result<Bytes>>> EthernetIpClient::exchange_on_socket_loop(ByteView cip_request) {
  if (!clock_) clock_ = std::make_shared<ExchangeClock>(stream_->get_executor());
  const std::shared_ptr<ExchangeClock> clock = clock_;
  clock->deadline = platform::rt::detail::deadline_after(*exchange_limit_);
  clock->expired = false;
  clock->socket = &*stream_;
  if (!clock->armed_at || *clock->armed_at > clock->deadline) arm(clock);
  struct Leave {
    ExchangeClock& clock;
    ~Leave() { clock.socket = nullptr; }
  } leave{*clock};
  auto result = co_await exchange_rr(cip_request);
  // As with_timeout does: a cancelled caller ends with operation_aborted.
  const asio::cancellation_state caller = co_await asio::this_coro::cancellation_state;
  if (caller.cancelled() != asio::cancellation_type::none) throw std::system_error(asio::error::operation_aborted);
  if (!result && clock->expired) co_return std::nullopt;
  co_return std::optional<Result<Bytes>>(std::move(result));
}

bool EthernetIpClient::limit_passed() const noexcept { return clock_ && clock_->socket != nullptr && clock_->expired; }

Task<Result<Bytes>> EthernetIpClient::exchange_rr(ByteView cip_request) {
  auto built = pk::build_send_rr_data(session_handle_, cip_request);
  if (!built) co_return std::move(built).error();
  const Bytes frame = std::move(*built);
  emit_packet(PacketDirection::Tx, pk::kCmdSendRRData, session_handle_, frame);
  if (!stream_) co_return platform::fail("Not connected");

  const std::uint64_t context = context_of(frame);
  not_the_reply_ = 0;
  // The request before this one was abandoned: its reply may still come.
  if (unanswered_context_) {
    if (abandoned_.size() == kMaxAbandoned) abandoned_.pop_front();
    abandoned_.push_back(*std::exchange(unanswered_context_, std::nullopt));
  }
  if (auto written = co_await write_all(frame, "Write SendRRData failed"); !written) co_return std::move(written).error();
  unanswered_context_ = context;

  for (std::size_t skipped = 0;; ++skipped) {
    if (skipped > kMaxSkippedFrames) co_return platform::fail(std::string(kTooManySkippedText));
    if (auto got = co_await fill_rx(pk::kEnipHeaderSize); !got) {
      co_return platform::fail("Read SendRRData header failed", std::move(got).error());
    }
    const auto header = *pk::parse_enip_header(unread());
    const std::size_t total = pk::kEnipHeaderSize + header.length;
    // The whole frame is read before any check, so a failed exchange leaves
    // the stream at a frame boundary.
    if (auto got = co_await fill_rx(total); !got) {
      if (header.status != 0) co_return platform::fail(pk::format_text("SendRRData ENIP status 0x%08X", header.status));
      co_return platform::fail("Read SendRRData body failed", std::move(got).error());
    }
    const ByteView whole = unread().first(total);
    // Only after an exchange was abandoned can a frame on the wire belong to
    // another request; otherwise the next frame is the reply, whatever it says.
    // A frame carrying an abandoned request's context is its late reply; any
    // other context is told apart only once the device has shown that it echoes
    // them, so a device that always answers with context 0 is not starved.
    const auto abandoned = std::find(abandoned_.begin(), abandoned_.end(), header.sender_context);
    const bool late = abandoned != abandoned_.end() ||
                      (echoes_context_ && !abandoned_.empty() && header.sender_context != context);
    if (abandoned != abandoned_.end()) {
      abandoned_.erase(abandoned);
      echoes_context_ = true;
    }
    // A reply for another session, or to another service, is not this one's.
    const bool foreign = header.session_handle != session_handle_ ||
                         (header.command == pk::kCmdSendRRData && header.status == 0 &&
                          !cip_request.empty() && !answers_service(whole, cip_request[0]));
    if (foreign) ++not_the_reply_;
    // I/O data that shares the session is never a SendRRData reply.
    if (late || foreign || header.command == pk::kCmdSendUnitData) {
      emit_packet(PacketDirection::Rx, header.command, session_handle_, whole);
      consume(total);
      continue;
    }
    unanswered_context_.reset();
    if (header.sender_context == context) echoes_context_ = true;
    if (header.status != 0) {
      consume(total);
      if (header.status == pk::kStatusInvalidSessionHandle) mark_lost(std::string(kSessionUnknownText));
      co_return platform::fail(pk::format_text("SendRRData ENIP status 0x%08X", header.status));
    }
    emit_packet(PacketDirection::Rx, pk::kCmdSendRRData, session_handle_, whole);
    // Read in place: only the data item leaves the receive buffer.
    const ByteView data = whole.subspan(pk::kEnipHeaderSize);
    Result<Bytes> item = [&]() -> Result<Bytes> {
      auto found = rr_data_item(data);
      if (!found) return std::move(found).error();
      return Bytes(found->begin(), found->end());
    }();
    consume(total);
    co_return item;
  }
}

Task<void> EthernetIpClient::disconnect() {
  if (stream_) {
    asio::ip::tcp::socket socket = std::move(*stream_);
    stream_.reset();
    const Bytes frame = pk::build_unregister_session_request(session_handle_);
    emit_packet(PacketDirection::Tx, pk::kCmdUnRegisterSession, session_handle_, frame);
    co_await asio::async_write(socket, asio::buffer(frame), kAsTuple);
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }
  session_handle_ = 0;
  rx_.clear();
  rx_pos_ = 0;
  unanswered_context_.reset();
  abandoned_.clear();
  clock_.reset();
  lost_.reset();
}

void EthernetIpClient::mark_lost(std::string reason) {
  if (lost_) return;
  lost_ = reason;
  if (auto hook = std::exchange(lost_hook_, nullptr)) hook(std::move(reason));
}

Task<Result<types::CipValue>> EthernetIpClient::read_tag(std::string name, std::uint16_t elements) {
  auto request = pk::build_read_tag_request(name, elements);
  if (!request) co_return std::move(request).error();
  auto reply = co_await send_rr_data(*request);
  if (!reply) co_return std::move(reply).error();
  co_return pk::parse_read_tag_response(*reply);
}

Task<Result<void>> EthernetIpClient::write_tag(std::string name, types::CipValue value, std::uint16_t elements,
                                               types::CipDataType tag_type) {
  auto request = pk::build_write_tag_request(name, value, elements, tag_type);
  if (!request) co_return std::move(request).error();
  auto reply = co_await send_rr_data(*request);
  if (!reply) co_return std::move(reply).error();
  co_return pk::parse_write_tag_response(*reply);
}

Task<BrowseResult> EthernetIpClient::browse_tags() {
  BrowseResult found;
  for (std::uint32_t instance = 1; instance <= kMaxBrowseInstances; ++instance) {
    const Bytes request = pk::build_get_attribute_all_request(static_cast<std::uint8_t>(pk::kSymbolClass), instance);
    auto reply = co_await send_rr_data(request);
    // Only the first request tells a device that lists no tags from one that refuses.
    const bool first = instance == 1;
    if (!reply) {
      found.stopped = io_cancelled_ || (stop_ && stop_->stopped());
      if (first) found.refused = "Browse failed: " + reply.error().message();
      break;
    }
    if (reply->size() < 4 || (*reply)[2] != 0) {
      if (first && !co_await counts_no_symbols()) {
        found.refused = reply->size() < 4 ? std::string("Browse failed: CIP reply too short")
                                          : "Browse failed: CIP error: " + cip_reply_status_text(*reply);
      }
      break;
    }
    auto record = pk::read_symbol_record(ByteView(*reply).subspan(4));
    if (record.outcome == pk::SymbolRecord::Outcome::Unreadable) {
      if (first) found.refused = "Browse failed: the device's reply is not a symbol record";
      break;
    }
    if (record.outcome == pk::SymbolRecord::Outcome::UnknownType) {
      ++found.skipped;
      continue;
    }
    found.tags.push_back(std::move(record.tag));
  }
  if (!found.stopped) found.templates = co_await read_template_names(*this, found.tags);
  co_return found;
}

Task<bool> EthernetIpClient::counts_no_symbols() {
  // This system's adapter answers instance 0 with its symbol count, and its
  // instance 1 with an error status when it has none.
  const Bytes request = pk::build_get_attribute_all_request(static_cast<std::uint8_t>(pk::kSymbolClass), 0);
  auto reply = co_await send_rr_data(request);
  co_return reply && reply->size() >= 6 && (*reply)[2] == 0 && platform::load_u16le(reply->data() + 4) == 0;
}

Task<Result<void>> EthernetIpClient::fill_rx(std::size_t n) {
  while (rx_.size() - rx_pos_ < n) {
    if (!stream_) co_return platform::fail("Not connected");
    if (io_cancelled_) co_return platform::fail(std::string(kSessionStoppedText));
    // The limit fired between two reads of the exchange: the next one would not be cancelled.
    if (limit_passed()) co_return system_error(asio::error::operation_aborted);
    // Nothing more can arrive once the device has closed its side; a new read
    // would wait for the exchange's limit instead of failing at once.
    if (read_end_) co_return system_error(*read_end_);
    if (rx_pos_ > 0) {
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(rx_pos_));
      rx_pos_ = 0;
    }
    const std::size_t have = rx_.size();
    const std::size_t want = std::max(n - have, kReadChunk);
    rx_.resize(have + want);
    // Trims the tail back to what arrived, however the read ends (cancellation included).
    struct Trim {
      decltype(rx_)& buffer;
      std::size_t valid;
      ~Trim() { buffer.resize(valid); }
    } trim{rx_, have};
    const auto read = co_await stream_->async_read_some(asio::buffer(rx_.data() + have, want), kAsTuple);
    trim.valid = have + std::get<1>(read);
    if (const auto ec = std::get<0>(read)) {
      if (ec != asio::error::operation_aborted) {
        read_end_ = ec;
        mark_lost(lost_reason_for(ec));
      }
      co_return system_error(ec);
    }
  }
  co_return Result<void>{};
}

ByteView EthernetIpClient::unread() const noexcept { return ByteView(rx_).subspan(rx_pos_); }

void EthernetIpClient::consume(std::size_t n) noexcept {
  rx_pos_ += n;
  if (rx_pos_ == rx_.size()) {
    rx_.clear();
    rx_pos_ = 0;
  }
}

Task<Result<void>> EthernetIpClient::write_all(ByteView frame, const char* failure_text) {
  // A frame that the socket takes at once needs no asynchronous write, whose
  // completion would be handed to another thread of the pool before the reply
  // is even awaited.
  std::error_code ec;
  const std::size_t at_once = stream_->write_some(asio::buffer(frame.data(), frame.size()), ec);
  if (ec && ec != asio::error::would_block) {
    mark_lost(lost_reason_for(ec));
    co_return platform::fail(failure_text, system_error(ec));
  }
  if (at_once == frame.size()) co_return Result<void>{};
  const ByteView rest = frame.subspan(at_once);
  if (limit_passed()) co_return platform::fail(failure_text, system_error(asio::error::operation_aborted));
  const auto sent = co_await asio::async_write(*stream_, asio::buffer(rest.data(), rest.size()), kAsTuple);
  if (const auto failed = std::get<0>(sent)) {
    if (failed != asio::error::operation_aborted) mark_lost(lost_reason_for(failed));
    co_return platform::fail(failure_text, system_error(failed));
  }
  if (std::get<1>(sent) != rest.size()) co_return platform::fail(failure_text);
  co_return Result<void>{};
}

void EthernetIpClient::close_stream() noexcept {
  if (!stream_) return;
  std::error_code ignored;
  stream_->close(ignored);
  stream_.reset();
  rx_.clear();
  rx_pos_ = 0;
  unanswered_context_.reset();
  abandoned_.clear();
  echoes_context_ = false;
  read_end_.reset();
  lost_.reset();
  clock_.reset();
}

}  // namespace zel_enip::client
