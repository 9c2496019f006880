// Numbers packed into structure-instance members. Unlike tag values, BOOL and
// SINT take 1 byte here, as in the member layout.
#pragma once

#include <cstdint>

#include "platform/base/bytes.hpp"

namespace zel_enip::server {

// The bytes of `value` as the elementary type with this CipDataType index:
// rounded half away from zero and clamped for the integer types, not-a-number
// as 0. STRING, DWORD and unknown indexes give no bytes.
platform::Bytes encode_atomic(std::uint8_t type_index, double value);

}  // namespace zel_enip::server
