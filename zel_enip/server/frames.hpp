// The adapter's own encapsulation replies (they echo the request's sender
// context) and the reading of SendUnitData request bodies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/base/bytes.hpp"

namespace zel_enip::server {

using platform::Bytes;
using platform::ByteView;

using SenderContext = std::array<std::uint8_t, 8>;

// The largest CIP reply that both a SendRRData reply (16 bytes before it) and a
// SendUnitData frame (22 bytes before it) can carry under their 16-bit lengths.
inline constexpr std::size_t kMaxCipReplySize = 0xFFFF - 22;

// General status "reply data too large", answered instead of a reply that would
// not fit its frame.
inline constexpr std::uint8_t kStatusReplyDataTooLarge = 0x11;

// Header (command, length, session, status 0, context, options 0) and data. Data
// beyond 65,535 bytes is never framed: it is cut to an empty reply of the command.
Bytes build_enip_reply(std::uint16_t command, std::uint32_t session_handle, const SenderContext& context,
                       ByteView data);

// SendRRData reply: null address item and unconnected data item around the CIP
// reply. A CIP reply too long for the item becomes [service, 0, 0x11, 0].
Bytes build_rr_reply(std::uint32_t session_handle, const SenderContext& context, ByteView cip_reply);

// build_rr_reply of 80 00 01 00.
Bytes build_rr_error(std::uint32_t session_handle, const SenderContext& context);

// [reply service, 0, 0x11, 0] of a reply that does not fit; the reply itself otherwise.
Bytes fit_cip_reply(Bytes cip_reply);

struct SudRequest {
  std::uint32_t connection_id = 0;
  std::uint16_t sequence = 0;
  Bytes cip;
  friend bool operator==(const SudRequest&, const SudRequest&) = default;
};

// The items of a SendUnitData body in either order; empty when it does not parse.
std::optional<SudRequest> parse_sud_body(ByteView body);

}  // namespace zel_enip::server
