#include "zel_enip/server/paths.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "zel_enip/packets/cip_value.hpp"

namespace zel_enip::server {

namespace {

constexpr std::uint8_t kSegSymbolic = 0x91;
constexpr std::uint8_t kSegElement8 = 0x28;
constexpr std::uint8_t kSegElement16 = 0x29;
constexpr std::uint8_t kSegElement32 = 0x2A;

struct SymbolicSegment {
  ByteView text;
  // Where the segment's bytes end, before any pad byte.
  std::size_t end;
};

// A symbolic segment at `at` that fits the path. `91 00` with a 16-bit length
// after it is this system's own form for names of 256 bytes and more; it is read
// so when that length is not 0 and the name fits the path.
std::optional<SymbolicSegment> symbolic_at(ByteView path, std::size_t at) noexcept {
  if (at + 2 > path.size() || path[at] != kSegSymbolic) return std::nullopt;
  if (path[at + 1] == 0 && at + 4 <= path.size()) {
    const std::size_t n = platform::load_u16le(path.data() + at + 2);
    if (n > 0 && at + 4 + n <= path.size()) return SymbolicSegment{path.subspan(at + 4, n), at + 4 + n};
  }
  const std::size_t n = path[at + 1];
  if (at + 2 + n > path.size()) return std::nullopt;
  return SymbolicSegment{path.subspan(at + 2, n), at + 2 + n};
}

std::size_t round_up_even(std::size_t n) noexcept { return n + (n & 1U); }

enum class Field : std::uint8_t { Class, Instance, Attribute };

// One way to read a logical segment: its length and where its value lies.
struct SegmentForm {
  std::uint8_t length;
  std::uint8_t value_at;
  std::uint8_t width;
};

// The logical segments this adapter reads, each in its standard form and, for
// the 16-bit instance and attribute, also in this system's own form without the
// pad byte (older copies of the adapter's clients send it).
struct LogicalSegment {
  std::uint8_t type;
  Field field;
  SegmentForm standard;
  std::optional<SegmentForm> unpadded;
};
constexpr LogicalSegment kLogicalSegments[] = {
    {0x20, Field::Class, {2, 1, 1}, std::nullopt},
    {0x21, Field::Class, {4, 2, 2}, std::nullopt},
    {0x24, Field::Instance, {2, 1, 1}, std::nullopt},
    {0x25, Field::Instance, {4, 2, 2}, SegmentForm{3, 1, 2}},
    {0x26, Field::Instance, {6, 2, 4}, std::nullopt},
    {0x30, Field::Attribute, {2, 1, 1}, std::nullopt},
    {0x31, Field::Attribute, {4, 2, 2}, SegmentForm{3, 1, 2}},
};

const LogicalSegment* logical_segment(std::uint8_t type) noexcept {
  for (const auto& s : kLogicalSegments) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

// The padded forms need their pad byte to be 0; every form must fit the path.
bool form_fits(ByteView p, std::size_t at, const SegmentForm& form, bool padded) noexcept {
  if (at + form.length > p.size()) return false;
  return !padded || form.value_at == 1 || p[at + 1] == 0x00;
}

std::uint32_t form_value(ByteView p, std::size_t at, const SegmentForm& form) noexcept {
  const auto* v = p.data() + at + form.value_at;
  if (form.width == 1) return *v;
  if (form.width == 2) return platform::load_u16le(v);
  return platform::load_u32le(v);
}

// ends[i]: the logical segments from i on can be read to the path's end (one
// trailing 00 pad byte allowed). Where the bytes of a segment allow both forms,
// this is what the path size decides by.
std::vector<bool> reaches_end(ByteView p) {
  std::vector<bool> ends(p.size() + 1, false);
  ends[p.size()] = true;
  for (std::size_t i = p.size(); i-- > 0;) {
    if (i + 1 == p.size() && p[i] == 0x00) {
      ends[i] = true;
      continue;
    }
    const auto* seg = logical_segment(p[i]);
    if (seg == nullptr) continue;
    ends[i] = (form_fits(p, i, seg->standard, true) && ends[i + seg->standard.length]) ||
              (seg->unpadded && form_fits(p, i, *seg->unpadded, false) && ends[i + seg->unpadded->length]);
  }
  return ends;
}

// The form of the segment at `at`: the one whose reading reaches the path's end,
// the standard one when both or neither do; none when no form fits.
const SegmentForm* choose_form(ByteView p, std::size_t at, const LogicalSegment& seg,
                               const std::vector<bool>& ends) noexcept {
  const bool standard = form_fits(p, at, seg.standard, true);
  const bool own = seg.unpadded && form_fits(p, at, *seg.unpadded, false);
  if (standard && own && !ends[at + seg.standard.length] && ends[at + seg.unpadded->length]) return &*seg.unpadded;
  if (standard) return &seg.standard;
  if (own) return &*seg.unpadded;
  return nullptr;
}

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
  const auto ends = reaches_end(p);
  std::size_t i = 0;
  while (i < p.size()) {
    const auto* seg = logical_segment(p[i]);
    const SegmentForm* form = seg != nullptr ? choose_form(p, i, *seg, ends) : nullptr;
    if (form == nullptr) break;
    const std::uint32_t value = form_value(p, i, *form);
    switch (seg->field) {
      case Field::Class:
        out.class_id = static_cast<std::uint16_t>(value);
        has_class = true;
        break;
      case Field::Instance:
        out.instance = value;
        break;
      case Field::Attribute:
        out.attribute = static_cast<std::uint16_t>(value);
        break;
    }
    i += form->length;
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
  if (p[0] != kSegSymbolic) return std::nullopt;
  std::string name;
  bool any = false;
  // Within a run of element segments, the next index is written after a comma.
  bool in_element = false;
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] == kSegSymbolic) {
      const auto seg = symbolic_at(p, i);
      if (!seg || !packets::is_valid_utf8(seg->text)) return std::nullopt;
      if (in_element) name += ']';
      if (any) name += '.';
      name.append(seg->text.begin(), seg->text.end());
      any = true;
      in_element = false;
      i = round_up_even(seg->end);
      continue;
    }
    // Element segments: 28 ee, 29 00 + u16, 2A 00 + u32; one cut short is no path.
    std::uint32_t index = 0;
    if (p[i] == kSegElement8 && i + 2 <= p.size()) {
      index = p[i + 1];
      i += 2;
    } else if (p[i] == kSegElement16 && i + 4 <= p.size()) {
      index = platform::load_u16le(p.data() + i + 2);
      i += 4;
    } else if (p[i] == kSegElement32 && i + 6 <= p.size()) {
      index = platform::load_u32le(p.data() + i + 2);
      i += 6;
    } else {
      return std::nullopt;
    }
    name += in_element ? ',' : '[';
    name += std::to_string(index);
    in_element = true;
  }
  if (in_element) name += ']';
  return name;
}

bool names_element_beyond_zero(std::string_view name) noexcept {
  for (auto open = name.find('['); open != std::string_view::npos; open = name.find('[', open + 1)) {
    const auto close = name.find(']', open);
    if (close == std::string_view::npos) return false;
    const auto inside = name.substr(open + 1, close - open - 1);
    if (inside.empty() || inside.find_first_not_of("0123456789,") != std::string_view::npos) continue;
    if (inside.find_first_of("123456789") != std::string_view::npos) return true;
  }
  return false;
}

std::optional<std::string_view> without_last_element_zero(std::string_view name) noexcept {
  if (!name.ends_with(']')) return std::nullopt;
  const auto open = name.rfind('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  const auto inside = name.substr(open + 1, name.size() - open - 2);
  if (inside.empty() || inside.front() == ',' || inside.back() == ',' ||
      inside.find_first_not_of("0,") != std::string_view::npos || inside.find(",,") != std::string_view::npos) {
    return std::nullopt;
  }
  return name.substr(0, open);
}

std::optional<std::string> leading_program_scope(ByteView path) {
  std::size_t i = 0;
  while (i < path.size()) {
    const auto seg = symbolic_at(path, i);
    if (!seg) {
      ++i;
      continue;
    }
    if (packets::is_valid_utf8(seg->text)) {
      const std::string_view s(reinterpret_cast<const char*>(seg->text.data()), seg->text.size());
      if (s.starts_with(kProgramPrefix)) return std::string(s.substr(kProgramPrefix.size()));
    }
    i = round_up_even(seg->end);
  }
  return std::nullopt;
}

std::uint32_t scan_symbol_instance(ByteView path) noexcept {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == 0x24) return path[i + 1];
    // A 00 after 0x25 or 0x26 is the standard pad when the padded segment fits;
    // otherwise 0x25 is this system's own form, its value right after it.
    if (path[i + 1] == 0x00) {
      if (path[i] == 0x25 && i + 3 < path.size()) return platform::load_u16le(path.data() + i + 2);
      if (path[i] == 0x26 && i + 5 < path.size()) return platform::load_u32le(path.data() + i + 2);
    }
    if (path[i] == 0x25 && i + 2 < path.size()) return platform::load_u16le(path.data() + i + 1);
  }
  return 0;
}

bool path_has_pair(ByteView path, std::uint8_t a, std::uint8_t b) noexcept {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == a && path[i + 1] == b) return true;
  }
  return false;
}

}  // namespace zel_enip::server
