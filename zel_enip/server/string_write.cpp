#include "zel_enip/server/string_write.hpp"

#include "zel_enip/packets/cip_data_types.hpp"
#include "zel_enip/packets/cip_value.hpp"

namespace zel_enip::server {

namespace {

namespace pk = zel_enip::packets;
using platform::ByteView;

// The structure handle of the predefined STRING type.
constexpr std::uint16_t kStringStructureHandle = 0x0FCE;
// The STRING structure: LEN, then DATA of 82 bytes, padded to 88.
constexpr std::size_t kStructureData = 4 + pk::kCipStringMaxText;

StringWrite text_of(ByteView data, std::size_t from, std::size_t length) {
  return {pk::utf8_lossy(data.subspan(from, length)), std::nullopt};
}

StringWrite refuse(StringRefusal why) { return {{}, why}; }

// Data of a type 0xD0 write. A 2-byte length with exactly that many characters
// can never also read as a 4-byte length with its text, so at most one form fits.
StringWrite decode_elementary(ByteView data) {
  const std::size_t n = data.size();
  const std::optional<std::size_t> own =
      n >= 4 ? std::optional<std::size_t>(platform::load_u32le(data.data())) : std::nullopt;
  const std::optional<std::size_t> published =
      n >= 2 ? std::optional<std::size_t>(platform::load_u16le(data.data())) : std::nullopt;
  if (own && *own <= pk::kCipStringMaxText && 4 + *own <= n && n <= pk::kCipStringWireSize) {
    return text_of(data, 4, *own);
  }
  if (published && n == 2 + *published) {
    if (*published > pk::kCipStringMaxText) return refuse(StringRefusal::TooMuchData);
    return text_of(data, 2, *published);
  }
  if (!published) return refuse(StringRefusal::NotEnoughData);
  // A length the tag could hold, with the wrong number of bytes after it.
  if (own && *own <= pk::kCipStringMaxText) {
    return refuse(n < 4 + *own ? StringRefusal::NotEnoughData : StringRefusal::TooMuchData);
  }
  if (*published <= pk::kCipStringMaxText) {
    return refuse(n < 2 + *published ? StringRefusal::NotEnoughData : StringRefusal::TooMuchData);
  }
  return refuse(StringRefusal::NotAString);
}

StringWrite decode_structure(ByteView data) {
  if (data.size() < kStructureData) return refuse(StringRefusal::NotEnoughData);
  if (data.size() != kStructureData && data.size() != pk::kCipStringWireSize) {
    return refuse(StringRefusal::TooMuchData);
  }
  const std::size_t length = platform::load_u32le(data.data());
  if (length > pk::kCipStringMaxText) return refuse(StringRefusal::TooMuchData);
  return text_of(data, 4, length);
}

}  // namespace

StringWrite decode_string_write(ByteView typed) {
  if (typed.size() >= 4 && typed[0] == pk::kCipCodeString) return decode_elementary(typed.subspan(4));
  if (typed.size() >= 4 && platform::load_u16le(typed.data()) == kStructureTypeWord &&
      platform::load_u16le(typed.data() + 2) == kStringStructureHandle) {
    if (typed.size() < 6) return refuse(StringRefusal::NotEnoughData);
    return decode_structure(typed.subspan(6));
  }
  return refuse(StringRefusal::NotAString);
}

}  // namespace zel_enip::server
