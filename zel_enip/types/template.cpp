// Member layout, packed instances and definition bytes of structure templates.
#include <algorithm>
#include <cstring>

#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/server/encode_atomic.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::types {

namespace {

// The largest instance size that fits the 16-bit structure_size_bytes result.
constexpr std::uint64_t kMaxStructureBytes = 0xFFFF;

// A count of 0 lays out like 1; an Int with count 0 still takes 2 bytes.
std::uint32_t element_count(const CipTemplateMember& m) { return m.count == 0 ? 1u : m.count; }

// Offsets in 64 bits, so that an oversized template is measured, not wrapped.
struct WideEntry {
  std::uint64_t offset;
  std::uint64_t size;
};

// Each member starts at the next multiple of its element size after the end of the previous
// member. No padding is added after the last member, so Dint then Sint ends at 5, not 8.
std::vector<WideEntry> wide_layout(const std::vector<CipTemplateMember>& members) {
  std::vector<WideEntry> out;
  out.reserve(members.size());
  std::uint64_t running = 0;
  for (const auto& m : members) {
    const std::uint64_t elem = packets::cip_type_size(m.data_type);
    // Rounds running up to a multiple of elem. Example: running 1 and elem 4 give (1+3)/4*4 = 4. A
    // running value already aligned is left as it is.
    const std::uint64_t offset = (running + elem - 1) / elem * elem;
    const std::uint64_t size = elem * element_count(m);
    out.push_back({offset, size});
    running = offset + size;
  }
  return out;
}

}  // namespace

std::vector<CipMemberLayout> CipTemplateDef::member_layout() const {
  const auto wide = wide_layout(members);
  std::vector<CipMemberLayout> out;
  out.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The casts truncate once a template is past the check_size limit. 745 strings have a size of
    // 65560, which becomes 24 as a uint16.
    out.push_back({members[i], static_cast<std::uint32_t>(wide[i].offset), static_cast<std::uint16_t>(wide[i].size)});
  }
  return out;
}

std::uint16_t CipTemplateDef::structure_size_bytes() const {
  if (members.empty()) return 0;
  // With no trailing padding, the structure ends where the last member ends.
  const auto last = member_layout().back();
  return static_cast<std::uint16_t>(last.offset + last.size);
}

// Repeats the layout in 64 bits, because structure_size_bytes would already have wrapped.
platform::Result<void> CipTemplateDef::check_size() const {
  const auto wide = wide_layout(members);
  const std::uint64_t size = wide.empty() ? 0 : wide.back().offset + wide.back().size;
  if (size > kMaxStructureBytes) {
    return platform::fail(packets::format_text("Structure template %s too large (%llu bytes, at most 65535)",
                                               name.c_str(), static_cast<unsigned long long>(size)));
  }
  return {};
}

Bytes CipTemplateDef::pack_instance(const std::vector<double>& values) const {
  // The buffer is zero-filled, so members with no value, or whose encoding comes back empty, stay
  // zero.
  Bytes out(structure_size_bytes(), 0);
  const auto layout = member_layout();
  // Extra values are ignored, and missing ones leave later members zero.
  const std::size_t n = std::min(values.size(), layout.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto type_index = static_cast<std::uint8_t>(layout[i].member.data_type);
    // One value per member: only the first element of an array member is written.
    const Bytes bytes = server::encode_atomic(type_index, values[i]);
    const std::uint64_t end = std::uint64_t{layout[i].offset} + bytes.size();
    // Offsets come from the narrowed layout while the buffer uses the narrowed size. This bound
    // keeps every copy inside out when an oversized template has wrapped.
    if (bytes.empty() || end > out.size()) continue;
    std::memcpy(out.data() + layout[i].offset, bytes.data(), bytes.size());
  }
  return out;
}

Bytes CipTemplateDef::build_definition_blob() const {
  platform::ByteWriter w;
  for (const auto& entry : member_layout()) {
    // Eight bytes per member: u16 0, u8 type code, u8 0, u32 offset. The element count is not
    // written.
    w.u16(0).u8(packets::cip_type_code(entry.member.data_type)).u8(0).u32(entry.offset);
  }
  // The template name is followed by ';' and a NUL, then each member name, each ending in NUL.
  w.text(name).u8(';').u8(0);
  for (const auto& m : members) w.text(m.name).u8(0);
  while (w.size() % 4 != 0) w.u8(0);
  return std::move(w).take();
}

std::uint32_t CipTemplateDef::obj_definition_size_words() const {
  // Blob size plus 16, in 4-byte words. The Motor blob of 68 bytes gives (68+16)/4 = 21.
  return static_cast<std::uint32_t>((build_definition_blob().size() + 16) / 4);
}

}  // namespace zel_enip::types
