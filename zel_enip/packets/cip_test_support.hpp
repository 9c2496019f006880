// Test helpers: byte vectors from hex text and readable values in failure output.
#pragma once

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string_view>
#include <variant>

#include "platform/base/bytes.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::test {

// "4C 02 91" -> {0x4C, 0x02, 0x91}; spaces are ignored.
inline platform::Bytes hex(std::string_view text) {
  platform::Bytes out;
  std::string digits;
  // Characters are paired in order once spaces are skipped, so "4C02 91" also gives {0x4C, 0x02,
  // 0x91}. A trailing lone digit never completes a pair and is dropped.
  for (char c : text) {
    if (c == ' ') continue;
    digits += c;
    if (digits.size() == 2) {
      // strtoul in base 16 reads the pair, and the cast keeps its low byte.
      out.push_back(static_cast<std::uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

}  // namespace zel_enip::test

namespace zel_enip::types {

// gtest finds PrintTo by argument-dependent lookup, so failure output shows a CipValue as
// Kind(value), for example Sint(-5) or String("Hi"). kNames is indexed by the kind's integer
// value, so its order must follow the kind enumeration.
inline void PrintTo(const CipValue& v, std::ostream* os) {
  static constexpr const char* kNames[] = {"Bool", "Sint", "Int", "Dint", "Real", "String", "Bytes"};
  *os << kNames[static_cast<int>(v.kind())] << "(";
  std::visit(
      [os](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Bytes print through hex_bytes and strings in quotes. int8_t streams as a character, so a
        // SINT is cast to int and prints -5 rather than a raw byte.
        if constexpr (std::is_same_v<T, platform::Bytes>) {
          *os << platform::hex_bytes(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          *os << '"' << x << '"';
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          *os << static_cast<int>(x);
        } else {
          *os << x;
        }
      },
      v.storage());
  *os << ")";
}

// data_type prints as its integer value, and an absent template_id prints as "none".
inline void PrintTo(const CipTag& t, std::ostream* os) {
  *os << "CipTag{" << t.name << ", type " << static_cast<int>(t.data_type) << ", count " << t.element_count
      << ", template " << (t.template_id ? std::to_string(*t.template_id) : "none") << "}";
}

}  // namespace zel_enip::types
