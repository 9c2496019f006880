// The adapter's readers of CIP request paths. Each takes the whole request
// (service, path size in words, path, data) unless it says it takes the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/bytes.hpp"

namespace zel_enip::server {

using platform::ByteView;

// How a program-scoped tag name begins.
inline constexpr std::string_view kProgramPrefix = "Program:";

struct ClassInstanceAttr {
  std::uint16_t class_id = 0;
  std::uint32_t instance = 0;
  std::uint16_t attribute = 0;
  friend bool operator==(const ClassInstanceAttr&, const ClassInstanceAttr&) = default;
};

// The path bytes of a request; empty when the request is under 2 bytes, the
// path size is 0 or the path runs past the request.
std::optional<ByteView> request_path(ByteView request) noexcept;

// Class, instance and attribute segments: 8-bit, 16-bit (standard padded, and
// for instance and attribute also this system's own form without the pad) and
// the 32-bit instance. Where the bytes allow both 16-bit forms, the one whose
// reading ends on the path's end wins, the padded one when both or neither do.
// Accepted only when a class was read.
std::optional<ClassInstanceAttr> parse_cip_class_instance_attr(ByteView request) noexcept;

// (accepted, class) of parse_cip_class_instance_attr.
std::pair<bool, std::uint16_t> parse_target_class(ByteView request) noexcept;

// The tag name the request's path spells: its symbolic segments joined with ".",
// each run of element segments written where it stands as "[i]" or "[i,j]"
// (91 "Program:Main" 91 "Tank" 28 01 91 "Level" spells Program:Main.Tank[1].Level).
// None when the path does not start with a symbolic segment, holds a segment of
// another kind, or one cut short or not valid UTF-8.
std::optional<std::string> parse_tag_from_path(ByteView request);

// Whether a name holds an element index other than 0 ("A[3]", "A[0,2]").
bool names_element_beyond_zero(std::string_view name) noexcept;

// The name without its last element when that is element 0 ("A[0]", "A[0,0]"
// give "A"); none otherwise.
std::optional<std::string_view> without_last_element_zero(std::string_view name) noexcept;

// Of a path: the text after "Program:" of the first readable symbolic segment
// that starts so; none for controller scope.
std::optional<std::string> leading_program_scope(ByteView path);

// Of a path: the instance of the first 0x24 byte, or of the first 0x25 or 0x26
// byte whose segment fits (standard padded forms `25 00 lo hi` and `26 00` + u32;
// this system's own `25 lo hi`); the last byte is never a segment type. 0 when
// there is none. The bytes are scanned, not walked: this system's own browse
// request has a stray 00 after its class segment.
std::uint32_t scan_symbol_instance(ByteView path) noexcept;

// Two neighbouring path bytes a, b anywhere in the path.
bool path_has_pair(ByteView path, std::uint8_t a, std::uint8_t b) noexcept;

}  // namespace zel_enip::server
