// Write Tag replies come from the device the scanner writes to.
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/cip_replies.hpp"

using namespace zel_enip::packets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = parse_write_tag_response(fuzz::input(data, size));
  // Only a whole header with the Write Tag reply service and status 0 succeeds.
  FUZZ_CHECK(result.ok() == (size >= 4 && data[0] == 0xCD && data[2] == 0x00));
  if (!result) FUZZ_CHECK(!result.error().message().empty());
  return 0;
}
