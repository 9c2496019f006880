// Parsers of the CIP replies the scanner reads. They never read past the input.
#pragma once

#include <optional>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::packets {

// Statuses 0x00 and 0x06 succeed; the value always starts at byte 6 (type code at
// byte 4), whatever the additional-status size says.
platform::Result<types::CipValue> parse_read_tag_response(platform::ByteView reply);

// Only status 0x00 succeeds.
platform::Result<void> parse_write_tag_response(platform::ByteView reply);

platform::Result<types::ForwardOpenResult> parse_forward_open_response(platform::ByteView reply);

// One Symbol-object record (the reply data after the 4-byte header); nothing when
// it cannot be read. Bits 8-14 of an elementary type word carry the element count.
std::optional<types::CipTag> parse_symbol_instance(platform::ByteView record);

// A symbol record read as parse_symbol_instance does, telling a well-formed
// record of an unknown type (its tag holds the name) from an unreadable one.
struct SymbolRecord {
  enum class Outcome { Tag, UnknownType, Unreadable };
  Outcome outcome = Outcome::Unreadable;
  types::CipTag tag;
};
SymbolRecord read_symbol_record(platform::ByteView record);

}  // namespace zel_enip::packets
