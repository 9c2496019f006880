// CIP type codes and element sizes of the elementary data types, keyed on the
// CipDataType index. Header-only so that the types library (templates) and the
// adapter use the one table without linking the codec.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "zel_enip/types/types.hpp"

namespace zel_enip::packets {

using types::CipDataType;
using types::kCipDataTypeCount;

inline constexpr std::uint8_t kCipCodeBool = 0xC1;
inline constexpr std::uint8_t kCipCodeSint = 0xC2;
inline constexpr std::uint8_t kCipCodeInt = 0xC3;
inline constexpr std::uint8_t kCipCodeDint = 0xC4;
inline constexpr std::uint8_t kCipCodeLint = 0xC5;
inline constexpr std::uint8_t kCipCodeReal = 0xCA;
inline constexpr std::uint8_t kCipCodeString = 0xD0;
inline constexpr std::uint8_t kCipCodeDword = 0xD3;

// bool, sint, int, dint, real, string, dword, lint
inline constexpr std::array<std::uint8_t, kCipDataTypeCount> kCipTypeCodes = {
    kCipCodeBool, kCipCodeSint, kCipCodeInt,    kCipCodeDint,
    kCipCodeReal, kCipCodeString, kCipCodeDword, kCipCodeLint};

// Element sizes as a structure member lays them out (a STRING is 88 bytes).
inline constexpr std::array<std::uint16_t, kCipDataTypeCount> kCipTypeSizes = {1, 1, 2, 4, 4, 88, 4, 8};

constexpr std::uint8_t cip_type_code(CipDataType t) noexcept {
  return kCipTypeCodes[static_cast<std::size_t>(t)];
}

constexpr std::uint16_t cip_type_size(CipDataType t) noexcept {
  return kCipTypeSizes[static_cast<std::size_t>(t)];
}

// The data type whose code this is; none for a code outside the table.
constexpr std::optional<CipDataType> data_type_from_code(std::uint8_t code) noexcept {
  for (std::size_t i = 0; i < kCipTypeCodes.size(); ++i) {
    if (kCipTypeCodes[i] == code) return static_cast<CipDataType>(i);
  }
  return std::nullopt;
}

}  // namespace zel_enip::packets
