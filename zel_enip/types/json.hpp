// JSON forms of the shared records. Every record reads from an object by field
// name or from a positional array in declaration order and writes as an object
// with its keys in declaration order:
//
//   auto tag = zel_enip::types::from_json<CipTag>(args["tag"]);   // Result<CipTag>
//   std::string text = zel_enip::types::write_json(to_json(tags)); // compact text
//
// Lists (std::vector), optionals and server tag rows (a three-element array) come
// with the generic codecs of platform/json.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/json.hpp"
#include "zel_enip/types/types.hpp"

namespace platform::json {

// "bool" ... "lint"; also {"dint": null}.
template <>
struct Codec<zel_enip::types::CipDataType> {
  // The text returned here is what read errors say was expected.
  static std::string expecting() { return "enum CipDataType"; }
  static Result<zel_enip::types::CipDataType> read(const Json& value);
  static Json write(zel_enip::types::CipDataType value);
};

// "Tx" or "Rx".
template <>
struct Codec<zel_enip::types::PacketDirection> {
  static std::string expecting() { return "enum PacketDirection"; }
  static Result<zel_enip::types::PacketDirection> read(const Json& value);
  static Json write(zel_enip::types::PacketDirection value);
};

// An object whose only key is the case name: {"Dint":5}, {"Real":1.5}, {"Bytes":[1,2]};
// a Real that is not finite is written as null (and null is not read back).
template <>
struct Codec<zel_enip::types::CipValue> {
  // Json.cpp uses this text when the value is not an object at all.
  static std::string expecting() { return "enum CipValue"; }
  static Result<zel_enip::types::CipValue> read(const Json& value);
  static Json write(const zel_enip::types::CipValue& value);
};

template <>
struct Schema<zel_enip::types::CipTag> {
  using T = zel_enip::types::CipTag;
  static constexpr std::string_view name = "CipTag";
  // Only name is marked required; per the header, the positional form is [name, data_type,
  // element_count, template_id].
  static constexpr auto fields = std::make_tuple(required("name", &T::name), field("data_type", &T::data_type),
                                                 field("element_count", &T::element_count),
                                                 field("template_id", &T::template_id));
};

template <>
struct Schema<zel_enip::types::CipTagDef> {
  using T = zel_enip::types::CipTagDef;
  static constexpr std::string_view name = "CipTagDef";
  // Initial_value uses the CipValue codec, so it reads from a single-key object such as
  // {"Real":0}.
  static constexpr auto fields =
      std::make_tuple(required("name", &T::name), field("data_type", &T::data_type),
                      field("element_count", &T::element_count), field("initial_value", &T::initial_value),
                      field("template_id", &T::template_id));
};

template <>
struct Schema<zel_enip::types::EnipConfig> {
  using T = zel_enip::types::EnipConfig;
  static constexpr std::string_view name = "EnipConfig";
  // Host is required; id, port and poll_interval_ms use field.
  static constexpr auto fields = std::make_tuple(field("id", &T::id), required("host", &T::host),
                                                 field("port", &T::port),
                                                 field("poll_interval_ms", &T::poll_interval_ms));
};

template <>
struct Schema<zel_enip::types::EnipServerConfig> {
  using T = zel_enip::types::EnipServerConfig;
  static constexpr std::string_view name = "EnipServerConfig";
  static constexpr auto fields = std::make_tuple(field("port", &T::port), field("bind_addr", &T::bind_addr));
};

template <>
struct Schema<zel_enip::types::ForwardOpenParams> {
  using T = zel_enip::types::ForwardOpenParams;
  static constexpr std::string_view name = "ForwardOpenParams";
  // Every key is marked required except timeout_ticks, timeout_multiplier and
  // transport_class_trigger.
  static constexpr auto fields = std::make_tuple(
      required("o_to_t_connection_id", &T::o_to_t_connection_id),
      required("t_to_o_connection_id", &T::t_to_o_connection_id),
      required("connection_serial", &T::connection_serial), required("vendor_id", &T::vendor_id),
      required("originator_serial", &T::originator_serial), field("timeout_ticks", &T::timeout_ticks),
      field("timeout_multiplier", &T::timeout_multiplier), required("o_to_t_rpi_us", &T::o_to_t_rpi_us),
      required("o_to_t_params", &T::o_to_t_params), required("t_to_o_rpi_us", &T::t_to_o_rpi_us),
      required("t_to_o_params", &T::t_to_o_params), field("transport_class_trigger", &T::transport_class_trigger),
      required("connection_path", &T::connection_path));
};

// The records below are results and event payloads; they also read back (every
// field defaulted), which tests and peers use.

template <>
struct Schema<zel_enip::types::EnipDevice> {
  using T = zel_enip::types::EnipDevice;
  static constexpr std::string_view name = "EnipDevice";
  static constexpr auto fields = std::make_tuple(
      field("host", &T::host), field("port", &T::port), field("vendor_id", &T::vendor_id),
      field("vendor_name", &T::vendor_name), field("device_type", &T::device_type),
      field("product_code", &T::product_code), field("revision_major", &T::revision_major),
      field("revision_minor", &T::revision_minor), field("status", &T::status),
      field("serial_number", &T::serial_number), field("product_name", &T::product_name),
      field("state", &T::state));
};

template <>
struct Schema<zel_enip::types::IdentityInfo> {
  using T = zel_enip::types::IdentityInfo;
  static constexpr std::string_view name = "IdentityInfo";
  static constexpr auto fields = std::make_tuple(
      field("vendor_id", &T::vendor_id), field("vendor_name", &T::vendor_name),
      field("device_type", &T::device_type), field("product_code", &T::product_code),
      field("revision_major", &T::revision_major), field("revision_minor", &T::revision_minor),
      field("status", &T::status), field("serial_number", &T::serial_number),
      field("product_name", &T::product_name));
};

template <>
struct Schema<zel_enip::types::ForwardOpenResult> {
  using T = zel_enip::types::ForwardOpenResult;
  static constexpr std::string_view name = "ForwardOpenResult";
  static constexpr auto fields = std::make_tuple(
      field("o_to_t_connection_id", &T::o_to_t_connection_id),
      field("t_to_o_connection_id", &T::t_to_o_connection_id), field("connection_serial", &T::connection_serial),
      field("vendor_id", &T::vendor_id), field("originator_serial", &T::originator_serial));
};

template <>
struct Schema<zel_enip::types::PacketRecord> {
  using T = zel_enip::types::PacketRecord;
  static constexpr std::string_view name = "PacketRecord";
  // Direction writes as "Tx" or "Rx" through the PacketDirection codec.
  static constexpr auto fields =
      std::make_tuple(field("direction", &T::direction), field("command", &T::command),
                      field("session", &T::session), field("timestamp_ms", &T::timestamp_ms),
                      field("bytes", &T::bytes));
};

template <>
struct Schema<zel_enip::types::EnipServerLogEntry> {
  using T = zel_enip::types::EnipServerLogEntry;
  static constexpr std::string_view name = "EnipServerLogEntry";
  // Written_point in the simulator matches on service and tag_name, with service needing to be
  // exactly "write".
  static constexpr auto fields = std::make_tuple(field("timestamp", &T::timestamp), field("service", &T::service),
                                                 field("tag_name", &T::tag_name), field("message", &T::message));
};

}  // namespace platform::json

namespace zel_enip::types {

using platform::json::from_json;
using platform::json::from_json_text;
using platform::json::Json;
using platform::json::to_json;
using platform::json::write_json;

}  // namespace zel_enip::types
