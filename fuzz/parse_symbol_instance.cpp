// Symbol records come from the device during a tag browse.
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/cip_replies.hpp"

using namespace zel_enip::packets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tag = parse_symbol_instance(fuzz::input(data, size));
  if (!tag) return 0;
  FUZZ_CHECK(size >= 8);
  const std::uint32_t n = platform::load_u32le(data);
  // The record opens with a u32 name length, which must be from 1 to 255 and match the parsed
  // name's size.
  FUZZ_CHECK(n >= 1 && n <= 255 && tag->name.size() == n);
  FUZZ_CHECK(size >= n + (n % 2) + 6);
  FUZZ_CHECK(tag->element_count >= 1);
  // The type word follows the name padded to even, so for n = 3 it sits at 4 + 3 + 1 = 8. Its top
  // bit marks a structure, whose low 12 bits are the template id.
  const std::uint16_t word = platform::load_u16le(data + 4 + n + (n % 2));
  if (word & 0x8000) {
    FUZZ_CHECK(tag->template_id == static_cast<std::uint16_t>(word & 0x0FFF));
  } else {
    FUZZ_CHECK(!tag->template_id);
  }
  return 0;
}
