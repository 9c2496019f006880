// Every protocol code is named once, in a constexpr table of {code, name} rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zel_enip::packets {

struct CodeName {
  std::uint16_t code;
  std::string_view name;
};

// The name of `code` in `table`; empty when it is not there.
template <std::size_t N>
constexpr std::optional<std::string_view> find_code_name(const std::array<CodeName, N>& table,
                                                         std::uint16_t code) noexcept {
  for (const auto& row : table) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

}  // namespace zel_enip::packets
