// Logical (class/instance/attribute) and symbolic request paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"

namespace zel_enip::packets {

using platform::Bytes;

struct Epath {
  Bytes path;
  std::uint8_t size_words = 0;
  friend bool operator==(const Epath&, const Epath&) = default;
};

// The longest tag name whose symbolic path a one-byte path size can state
// (4 + 506 bytes = 255 words).
inline constexpr std::size_t kMaxSymbolicNameBytes = 506;

// Class, instance and (if given) attribute, each in the 8-bit form below 256 and
// the padded 16-bit form otherwise; an instance above 65535 takes the 32-bit form.
Epath build_epath(std::uint16_t class_id, std::uint32_t instance, std::optional<std::uint16_t> attribute);

// The whole name as one symbolic segment (not split at dots or brackets), with the
// two-byte length form from 256 bytes on. A name longer than kMaxSymbolicNameBytes
// is refused.
platform::Result<Bytes> build_symbolic_path(std::string_view name);

}  // namespace zel_enip::packets
