/*
 * Frames encapsulation replies and reads SendUnitData request bodies. Each builder sizes one
 * ByteWriter to header plus body, writes the 24-byte header with success status and the request's
 * sender context, then writes the body. parse_sud_body checks the bounds of both item headers
 * before apply_sud_item reads either item.
 */
#include "zel_enip/server/frames.hpp"

#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"

namespace zel_enip::server {

namespace pk = zel_enip::packets;

Bytes build_enip_reply(std::uint16_t command, std::uint32_t session_handle, const SenderContext& context,
                       ByteView data) {
  // Oversized data is dropped rather than cut, so the header's 16-bit length always matches what
  // follows it.
  if (data.size() > pk::kMaxEnipDataSize) data = {};
  platform::ByteWriter out(pk::kEnipHeaderSize + data.size());
  pk::write_enip_header(out, pk::EnipHeader{command, static_cast<std::uint16_t>(data.size()), session_handle,
                                            pk::kStatusSuccess, platform::load_u64le(context.data()), 0});
  out.bytes(data);
  return std::move(out).take();
}

Bytes fit_cip_reply(Bytes cip_reply) {
  if (cip_reply.size() <= kMaxCipReplySize) return cip_reply;
  // Only reached when the reply is longer than kMaxCipReplySize, so index 0 exists; the refusal
  // keeps the reply's service byte.
  return Bytes{cip_reply[0], 0x00, kStatusReplyDataTooLarge, 0x00};
}

Bytes build_rr_reply(std::uint32_t session_handle, const SenderContext& context, ByteView cip_reply) {
  // Declared outside the branch because cip_reply is left viewing it until its bytes are written.
  Bytes refused;
  if (cip_reply.size() > pk::kMaxSendRRDataCipSize) {
    refused = Bytes{cip_reply[0], 0x00, kStatusReplyDataTooLarge, 0x00};
    cip_reply = refused;
  }
  // Header and body written into one buffer: this is every request's reply.
  const std::size_t length = pk::kSendRRDataCipOffset + cip_reply.size();
  platform::ByteWriter out(pk::kEnipHeaderSize + length);
  pk::write_enip_header(out, pk::EnipHeader{pk::kCmdSendRRData, static_cast<std::uint16_t>(length), session_handle,
                                            pk::kStatusSuccess, platform::load_u64le(context.data()), 0});
  pk::write_cpf_prefix(out, 2);
  out.u16(pk::kItemNullAddress).u16(0);
  out.u16(pk::kItemUnconnectedData).u16(static_cast<std::uint16_t>(cip_reply.size()));
  out.bytes(cip_reply);
  return std::move(out).take();
}

Bytes build_rr_error(std::uint32_t session_handle, const SenderContext& context) {
  static constexpr std::uint8_t kError[] = {0x80, 0x00, 0x01, 0x00};
  return build_rr_reply(session_handle, context, kError);
}

namespace {

// Applies one item at `at` (its 4-byte header) to the request.
void apply_sud_item(ByteView body, std::size_t at, SudRequest& out) {
  const auto type = platform::load_u16le(body.data() + at);
  const auto length = platform::load_u16le(body.data() + at + 2);
  const auto data = body.subspan(at + 4, length);
  // Items of other types, or items shorter than their fixed fields, leave out unchanged; a second
  // item of the same type overwrites the first.
  if (type == pk::kItemConnectedAddress && length >= 4) {
    out.connection_id = platform::load_u32le(data.data());
  } else if (type == pk::kItemConnectedData && length >= 2) {
    out.sequence = platform::load_u16le(data.data());
    out.cip.assign(data.begin() + 2, data.end());
  }
}

}  // namespace

std::optional<SudRequest> parse_sud_body(ByteView body) {
  // Item headers start at offset 8, the first item's length is at 10, and the second header
  // follows the first item's data at 12 + l1.
  if (body.size() < 12) return std::nullopt;
  const std::size_t l1 = platform::load_u16le(body.data() + 10);
  if (body.size() < 12 + l1 || body.size() < 16 + l1) return std::nullopt;
  const std::size_t l2 = platform::load_u16le(body.data() + 14 + l1);
  if (body.size() < 16 + l1 + l2) return std::nullopt;
  SudRequest out;
  apply_sud_item(body, 8, out);
  apply_sud_item(body, 12 + l1, out);
  return out;
}

}  // namespace zel_enip::server
