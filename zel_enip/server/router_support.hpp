// What the router's service files share: the reply head.
#pragma once

#include <cstdint>

#include "platform/base/bytes.hpp"

namespace zel_enip::server::detail {

// A writer holding the 4 reply bytes [service | 0x80, 0, status, 0].
inline platform::ByteWriter reply_head(std::uint8_t service, std::uint8_t status, std::size_t reserve = 0) {
  platform::ByteWriter out(4 + reserve);
  out.u8(static_cast<std::uint8_t>(service | 0x80)).u8(0).u8(status).u8(0);
  return out;
}

}  // namespace zel_enip::server::detail
