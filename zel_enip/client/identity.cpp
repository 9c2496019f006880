/*
 * Reads a device's identity by fetching attributes 1 to 7 of instance 1 of class 0x01, one at a
 * time, and packing them into IdentityInfo. The EnipClient overload holds the session lock for the
 * whole read and adds the vendor name looked up from the vendor id.
 */
#include "zel_enip/client/identity.hpp"

#include <string_view>

#include "platform/json/json.hpp"
#include "zel_enip/client/cip_services.hpp"
#include "zel_enip/packets/vendors.hpp"

namespace zel_enip::client {

namespace {

constexpr std::uint16_t kIdentityClass = 0x01;
constexpr std::uint32_t kIdentityInstance = 1;

}  // namespace

// Decodes a string with a one-byte length prefix. For example, {3,'A','B','C'} gives "ABC", while
// a length of 3 in only 3 bytes gives an empty string because the text must fit after the prefix.
// Trailing NULs are stripped after the UTF-8 pass.
std::string product_name_from(ByteView data) {
  if (data.empty()) return {};
  const std::size_t length = data[0];
  if (length >= data.size()) return {};
  std::string name = platform::json::valid_utf8(
      std::string_view(reinterpret_cast<const char*>(data.data() + 1), length));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

Task<Result<types::IdentityInfo>> get_identity(EthernetIpClient& session) {
  types::IdentityInfo info;
  const auto u16 = [&](std::uint16_t attribute) {
    return get_attribute_single_u16(session, kIdentityClass, kIdentityInstance, attribute);
  };
  const auto bytes = [&](std::uint16_t attribute) {
    return get_attribute_single_bytes(session, kIdentityClass, kIdentityInstance, attribute);
  };

  // Attributes are read in order, and any failed read except the name ends the call with that
  // read's error.
  auto vendor = co_await u16(1);
  if (!vendor) co_return std::move(vendor).error();
  info.vendor_id = *vendor;
  auto device_type = co_await u16(2);
  if (!device_type) co_return std::move(device_type).error();
  info.device_type = *device_type;
  auto product_code = co_await u16(3);
  if (!product_code) co_return std::move(product_code).error();
  info.product_code = *product_code;

  auto revision = co_await bytes(4);
  if (!revision) co_return std::move(revision).error();
  if (revision->size() < 2) co_return platform::fail("short revision attribute");
  info.revision_major = (*revision)[0];
  info.revision_minor = (*revision)[1];

  auto status = co_await u16(5);
  if (!status) co_return std::move(status).error();
  info.status = *status;

  auto serial = co_await bytes(6);
  if (!serial) co_return std::move(serial).error();
  if (serial->size() < 4) co_return platform::fail("short u32 attribute");
  info.serial_number = platform::load_u32le(serial->data());

  // The product name is optional: a failed read leaves it empty and the identity still succeeds.
  auto name = co_await bytes(7);
  if (name) info.product_name = product_name_from(*name);
  co_return info;
}

Task<ProtocolResult<types::IdentityInfo>> get_identity(EnipClient& client) {
  // The session lock lives until this coroutine returns, so no other user interleaves requests
  // with the identity reads.
  auto session = co_await client.lock_session();
  auto info = as_protocol(co_await get_identity(*session));
  if (info) info->vendor_name = std::string(packets::vendor_name_for_id(info->vendor_id));
  co_return info;
}

}  // namespace zel_enip::client
