// What the scanner reads of a structure template (class 0x6C) to name the
// structure tags a browse finds: its definition size and member count
// (Get_Attribute_List), then the definition itself (Read Template, 0x4C), whose
// member entries are followed by the template's name ending in ';' or 00.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/bytes.hpp"

namespace zel_enip::packets {

inline constexpr std::uint16_t kTemplateClass = 0x6C;
inline constexpr std::uint8_t kGetAttributeList = 0x03;
// Template object attributes, named once for the adapter that serves them and
// the scanner that reads them.
inline constexpr std::uint16_t kTemplateAttrHandle = 1;
inline constexpr std::uint16_t kTemplateAttrMemberCount = 2;
inline constexpr std::uint16_t kTemplateAttrDefinitionWords = 4;
inline constexpr std::uint16_t kTemplateAttrStructureSize = 5;
// A member entry of the definition: type info, type code, offset.
inline constexpr std::size_t kTemplateMemberEntryBytes = 8;

struct TemplateSize {
  std::uint32_t definition_words = 0;  // attribute 4
  std::uint16_t members = 0;           // attribute 2
};

// Get_Attribute_List of attributes 4 and 2 of template `template_id`.
platform::Bytes build_template_size_request(std::uint16_t template_id);
// The reply data (after the CIP reply header); nothing unless both attributes
// were answered with status 0.
std::optional<TemplateSize> parse_template_size(platform::ByteView data);

// Read Template from byte `offset` of the definition, `bytes` of it.
platform::Bytes build_read_template_request(std::uint16_t template_id, std::uint32_t offset, std::uint16_t bytes);

// The bytes of the definition that a first read asks for: its size in words
// counts 23 bytes that are not part of what the device sends (a size too
// small for those is taken as it is).
std::uint16_t template_read_size(const TemplateSize& size) noexcept;

// The name in a definition (or its first part): the bytes after the member
// entries up to ';' or 00. Nothing when the terminator is not in `definition`
// yet, or the name is empty, longer than 128 bytes or not UTF-8.
std::optional<std::string> template_name_in(platform::ByteView definition, std::uint16_t members);

}  // namespace zel_enip::packets
