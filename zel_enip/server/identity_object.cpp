/*
 * Answers the constant objects' read services from attribute tables. Get_Attribute_Single parses
 * class, instance and attribute from the request path, picks the table lookup for that class from
 * kFixedObjects, and replies with that attribute's bytes. Get_Attributes_All concatenates the
 * identity table in order and logs one entry. Both build their replies with ok_reply or a
 * status-only reply.
 */
#include "zel_enip/server/identity_object.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/paths.hpp"
#include "zel_enip/server/router.hpp"
#include "zel_enip/server/router_support.hpp"

namespace zel_enip::server {

namespace {

constexpr std::uint32_t kInstanceOne = 1;
constexpr std::uint16_t kClassBaseEnergy = 0x4F;
constexpr std::uint16_t kClassElectricalEnergy = 0x4E;
// Get_Attribute_Single answers a path it cannot read with 0x06.
constexpr std::uint8_t kStatusUnreadablePath = 0x06;

// Written as a short string, one length byte followed by the text: 08 and eight bytes in the test
// reply.
constexpr std::string_view kProductName = "ENIP-Sim";

// Little-endian, as the test replies show: 1 becomes 01 00.
Bytes u16_bytes(std::uint16_t v) { return std::move(platform::ByteWriter(2).u16(v)).take(); }
Bytes u32_bytes(std::uint32_t v) { return std::move(platform::ByteWriter(4).u32(v)).take(); }

const std::vector<FixedAttribute>& identity_table() {
  // A function-local static, built once on first use; the order of its entries is the byte order
  // of the Get_Attributes_All reply.
  static const std::vector<FixedAttribute> table = {
      {1, u16_bytes(1)},           // vendor id
      {2, u16_bytes(14)},          // device type
      {3, u16_bytes(80)},          // product code
      {4, Bytes{20, 11}},          // revision major, minor
      {5, u16_bytes(0x0020)},      // status
      {6, u32_bytes(0x12345678)},  // serial number
      {7, std::move(platform::ByteWriter(1 + kProductName.size())
                        .u8(static_cast<std::uint8_t>(kProductName.size()))
                        .text(kProductName))
              .take()},  // product name, short string
  };
  return table;
}

using AttributeLookup = std::optional<Bytes> (*)(std::uint16_t);

// The objects Get_Attribute_Single reaches; each has instance 1 only.
struct FixedObject {
  std::uint16_t class_id;
  AttributeLookup attribute;
};

// A class with no entry here, or a lookup that finds no such attribute, ends in
// kStatusNotSupported.
constexpr std::array<FixedObject, 3> kFixedObjects{{
    {kClassIdentity, identity_attribute},
    {kClassBaseEnergy, energy_base_attribute},
    {kClassElectricalEnergy, electrical_energy_attribute},
}};

Bytes ok_reply(std::uint8_t service, ByteView data) {
  auto out = detail::reply_head(service, kStatusOk, data.size());
  out.bytes(data);
  return std::move(out).take();
}

}  // namespace

std::optional<Bytes> find_attribute(std::span<const FixedAttribute> table, std::uint16_t id) {
  // Linear scan that returns a copy of the first entry with that id, and nothing when the id is
  // absent.
  const auto it = std::find_if(table.begin(), table.end(), [id](const FixedAttribute& a) { return a.id == id; });
  if (it == table.end()) return std::nullopt;
  return it->value;
}

std::optional<Bytes> identity_attribute(std::uint16_t attribute) { return find_attribute(identity_table(), attribute); }

Bytes identity_get_attributes_all(ByteView request, const LogSender& log) {
  platform::ByteWriter data;
  // Seven values of 2, 2, 2, 2, 2, 4 and 9 bytes give 23 data bytes.
  for (const auto& a : identity_table()) data.bytes(a.value);
  log.log("identity", "GetAttributesAll Identity (controller props)");
  static_cast<void>(request);  // any attribute and data: the whole object
  return ok_reply(kServiceGetAttributesAll, data.view());
}

Bytes handle_get_attribute_single(ByteView request) {
  const auto target = parse_cip_class_instance_attr(request);
  if (!target) return cip_status_reply(kServiceGetAttributeSingle, kStatusUnreadablePath);
  // Any other instance, including 2, skips every table and is answered as not supported.
  if (target->instance == kInstanceOne) {
    for (const auto& object : kFixedObjects) {
      if (object.class_id != target->class_id) continue;
      if (auto value = object.attribute(target->attribute)) return ok_reply(kServiceGetAttributeSingle, *value);
    }
  }
  return cip_status_reply(kServiceGetAttributeSingle, kStatusNotSupported);
}

}  // namespace zel_enip::server
