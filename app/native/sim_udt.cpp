/*
 * Reads and writes the simulator's structure definitions as JSON, and turns one definition into a
 * structure template plus one tag holding its packed instance. Each codec's read hands the work to
 * read_unique, paired with a Fields type whose Schema lists the keys. Each codec's write wraps the
 * value in that Fields type, so output uses the same key names. build_sim_structure maps each
 * member's type text through udt_data_type and collects the member values in order. It then checks
 * the template's sizes and packs the values into the tag's bytes.
 */
#include "app/native/sim_udt.hpp"

#include <array>

#include "zel_enip/sim/strict_json.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib {

namespace {

// Field tables on derived records, so that the codecs above can check for
// duplicate keys before the generic reader runs.
struct SimUdtMemberFields : SimUdtMember {};
struct SimUdtDefFields : SimUdtDef {};

}  // namespace

}  // namespace tarnwick_lib

namespace platform::json {

template <>
struct Schema<tarnwick_lib::SimUdtMemberFields> {
  using T = tarnwick_lib::SimUdtMember;
  static constexpr std::string_view name = "SimUdtMember";
  // Name and data_type are declared with required, while value is declared with field, so a JSON
  // object without "value" can still give a member.
  static constexpr auto fields =
      std::make_tuple(required("name", &T::name), required("data_type", &T::data_type), field("value", &T::value));
};

template <>
struct Schema<tarnwick_lib::SimUdtDefFields> {
  using T = tarnwick_lib::SimUdtDef;
  static constexpr std::string_view name = "SimUdtDef";
  static constexpr auto fields =
      std::make_tuple(required("tag", &T::tag), required("template_id", &T::template_id),
                      required("template_name", &T::template_name), required("members", &T::members));
};

Result<tarnwick_lib::SimUdtMember> Codec<tarnwick_lib::SimUdtMember>::read(const Json& value) {
  return zel_enip::sim::read_unique<tarnwick_lib::SimUdtMember, tarnwick_lib::SimUdtMemberFields>(value);
}
Json Codec<tarnwick_lib::SimUdtMember>::write(const tarnwick_lib::SimUdtMember& value) {
  // The copy into SimUdtMemberFields makes the Schema above decide the written keys, matching
  // those read_unique accepts.
  return Codec<tarnwick_lib::SimUdtMemberFields>::write(tarnwick_lib::SimUdtMemberFields{value});
}

Result<tarnwick_lib::SimUdtDef> Codec<tarnwick_lib::SimUdtDef>::read(const Json& value) {
  return zel_enip::sim::read_unique<tarnwick_lib::SimUdtDef, tarnwick_lib::SimUdtDefFields>(value);
}
Json Codec<tarnwick_lib::SimUdtDef>::write(const tarnwick_lib::SimUdtDef& value) {
  return Codec<tarnwick_lib::SimUdtDefFields>::write(tarnwick_lib::SimUdtDefFields{value});
}

}  // namespace platform::json

namespace tarnwick_lib {

using zel_enip::types::CipDataType;

// Example: "DInt" is lower-cased to "dint" and gives Dint, while "udint" matches no entry and
// falls through to Real.
CipDataType udt_data_type(std::string_view name) noexcept {
  std::string lower(name);
  // Only ASCII A to Z are changed, so other bytes stay as they are and such a name can only end as
  // Real.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::array<std::pair<std::string_view, CipDataType>, 5> kKnown{{
      {"bool", CipDataType::Bool},
      {"sint", CipDataType::Sint},
      {"int", CipDataType::Int},
      {"dint", CipDataType::Dint},
      {"lint", CipDataType::Lint},
  }};
  for (const auto& [text, type] : kKnown)
    if (lower == text) return type;
  return CipDataType::Real;
}

platform::Result<SimStructure> build_sim_structure(const SimUdtDef& udt) {
  SimStructure out;
  out.templ.name = udt.template_name;
  out.templ.template_id = udt.template_id;
  std::vector<double> values;
  values.reserve(udt.members.size());
  for (const auto& m : udt.members) {
    // Each member is one element, and values grows at the same index, so pack_instance pairs each
    // value with its member by position.
    out.templ.members.push_back({m.name, udt_data_type(m.data_type), 1});
    values.push_back(m.value);
  }
  // The size check runs before packing, so a definition too large for the 16-bit sizes returns its
  // error and no tag is built.
  if (auto fits = out.templ.check_size(); !fits) return std::move(fits).error();
  out.tag = {udt.tag, CipDataType::Dint, 1, zel_enip::types::CipValue::of_bytes(out.templ.pack_instance(values)),
             udt.template_id};
  return out;
}

}  // namespace tarnwick_lib
