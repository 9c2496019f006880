/*
 * Converts tag values between CIP wire bytes and CipValue, and checks or repairs UTF-8 text.
 * decode_cip_value reads only the first element for the given type code, and STRING text goes
 * through utf8_lossy. The three encoders all call encode_with. They differ in whether BOOL and
 * SINT take 4 bytes or 1, and whether Bytes go out as LINT or DWORD. The write encoder first runs
 * check_cip_write_value, so a STRING too long to fit is refused before any bytes are built.
 * utf8_sequence is the single scanner behind both is_valid_utf8 and utf8_lossy.
 */
#include "zel_enip/packets/cip_value.hpp"

#include <algorithm>
#include <variant>

#include "zel_enip/packets/format_text.hpp"

namespace zel_enip::packets {

namespace {

// Length of the valid UTF-8 sequence at data[i], or 0 when it is invalid; `bad`
// is set to how many bytes form the maximal invalid subpart (at least 1).
std::size_t utf8_sequence(ByteView data, std::size_t i, std::size_t& bad) noexcept {
  const std::uint8_t b0 = data[i];
  bad = 1;
  // An ASCII byte is a complete one-byte sequence.
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // lo and hi bound only the second byte. Every later continuation byte must be 0x80 to 0xBF.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  // 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms. Lone
  // continuation bytes (0x80 to 0xBF) and 0xF5 to 0xFF reach the else branch and are invalid.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of the data is invalid, and bad keeps the bytes matched so
    // far. For example, "E2 82" at the end gives bad 2, which becomes one replacement.
    if (i + k >= data.size()) return 0;
    const std::uint8_t b = data[i + k];
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // bad counts the lead byte plus each accepted continuation. For "ED A0", A0 exceeds hi 0x9F at
    // k 1, so bad stays 1 and ED and A0 are replaced separately.
    bad = k + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(ByteView data) noexcept {
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t bad = 0;
    // Validation needs only success or failure, so bad is not used here.
    const std::size_t n = utf8_sequence(data, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(ByteView data) {
  std::string out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(data, i, bad);
    if (n == 0) {
      // Appends U+FFFD in UTF-8 and skips the maximal invalid subpart. "41 FF E2 82" becomes "A",
      // one U+FFFD for FF, and one for "E2 82".
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(reinterpret_cast<const char*>(data.data() + i), n);
      i += n;
    }
  }
  return out;
}

platform::Result<CipValue> decode_cip_value(std::uint8_t type_code, ByteView data) {
  // Each case reads from the start of data and stops after one element, so any following bytes are
  // ignored.
  platform::ByteReader r(data);
  switch (type_code) {
    case kCipCodeBool:
      // Any nonzero first byte is true. Only one byte is read, so the 4-byte reply form and the
      // 1-byte write form decode alike.
      if (auto b = r.u8()) return CipValue::of_bool(*b != 0);
      return platform::fail("No data for BOOL");
    case kCipCodeSint:
      if (auto b = r.u8()) return CipValue::of_sint(static_cast<std::int8_t>(*b));
      return platform::fail("No data for SINT");
    case kCipCodeInt:
      // The unsigned read is reinterpreted as signed. As the tests show, "00 80" gives -32768.
      if (auto v = r.u16()) return CipValue::of_int(static_cast<std::int16_t>(*v));
      return platform::fail("Not enough data for INT");
    case kCipCodeDint:
      if (auto v = r.u32()) return CipValue::of_dint(static_cast<std::int32_t>(*v));
      return platform::fail("Not enough data for DINT");
    case kCipCodeReal:
      if (auto v = r.f32()) return CipValue::of_real(*v);
      return platform::fail("Not enough data for REAL");
    case kCipCodeLint:
      // LINT and DWORD stay raw: exactly the first 8 or 4 bytes, with no numeric conversion.
      if (auto v = r.bytes(8)) return CipValue::of_bytes(Bytes(v->begin(), v->end()));
      return platform::fail("Not enough data for LINT");
    case kCipCodeDword:
      if (auto v = r.bytes(4)) return CipValue::of_bytes(Bytes(v->begin(), v->end()));
      return platform::fail("Not enough data for DWORD");
    case kCipCodeString: {
      // The text is the smaller of the stated length and the remaining bytes. A length of 5 with 2
      // bytes left gives those 2 bytes. Zero bytes inside the length stay in the text, and padding
      // beyond it is dropped.
      auto len = r.u32();
      if (!len) return platform::fail("Not enough data for STRING header");
      const ByteView rest = r.rest();
      return CipValue::of_string(utf8_lossy(rest.first(std::min<std::size_t>(*len, rest.size()))));
    }
    default:
      // An unknown code never fails: all the data comes back as Bytes, even when it is empty.
      return CipValue::of_bytes(Bytes(data.begin(), data.end()));
  }
}

namespace {

// BOOL and SINT as 4 bytes (the system's own read replies and I/O data) or as
// their 1-byte CIP size (writes, which standard devices read per element).
enum class SmallWidth { Four, One };

EncodedCipValue encode_with(const CipValue& value, SmallWidth small, CipDataType bytes_type) {
  // The initial capacity is the 88-byte STRING form, the largest value written here.
  platform::ByteWriter w(kCipStringWireSize);
  std::uint8_t code = 0;
  const auto small_value = [&](std::uint8_t byte) {
    if (small == SmallWidth::One) {
      w.u8(byte);
    } else {
      // Writing the byte as u32 zero-fills the upper bytes, so SINT -1 gives "FF 00 00 00".
      w.u32(byte);  // no sign extension
    }
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          code = kCipCodeBool;
          // true is written as 0xFF and false as 0x00.
          small_value(v ? 0xFF : 0x00);
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          code = kCipCodeSint;
          small_value(static_cast<std::uint8_t>(v));
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
          code = kCipCodeInt;
          w.u16(static_cast<std::uint16_t>(v));
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          code = kCipCodeDint;
          w.u32(static_cast<std::uint32_t>(v));
        } else if constexpr (std::is_same_v<T, float>) {
          code = kCipCodeReal;
          w.f32(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          code = kCipCodeString;
          // Keeps at most 82 bytes, which may split a multi-byte character. encode_cip_write_value
          // refuses such texts before reaching here.
          const std::size_t n = std::min(v.size(), kCipStringMaxText);
          w.u32(static_cast<std::uint32_t>(n));
          w.text(std::string_view(v).substr(0, n));
          // Pads the STRING to 88 bytes: 4 length bytes, n text bytes, and 84 - n zeros.
          w.zeros(kCipStringWireSize - 4 - n);
        } else if (bytes_type == CipDataType::Lint) {
          code = kCipCodeLint;
          w.bytes(v);
          // Shorter Bytes are zero-completed. Longer ones are written whole, so 8 bytes under
          // DWORD stay 8 bytes.
          if (v.size() < 8) w.zeros(8 - v.size());
        } else {
          code = kCipCodeDword;
          w.bytes(v);
          if (v.size() < 4) w.zeros(4 - v.size());
        }
      },
      value.storage());
  return {code, std::move(w).take()};
}

}  // namespace

EncodedCipValue encode_cip_value(const CipValue& value) {
  // Without a tag type, Bytes always go out as DWORD and BOOL and SINT take 4 bytes.
  return encode_with(value, SmallWidth::Four, CipDataType::Dword);
}

EncodedCipValue encode_cip_value(const CipValue& value, CipDataType tag_type) {
  return encode_with(value, SmallWidth::Four, tag_type);
}

platform::Result<void> check_cip_write_value(const CipValue& value) {
  const auto* text = value.get_if<std::string>();
  // Values other than STRING always pass. Texts of up to 82 bytes, counted in bytes and not
  // characters, pass as well.
  if (text == nullptr || text->size() <= kCipStringMaxText) return {};
  return platform::fail(format_text("Too long for STRING (%zu bytes, at most %zu)", text->size(), kCipStringMaxText));
}

platform::Result<EncodedCipValue> encode_cip_write_value(const CipValue& value, CipDataType tag_type) {
  // Checking first means a STRING is never cut on a write.
  if (auto fits = check_cip_write_value(value); !fits) return std::move(fits).error();
  return encode_with(value, SmallWidth::One, tag_type);
}

}  // namespace zel_enip::packets
