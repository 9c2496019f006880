// ListIdentity replies come from any host that answers a discovery broadcast.
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/list_identity.hpp"
#include "zel_enip/packets/vendors.hpp"

using namespace zel_enip::packets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto device = parse_list_identity_response(fuzz::input(data, size));
  if (!device) return 0;
  // A reply parses only if it holds at least 24 bytes and its first u16 is the ListIdentity
  // command code.
  FUZZ_CHECK(size >= 24 && platform::load_u16le(data) == kCmdListIdentity);
  FUZZ_CHECK(device->vendor_name == vendor_name_for_id(device->vendor_id));
  // The host stays empty and the port is 44818, whatever the reply contains.
  FUZZ_CHECK(device->host.empty() && device->port == 44818);
  return 0;
}
