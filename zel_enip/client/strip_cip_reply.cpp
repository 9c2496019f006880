/*
 * Takes apart the common CIP reply header. strip_cip_reply checks the general status at byte 2 and
 * returns the data after the additional-status words. The two helpers read the first
 * additional-status word and render both statuses as text for error messages; strip_cip_reply
 * calls the text helper only for a failing status.
 */
#include "zel_enip/client/strip_cip_reply.hpp"

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::client {

std::optional<std::uint16_t> cip_reply_ext_status(platform::ByteView reply) noexcept {
  // The size check short-circuits, so reply[3] is read only when the reply holds at least 6 bytes.
  if (reply.size() < kCipReplyHeaderBytes + 2 || reply[3] == 0) return std::nullopt;
  return platform::load_u16le(reply.data() + kCipReplyHeaderBytes);
}

std::string cip_reply_status_text(platform::ByteView reply) {
  const auto ext = cip_reply_ext_status(reply);
  // The caller must pass at least 3 bytes, since the general status at reply[2] is read without a
  // check.
  if (!ext) return packets::format_text("status=0x%02X, ext=0x00", reply[2]);
  return packets::format_text("status=0x%02X, ext=0x%04X", reply[2], *ext);
}

platform::Result<platform::Bytes> strip_cip_reply(platform::ByteView reply) {
  if (reply.size() < kCipReplyHeaderBytes) return platform::fail("CIP reply too short");
  const std::uint8_t status = reply[2];
  if (status != kCipStatusSuccess && status != kCipStatusPartialTransfer) {
    return platform::fail("CIP error: " + cip_reply_status_text(reply));
  }
  // Example: a size byte of 1 puts the data at 4 + 2 = 6, so a 6-byte reply yields empty data
  // rather than an error.
  const std::size_t data_at = kCipReplyHeaderBytes + 2 * static_cast<std::size_t>(reply[3]);
  if (reply.size() <= data_at) return platform::Bytes{};
  return platform::Bytes(reply.begin() + static_cast<std::ptrdiff_t>(data_at), reply.end());
}

}  // namespace zel_enip::client
