// The forms a Write Tag value for a STRING tag may take. Each is taken only
// when its bytes are exactly that form; anything else is refused and stores
// nothing.
//   - this system's own: type 0xD0, a 4-byte length, the text, zeros up to at
//     most 88 bytes in all;
//   - the published CIP STRING: type 0xD0, a 2-byte length and exactly that
//     many characters;
//   - the published STRING structure: type 0x02A0 with the STRING handle, a
//     4-byte length and the 82 data bytes (with or without the 2 bytes that
//     pad the structure to 88).
// A STRING tag holds at most 82 bytes of text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/bytes.hpp"

namespace zel_enip::server {

// The type word of a structure value on the wire (0xA0, then 0x02).
inline constexpr std::uint16_t kStructureTypeWord = 0x02A0;

enum class StringRefusal {
  NotEnoughData,  // shorter than its length says
  TooMuchData,    // longer than its length says, or more text than the tag holds
  NotAString,     // no form of STRING at all
};

struct StringWrite {
  std::string text;
  std::optional<StringRefusal> refused;
};

// `typed` starts at the request's type word (type, for a structure its handle,
// the element count, then the data).
StringWrite decode_string_write(platform::ByteView typed);

}  // namespace zel_enip::server
