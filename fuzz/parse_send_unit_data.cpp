// SendUnitData frames come from the device on the implicit I/O session.
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/send_unit_data.hpp"

using namespace zel_enip::packets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = fuzz::input(data, size);
  const auto parsed = parse_send_unit_data(frame);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty());
    return 0;
  }
  // Any payload is a slice of the frame after an item header and the sequence count.
  FUZZ_CHECK(size >= 32);
  FUZZ_CHECK(parsed->data.empty() || parsed->data.size() + 38 <= size);

  // What we build, we read back the same.
  const auto rebuilt = build_send_unit_data(0x11223344, parsed->connection_id, parsed->sequence, parsed->data);
  FUZZ_CHECK(rebuilt.ok());
  const auto again = parse_send_unit_data(*rebuilt);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *parsed);
  return 0;
}
