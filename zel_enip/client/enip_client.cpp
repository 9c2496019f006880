#include "zel_enip/client/enip_client.hpp"

#include <string>
#include <utility>

#include "platform/runtime/timeout.hpp"
#include "zel_protocol/traits.hpp"

namespace zel_enip::client {

static_assert(zel_protocol::traits::ProtocolClient<EnipClient>);

EnipClient::EnipClient(EthernetIpClient session, ClientLimits limits, platform::rt::Executor loop)
    : session_(std::make_unique<platform::rt::Guarded<EthernetIpClient>>(std::move(session))),
      limits_(limits),
      loop_(std::move(loop)) {}

Task<ProtocolResult<EnipClient>> EnipClient::connect(types::EnipConfig config, ClientLimits limits) {
  EthernetIpClient session(config.host + ":" + std::to_string(config.port));
  // The socket is made on the calling task's loop.
  auto loop = co_await asio::this_coro::executor;
  auto connected = co_await platform::rt::with_timeout(limits.connect, session.connect());
  if (!connected) co_return ProtocolError::timeout(std::string(kConnectTimeoutText));
  if (!connected->ok()) co_return ProtocolError::connection_failed(connected->error().message());
  co_return EnipClient(std::move(session), limits, std::move(loop));
}

Task<LockedSession> EnipClient::lock_session() { co_return co_await session_->lock(); }

Task<void> EnipClient::disconnect() {
  auto session = co_await session_->lock();
  co_await session->disconnect();
}

Task<void> EnipClient::set_packet_sink(PacketSink sink) {
  auto session = co_await session_->lock();
  session->set_packet_sink(std::move(sink));
}

Task<ProtocolResult<std::vector<types::CipValue>>> EnipClient::read(std::vector<types::CipTag> tags) {
  co_return co_await platform::rt::run_on(loop_, read_on_loop(std::move(tags)));
}

Task<ProtocolResult<void>> EnipClient::write(types::CipTag tag, types::CipValue value) {
  co_return co_await platform::rt::run_on(loop_, write_on_loop(std::move(tag), std::move(value)));
}

Task<ProtocolResult<std::vector<types::CipValue>>> EnipClient::read_on_loop(std::vector<types::CipTag> tags) {
  auto session = co_await session_->lock();
  std::vector<types::CipValue> values;
  values.reserve(tags.size());
  for (const auto& tag : tags) {
    auto value = co_await platform::rt::with_timeout(limits_.tag_exchange,
                                                     session->read_tag(tag.name, tag.element_count));
    if (!value) co_return ProtocolError::timeout("Read timeout for tag '" + tag.name + "'");
    if (!value->ok()) co_return ProtocolError::read_failed(value->error().message());
    values.push_back(std::move(value->value()));
  }
  co_return values;
}

Task<ProtocolResult<void>> EnipClient::write_on_loop(types::CipTag tag, types::CipValue value) {
  auto session = co_await session_->lock();
  auto written = co_await platform::rt::with_timeout(limits_.tag_exchange,
                                                     session->write_tag(tag.name, std::move(value), tag.element_count));
  if (!written) co_return ProtocolError::timeout("Write timeout for tag '" + tag.name + "'");
  if (!written->ok()) co_return ProtocolError::write_failed(written->error().message());
  co_return ProtocolResult<void>{};
}

Task<ProtocolResult<std::vector<types::CipTag>>> browse_tags(types::EnipConfig config, ClientLimits limits) {
  auto client = co_await EnipClient::connect(std::move(config), limits);
  if (!client) co_return client.error();
  auto session = co_await client->lock_session();
  co_return co_await session->browse_tags();
}

}  // namespace zel_enip::client
