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

// The longest one-part tag name whose symbolic path a one-byte path size can
// state (4 + 506 bytes = 255 words).
inline constexpr std::size_t kMaxSymbolicNameBytes = 506;

// Class, instance and (if given) attribute, each in the 8-bit form below 256 and
// the padded 16-bit form otherwise; an instance above 65535 takes the 32-bit form.
Epath build_epath(std::uint16_t class_id, std::uint32_t instance, std::optional<std::uint16_t> attribute);

// The published form: one ANSI symbolic segment per dot-separated part (the
// two-byte length form only for a part of 256 bytes or more) and an element
// segment (28 / 29 00 / 2A 00, by size) per index in brackets, "[i,j]" giving
// two. A name that does not read as parts and decimal indices goes whole, as one
// segment. A path longer than 255 words is refused.
platform::Result<Bytes> build_symbolic_path(std::string_view name);

}  // namespace zel_enip::packets
