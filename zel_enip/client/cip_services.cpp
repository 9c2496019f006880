/*
 * Sends single CIP requests on an EtherNet/IP session and turns their replies into results. Each
 * session-level function builds its request with the packets builders and sends it with
 * send_rr_data. It then either strips the reply to its data or, for Forward Open, parses the whole
 * reply. Forward Open and Forward Close also compare the connection triad in the reply with the
 * one sent. The EnipClient overloads lock the scanner session for the one exchange and convert the
 * outcome with as_protocol or exchange_error.
 */
#include "zel_enip/client/cip_services.hpp"

#include "zel_enip/client/strip_cip_reply.hpp"
#include "zel_enip/packets/cip_replies.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::client {

namespace pk = zel_enip::packets;

namespace {

// One request, one reply, the reply stripped to its data.
Task<Result<Bytes>> exchange_stripped(EthernetIpClient& session, Result<Bytes> request) {
  // A request that failed to build is returned as is, and nothing is sent.
  if (!request) co_return std::move(request).error();
  auto reply = co_await session.send_rr_data(*request);
  if (!reply) co_return std::move(reply).error();
  // strip_cip_reply checks the reply's status and returns the data behind it, or its failure.
  co_return strip_cip_reply(*reply);
}

// A request whose reply counts only for its status, under the session lock.
Task<ProtocolResult<void>> exchange_status_only(EnipClient& client, Result<Bytes> request) {
  // The lock lives as long as session, which covers the exchange and the mapping below.
  auto session = co_await client.lock_session();
  auto reply = co_await exchange_stripped(*session, std::move(request));
  // The reply's data is dropped; only whether the exchange and its status succeeded counts.
  if (!reply) co_return exchange_error(reply.error(), &ProtocolError::protocol);
  co_return ProtocolResult<void>{};
}

// The connection serial, vendor id and originator serial that tie a Forward
// Open or Forward Close reply to its request.
struct ConnectionTriad {
  // The defaulted == compares all three fields, so a difference in any one of them fails
  // check_triad.
  std::uint16_t connection_serial = 0;
  std::uint16_t vendor_id = 0;
  std::uint32_t originator_serial = 0;
  friend bool operator==(const ConnectionTriad&, const ConnectionTriad&) = default;
};

// A reply that names another connection answers some other request (or one
// the device read out of step): nothing it says may count as ours.
Result<void> check_triad(const char* reply, const ConnectionTriad& sent, const ConnectionTriad& got) {
  // The text lists the reply's values before the request's, in decimal. For example, a reply
  // serial of 0x1235 against a sent 0x1234 reads "4661/42/… sent 4660/42/…".
  if (got == sent) return {};
  return platform::fail(pk::format_text(
      "%s reply does not match the request: connection serial/vendor id/originator serial %u/%u/%u, sent %u/%u/%u",
      reply, unsigned{got.connection_serial}, unsigned{got.vendor_id}, unsigned{got.originator_serial},
      unsigned{sent.connection_serial}, unsigned{sent.vendor_id}, unsigned{sent.originator_serial}));
}

// The triad at the start of a Forward Close reply's data. A reply without data
// (status only, as older adapters answer) names no connection and is taken.
Result<void> check_forward_close_data(ByteView data, const ConnectionTriad& sent) {
  // Empty data has nothing to check. One to seven bytes cannot hold the triad and fail with their
  // count, and bytes after the eighth are never read.
  if (data.empty()) return {};
  if (data.size() < 8) return platform::fail(pk::format_text("ForwardClose reply too short (%zu bytes)", data.size()));
  // Little-endian: serial at offset 0, vendor id at 2, originator serial at 4.
  return check_triad("ForwardClose", sent,
                     {platform::load_u16le(data.data()), platform::load_u16le(data.data() + 2),
                      platform::load_u32le(data.data() + 4)});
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
  // Fewer than two bytes fails, and bytes after the first two are ignored.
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
  // The owned data is passed on as a view, which stays valid until this coroutine returns.
  co_return as_protocol(co_await generic_cip(*session, service, class_id, instance, attribute, data));
}

Task<ProtocolResult<void>> set_attribute_single(EnipClient& client, std::uint16_t class_id, std::uint32_t instance,
                                                std::uint16_t attribute, Bytes data) {
  co_return co_await exchange_status_only(client,
                                          pk::build_set_attribute_single_request(class_id, instance, attribute, data));
}

Task<Result<types::ForwardOpenResult>> forward_open(EthernetIpClient& session,
                                                    const types::ForwardOpenParams& params) {
  // Does not use exchange_stripped: parse_forward_open_response takes the unstripped reply and
  // reports bad statuses and short data itself.
  auto request = pk::build_forward_open_request(params);
  if (!request) co_return std::move(request).error();
  auto reply = co_await session.send_rr_data(*request);
  if (!reply) co_return std::move(reply).error();
  auto opened = pk::parse_forward_open_response(*reply);
  if (!opened) co_return std::move(opened).error();
  // Compares the triad the device wrote into its reply against the one in params.
  if (auto ours = check_triad("ForwardOpen", {params.connection_serial, params.vendor_id, params.originator_serial},
                              {opened->connection_serial, opened->vendor_id, opened->originator_serial});
      !ours) {
    co_return std::move(ours).error();
  }
  co_return std::move(*opened);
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
  // exchange_stripped has already checked the status, so only the triad is left to check, when the
  // data holds one.
  co_return check_forward_close_data(*reply, {connection_serial, vendor_id, originator_serial});
}

Task<ProtocolResult<void>> forward_close(EnipClient& client, std::uint16_t connection_serial, std::uint16_t vendor_id,
                                         std::uint32_t originator_serial, Bytes connection_path) {
  auto session = co_await client.lock_session();
  co_return as_protocol(
      co_await forward_close(*session, connection_serial, vendor_id, originator_serial, connection_path));
}

}  // namespace zel_enip::client
