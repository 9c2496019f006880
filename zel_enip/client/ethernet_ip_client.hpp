// One EtherNet/IP session of the scanner: one TCP connection, registered once,
// over which unconnected CIP requests travel one at a time in SendRRData frames.
// Every frame sent or received after registration can be offered to a capture
// channel. The client has no lock of its own: its owner serialises access.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "platform/runtime/runtime.hpp"
#include "zel_enip/client/packet_capture.hpp"
#include "zel_enip/types/json.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

using platform::Bytes;
using platform::ByteView;
using platform::Result;
using platform::rt::Task;

// Browse walks stop after this instance.
inline constexpr std::uint32_t kMaxBrowseInstances = 10000;

// Frames that are not the reply (I/O data, late replies of abandoned requests)
// that one exchange skips before it gives up.
inline constexpr std::size_t kMaxSkippedFrames = 256;

inline constexpr std::string_view kReplyTimeoutText = "No reply from the device within 5 s";
inline constexpr std::string_view kSessionStoppedText = "Session closed by disconnect or a new connect";
inline constexpr std::string_view kTooManySkippedText = "Gave up after 256 frames that were not the reply";

// Why a session is gone: the device ended it, not one request.
inline constexpr std::string_view kDeviceClosedText = "The device closed the connection";
inline constexpr std::string_view kDeviceResetText = "The device reset the connection";
inline constexpr std::string_view kConnectionFailedPrefix = "The connection failed: ";
inline constexpr std::string_view kSessionUnknownText =
    "The device no longer knows the session (ENIP status 0x00000064)";

// Told once, with the reason, when an exchange finds the session gone.
using LostHook = std::function<void(std::string reason)>;

// What a symbol walk found: the tags in instance order, and how many symbols
// of types this system does not know it passed over.
// The name of a structure template the browse's structure tags carry.
struct TemplateName {
  std::uint16_t template_id = 0;
  std::string name;
  friend bool operator==(const TemplateName&, const TemplateName&) = default;
};

struct BrowseResult {
  std::vector<types::CipTag> tags;
  // The templates of its structure tags that the device names, in order of
  // first use; a template it does not describe is not in it.
  std::vector<TemplateName> templates;
  std::uint32_t skipped = 0;
  // An exchange was ended by the session's stop.
  bool stopped = false;
  // Why the device gave no symbols: its first request failed or was refused
  // (never set for a device that counts no symbols).
  std::optional<std::string> refused;
};

// The exchange's time limit passed (the error starts with kReplyTimeoutText).
inline bool is_reply_timeout(const platform::Error& e) noexcept { return e.message().starts_with(kReplyTimeoutText); }
// What a passed limit's error says beyond kReplyTimeoutText: the frames that
// came and were not the reply ("" when none did).
inline std::string_view reply_timeout_detail(const platform::Error& e) noexcept {
  return is_reply_timeout(e) ? std::string_view(e.message()).substr(kReplyTimeoutText.size()) : std::string_view();
}
// A SessionStop ended the exchange (the error carries kSessionStoppedText).
inline bool is_session_stopped(const platform::Error& e) noexcept { return e.message() == kSessionStoppedText; }

class EthernetIpClient;
struct ExchangeClock;

// Ends the exchanges of one session from any task: the one running now at once,
// and every later one before it starts. Thread-safe.
class SessionStop {
 public:
  void stop();
  bool stopped() const;

 private:
  friend class EthernetIpClient;
  struct Running {
    platform::rt::Executor strand;
    EthernetIpClient* client = nullptr;
    bool done = false;  // touched only on the strand
  };
  // Null when already stopped.
  std::shared_ptr<Running> enter(platform::rt::Executor strand, EthernetIpClient* client);
  void leave(const std::shared_ptr<Running>& running);

  mutable std::mutex m_;
  bool stopped_ = false;
  std::shared_ptr<Running> running_;
};

class EthernetIpClient {
 public:
  // Keeps the address ("host:port"); opens nothing.
  explicit EthernetIpClient(std::string addr);
  EthernetIpClient(EthernetIpClient&&) noexcept = default;
  EthernetIpClient& operator=(EthernetIpClient&&) noexcept = default;

  const std::string& addr() const noexcept { return addr_; }
  std::uint32_t session_handle() const noexcept { return session_handle_; }
  bool has_stream() const noexcept { return stream_.has_value(); }
  // TCP_NODELAY is on for the connection (false without one).
  bool no_delay() const;

  // TCP connect, no-delay, RegisterSession. No time limit of its own.
  Task<Result<void>> connect();
  // The RegisterSession exchange; called only by connect().
  Task<Result<void>> register_session();
  // One SendRRData exchange: the CIP reply bytes. With bounds set, within the
  // limit (kReplyTimeoutText) and ended by the stop (kSessionStoppedText).
  Task<Result<Bytes>> send_rr_data(ByteView cip_request);
  // Every later exchange within `limit`; `stop`, when given, can end them.
  void set_exchange_bounds(platform::rt::Clock::duration limit, std::shared_ptr<SessionStop> stop = nullptr);
  // The device has answered a request with the request's own sender context.
  bool echoes_context() const noexcept { return echoes_context_; }
  // UnRegisterSession (no reply read) and close; never fails.
  Task<void> disconnect();
  // Called at most once, from inside the exchange that finds the connection
  // ended by the device (end of stream, reset, a failed write) or the session
  // unknown to it. A time-out, a stop or a refused request is no such end.
  void set_lost_hook(LostHook hook) { lost_hook_ = std::move(hook); }
  // Why the session is gone, once an exchange has found it so.
  const std::optional<std::string>& lost_reason() const noexcept { return lost_; }

  // Replaces (and drops) the sink installed before.
  void set_packet_sink(PacketSink sink);
  void emit_packet(types::PacketDirection direction, std::uint16_t command, std::uint32_t session, ByteView frame);
  static std::uint64_t now_ms() noexcept;

  // Read Tag / Write Tag on this session.
  Task<Result<types::CipValue>> read_tag(std::string name, std::uint16_t elements);
  // `tag_type` picks the LINT form for Bytes values.
  Task<Result<void>> write_tag(std::string name, types::CipValue value, std::uint16_t elements,
                               types::CipDataType tag_type = types::CipDataType::Dint);

  // Walks Symbol instances 1..10000 until the first that yields no record;
  // symbols of types this system does not know are counted and passed over.
  // Then reads the names of the structure tags' templates. Never fails; `stopped` tells when an exchange was stopped, `refused` when
  // the first request found nothing.
  Task<BrowseResult> browse_tags();

  // The next whole frame (header and body), whatever its command: the data
  // frames of an I/O session. Defined in io_connection.cpp.
  Task<Result<Bytes>> read_one_unit_frame();

 private:
  friend class SessionStop;
  // Makes at least `n` unread bytes available in rx_. Bytes that arrive are
  // kept even when the read is cancelled, so an abandoned exchange loses nothing.
  Task<Result<void>> fill_rx(std::size_t n);
  ByteView unread() const noexcept;
  void consume(std::size_t n) noexcept;
  Task<Result<void>> write_all(ByteView frame, const char* failure_text);
  void close_stream() noexcept;
  // The device ended the session: kept, and told to the hook the first time.
  void mark_lost(std::string reason);
  // The Symbol class answers that it holds no instances.
  Task<bool> counts_no_symbols();
  Task<Result<Bytes>> exchange_rr(ByteView cip_request);
  // exchange_rr within the limit, on the socket's own loop; nullopt when the limit passed.
  Task<std::optional<Result<Bytes>>> exchange_on_socket_loop(ByteView cip_request);
  // The running exchange's limit has passed (only on the socket's loop).
  bool limit_passed() const noexcept;
  // On the strand of the running exchange: ends its socket waits and every later one.
  void cancel_io() noexcept;

  std::optional<asio::ip::tcp::socket> stream_;
  std::string addr_;
  std::uint32_t session_handle_ = 0;
  std::optional<PacketSink> packet_sink_;
  // Leaves the bytes a resize adds uninitialised: every read grows the buffer
  // by a whole chunk for the socket to fill, which would otherwise be zeroed first.
  template <class T>
  struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UninitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      if constexpr (sizeof...(Args) == 0) {
        ::new (static_cast<void*>(p)) U;
      } else {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
      }
    }
  };
  // Received bytes not yet consumed: rx_[rx_pos_..].
  std::vector<std::uint8_t, UninitAllocator<std::uint8_t>> rx_;
  std::size_t rx_pos_ = 0;
  // Sender context of the request whose reply has not been read yet.
  std::optional<std::uint64_t> unanswered_context_;
  // Contexts of abandoned requests whose late replies are still to be skipped.
  static constexpr std::size_t kMaxAbandoned = 16;
  std::deque<std::uint64_t> abandoned_;
  bool echoes_context_ = false;
  // Frames of the running exchange skipped as another session's or another service's.
  std::size_t not_the_reply_ = 0;
  std::optional<platform::rt::Clock::duration> exchange_limit_;
  std::shared_ptr<SessionStop> stop_;
  bool io_cancelled_ = false;
  // The limit of the exchanges run on the socket's loop: one timer for the
  // session, armed again only when it fires, instead of a timer per exchange.
  std::shared_ptr<ExchangeClock> clock_;
  // The error that ended the stream's receiving side (end of stream, reset).
  std::optional<std::error_code> read_end_;
  std::optional<std::string> lost_;
  LostHook lost_hook_;
};

}  // namespace zel_enip::client

namespace platform::json {

template <>
struct Schema<zel_enip::client::TemplateName> {
  using T = zel_enip::client::TemplateName;
  static constexpr std::string_view name = "TemplateName";
  static constexpr auto fields = std::make_tuple(field("template_id", &T::template_id), field("name", &T::name));
};

// {"tags":[...],"skipped":n,"templates":[{"template_id":1,"name":"DriveInfo"}]}: the answer of browse_tags.
template <>
struct Schema<zel_enip::client::BrowseResult> {
  using T = zel_enip::client::BrowseResult;
  static constexpr std::string_view name = "BrowseResult";
  static constexpr auto fields =
      std::make_tuple(field("tags", &T::tags), field("skipped", &T::skipped), field("templates", &T::templates));
};

}  // namespace platform::json
