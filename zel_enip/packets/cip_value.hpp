// Tag values on the wire, shared by scanner and adapter. STRING values travel as
// 88 bytes. BOOL and SINT values travel as 4 bytes in the adapter's replies and
// I/O data, and as their 1-byte size in the scanner's writes; readers take the
// first byte, so either width reads back the same.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::packets {

using platform::ByteView;
using platform::Bytes;
using types::CipValue;

// A STRING value: 4-byte length, at most 82 text bytes, zeros up to 88 bytes.
// The adapter only holds texts that fit; a write of a longer one is refused.
inline constexpr std::size_t kCipStringWireSize = 88;
inline constexpr std::size_t kCipStringMaxText = 82;

struct EncodedCipValue {
  std::uint8_t type_code = 0;
  Bytes bytes;
  friend bool operator==(const EncodedCipValue&, const EncodedCipValue&) = default;
};

// The value of the first element; bytes beyond it are ignored. An unknown code
// gives all the data as Bytes.
platform::Result<CipValue> decode_cip_value(std::uint8_t type_code, ByteView data);

// The type code follows the value's own case; DWORD and LINT (Bytes) go out as DWORD.
EncodedCipValue encode_cip_value(const CipValue& value);
// The same, but Bytes of a LINT tag go out as LINT (8 bytes, zero-completed), so
// a reader gets all eight bytes instead of a DWORD's four.
EncodedCipValue encode_cip_value(const CipValue& value, CipDataType tag_type);
// A Write Tag value: BOOL and SINT as 1 byte per element, as standard devices
// expect; Bytes of a LINT tag as LINT. Everything else as encode_cip_value, but
// a STRING that does not fit is refused (check_cip_write_value), never cut.
platform::Result<EncodedCipValue> encode_cip_write_value(const CipValue& value, CipDataType tag_type);

// Whether a value can be written whole: a STRING of more than 82 bytes is
// refused with its size, "Too long for STRING (101 bytes, at most 82)".
platform::Result<void> check_cip_write_value(const CipValue& value);

bool is_valid_utf8(ByteView data) noexcept;

// Every invalid sequence becomes U+FFFD.
std::string utf8_lossy(ByteView data);

}  // namespace zel_enip::packets
