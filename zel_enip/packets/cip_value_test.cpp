/*
 * Table-driven tests of the tag value layer. They check that type codes and sizes map both ways
 * and that each code decodes from its first element. They check that short data fails with the
 * type's own message, and that every encoding has the expected code and bytes. Other tests confirm
 * that decoding an encoding returns the value, except for cut strings, and that writes refuse
 * over-long STRING texts. Utf8 checks validity rules against utf8_lossy. EncodeAtomic pins down
 * server::encode_atomic's rounding, clamping and sizes per type index. Each loop adds a
 * SCOPED_TRACE so a failure names the case that failed.
 */
#include "zel_enip/packets/cip_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/server/encode_atomic.hpp"

namespace zel_enip::packets::cip_value_test {
namespace {

using test::hex;
using types::CipDataType;

TEST(CipTypeTables, CodesAndSizesByIndex) {
  struct Case {
    CipDataType type;
    std::uint8_t code;
    std::uint16_t size;
  };
  // The order here (Bool, Sint, Int, Dint, Real, String, Dword, Lint) matches the type indices 0
  // to 7 used by EncodeAtomic.
  const Case cases[] = {
      {CipDataType::Bool, 0xC1, 1},   {CipDataType::Sint, 0xC2, 1},   {CipDataType::Int, 0xC3, 2},
      {CipDataType::Dint, 0xC4, 4},   {CipDataType::Real, 0xCA, 4},   {CipDataType::String, 0xD0, 88},
      {CipDataType::Dword, 0xD3, 4},  {CipDataType::Lint, 0xC5, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(cip_type_code(c.type), c.code);
    EXPECT_EQ(cip_type_size(c.type), c.size);
    // Checks that each code maps back to its type. 0xC6 and 0x00 stand for codes outside the
    // table.
    EXPECT_EQ(data_type_from_code(c.code), c.type);
  }
  EXPECT_EQ(data_type_from_code(0xC6), std::nullopt);
  EXPECT_EQ(data_type_from_code(0x00), std::nullopt);
}

TEST(DecodeCipValue, DecodesEachCodeAndIgnoresExtraBytes) {
  struct Case {
    std::uint8_t code;
    platform::Bytes data;
    CipValue want;
  };
  // The first DINT case holds two elements, 42 and 7, and only 42 comes back. The STRING "48 69
  // 58" case drops the byte beyond the stated length of 2.
  const Case cases[] = {
      {0xC4, hex("2A 00 00 00 07 00 00 00"), CipValue::of_dint(42)},
      {0xC4, hex("FE FF FF FF"), CipValue::of_dint(-2)},
      {0xC1, hex("02"), CipValue::of_bool(true)},
      {0xC1, hex("00 FF FF FF"), CipValue::of_bool(false)},
      {0xC2, hex("FF 00 00 00"), CipValue::of_sint(-1)},
      {0xC3, hex("00 80"), CipValue::of_int(-32768)},
      {0xCA, hex("00 00 C0 3F"), CipValue::of_real(1.5f)},
      {0xC5, hex("01 02 03 04 05 06 07 08 09"), CipValue::of_bytes(hex("01 02 03 04 05 06 07 08"))},
      {0xD3, hex("01 02 03 04 05"), CipValue::of_bytes(hex("01 02 03 04"))},
      {0xD0, hex("02 00 00 00 48 69 58"), CipValue::of_string("Hi")},
      // Fewer bytes than the length: the text is what remains.
      {0xD0, hex("05 00 00 00 48 69"), CipValue::of_string("Hi")},
      // Zero bytes inside the length stay in the text.
      {0xD0, hex("03 00 00 00 41 00 00"), CipValue::of_string(std::string("A\0\0", 3))},
      {0xD0, hex("00 00 00 00"), CipValue::of_string("")},
      // Invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
      {0xD0, hex("04 00 00 00 41 FF E2 82"), CipValue::of_string("A\xEF\xBF\xBD\xEF\xBF\xBD")},
      {0xD0, hex("04 00 00 00 C3 A9 ED A0"), CipValue::of_string("\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD")},
      // Unknown codes give all the data, possibly none.
      {0xC7, hex("01 02"), CipValue::of_bytes(hex("01 02"))},
      {0xA0, {}, CipValue::of_bytes({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << int{c.code} << " data " << platform::hex_bytes(c.data));
    auto got = decode_cip_value(c.code, c.data);
    // ASSERT stops this case on failure, so the dereference that follows is never reached.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DecodeCipValue, ShortDataFailsWithTheTypesText) {
  struct Case {
    std::uint8_t code;
    platform::Bytes data;
    const char* text;
  };
  // Each case is one byte short of its type's minimum. STRING fails on its 4-byte length before
  // any text is read.
  const Case cases[] = {
      {0xC1, {}, "No data for BOOL"},
      {0xC2, {}, "No data for SINT"},
      {0xC3, hex("01"), "Not enough data for INT"},
      {0xC4, hex("2A 00"), "Not enough data for DINT"},
      {0xCA, hex("00 00 C0"), "Not enough data for REAL"},
      {0xC5, hex("01 02 03 04 05 06 07"), "Not enough data for LINT"},
      {0xD3, hex("01 02 03"), "Not enough data for DWORD"},
      {0xD0, hex("03 00 00"), "Not enough data for STRING header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = decode_cip_value(c.code, c.data);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.text);
  }
}

TEST(EncodeCipValue, CodeAndBytesPerCase) {
  struct Case {
    CipValue value;
    std::uint8_t code;
    platform::Bytes bytes;
  };
  // These cases use encode_cip_value with no tag type, so BOOL and SINT take 4 bytes and all Bytes
  // go out as DWORD (0xD3). That includes the 8-byte value, which is written whole.
  const Case cases[] = {
      {CipValue::of_bool(true), 0xC1, hex("FF 00 00 00")},
      {CipValue::of_bool(false), 0xC1, hex("00 00 00 00")},
      {CipValue::of_sint(-1), 0xC2, hex("FF 00 00 00")},  // no sign extension
      {CipValue::of_sint(5), 0xC2, hex("05 00 00 00")},
      {CipValue::of_int(-2), 0xC3, hex("FE FF")},
      {CipValue::of_dint(5), 0xC4, hex("05 00 00 00")},
      {CipValue::of_dint(-2147483647 - 1), 0xC4, hex("00 00 00 80")},
      {CipValue::of_real(1.5f), 0xCA, hex("00 00 C0 3F")},
      {CipValue::of_bytes(hex("01 02")), 0xD3, hex("01 02 00 00")},
      {CipValue::of_bytes({}), 0xD3, hex("00 00 00 00")},
      {CipValue::of_bytes(hex("01 02 03 04 05 06 07 08")), 0xD3, hex("01 02 03 04 05 06 07 08")},
  };
  for (const auto& c : cases) {
    // PrintToString uses the PrintTo in cip_test_support.hpp, so traces show values such as
    // Bool(1).
    SCOPED_TRACE(::testing::PrintToString(c.value));
    const auto got = encode_cip_value(c.value);
    EXPECT_EQ(got.type_code, c.code);
    EXPECT_EQ(got.bytes, c.bytes);
  }
}

TEST(EncodeCipValue, StringIsAlways88BytesWithAtMost82OfText) {
  struct Case {
    std::string text;
    std::uint32_t length;
  };
  // The 100-byte text is cut to 82, so its length field reads 82.
  const Case cases[] = {{"", 0}, {"Hi", 2}, {std::string(82, 'x'), 82}, {std::string(100, 'y'), 82}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto got = encode_cip_value(CipValue::of_string(c.text));
    EXPECT_EQ(got.type_code, 0xD0);
    ASSERT_EQ(got.bytes.size(), 88u);
    EXPECT_EQ(platform::load_u32le(got.bytes.data()), c.length);
    EXPECT_EQ(std::string(got.bytes.begin() + 4, got.bytes.begin() + 4 + c.length), c.text.substr(0, c.length));
    // Every byte after the text, up to offset 87, must be zero.
    for (std::size_t i = 4 + c.length; i < 88; ++i) ASSERT_EQ(got.bytes[i], 0) << "at " << i;
  }
}

TEST(EncodeCipValue, StringIsCutAfter82BytesEvenInsideACharacter) {
  // 81 ASCII bytes and a two-byte character: the cut leaves its first byte.
  const std::string text = std::string(81, 'a') + "\xC3\xA9";
  // 81 plus 2 gives 83 bytes. The cut at 82 keeps the lead byte 0xC3 at offset 85, and padding
  // begins at offset 86.
  const auto got = encode_cip_value(CipValue::of_string(text));
  EXPECT_EQ(platform::load_u32le(got.bytes.data()), 82u);
  EXPECT_EQ(got.bytes[4 + 81], 0xC3);
  EXPECT_EQ(got.bytes[4 + 82], 0x00);
}

TEST(CipValueRoundTrip, DecodeOfEncodeGivesTheValueBack) {
  // The values sit at range edges (SINT -128 and 127, DINT maximum, REAL near the float maximum)
  // and include a two-byte character.
  const CipValue values[] = {
      CipValue::of_bool(true),          CipValue::of_bool(false),   CipValue::of_sint(-128),
      CipValue::of_sint(127),           CipValue::of_int(-1234),    CipValue::of_dint(2147483647),
      CipValue::of_real(-0.25f),        CipValue::of_real(3.4e38f), CipValue::of_string("Motor \xC3\xA9"),
      CipValue::of_string(""),          CipValue::of_bytes(hex("DE AD BE EF")),
  };
  for (const auto& v : values) {
    SCOPED_TRACE(::testing::PrintToString(v));
    const auto enc = encode_cip_value(v);
    auto dec = decode_cip_value(enc.type_code, enc.bytes);
    ASSERT_TRUE(dec.ok()) << dec.error().message();
    EXPECT_EQ(*dec, v);
  }
  // A string longer than 82 bytes comes back cut.
  const auto enc = encode_cip_value(CipValue::of_string(std::string(90, 'z')));
  // 90 bytes go out as 82, so the decode returns 82 'z' rather than the original value.
  EXPECT_EQ(*decode_cip_value(enc.type_code, enc.bytes), CipValue::of_string(std::string(82, 'z')));
}

// The forms that follow the tag's declared type: a write in the standard element
// widths, and a LINT tag's Bytes with the LINT code. Both read back the same.
TEST(EncodeCipValue, TagTypedFormsAndTheirReadBack) {
  // Each case holds the bytes of both encoders, so the test can show both read back to the same
  // value.
  struct Case {
    const char* what;
    CipValue value;
    CipDataType tag_type;
    std::uint8_t code;
    platform::Bytes reply_bytes;  // encode_cip_value with the tag type
    platform::Bytes write_bytes;  // encode_cip_write_value
  };
  const Case cases[] = {
      {"bool", CipValue::of_bool(true), CipDataType::Bool, 0xC1, hex("FF 00 00 00"), hex("FF")},
      {"sint", CipValue::of_sint(-5), CipDataType::Sint, 0xC2, hex("FB 00 00 00"), hex("FB")},
      {"int", CipValue::of_int(-2), CipDataType::Int, 0xC3, hex("FE FF"), hex("FE FF")},
      {"lint", CipValue::of_bytes(hex("01 02 03 04 05 06 07 08")), CipDataType::Lint, 0xC5,
       hex("01 02 03 04 05 06 07 08"), hex("01 02 03 04 05 06 07 08")},
      {"short lint", CipValue::of_bytes(hex("2A")), CipDataType::Lint, 0xC5, hex("2A 00 00 00 00 00 00 00"),
       hex("2A 00 00 00 00 00 00 00")},
      {"dword", CipValue::of_bytes(hex("01 02")), CipDataType::Dword, 0xD3, hex("01 02 00 00"), hex("01 02 00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = encode_cip_value(c.value, c.tag_type);
    EXPECT_EQ(reply.type_code, c.code);
    EXPECT_EQ(reply.bytes, c.reply_bytes);
    const auto write = encode_cip_write_value(c.value, c.tag_type);
    ASSERT_TRUE(write.ok()) << write.error().message();
    EXPECT_EQ(write->type_code, c.code);
    EXPECT_EQ(write->bytes, c.write_bytes);
    auto from_reply = decode_cip_value(c.code, reply.bytes);
    auto from_write = decode_cip_value(c.code, write->bytes);
    ASSERT_TRUE(from_reply.ok() && from_write.ok());
    // BOOL and SINT decode from the first byte, so "FB" and "FB 00 00 00" both give Sint(-5).
    EXPECT_EQ(*from_write, *from_reply);
  }
  // All eight bytes of a LINT come back, not a DWORD's four.
  EXPECT_EQ(*decode_cip_value(0xC5, hex("01 02 03 04 05 06 07 08")), CipValue::of_bytes(hex("01 02 03 04 05 06 07 08")));
}

// Builds a string of times copies of piece, used to reach exact byte lengths with two-byte
// characters.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Regression: a 90-character STRING was written as its first 82 bytes, and "a"
// followed by 50 "ä" (101 bytes) was cut inside a character. A write carries
// the whole text or is refused with the text's size in bytes.
TEST(EncodeCipWriteValue, StringIsWrittenWholeOrRefused) {
  const std::string a_umlaut = "\xC3\xA4";
  struct Case {
    std::string text;
    const char* refusal;  // nullptr: written whole
  };
  // 1 + 40 × 2 + 1 gives exactly 82 bytes, the largest accepted. 1 + 50 × 2 gives 101 bytes,
  // refused.
  const Case cases[] = {
      {"", nullptr},
      {std::string(82, 'x'), nullptr},
      {"a" + repeated(a_umlaut, 40) + "b", nullptr},  // 82 bytes, 41 of them characters
      {std::string(83, 'x'), "Too long for STRING (83 bytes, at most 82)"},
      {std::string(90, 'x'), "Too long for STRING (90 bytes, at most 82)"},
      {"a" + repeated(a_umlaut, 50), "Too long for STRING (101 bytes, at most 82)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    const auto value = CipValue::of_string(c.text);
    const auto got = encode_cip_write_value(value, CipDataType::String);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.refusal);
      // check_cip_write_value reports the same refusal text on its own.
      EXPECT_EQ(check_cip_write_value(value).error().message(), c.refusal);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->type_code, 0xD0);
    ASSERT_EQ(got->bytes.size(), 88u);
    // An accepted text is never cut, so the length field equals the whole text size.
    EXPECT_EQ(platform::load_u32le(got->bytes.data()), c.text.size());
    EXPECT_EQ(*decode_cip_value(got->type_code, got->bytes), value);
  }
}

TEST(Utf8, ValidityFollowsTheStandardRules) {
  struct Case {
    platform::Bytes data;
    bool valid;
  };
  // The cases cover valid one- to four-byte sequences up to U+10FFFF. They also cover overlong
  // forms, a surrogate, values above U+10FFFF, an invalid lead byte, a lone continuation byte and
  // sequences cut short.
  const Case cases[] = {
      {{}, true},
      {hex("41 42"), true},
      {hex("C3 A9"), true},
      {hex("E2 82 AC"), true},
      {hex("F0 9F 98 80"), true},
      {hex("F4 8F BF BF"), true},
      {hex("C0 80"), false},        // overlong
      {hex("E0 80 80"), false},     // overlong
      {hex("ED A0 80"), false},     // surrogate
      {hex("F4 90 80 80"), false},  // above U+10FFFF
      {hex("F5 80 80 80"), false},
      {hex("80"), false},
      {hex("C3"), false},           // cut short
      {hex("E2 82"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.data));
    EXPECT_EQ(is_valid_utf8(c.data), c.valid);
    // utf8_lossy returns its input unchanged exactly when it is valid. Any invalid byte becomes
    // U+FFFD and changes the output.
    EXPECT_EQ(utf8_lossy(c.data) == std::string(c.data.begin(), c.data.end()), c.valid);
  }
}

// encode_atomic takes a type index in the order of CodesAndSizesByIndex and a double. It returns
// that type's little-endian bytes, or no bytes for STRING (5), DWORD (6) and indices of 8 or more.
TEST(EncodeAtomic, RoundsClampsAndSizesPerTypeIndex) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint8_t index;
    double value;
    platform::Bytes want;
  };
  // BOOL is 1 from 0.5 upward and 0 below. Integers round half away from zero (2.5 gives 3, -2.5
  // gives -3) and saturate at their range, with NaN giving 0. REAL takes the nearest single, and
  // values beyond range become infinity.
  const Case cases[] = {
      {0, 0.49, hex("00")},
      {0, 0.5, hex("01")},
      {0, 7.0, hex("01")},
      {0, -1.0, hex("00")},
      {0, nan, hex("00")},
      {1, 200.0, hex("7F")},
      {1, -1.5, hex("FE")},
      {1, -200.0, hex("80")},
      {1, 2.5, hex("03")},
      {1, nan, hex("00")},
      {2, -2.5, hex("FD FF")},
      {2, 40000.0, hex("FF 7F")},
      {2, nan, hex("00 00")},
      {3, 1e12, hex("FF FF FF 7F")},
      {3, -1e12, hex("00 00 00 80")},
      {3, 300.0, hex("2C 01 00 00")},
      {3, inf, hex("FF FF FF 7F")},
      {4, 12.5, hex("00 00 48 41")},
      {4, 0.1, hex("CD CC CC 3D")},          // nearest single, not rounded to an integer
      {4, 1e300, hex("00 00 80 7F")},        // beyond the largest single
      {4, -1e300, hex("00 00 80 FF")},
      {7, -2.0, hex("FE FF FF FF FF FF FF FF")},
      {7, 1e30, hex("FF FF FF FF FF FF FF 7F")},
      {7, -1e30, hex("00 00 00 00 00 00 00 80")},
      {7, 9223372036854775808.0, hex("FF FF FF FF FF FF FF 7F")},
      {7, nan, hex("00 00 00 00 00 00 00 00")},
      {5, 5.0, {}},
      {6, 5.0, {}},
      {8, 5.0, {}},
      {255, 5.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << int{c.index} << " value " << c.value);
    // An empty expected vector means the index has no atomic encoding.
    EXPECT_EQ(server::encode_atomic(c.index, c.value), c.want);
  }
}

}  // namespace
}  // namespace zel_enip::packets::cip_value_test
