#include "zel_enip/packets/cip_path.hpp"

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

namespace {

// Segment types of the 8-bit form; the 16-bit form is type + 1, the 32-bit form type + 2.
constexpr std::uint8_t kClassSegment = 0x20;
constexpr std::uint8_t kInstanceSegment = 0x24;
constexpr std::uint8_t kAttributeSegment = 0x30;
constexpr std::uint8_t kSymbolicSegment = 0x91;

void logical_segment(platform::ByteWriter& w, std::uint8_t type, std::uint32_t value) {
  if (value < 0x100) {
    w.u8(type).u8(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    w.u8(type + 1).u8(0).u16(static_cast<std::uint16_t>(value));
  } else {
    w.u8(type + 2).u8(0).u32(value);
  }
}

}  // namespace

Epath build_epath(std::uint16_t class_id, std::uint32_t instance, std::optional<std::uint16_t> attribute) {
  platform::ByteWriter w(16);
  logical_segment(w, kClassSegment, class_id);
  logical_segment(w, kInstanceSegment, instance);
  if (attribute) logical_segment(w, kAttributeSegment, *attribute);
  // At most 4 + 6 + 4 bytes: the size always fits its byte.
  const auto words = static_cast<std::uint8_t>(w.size() / 2);
  return {std::move(w).take(), words};
}

platform::Result<Bytes> build_symbolic_path(std::string_view name) {
  if (name.size() > kMaxSymbolicNameBytes) {
    return platform::fail(format_text("Tag name too long for a CIP path (%zu bytes)", name.size()));
  }
  platform::ByteWriter w(name.size() + 5);
  w.u8(kSymbolicSegment);
  if (name.size() < 0x100) {
    w.u8(static_cast<std::uint8_t>(name.size()));
  } else {
    w.u8(0).u16(static_cast<std::uint16_t>(name.size()));
  }
  w.text(name);
  if (name.size() % 2 != 0) w.u8(0);
  return std::move(w).take();
}

}  // namespace zel_enip::packets
