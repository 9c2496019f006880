// The common CIP reply header: reply service, reserved, general status,
// additional-status size in words, the additional-status words, then the data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"

namespace zel_enip::client {

inline constexpr std::size_t kCipReplyHeaderBytes = 4;
inline constexpr std::uint8_t kCipStatusSuccess = 0x00;
inline constexpr std::uint8_t kCipStatusPartialTransfer = 0x06;

// The reply data after the header and its additional-status words. Statuses 0x00
// and 0x06 count as success; the reply service byte is not examined.
platform::Result<platform::Bytes> strip_cip_reply(platform::ByteView reply);

// The first additional-status word, whole (0x2107, not its low byte); none when
// the size byte is 0 or the word is cut off, so reply data is never taken for it.
std::optional<std::uint16_t> cip_reply_ext_status(platform::ByteView reply) noexcept;

// "status=0xFF, ext=0x2107" for an error reply of at least 4 bytes; a reply
// without an additional-status word shows "ext=0x00".
std::string cip_reply_status_text(platform::ByteView reply);

}  // namespace zel_enip::client
