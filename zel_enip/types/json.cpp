/*
 * Gives the CIP data types, packet direction and CipValue their JSON forms. Enums read and write
 * through name tables. CipValue writes as an object whose only key is its case name. It reads by
 * finding that key's position in the case table and calling the reader built for the Storage
 * alternative at the same position. The readers come from an index sequence at compile time, so
 * the case table must list its names in Storage order.
 */
#include "zel_enip/types/json.hpp"

#include <array>
#include <utility>
#include <variant>
#include <vector>

namespace zel_enip::types {

namespace {

using platform::Result;
using platform::json::EnumName;

constexpr EnumName<CipDataType> kDataTypeNames[] = {
    {CipDataType::Bool, "bool"},     {CipDataType::Sint, "sint"},     {CipDataType::Int, "int"},
    {CipDataType::Dint, "dint"},     {CipDataType::Real, "real"},     {CipDataType::String, "string"},
    {CipDataType::Dword, "dword"},   {CipDataType::Lint, "lint"},
};

constexpr EnumName<PacketDirection> kDirectionNames[] = {
    {PacketDirection::Tx, "Tx"},
    {PacketDirection::Rx, "Rx"},
};

// In the order of CipValue::Storage.
constexpr EnumName<CipValue::Kind> kCaseNames[] = {
    {CipValue::Kind::Bool, "Bool"}, {CipValue::Kind::Sint, "Sint"},     {CipValue::Kind::Int, "Int"},
    {CipValue::Kind::Dint, "Dint"}, {CipValue::Kind::Real, "Real"},     {CipValue::Kind::String, "String"},
    {CipValue::Kind::Bytes, "Bytes"},
};
// This only checks the count; the order has to be kept by hand, since the name at index i selects
// reader i.
static_assert(std::size(kCaseNames) == std::variant_size_v<CipValue::Storage>);

template <std::size_t I>
Result<CipValue> read_case(const Json& content) {
  auto item = from_json<std::variant_alternative_t<I, CipValue::Storage>>(content);
  if (!item) return std::move(item).error();
  return CipValue(CipValue::Storage(std::in_place_index<I>, std::move(*item)));
}

using CaseReader = Result<CipValue> (*)(const Json&);

template <std::size_t... I>
constexpr std::array<CaseReader, sizeof...(I)> case_readers(std::index_sequence<I...>) {
  return {read_case<I>...};
}

// One reader per Storage alternative, in the same index order as kCaseNames.
constexpr auto kCaseReaders = case_readers(std::make_index_sequence<std::variant_size_v<CipValue::Storage>>{});

}  // namespace

std::string_view data_type_name(CipDataType t) noexcept { return platform::json::enum_name(t, kDataTypeNames); }

std::string_view CipValue::case_name() const noexcept { return platform::json::enum_name(kind(), kCaseNames); }

}  // namespace zel_enip::types

namespace platform::json {

using zel_enip::types::CipDataType;
using zel_enip::types::CipValue;
using zel_enip::types::PacketDirection;

Result<CipDataType> Codec<CipDataType>::read(const Json& value) {
  return read_enum(value, expecting(), zel_enip::types::kDataTypeNames);
}

Json Codec<CipDataType>::write(CipDataType value) { return std::string(zel_enip::types::data_type_name(value)); }

Result<PacketDirection> Codec<PacketDirection>::read(const Json& value) {
  return read_enum(value, expecting(), zel_enip::types::kDirectionNames);
}

Json Codec<PacketDirection>::write(PacketDirection value) {
  return std::string(enum_name(value, zel_enip::types::kDirectionNames));
}

// Every case carries a value, so neither a bare case name nor null content reads.
Result<CipValue> Codec<CipValue>::read(const Json& value) {
  // For {"Dint":5} the key matches index 3 and read_case<3> decodes 5; a non-object, an object
  // with zero or several keys, or an unknown key fails, the last listing every case name.
  if (!value.is_object()) return invalid_type(value, expecting());
  if (value.size() != 1) return invalid_value(value, "map with a single key");
  const auto only = value.begin();
  const auto& names = zel_enip::types::kCaseNames;
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (names[i].name == only.key()) return zel_enip::types::kCaseReaders[i](only.value());
  std::vector<std::string_view> all;
  for (const auto& entry : names) all.push_back(entry.name);
  return unknown_variant(only.key(), all);
}

Json Codec<CipValue>::write(const CipValue& value) {
  Json out = Json::object();
  // The key comes from case_name and the content is the held alternative's own JSON, e.g.
  // {"Bytes":[1,2]}.
  out[std::string(value.case_name())] = std::visit([](const auto& content) { return to_json(content); }, value.storage());
  return out;
}

}  // namespace platform::json
