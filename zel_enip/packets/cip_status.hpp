// CIP general status codes (byte 2 of a reply), named once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zel_enip/packets/code_names.hpp"

namespace zel_enip::packets {

// Lower case: the names are read inside a sentence.
inline constexpr std::array<CodeName, 45> kCipGeneralStatuses{{
    {0x00, "success"},
    {0x01, "connection failure"},
    {0x02, "resource unavailable"},
    {0x03, "invalid parameter value"},
    {0x04, "path segment error"},
    {0x05, "path destination unknown"},
    {0x06, "partial transfer"},
    {0x07, "connection lost"},
    {0x08, "service not supported"},
    {0x09, "invalid attribute value"},
    {0x0A, "attribute list error"},
    {0x0B, "already in requested mode"},
    {0x0C, "object state conflict"},
    {0x0D, "object already exists"},
    {0x0E, "attribute not settable"},
    {0x0F, "privilege violation"},
    {0x10, "device state conflict"},
    {0x11, "reply data too large"},
    {0x12, "fragmentation of a primitive value"},
    {0x13, "not enough data"},
    {0x14, "attribute not supported"},
    {0x15, "too much data"},
    {0x16, "object does not exist"},
    {0x17, "service fragmentation sequence not in progress"},
    {0x18, "no stored attribute data"},
    {0x19, "store operation failure"},
    {0x1A, "request packet too large"},
    {0x1B, "response packet too large"},
    {0x1C, "missing attribute list entry data"},
    {0x1D, "invalid attribute value list"},
    {0x1E, "embedded service error"},
    {0x1F, "vendor specific error"},
    {0x20, "invalid parameter"},
    {0x21, "write-once value already written"},
    {0x22, "invalid reply received"},
    {0x23, "buffer overflow"},
    {0x24, "message format error"},
    {0x25, "key failure in path"},
    {0x26, "path size invalid"},
    {0x27, "unexpected attribute in list"},
    {0x28, "invalid member id"},
    {0x29, "member not settable"},
    {0x2A, "group 2 only server general failure"},
    {0x2B, "unknown Modbus error"},
    {0x2C, "attribute not gettable"},
}};

// "service not supported" for 0x08; nothing for a code outside the table.
constexpr std::optional<std::string_view> cip_general_status_name(std::uint8_t status) noexcept {
  // A linear scan of the 45 rows that returns the first row whose code equals status. The byte
  // widens to the table's 16-bit code, so 0x2C gives "attribute not gettable" and any byte from
  // 0x2D to 0xFF gives nullopt. Both the table and find_code_name are constexpr, so a constant
  // status can be named at compile time. Callers place the name inside a sentence, which is why it
  // is lower case.
  return find_code_name(kCipGeneralStatuses, status);
}

}  // namespace zel_enip::packets
