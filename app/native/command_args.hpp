// The argument shapes of the commands: one record per shape, with its keys in
// the order they are read. Keys are the camelCase forms of the parameter
// names; an optional member is a key that may be absent or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/native/sim_points.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "zel_enip/types/json.hpp"
#include "zel_enip/types/types.hpp"

namespace tarnwick_lib {

using platform::json::Json;
namespace types = zel_enip::types;

// Names one JSON key and the member of A that its value is read into.
template <class A, class M>
struct ArgKey {
  std::string_view key;
  M A::*member;
};

// Lets the two template types be deduced from the member pointer, so each shape's keys tuple can
// be written without spelling them out.
template <class A, class M>
constexpr ArgKey<A, M> arg(std::string_view key, M A::*member) {
  return {key, member};
}

// Specialise with `keys`: a tuple of ArgKey in reading order.
template <class A>
struct ArgShape;

// The shape for commands that read no keys; its empty keys tuple makes read_args return a default
// NoArgs without looking at the JSON.
struct NoArgs {
  friend bool operator==(const NoArgs&, const NoArgs&) = default;
};
template <>
struct ArgShape<NoArgs> {
  static constexpr auto keys = std::tuple<>();
};

// Reads the keys in order; the first failing one decides, with the bridge's
// texts "command {} missing required key {}" and "invalid args `{}` for command `{}`: {}".
template <class A>
platform::Result<A> read_args(std::string_view command, const Json& args) {
  // A must be default-constructible; a member keeps its default only if reading stops before its
  // key.
  A out{};
  // Holds the error of the one key that failed, if any.
  std::optional<platform::Error> error;
  // Expands every ArgKey of the shape into one && fold, in tuple order.
  std::apply(
      [&](const auto&... k) {
        // The && fold short-circuits: once one key's lambda returns false, no later key is read,
        // so the stored error is always the first failure. The cast discards the fold's bool.
        static_cast<void>(([&] {
           using M = std::remove_cvref_t<decltype(out.*k.member)>;
           // The command name is passed along so that the error text can name it.
           auto value = platform::json::read_arg<M>(args, command, k.key);
           if (!value) {
             error = std::move(value).error();
             return false;
           }
           // Each value is moved into its member only after it parsed, so a key is never
           // half-written.
           out.*k.member = std::move(*value);
           return true;
         }() && ...));
      },
      ArgShape<A>::keys);
  // Returns the first failure instead of the partly filled record.
  if (error) return std::move(*error);
  return out;
}

struct ConnectArgs {
  types::EnipConfig config;
};
template <>
struct ArgShape<ConnectArgs> {
  // A single key whose whole value is parsed as one EnipConfig by its own JSON reader.
  static constexpr auto keys = std::make_tuple(arg("config", &ConnectArgs::config));
};

struct ReadTagsArgs {
  std::vector<types::CipTag> tags;
};
template <>
struct ArgShape<ReadTagsArgs> {
  static constexpr auto keys = std::make_tuple(arg("tags", &ReadTagsArgs::tags));
};

struct WriteTagArgs {
  types::CipTag tag;
  types::CipValue value;
};
template <>
struct ArgShape<WriteTagArgs> {
  static constexpr auto keys = std::make_tuple(arg("tag", &WriteTagArgs::tag), arg("value", &WriteTagArgs::value));
};

struct DiscoverDevicesArgs {
  // Absent or null leaves this empty; the shape itself sets no default time.
  std::optional<std::uint64_t> timeout_ms;
};
template <>
struct ArgShape<DiscoverDevicesArgs> {
  static constexpr auto keys = std::make_tuple(arg("timeoutMs", &DiscoverDevicesArgs::timeout_ms));
};

struct CipGetAttributeArgs {
  // These zeros are only the starting values; a successful read always overwrites all three.
  std::uint16_t class_id = 0;
  std::uint32_t instance_id = 0;
  std::uint16_t attribute_id = 0;
};
template <>
struct ArgShape<CipGetAttributeArgs> {
  static constexpr auto keys = std::make_tuple(arg("classId", &CipGetAttributeArgs::class_id),
                                               arg("instanceId", &CipGetAttributeArgs::instance_id),
                                               arg("attributeId", &CipGetAttributeArgs::attribute_id));
};

struct CipSetAttributeArgs {
  std::uint16_t class_id = 0;
  std::uint32_t instance_id = 0;
  std::uint16_t attribute_id = 0;
  platform::Bytes data;
};
template <>
struct ArgShape<CipSetAttributeArgs> {
  // Read order decides the error: with classId missing and data malformed, the answer names
  // classId and data is never parsed.
  static constexpr auto keys = std::make_tuple(
      arg("classId", &CipSetAttributeArgs::class_id), arg("instanceId", &CipSetAttributeArgs::instance_id),
      arg("attributeId", &CipSetAttributeArgs::attribute_id), arg("data", &CipSetAttributeArgs::data));
};

struct CipGenericArgs {
  std::uint8_t service = 0;
  std::uint16_t class_id = 0;
  std::uint32_t instance_id = 0;
  // Reading attributeId before data means a bad attributeId is reported even when data is also
  // wrong.
  std::optional<std::uint16_t> attribute_id;  // none: no attribute in the path
  platform::Bytes data;
};
template <>
struct ArgShape<CipGenericArgs> {
  static constexpr auto keys = std::make_tuple(
      arg("service", &CipGenericArgs::service), arg("classId", &CipGenericArgs::class_id),
      arg("instanceId", &CipGenericArgs::instance_id), arg("attributeId", &CipGenericArgs::attribute_id),
      arg("data", &CipGenericArgs::data));
};

struct ForwardOpenArgs {
  types::ForwardOpenParams params;
};
template <>
struct ArgShape<ForwardOpenArgs> {
  static constexpr auto keys = std::make_tuple(arg("params", &ForwardOpenArgs::params));
};

struct ForwardCloseArgs {
  std::uint16_t connection_serial = 0;
  std::uint16_t vendor_id = 0;
  std::uint32_t originator_serial = 0;
  platform::Bytes connection_path;
};
template <>
struct ArgShape<ForwardCloseArgs> {
  // Four keys in this order; the record gains no members beyond them, so any other key in the JSON
  // is not read.
  static constexpr auto keys = std::make_tuple(arg("connectionSerial", &ForwardCloseArgs::connection_serial),
                                               arg("vendorId", &ForwardCloseArgs::vendor_id),
                                               arg("originatorSerial", &ForwardCloseArgs::originator_serial),
                                               arg("connectionPath", &ForwardCloseArgs::connection_path));
};

struct ListClassInstancesArgs {
  std::uint16_t class_id = 0;
  // Absent or null leaves max empty.
  std::optional<std::uint32_t> max;
};
template <>
struct ArgShape<ListClassInstancesArgs> {
  static constexpr auto keys =
      std::make_tuple(arg("classId", &ListClassInstancesArgs::class_id), arg("max", &ListClassInstancesArgs::max));
};

struct ServerStartArgs {
  types::EnipServerConfig config;
  std::vector<types::CipTagDef> tags;
};
template <>
struct ArgShape<ServerStartArgs> {
  static constexpr auto keys =
      std::make_tuple(arg("config", &ServerStartArgs::config), arg("tags", &ServerStartArgs::tags));
};

struct ServerWriteTagArgs {
  std::string name;
  types::CipValue value;
};
template <>
struct ArgShape<ServerWriteTagArgs> {
  static constexpr auto keys =
      std::make_tuple(arg("name", &ServerWriteTagArgs::name), arg("value", &ServerWriteTagArgs::value));
};

struct ServerSetTagsArgs {
  std::vector<types::CipTagDef> new_tags;
};
template <>
struct ArgShape<ServerSetTagsArgs> {
  static constexpr auto keys = std::make_tuple(arg("newTags", &ServerSetTagsArgs::new_tags));
};

struct SimStartArgs {
  std::vector<SimPointDef> points;
  std::vector<SimUdtDef> udts;
  // Read last, after points and udts, so a bad port shows only once both lists parsed.
  std::uint16_t port = 0;
};
template <>
struct ArgShape<SimStartArgs> {
  static constexpr auto keys = std::make_tuple(arg("points", &SimStartArgs::points), arg("udts", &SimStartArgs::udts),
                                               arg("port", &SimStartArgs::port));
};

struct SimSetValueArgs {
  std::string key;
  // A JSON number read as a double; any range rule belongs to the command that uses it.
  double value = 0;
};
template <>
struct ArgShape<SimSetValueArgs> {
  static constexpr auto keys =
      std::make_tuple(arg("key", &SimSetValueArgs::key), arg("value", &SimSetValueArgs::value));
};

struct SimSetBoolArgs {
  std::string key;
  // Defaults to false, but only until the active key is read.
  bool active = false;
};
template <>
struct ArgShape<SimSetBoolArgs> {
  static constexpr auto keys =
      std::make_tuple(arg("key", &SimSetBoolArgs::key), arg("active", &SimSetBoolArgs::active));
};

}  // namespace tarnwick_lib
