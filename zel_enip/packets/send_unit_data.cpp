/*
 * Builds and parses SendUnitData frames. build_send_unit_data checks the payload against both
 * length limits, then writes the header, the item prefix, the connected address item and the
 * connected data item into one buffer. parse_send_unit_data checks the command and the header's
 * length, then reads at most two items from the bytes that length covers and hands each to
 * apply_send_unit_data_item, which fills the result.
 */
#include "zel_enip/packets/send_unit_data.hpp"

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

namespace {

platform::Error too_long(const char* what, std::size_t size, std::size_t limit) {
  return platform::fail(format_text("SendUnitData %s too long: %zu data bytes (at most %zu)", what, size, limit));
}

}  // namespace

void apply_send_unit_data_item(std::uint16_t type, ByteView item, SendUnitData& out) {
  // Longer items are taken too: only the first 4 bytes give the id, or the first 2 the sequence.
  // Shorter items change nothing.
  if (type == kItemConnectedAddress && item.size() >= 4) {
    out.connection_id = platform::load_u32le(item.data());
  } else if (type == kItemConnectedData && item.size() >= 2) {
    out.sequence = platform::load_u16le(item.data());
    out.data.assign(item.begin() + 2, item.end());
  }
}

platform::Result<Bytes> build_send_unit_data(std::uint32_t session_handle, std::uint32_t connection_id,
                                             std::uint16_t sequence, ByteView data) {
  // The item check comes first, so a payload above 65533 bytes is reported against the item's
  // length field; from 65514 to 65533 only the frame check fails.
  if (data.size() > kMaxSendUnitDataItemPayload) return too_long("item", data.size(), kMaxSendUnitDataItemPayload);
  if (data.size() > kMaxSendUnitDataPayload) return too_long("frame", data.size(), kMaxSendUnitDataPayload);
  // Header and body in one buffer: the adapter's connected replies and its
  // produced data are all built here.
  auto out = detail::begin_fitting_frame(kCmdSendUnitData, session_handle, kSendUnitDataPayloadOffset + data.size());
  write_cpf_prefix(out, 2);
  out.u16(kItemConnectedAddress).u16(4).u32(connection_id);
  // The cast cannot wrap: after the checks above, data.size() + 2 is at most 0xFFFF.
  out.u16(kItemConnectedData).u16(static_cast<std::uint16_t>(data.size() + 2)).u16(sequence);
  out.bytes(data);
  return std::move(out).take();
}

platform::Result<SendUnitData> parse_send_unit_data(ByteView frame) {
  // 32 bytes are the 24-byte header and the 8-byte prefix ahead of the items.
  if (frame.size() < 32) return platform::fail("SendUnitData frame too short");
  const auto header = parse_enip_header(frame);
  if (header->command != kCmdSendUnitData) {
    return platform::fail(format_text("not a SendUnitData frame (0x%04X)", static_cast<unsigned>(header->command)));
  }
  const std::size_t length = header->length;
  if (frame.size() < length + kEnipHeaderSize) return platform::fail("SendUnitData body truncated");
  if (length < kCpfPrefixSize) return platform::fail("SendUnitData body too short");

  // Only the header's length counts; bytes after it are not part of the frame.
  platform::ByteReader items(frame.subspan(kEnipHeaderSize + kCpfPrefixSize, length - kCpfPrefixSize));
  SendUnitData out;
  // The prefix's item count is not read. A size or body that runs past the covered bytes ends the
  // loop, keeping what earlier items gave.
  for (int i = 0; i < 2; ++i) {
    auto type = items.u16();
    auto size = items.u16();
    if (!size) break;
    auto item = items.bytes(*size);
    if (!item) break;
    apply_send_unit_data_item(*type, *item, out);
  }
  return out;
}

}  // namespace zel_enip::packets
