/*
 * Wraps one EthernetIpClient session in a heap-held Guarded lock and offers connect, read, write,
 * disconnect and hook setters, each of which holds that lock for its whole exchange or series of
 * exchanges. connect builds the session on the calling task's loop and registers it within the
 * connect limit. It then arms every exchange with the exchange limit and a shared stop handle
 * before handing the session to a new client. read and write move to that stored loop with run_on,
 * run their tag exchanges there, and turn session failures into ProtocolError cases, with reply
 * timeouts becoming Timeout. browse_tags opens a separate, short-lived client and walks the tags
 * on its session.
 */
#include "zel_enip/client/enip_client.hpp"

#include <string>
#include <utility>

#include "platform/runtime/timeout.hpp"
#include "zel_protocol/traits.hpp"

namespace zel_enip::client {

// A compile-time check that EnipClient meets the ProtocolClient trait, so a changed signature
// breaks the build here rather than where the trait is used.
static_assert(zel_protocol::traits::ProtocolClient<EnipClient>);

// Only connect builds a client. The session goes into a heap Guarded, so moving an EnipClient
// moves only the pointer, and the session and its lock never change address.
EnipClient::EnipClient(EthernetIpClient session, ClientLimits limits, std::shared_ptr<SessionStop> stop,
                       platform::rt::Executor loop)
    : session_(std::make_unique<platform::rt::Guarded<EthernetIpClient>>(std::move(session))),
      limits_(limits),
      stop_(std::move(stop)),
      loop_(std::move(loop)) {}

// Reply timeouts always become Timeout. Any other failure goes to the caller's factory, for
// example ProtocolError::read_failed, and both keep the error's message text.
ProtocolError exchange_error(const platform::Error& e, ProtocolError (*otherwise)(std::string)) {
  if (is_reply_timeout(e)) return ProtocolError::timeout(e.message());
  return otherwise(e.message());
}

Task<ProtocolResult<EnipClient>> EnipClient::connect(types::EnipConfig config, ClientLimits limits,
                                                     std::shared_ptr<SessionStop> stop) {
  // The address is one "host:port" string, so host "plc1" with port 44818 becomes "plc1:44818".
  EthernetIpClient session(config.host + ":" + std::to_string(config.port));
  // The socket is made on the calling task's loop.
  auto loop = co_await asio::this_coro::executor;
  // An empty result means the connect limit passed before TCP connect and RegisterSession
  // finished. A present but failed result is a refusal or a read error.
  auto connected = co_await platform::rt::with_timeout(limits.connect, session.connect());
  if (!connected) co_return ProtocolError::timeout(std::string(kConnectTimeoutText));
  if (!connected->ok()) co_return ProtocolError::connection_failed(connected->error().message());
  // A null stop gets a fresh one, so every client that connect builds holds a stop handle.
  if (!stop) stop = std::make_shared<SessionStop>();
  // The bounds are set before the session moves into the client, so the very first exchange is
  // already limited and stoppable.
  session.set_exchange_bounds(limits.exchange, stop);
  co_return EnipClient(std::move(session), limits, std::move(stop), std::move(loop));
}

// The returned handle keeps the lock until it is destroyed. Any read, write or setter from another
// task waits until then.
Task<LockedSession> EnipClient::lock_session() { co_return co_await session_->lock(); }

Task<void> EnipClient::disconnect() {
  // Holding the lock means disconnect cannot start in the middle of another task's read or write.
  auto session = co_await session_->lock();
  co_await session->disconnect();
}

Task<void> EnipClient::set_packet_sink(PacketSink sink) {
  auto session = co_await session_->lock();
  session->set_packet_sink(std::move(sink));
}

Task<void> EnipClient::set_lost_hook(LostHook hook) {
  auto session = co_await session_->lock();
  session->set_lost_hook(std::move(hook));
}

Task<ProtocolResult<std::vector<types::CipValue>>> EnipClient::read(std::vector<types::CipTag> tags) {
  // The body runs on loop_, the socket's loop, and this task resumes with its result.
  co_return co_await platform::rt::run_on(loop_, read_on_loop(std::move(tags)));
}

Task<ProtocolResult<void>> EnipClient::write(types::CipTag tag, types::CipValue value) {
  co_return co_await platform::rt::run_on(loop_, write_on_loop(std::move(tag), std::move(value)));
}

namespace {

// The scanner shows and writes one value per tag, so it asks for that one
// element (0 stays 0): a device holding one value per tag refuses larger counts.
std::uint16_t shown_elements(const types::CipTag& tag) noexcept { return tag.element_count == 0 ? 0 : 1; }

}  // namespace

Task<ProtocolResult<std::vector<types::CipValue>>> EnipClient::read_on_loop(std::vector<types::CipTag> tags) {
  // The lock is held across every tag, so one read's requests go out back to back with no other
  // task's in between. An empty list returns an empty vector with no exchange.
  auto session = co_await session_->lock();
  std::vector<types::CipValue> values;
  values.reserve(tags.size());
  for (const auto& tag : tags) {
    // The session bounds the exchange by limits_.exchange.
    auto value = co_await session->read_tag(tag.name, shown_elements(tag));
    // The first failing tag ends the call. Later tags are never requested, and the values read so
    // far are dropped.
    if (!value) {
      if (is_reply_timeout(value.error())) {
        // Timeout text names the tag, for example "Read timeout for tag 'Slow'", followed by
        // whatever detail the error carries.
        co_return ProtocolError::timeout("Read timeout for tag '" + tag.name + "'" +
                                         std::string(reply_timeout_detail(value.error())));
      }
      co_return ProtocolError::read_failed(value.error().message());
    }
    values.push_back(std::move(*value));
  }
  co_return values;
}

Task<ProtocolResult<void>> EnipClient::write_on_loop(types::CipTag tag, types::CipValue value) {
  auto session = co_await session_->lock();
  // The element count comes from shown_elements, and the tag's data type is passed along with the
  // value.
  auto written = co_await session->write_tag(tag.name, std::move(value), shown_elements(tag), tag.data_type);
  if (!written) {
    if (is_reply_timeout(written.error())) {
      co_return ProtocolError::timeout("Write timeout for tag '" + tag.name + "'" +
                                       std::string(reply_timeout_detail(written.error())));
    }
    co_return ProtocolError::write_failed(written.error().message());
  }
  co_return ProtocolResult<void>{};
}

Task<ProtocolResult<BrowseResult>> browse_tags(types::EnipConfig config, ClientLimits limits,
                                               std::shared_ptr<SessionStop> stop) {
  // The browse opens its own session, separate from any client the caller already holds.
  auto client = co_await EnipClient::connect(std::move(config), limits, std::move(stop));
  if (!client) {
    // The scanner's own session reached this device: a second one that is not
    // registered in time is most likely one the device will not serve.
    if (client.error().kind() == ProtocolError::Kind::Timeout) {
      co_return ProtocolError::timeout(std::string(kBrowseSessionTimeoutText));
    }
    co_return client.error();
  }
  // The temporary client is never disconnected. It is destroyed at co_return, so no
  // UnRegisterSession is sent.
  auto session = co_await client->lock_session();
  auto found = co_await session->browse_tags();
  // A walk ended by the stop handle fails as Protocol. Any other ending returns the walk's result
  // as it stands.
  if (found.stopped) co_return ProtocolError::protocol(std::string(kSessionStoppedText));
  co_return found;
}

}  // namespace zel_enip::client
