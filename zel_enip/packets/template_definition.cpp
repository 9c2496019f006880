/*
 * Builds the two kinds of template request a scanner sends and reads what comes back. A
 * Get_Attribute_List asks for the definition size and member count, which parse_template_size
 * decodes. Read Template requests then fetch the definition; template_read_size derives the first
 * read's length from that size. template_name_in takes the name from the definition bytes that
 * follow the member entries.
 */
#include "zel_enip/packets/template_definition.hpp"

#include <algorithm>

#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_value.hpp"

namespace zel_enip::packets {

namespace {

// Bytes the size in words counts that the device does not send: 13 words are 52 bytes, so a first
// read asks for 29.
constexpr std::size_t kUncountedDefinitionBytes = 23;
// Longer than any controller names a type: a name that long is not one.
constexpr std::size_t kMaxNameBytes = 128;

}  // namespace

platform::Bytes build_template_size_request(std::uint16_t template_id) {
  platform::ByteWriter data(6);
  // The attribute count, 2, then attribute 4 (definition words) and attribute 2 (member count).
  data.u16(2).u16(kTemplateAttrDefinitionWords).u16(kTemplateAttrMemberCount);
  // A 16-bit instance and six bytes of data always fit.
  return *build_generic_cip_request(kGetAttributeList, kTemplateClass, template_id, std::nullopt, data.view());
}

std::optional<TemplateSize> parse_template_size(platform::ByteView data) {
  platform::ByteReader r(data);
  const auto count = r.u16();
  if (!count) return std::nullopt;
  std::optional<std::uint32_t> words;
  std::optional<std::uint16_t> members;
  // The attributes may come in either order, and a repeated one keeps its last value. A count
  // above the entries present fails on the short read.
  for (std::uint16_t i = 0; i < *count; ++i) {
    const auto id = r.u16();
    const auto status = r.u16();
    if (!id || !status || *status != 0) return std::nullopt;
    // An attribute of unknown size ends the reading: nothing after it can be placed.
    if (*id == kTemplateAttrDefinitionWords) {
      words = r.u32();
      if (!words) return std::nullopt;
    } else if (*id == kTemplateAttrMemberCount) {
      members = r.u16();
      if (!members) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // A count of 0 arrives here with neither attribute and gives nothing; bytes after the counted
  // entries are ignored.
  if (!words || !members) return std::nullopt;
  return TemplateSize{*words, *members};
}

platform::Bytes build_read_template_request(std::uint16_t template_id, std::uint32_t offset, std::uint16_t bytes) {
  platform::ByteWriter data(6);
  data.u32(offset).u16(bytes);
  return *build_generic_cip_request(cip_service::kReadTag, kTemplateClass, template_id, std::nullopt, data.view());
}

std::uint16_t template_read_size(const TemplateSize& size) noexcept {
  // 64 bits so that words * 4 cannot wrap: 0x40000000 words are 2^32 bytes, clamped to 0xFFFF
  // below.
  const std::uint64_t bytes = std::uint64_t{size.definition_words} * 4;
  // Too small for the count to hold them: ask for what it says.
  if (bytes <= kUncountedDefinitionBytes) return static_cast<std::uint16_t>(bytes);
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes - kUncountedDefinitionBytes, 0xFFFF));
}

std::optional<std::string> template_name_in(platform::ByteView definition, std::uint16_t members) {
  // Each member entry is 8 bytes: with 2 members the name starts at byte 16, and a definition of
  // 16 bytes or fewer holds none of it.
  const std::size_t start = std::size_t{members} * kTemplateMemberEntryBytes;
  if (definition.size() <= start) return std::nullopt;
  const auto rest = definition.subspan(start);
  const auto end = std::find_if(rest.begin(), rest.end(), [](std::uint8_t b) { return b == ';' || b == 0; });
  // No terminator yet means the name may still come in a later read; a terminator at the start is
  // an empty name.
  if (end == rest.end() || end == rest.begin()) return std::nullopt;
  if (static_cast<std::size_t>(end - rest.begin()) > kMaxNameBytes) return std::nullopt;
  const auto name = rest.first(static_cast<std::size_t>(end - rest.begin()));
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::string(name.begin(), name.end());
}

}  // namespace zel_enip::packets
