// One identity item of a ListIdentity reply, as a device sends it.
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/list_identity.hpp"
#include "zel_enip/packets/vendors.hpp"

using namespace zel_enip::packets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto device = parse_identity_object(fuzz::input(data, size));
  // Fourteen bytes is the shortest item accepted. Anything shorter must come back empty, and
  // anything from 14 bytes on must parse.
  if (size < 14) {
    FUZZ_CHECK(!device);
    return 0;
  }
  FUZZ_CHECK(device.has_value());
  FUZZ_CHECK(device->vendor_id == platform::load_u16le(data));
  // The vendor id is the first u16, and the serial is the u32 in bytes 10 to 13, the last four of
  // those 14.
  FUZZ_CHECK(device->serial_number == platform::load_u32le(data + 10));
  FUZZ_CHECK(device->vendor_name == vendor_name_for_id(device->vendor_id));
  const auto& name = device->product_name;
  // Whatever bytes the device sent, the product name must come out as valid UTF-8 with no trailing
  // NUL.
  FUZZ_CHECK(is_valid_utf8(platform::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())));
  FUZZ_CHECK(name.empty() || name.back() != '\0');
  return 0;
}
