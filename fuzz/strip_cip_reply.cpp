// The common CIP reply header of every reply a device sends.
#include <algorithm>

#include "fuzz/fuzz_check.hpp"
#include "zel_enip/client/strip_cip_reply.hpp"

using zel_enip::client::strip_cip_reply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = fuzz::input(data, size);
  const auto stripped = strip_cip_reply(reply);
  const bool success = size >= 4 && (data[2] == 0x00 || data[2] == 0x06);
  FUZZ_CHECK(stripped.ok() == success);
  if (!stripped) return 0;
  // Exactly the bytes after the header and its additional-status words.
  const std::size_t start = std::min<std::size_t>(size, 4 + 2 * std::size_t{data[3]});
  FUZZ_CHECK(stripped->size() == size - start);
  FUZZ_CHECK(std::equal(stripped->begin(), stripped->end(), reply.begin() + static_cast<std::ptrdiff_t>(start)));
  return 0;
}
