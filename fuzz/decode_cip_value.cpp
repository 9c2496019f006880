// Tag values arrive from the device in Read Tag replies and from clients in Write
// Tag requests to the adapter. The first byte picks the type code.
#include <cstring>

#include "fuzz/fuzz_check.hpp"
#include "zel_enip/packets/cip_value.hpp"

using namespace zel_enip::packets;
using zel_enip::types::CipValue;

namespace {

bool same_value(const CipValue& a, const CipValue& b) {
  const float* fa = a.get_if<float>();
  const float* fb = b.get_if<float>();
  if (fa != nullptr && fb != nullptr) return std::memcmp(fa, fb, sizeof(float)) == 0;  // NaN bits too
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t code = data[0];
  const auto value_bytes = fuzz::input(data + 1, size - 1);
  const auto decoded = decode_cip_value(code, value_bytes);
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message().empty());
    return 0;
  }
  if (const auto* text = decoded->get_if<std::string>()) {
    FUZZ_CHECK(is_valid_utf8(platform::ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size())));
  }

  // Encoding the value and decoding it again gives it back, for the codes whose
  // encoding keeps the whole value (a STRING up to 82 bytes; LINT goes out as DWORD).
  const auto encoded = encode_cip_value(*decoded);
  if (encoded.type_code == kCipCodeString) FUZZ_CHECK(encoded.bytes.size() == kCipStringWireSize);
  const bool keeps_all = code == kCipCodeBool || code == kCipCodeSint || code == kCipCodeInt ||
                         code == kCipCodeDint || code == kCipCodeReal || code == kCipCodeDword ||
                         (code == kCipCodeString && decoded->get_if<std::string>()->size() <= kCipStringMaxText);
  if (keeps_all) {
    FUZZ_CHECK(encoded.type_code == code);
    const auto again = decode_cip_value(encoded.type_code, encoded.bytes);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(same_value(*again, *decoded));
  }
  return 0;
}
