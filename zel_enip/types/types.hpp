// The records that the scanner, the simulated adapter and the page exchange.
// Field order is declaration order: the JSON key order of the writer and the
// element order of the positional form of the reader (see json.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"

namespace zel_enip::types {

using platform::Bytes;

// The index is the key of the code and size tables of the value codec.
enum class CipDataType : std::uint8_t { Bool = 0, Sint, Int, Dint, Real, String, Dword, Lint };
inline constexpr std::size_t kCipDataTypeCount = 8;

// JSON text of a data type ("dint").
std::string_view data_type_name(CipDataType t) noexcept;

// One tag value. DWORD and LINT values travel as Bytes.
class CipValue {
 public:
  enum class Kind : std::uint8_t { Bool = 0, Sint, Int, Dint, Real, String, Bytes };
  using Storage = std::variant<bool, std::int8_t, std::int16_t, std::int32_t, float, std::string, Bytes>;

  CipValue() : v_(std::int32_t{0}) {}
  explicit CipValue(Storage v) : v_(std::move(v)) {}

  static CipValue of_bool(bool v) { return CipValue(Storage(std::in_place_index<0>, v)); }
  static CipValue of_sint(std::int8_t v) { return CipValue(Storage(std::in_place_index<1>, v)); }
  static CipValue of_int(std::int16_t v) { return CipValue(Storage(std::in_place_index<2>, v)); }
  static CipValue of_dint(std::int32_t v) { return CipValue(Storage(std::in_place_index<3>, v)); }
  static CipValue of_real(float v) { return CipValue(Storage(std::in_place_index<4>, v)); }
  static CipValue of_string(std::string v) { return CipValue(Storage(std::in_place_index<5>, std::move(v))); }
  static CipValue of_bytes(Bytes v) { return CipValue(Storage(std::in_place_index<6>, std::move(v))); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  const Storage& storage() const noexcept { return v_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&v_); }

  // Case name as written in JSON ("Dint").
  std::string_view case_name() const noexcept;

  // Text of the value for log lines: "true", "-5", "1.5000", "[0a, ff]".
  std::string display_value() const;

  friend bool operator==(const CipValue&, const CipValue&) = default;

 private:
  Storage v_;
};

struct CipTag {
  std::string name;
  CipDataType data_type = CipDataType::Dint;
  std::uint16_t element_count = 1;
  std::optional<std::uint16_t> template_id;
  friend bool operator==(const CipTag&, const CipTag&) = default;
};

struct CipTagDef {
  std::string name;
  CipDataType data_type = CipDataType::Dint;
  std::uint16_t element_count = 1;
  CipValue initial_value = CipValue::of_dint(0);
  std::optional<std::uint16_t> template_id;
  friend bool operator==(const CipTagDef&, const CipTagDef&) = default;
};

struct EnipConfig {
  std::string id;
  std::string host;
  std::uint16_t port = 44818;
  std::uint64_t poll_interval_ms = 1000;
  friend bool operator==(const EnipConfig&, const EnipConfig&) = default;
};

// "0.0.0.0"
std::string default_bind_addr();

struct EnipServerConfig {
  std::uint16_t port = 44818;
  std::string bind_addr = default_bind_addr();
  friend bool operator==(const EnipServerConfig&, const EnipServerConfig&) = default;
};

struct EnipDevice {
  std::string host;
  std::uint16_t port = 44818;
  std::uint16_t vendor_id = 0;
  std::string vendor_name;
  std::uint16_t device_type = 0;
  std::uint16_t product_code = 0;
  std::uint8_t revision_major = 0;
  std::uint8_t revision_minor = 0;
  std::uint16_t status = 0;
  std::uint32_t serial_number = 0;
  std::string product_name;
  std::uint8_t state = 0;
  friend bool operator==(const EnipDevice&, const EnipDevice&) = default;
};

struct IdentityInfo {
  std::uint16_t vendor_id = 0;
  std::string vendor_name;
  std::uint16_t device_type = 0;
  std::uint16_t product_code = 0;
  std::uint8_t revision_major = 0;
  std::uint8_t revision_minor = 0;
  std::uint16_t status = 0;
  std::uint32_t serial_number = 0;
  std::string product_name;
  friend bool operator==(const IdentityInfo&, const IdentityInfo&) = default;
};

struct ForwardOpenParams {
  std::uint32_t o_to_t_connection_id = 0;
  std::uint32_t t_to_o_connection_id = 0;
  std::uint16_t connection_serial = 0;
  std::uint16_t vendor_id = 0;
  std::uint32_t originator_serial = 0;
  std::uint8_t timeout_ticks = 10;
  std::uint8_t timeout_multiplier = 1;
  std::uint32_t o_to_t_rpi_us = 0;
  std::uint16_t o_to_t_params = 0;
  std::uint32_t t_to_o_rpi_us = 0;
  std::uint16_t t_to_o_params = 0;
  std::uint8_t transport_class_trigger = 0xA3;
  Bytes connection_path;
  friend bool operator==(const ForwardOpenParams&, const ForwardOpenParams&) = default;
};

struct ForwardOpenResult {
  std::uint32_t o_to_t_connection_id = 0;
  std::uint32_t t_to_o_connection_id = 0;
  std::uint16_t connection_serial = 0;
  std::uint16_t vendor_id = 0;
  std::uint32_t originator_serial = 0;
  friend bool operator==(const ForwardOpenResult&, const ForwardOpenResult&) = default;
};

enum class PacketDirection : std::uint8_t { Tx, Rx };

struct PacketRecord {
  PacketDirection direction = PacketDirection::Tx;
  std::uint16_t command = 0;
  std::uint32_t session = 0;
  std::uint64_t timestamp_ms = 0;
  Bytes bytes;
  friend bool operator==(const PacketRecord&, const PacketRecord&) = default;
};

struct EnipServerLogEntry {
  std::uint64_t timestamp = 0;
  std::string service;
  std::string tag_name;
  std::string message;
  friend bool operator==(const EnipServerLogEntry&, const EnipServerLogEntry&) = default;
};

// One row of server_read_tags: (tag name, type name, value).
using ServerTagRow = std::tuple<std::string, std::string, CipValue>;

// A structure template (user-defined type) of the simulated adapter.
struct CipTemplateMember {
  std::string name;
  CipDataType data_type = CipDataType::Dint;
  std::uint16_t count = 1;  // 0 counts as 1
  friend bool operator==(const CipTemplateMember&, const CipTemplateMember&) = default;
};

struct CipMemberLayout {
  CipTemplateMember member;
  std::uint32_t offset = 0;
  std::uint16_t size = 0;
  friend bool operator==(const CipMemberLayout&, const CipMemberLayout&) = default;
};

struct CipTemplateDef {
  std::string name;
  std::vector<CipTemplateMember> members;
  std::uint16_t template_id = 0;

  std::vector<CipMemberLayout> member_layout() const;
  std::uint16_t structure_size_bytes() const;
  Bytes pack_instance(const std::vector<double>& values) const;
  Bytes build_definition_blob() const;
  std::uint32_t obj_definition_size_words() const;
  // Refuses a template whose instance would not fit the 16-bit sizes above;
  // call it before serving or packing a template built from outside input.
  platform::Result<void> check_size() const;

  friend bool operator==(const CipTemplateDef&, const CipTemplateDef&) = default;
};

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_ms() noexcept;

}  // namespace zel_enip::types
