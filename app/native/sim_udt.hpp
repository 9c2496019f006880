// The structure tags that sim_start serves besides the points: SimUdtDef and
// SimUdtMember as the page sends them, the SimInfo result, and their turning
// into a structure template with one packed structure tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "zel_enip/types/types.hpp"

namespace tarnwick_lib {

struct SimUdtMember {
  std::string name;
  std::string data_type;  // any letter case
  double value = 0;
  friend bool operator==(const SimUdtMember&, const SimUdtMember&) = default;
};

struct SimUdtDef {
  std::string tag;
  std::uint16_t template_id = 0;
  std::string template_name;
  std::vector<SimUdtMember> members;
  friend bool operator==(const SimUdtDef&, const SimUdtDef&) = default;
};

// The result of sim_start.
struct SimInfo {
  std::uint16_t port = 0;
  friend bool operator==(const SimInfo&, const SimInfo&) = default;
};

// A member's type, ASCII letters lower-cased first: bool, sint, int, dint, lint;
// anything else (string and dword included) is REAL.
zel_enip::types::CipDataType udt_data_type(std::string_view name) noexcept;

struct SimStructure {
  zel_enip::types::CipTemplateDef templ;
  // DINT, one element, the template's id, the packed instance as Bytes.
  zel_enip::types::CipTagDef tag;
};

// Fails when the instance would not fit a template's 16-bit sizes.
platform::Result<SimStructure> build_sim_structure(const SimUdtDef& udt);

}  // namespace tarnwick_lib

namespace platform::json {

// Object (exact keys, none twice) or array of 2 or 3 elements.
template <>
struct Codec<tarnwick_lib::SimUdtMember> {
  static std::string expecting() { return "struct SimUdtMember"; }
  static Result<tarnwick_lib::SimUdtMember> read(const Json& value);
  static Json write(const tarnwick_lib::SimUdtMember& value);
};

// Object (exact keys, none twice) or array of exactly 4 elements.
template <>
struct Codec<tarnwick_lib::SimUdtDef> {
  static std::string expecting() { return "struct SimUdtDef"; }
  static Result<tarnwick_lib::SimUdtDef> read(const Json& value);
  static Json write(const tarnwick_lib::SimUdtDef& value);
};

template <>
struct Schema<tarnwick_lib::SimInfo> {
  using T = tarnwick_lib::SimInfo;
  static constexpr std::string_view name = "SimInfo";
  static constexpr auto fields = std::make_tuple(field("port", &T::port));
};

}  // namespace platform::json
