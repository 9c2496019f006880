// Read Tag replies come from the device the scanner polls.
#include <cstring>

#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/cip_replies.hpp"
#include "zel_enip/packets/cip_value.hpp"

using namespace zel_enip::packets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = parse_read_tag_response(fuzz::input(data, size));
  if (!value) {
    FUZZ_CHECK(!value.error().message().empty());
    return 0;
  }
  FUZZ_CHECK(size >= 6 && data[0] == 0xCC && (data[2] == 0x00 || data[2] == 0x06));
  // A structure (type 0x02A0): the instance bytes after the u16 that follows the type.
  if (data[4] == 0xA0 && data[5] == 0x02) {
    FUZZ_CHECK(size >= 8);
    FUZZ_CHECK(*value == zel_enip::types::CipValue::of_bytes(platform::Bytes(data + 8, data + size)));
    return 0;
  }
  // Otherwise the value is what the codec decodes from byte 6 under the type code at byte 4.
  const auto direct = decode_cip_value(data[4], fuzz::input(data + 6, size - 6));
  FUZZ_CHECK(direct.ok());
  const float* a = value->get_if<float>();
  const float* b = direct->get_if<float>();
  if (a != nullptr && b != nullptr) {
    FUZZ_CHECK(std::memcmp(a, b, sizeof(float)) == 0);
  } else {
    FUZZ_CHECK(*value == *direct);
  }
  return 0;
}
