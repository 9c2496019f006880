#include "zel_enip/packets/cip_path.hpp"

#include <string_view>

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

namespace {

// Segment types of the 8-bit form; the 16-bit form is type + 1, the 32-bit form type + 2.
constexpr std::uint8_t kClassSegment = 0x20;
constexpr std::uint8_t kInstanceSegment = 0x24;
constexpr std::uint8_t kAttributeSegment = 0x30;
constexpr std::uint8_t kElementSegment = 0x28;
constexpr std::uint8_t kSymbolicSegment = 0x91;
// 255 words: what the request's one-byte path size can state.
constexpr std::size_t kMaxPathBytes = 510;

void logical_segment(platform::ByteWriter& w, std::uint8_t type, std::uint32_t value) {
  if (value < 0x100) {
    w.u8(type).u8(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    w.u8(type + 1).u8(0).u16(static_cast<std::uint16_t>(value));
  } else {
    w.u8(type + 2).u8(0).u32(value);
  }
}

void symbolic_segment(platform::ByteWriter& w, std::string_view name) {
  w.u8(kSymbolicSegment);
  if (name.size() < 0x100) {
    w.u8(static_cast<std::uint8_t>(name.size()));
  } else {
    w.u8(0).u16(static_cast<std::uint16_t>(name.size()));
  }
  w.text(name);
  if (name.size() % 2 != 0) w.u8(0);
}

// One index of "[i]" or "[i,j]": decimal digits only.
std::optional<std::uint32_t> parse_index(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The published form: one symbolic segment per dot-separated part, an element
// segment per bracketed index. Nothing for a name it does not read that way.
std::optional<Bytes> split_symbolic_path(std::string_view name) {
  platform::ByteWriter w(name.size() + 8);
  std::size_t at = 0;
  while (true) {
    const std::size_t end = name.find_first_of(".[", at);
    const std::string_view part = name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (part.empty() || part.find(']') != std::string_view::npos) return std::nullopt;
    symbolic_segment(w, part);
    at = end;
    while (at != std::string_view::npos && name[at] == '[') {
      const std::size_t close = name.find(']', at);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view indices = name.substr(at + 1, close - at - 1);
      while (true) {
        const std::size_t comma = indices.find(',');
        const auto index = parse_index(indices.substr(0, comma));
        if (!index) return std::nullopt;
        logical_segment(w, kElementSegment, *index);
        if (comma == std::string_view::npos) break;
        indices.remove_prefix(comma + 1);
      }
      at = close + 1 < name.size() ? close + 1 : std::string_view::npos;
    }
    if (at == std::string_view::npos) break;
    if (name[at] != '.') return std::nullopt;
    ++at;
  }
  return std::move(w).take();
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
  const auto refused = [&] {
    return platform::fail(format_text("Tag name too long for a CIP path (%zu bytes)", name.size()));
  };
  // Longer than any path the size byte can state, whatever its form.
  if (name.size() > 2 * kMaxPathBytes) return refused();
  auto path = split_symbolic_path(name);
  if (!path) {
    // A name not read as parts and indices goes whole, as one segment.
    platform::ByteWriter w(name.size() + 5);
    symbolic_segment(w, name);
    path = std::move(w).take();
  }
  if (path->size() > kMaxPathBytes) return refused();
  return std::move(*path);
}

}  // namespace zel_enip::packets
