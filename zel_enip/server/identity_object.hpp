// The adapter's constant objects answer from attribute tables: attribute number
// to value bytes, looked up by one function.
//
// Identity object, class 1, instance 1:
//   attributes 1 vendor id, 2 device type, 3 product code, 4 revision,
//   5 status, 6 serial number, 7 product name;
//   services Get_Attributes_All (0x01) and Get_Attribute_Single (0x0E).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/base/bytes.hpp"

namespace zel_enip::server {

struct FixedAttribute {
  std::uint16_t id = 0;
  platform::Bytes value;
};

std::optional<platform::Bytes> find_attribute(std::span<const FixedAttribute> table, std::uint16_t id);

}  // namespace zel_enip::server
