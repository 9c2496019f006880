#include "zel_enip/client/strip_cip_reply.hpp"

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::client {

std::uint8_t cip_reply_ext_status(platform::ByteView reply) noexcept {
  return reply.size() > kCipReplyHeaderBytes ? reply[4] : 0;
}

platform::Result<platform::Bytes> strip_cip_reply(platform::ByteView reply) {
  if (reply.size() < kCipReplyHeaderBytes) return platform::fail("CIP reply too short");
  const std::uint8_t status = reply[2];
  if (status != kCipStatusSuccess && status != kCipStatusPartialTransfer) {
    return platform::fail(packets::format_text("CIP error: status=0x%02X, ext=0x%02X", status,
                                               cip_reply_ext_status(reply)));
  }
  const std::size_t data_at = kCipReplyHeaderBytes + 2 * static_cast<std::size_t>(reply[3]);
  if (reply.size() <= data_at) return platform::Bytes{};
  return platform::Bytes(reply.begin() + static_cast<std::ptrdiff_t>(data_at), reply.end());
}

}  // namespace zel_enip::client
