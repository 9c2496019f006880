#include "zel_enip/client/cip_services.hpp"

#include "zel_enip/client/strip_cip_reply.hpp"
#include "zel_enip/packets/cip_replies.hpp"
#include "zel_enip/packets/cip_requests.hpp"

namespace zel_enip::client {

namespace pk = zel_enip::packets;

namespace {

// One request, one reply, the reply stripped to its data.
Task<Result<Bytes>> exchange_stripped(EthernetIpClient& session, Result<Bytes> request) {
  if (!request) co_return std::move(request).error();
  auto reply = co_await session.send_rr_data(*request);
  if (!reply) co_return std::move(reply).error();
  co_return strip_cip_reply(*reply);
}

// A request whose reply counts only for its status, under the session lock.
Task<ProtocolResult<void>> exchange_status_only(EnipClient& client, Result<Bytes> request) {
  auto session = co_await client.lock_session();
  auto reply = co_await exchange_stripped(*session, std::move(request));
  if (!reply) co_return exchange_error(reply.error(), &ProtocolError::protocol);
  co_return ProtocolResult<void>{};
}

}  // namespace

Task<Result<Bytes>> get_attribute_single_bytes(EthernetIpClient& session, std::uint16_t class_id,
                                               std::uint32_t instance, std::uint16_t attribute) {
  co_return co_await exchange_stripped(session, pk::build_get_attribute_single_request(class_id, instance, attribute));
}

Task<Result<std::uint16_t>> get_attribute_single_u16(EthernetIpClient& session, std::uint16_t class_id,
                                                     std::uint32_t instance, std::uint16_t attribute) {
  auto data = co_await get_attribute_single_bytes(session, class_id, instance, attribute);
  if (!data) co_return std::move(data).error();
  if (data->size() < 2) co_return platform::fail("short u16 attribute");
  co_return platform::load_u16le(data->data());
}

Task<Result<Bytes>> generic_cip(EthernetIpClient& session, std::uint8_t service, std::uint16_t class_id,
                                std::uint32_t instance, std::optional<std::uint16_t> attribute, ByteView data) {
  co_return co_await exchange_stripped(session,
                                       pk::build_generic_cip_request(service, class_id, instance, attribute, data));
}

Task<ProtocolResult<Bytes>> generic_cip(EnipClient& client, std::uint8_t service, std::uint16_t class_id,
                                        std::uint32_t instance, std::optional<std::uint16_t> attribute, Bytes data) {
  auto session = co_await client.lock_session();
  co_return as_protocol(co_await generic_cip(*session, service, class_id, instance, attribute, data));
}

Task<ProtocolResult<void>> set_attribute_single(EnipClient& client, std::uint16_t class_id, std::uint32_t instance,
                                                std::uint16_t attribute, Bytes data) {
  co_return co_await exchange_status_only(client,
                                          pk::build_set_attribute_single_request(class_id, instance, attribute, data));
}

Task<Result<types::ForwardOpenResult>> forward_open(EthernetIpClient& session,
                                                    const types::ForwardOpenParams& params) {
  auto request = pk::build_forward_open_request(params);
  if (!request) co_return std::move(request).error();
  auto reply = co_await session.send_rr_data(*request);
  if (!reply) co_return std::move(reply).error();
  co_return pk::parse_forward_open_response(*reply);
}

Task<ProtocolResult<types::ForwardOpenResult>> forward_open(EnipClient& client, types::ForwardOpenParams params) {
  auto session = co_await client.lock_session();
  co_return as_protocol(co_await forward_open(*session, params));
}

Task<Result<void>> forward_close(EthernetIpClient& session, std::uint16_t connection_serial, std::uint16_t vendor_id,
                                 std::uint32_t originator_serial, ByteView connection_path) {
  auto reply = co_await exchange_stripped(
      session, pk::build_forward_close_request(connection_serial, vendor_id, originator_serial, connection_path));
  if (!reply) co_return std::move(reply).error();
  co_return Result<void>{};
}

Task<ProtocolResult<void>> forward_close(EnipClient& client, std::uint16_t connection_serial, std::uint16_t vendor_id,
                                         std::uint32_t originator_serial, Bytes connection_path) {
  co_return co_await exchange_status_only(
      client, pk::build_forward_close_request(connection_serial, vendor_id, originator_serial, connection_path));
}

}  // namespace zel_enip::client
