// The common CIP reply header: reply service, reserved, general status,
// additional-status size in words, the additional-status words, then the data.
#pragma once

#include <cstdint>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"

namespace zel_enip::client {

inline constexpr std::size_t kCipReplyHeaderBytes = 4;
inline constexpr std::uint8_t kCipStatusSuccess = 0x00;
inline constexpr std::uint8_t kCipStatusPartialTransfer = 0x06;

// The reply data after the header and its additional-status words. Statuses 0x00
// and 0x06 count as success; the reply service byte is not examined.
platform::Result<platform::Bytes> strip_cip_reply(platform::ByteView reply);

// Byte 4 when the reply has one, else 0: the first additional-status byte of an
// error reply, shown next to the general status.
std::uint8_t cip_reply_ext_status(platform::ByteView reply) noexcept;

}  // namespace zel_enip::client
