// Forward Open replies come from the device an I/O connection is opened to.
#include "fuzz/fuzz_check.hpp"
#include "zel_enip/client/strip_cip_reply.hpp"
#include "zel_enip/packets/cip_replies.hpp"

using namespace zel_enip::packets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = fuzz::input(data, size);
  const auto result = parse_forward_open_response(reply);
  const auto stripped = zel_enip::client::strip_cip_reply(reply);
  // The parse must succeed exactly when the common header strips cleanly and at least 16 payload
  // bytes remain, so a shorter payload fails instead of being read past its end.
  FUZZ_CHECK(result.ok() == (stripped.ok() && stripped->size() >= 16));
  if (!result) return 0;
  const std::uint8_t* d = stripped->data();
  // The fields sit back to back, little-endian, in the stripped payload: u32 ids at 0 and 4, u16s
  // at 8 and 10, and a u32 at 12 that ends at byte 16.
  FUZZ_CHECK(result->o_to_t_connection_id == platform::load_u32le(d));
  FUZZ_CHECK(result->t_to_o_connection_id == platform::load_u32le(d + 4));
  FUZZ_CHECK(result->connection_serial == platform::load_u16le(d + 8));
  FUZZ_CHECK(result->vendor_id == platform::load_u16le(d + 10));
  FUZZ_CHECK(result->originator_serial == platform::load_u32le(d + 12));
  return 0;
}
