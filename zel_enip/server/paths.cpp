#include "zel_enip/server/paths.hpp"

#include <string_view>

#include "zel_enip/packets/cip_value.hpp"

namespace zel_enip::server {

namespace {

constexpr std::uint8_t kSegSymbolic = 0x91;
constexpr std::string_view kProgramPrefix = "Program:";

// A symbolic segment at `at` that fits the path: its text bytes.
std::optional<ByteView> symbolic_at(ByteView path, std::size_t at) noexcept {
  if (at + 2 > path.size() || path[at] != kSegSymbolic) return std::nullopt;
  const std::size_t n = path[at + 1];
  if (at + 2 + n > path.size()) return std::nullopt;
  return path.subspan(at + 2, n);
}

std::size_t round_up_even(std::size_t n) noexcept { return n + (n & 1U); }

enum class Field : std::uint8_t { Class, Instance, Attribute };

// The logical segments this adapter reads. Only the 16-bit class form has a pad
// byte; the 16-bit instance and attribute are read right after the type byte.
struct LogicalSegment {
  std::uint8_t type;
  std::uint8_t value_at;
  std::uint8_t width;
  Field field;
};
constexpr LogicalSegment kLogicalSegments[] = {
    {0x20, 1, 1, Field::Class},     {0x21, 2, 2, Field::Class},     {0x24, 1, 1, Field::Instance},
    {0x25, 1, 2, Field::Instance},  {0x30, 1, 1, Field::Attribute}, {0x31, 1, 2, Field::Attribute},
};

}  // namespace

std::optional<ByteView> request_path(ByteView request) noexcept {
  if (request.size() < 2 || request[1] == 0) return std::nullopt;
  const std::size_t length = std::size_t{request[1]} * 2;
  if (2 + length > request.size()) return std::nullopt;
  return request.subspan(2, length);
}

std::optional<ClassInstanceAttr> parse_cip_class_instance_attr(ByteView request) noexcept {
  const auto path = request_path(request);
  if (!path) return std::nullopt;
  const auto p = *path;
  ClassInstanceAttr out;
  bool has_class = false;
  std::size_t i = 0;
  while (i < p.size()) {
    const LogicalSegment* seg = nullptr;
    for (const auto& s : kLogicalSegments) {
      if (s.type == p[i]) seg = &s;
    }
    if (seg == nullptr || i + seg->value_at + seg->width > p.size()) break;
    const auto* v = p.data() + i + seg->value_at;
    const std::uint16_t value = seg->width == 1 ? *v : platform::load_u16le(v);
    switch (seg->field) {
      case Field::Class:
        out.class_id = value;
        has_class = true;
        break;
      case Field::Instance:
        out.instance = value;
        break;
      case Field::Attribute:
        out.attribute = value;
        break;
    }
    i += seg->value_at + seg->width;
  }
  if (!has_class) return std::nullopt;
  return out;
}

std::pair<bool, std::uint16_t> parse_target_class(ByteView request) noexcept {
  const auto cia = parse_cip_class_instance_attr(request);
  return {cia.has_value(), cia ? cia->class_id : std::uint16_t{0}};
}

std::optional<std::string> parse_tag_from_path(ByteView request) {
  if (request.size() < 3) return std::nullopt;
  const auto path = request_path(request);
  if (!path) return std::nullopt;
  const auto p = *path;
  std::string name;
  bool any = false;
  std::size_t i = 0;
  while (p.size() - i >= 2 && p[i] == kSegSymbolic) {
    const auto text = symbolic_at(p, i);
    if (!text || !packets::is_valid_utf8(*text)) return std::nullopt;
    if (any) name += '.';
    name.append(text->begin(), text->end());
    any = true;
    i = round_up_even(i + 2 + text->size());
    if (i >= p.size()) break;
  }
  if (!any) return std::nullopt;
  return name;
}

std::optional<std::string> leading_program_scope(ByteView path) {
  std::size_t i = 0;
  while (i < path.size()) {
    const auto text = symbolic_at(path, i);
    if (!text) {
      ++i;
      continue;
    }
    if (packets::is_valid_utf8(*text)) {
      const std::string_view s(reinterpret_cast<const char*>(text->data()), text->size());
      if (s.starts_with(kProgramPrefix)) return std::string(s.substr(kProgramPrefix.size()));
    }
    i = round_up_even(i + 2 + text->size());
  }
  return std::nullopt;
}

namespace {

// `padded`: a 0x25 or 0x26 byte followed by a 00 pad is the standard 16- or
// 32-bit segment; otherwise 0x25 takes the two bytes right after it.
std::uint32_t scan_instance(ByteView path, bool padded) noexcept {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == 0x24) return path[i + 1];
    if (padded && path[i + 1] == 0x00) {
      if (path[i] == 0x25 && i + 3 < path.size()) return platform::load_u16le(path.data() + i + 2);
      if (path[i] == 0x26 && i + 5 < path.size()) return platform::load_u32le(path.data() + i + 2);
    }
    if (path[i] == 0x25 && i + 2 < path.size()) return platform::load_u16le(path.data() + i + 1);
  }
  return 0;
}

}  // namespace

std::uint32_t scan_symbol_instance(ByteView path) noexcept { return scan_instance(path, false); }

std::uint32_t scan_list_start_instance(ByteView path) noexcept { return scan_instance(path, true); }

bool path_has_pair(ByteView path, std::uint8_t a, std::uint8_t b) noexcept {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == a && path[i + 1] == b) return true;
  }
  return false;
}

}  // namespace zel_enip::server
