// A datagram reaching the simulator's ListIdentity responder: it answers only a
// whole request (the 24-byte header, command 0x0063, a length the datagram
// holds), so no short spoofed datagram gets the larger reply.
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/sim/identity_responder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagram = fuzz::input(data, size);
  const bool answered = zel_enip::sim::is_list_identity_request(datagram);
  const bool whole = size >= 24 && platform::load_u16le(data) == 0x0063 && platform::load_u16le(data + 2) <= size - 24;
  FUZZ_CHECK(answered == whole);
  return 0;
}
