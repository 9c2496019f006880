/*
 * Tests the CIP reply parsers against hand-written hex replies. The parsers covered are
 * strip_cip_reply, the Read Tag, Write Tag and Forward Open parsers, parse_symbol_instance and
 * decode_cip_value. The replies share one header: service byte, reserved byte, general status,
 * then a count of 16-bit additional-status words that come before the data. Each table-driven test
 * runs one parser per case under a SCOPED_TRACE of the reply bytes and compares either the value
 * or the exact error text. A last test feeds every prefix of valid replies and seeded random bytes
 * to all parsers from exact-size heap copies, so a sanitizer catches any read past the end.
 */
#include "zel_enip/packets/cip_replies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "zel_enip/client/strip_cip_reply.hpp"
#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/packets/cip_value.hpp"

namespace zel_enip::packets::cip_replies_test {
namespace {

using platform::Bytes;
using test::hex;
using types::CipDataType;
using types::CipTag;
using types::CipValue;

// Each case pairs a whole reply with the data left after the header. For 8E 00 00 01 11 22 33 the
// size byte is 1, so the word 11 22 is skipped and only 33 remains. With size 02 and only 11 22
// present, the result is empty data rather than an error.
TEST(StripCipReply, DataAfterHeaderAndAdditionalStatus) {
  struct Case {
    Bytes reply;
    Bytes data;
  };
  const Case cases[] = {
      {hex("8E 00 00 00 01 02"), hex("01 02")},
      {hex("8E 00 00 00"), {}},
      {hex("8E 00 06 00 AA"), hex("AA")},                // partial transfer counts as success
      {hex("8E 00 00 01 11 22 33"), hex("33")},          // one additional-status word skipped
      {hex("8E 00 00 02 11 22"), {}},                    // status words run past the end
      {hex("00 00 00 00 05"), hex("05")},                // the service byte is not examined
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.reply));
    auto got = client::strip_cip_reply(c.reply);
    // ASSERT ends the test before *got is dereferenced on a failed Result, and the message shows
    // the parser's reason.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.data);
  }
}

// Fewer than 4 bytes is too short. A status such as 08, FF or 01 is reported with the first
// additional-status word as ext, read little-endian: 05 21 gives 0x2105. When the size byte is 0,
// ext is 0x00.
TEST(StripCipReply, Failures) {
  struct Case {
    Bytes reply;
    const char* text;
  };
  const Case cases[] = {
      {{}, "CIP reply too short"},
      {hex("8E 00 00"), "CIP reply too short"},
      {hex("8E 00 08 00"), "CIP error: status=0x08, ext=0x00"},
      {hex("8E 00 FF 01 05 21"), "CIP error: status=0xFF, ext=0x2105"},
      // Regression: with no additional-status word the reply data was shown as ext.
      {hex("8E 00 01 00 2A"), "CIP error: status=0x01, ext=0x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.reply));
    auto got = client::strip_cip_reply(c.reply);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.text);
  }
}

// The two bytes at offset 4 are the type code, and the value is decoded by it. For the structure
// type A0 02, the u16 after the type is dropped and the rest is the value: in A0 02 34 12 01 02 03
// 04, 34 12 goes and 01 02 03 04 stays. Type C7 with no bytes after it gives empty bytes.
TEST(ParseReadTagResponse, Values) {
  struct Case {
    Bytes reply;
    CipValue value;
  };
  const Case cases[] = {
      {hex("CC 00 00 00 C4 00 2A 00 00 00"), CipValue::of_dint(42)},
      {hex("CC 00 06 00 C4 00 2A 00 00 00"), CipValue::of_dint(42)},
      // The value always starts at byte 6, whatever byte 3 says.
      {hex("CC 00 00 01 C3 00 07 00"), CipValue::of_int(7)},
      {hex("CC 00 00 00 C1 00 01"), CipValue::of_bool(true)},
      // Regression: a structure's value kept the u16 after its type (the handle,
      // or this system's adapter's size) at its front. The value is the instance.
      {hex("CC 00 00 00 A0 02 0E 00 01"), CipValue::of_bytes(hex("01"))},
      {hex("CC 00 00 00 A0 02 34 12 01 02 03 04"), CipValue::of_bytes(hex("01 02 03 04"))},
      {hex("CC 00 00 00 A0 02 0E 00"), CipValue::of_bytes({})},
      {hex("CC 00 00 00 C7 00"), CipValue::of_bytes({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.reply));
    auto got = parse_read_tag_response(c.reply);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.value);
  }
}

// Each failure has its own text. The text covers total length under 4, a service byte other than
// CC, a failing status, under two bytes of type, fewer value bytes than the type needs, and a
// structure without its two-byte handle. A DINT needs 4 bytes, so 2A 00 is refused.
TEST(ParseReadTagResponse, Failures) {
  struct Case {
    Bytes reply;
    const char* text;
  };
  const Case cases[] = {
      {{}, "Read tag response too short (0 bytes)"},
      {hex("CC 00 00"), "Read tag response too short (3 bytes)"},
      {hex("CD 00 00 00 C4 00 01 00 00 00"), "Unexpected CIP service reply: 0xCD"},
      {hex("CC 00 05 00"), "CIP Read Tag error: status=0x05, ext=0x00"},
      {hex("CC 00 04 00"), "CIP Read Tag error: status=0x04, ext=0x00"},
      {hex("CC 00 FF 01 05 21"), "CIP Read Tag error: status=0xFF, ext=0x2105"},
      {hex("CC 00 00 00"), "Read tag response missing type/data"},
      {hex("CC 00 00 00 C4"), "Read tag response missing type/data"},
      {hex("CC 00 00 00 C4 00 2A 00"), "Not enough data for DINT"},
      {hex("CC 00 00 00 A0 02 0E"), "Read tag response missing structure handle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.reply));
    auto got = parse_read_tag_response(c.reply);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.text);
  }
}

// A Write Tag reply needs 4 bytes and service CD, and bytes after the header are ignored. Status
// 06, which the read parser accepts, is an error here.
TEST(ParseWriteTagResponse, OnlyStatusZeroSucceeds) {
  struct Case {
    Bytes reply;
    const char* text;  // empty: success
  };
  const Case cases[] = {
      {hex("CD 00 00 00"), ""},
      {hex("CD 00 00 00 99"), ""},
      {hex("CD 00 06 00"), "CIP Write Tag error: status=0x06, ext=0x00"},
      {hex("CD 00 04 00"), "CIP Write Tag error: status=0x04, ext=0x00"},
      {hex("CD 00 FF 01 05 21"), "CIP Write Tag error: status=0xFF, ext=0x2105"},
      {hex("CC 00 00 00"), "Unexpected CIP service reply: 0xCC"},
      {hex("CD 00 00"), "Write tag response too short"},
      {{}, "Write tag response too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.reply));
    auto got = parse_write_tag_response(c.reply);
    if (std::string_view(c.text).empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.text);
    }
  }
}

// Regression: the extended status was shown as its low byte (0x2107 as 0x07),
// and with no additional-status word the reply data was taken for it. Every
// parser that reports a CIP error shows the first word whole.
TEST(CipErrorTexts, ShowTheFirstAdditionalStatusWordWhole) {
  // Each case is the reply after its service byte, and the same bytes go to every parser, so all
  // four must format the error alike. With size 01 and a single 07 byte there is no whole word, so
  // ext is 0x00.
  struct Case {
    const char* after_service;  // reserved, status, size, words, data
    const char* shown;
  };
  const Case cases[] = {
      {"00 FF 01 07 21", "status=0xFF, ext=0x2107"},
      {"00 01 01 07 01", "status=0x01, ext=0x0107"},
      {"00 FF 01 05 00", "status=0xFF, ext=0x0005"},
      {"00 FF 02 07 21 05 00", "status=0xFF, ext=0x2107"},  // only the first word
      {"00 FF 01 07 21 AA BB", "status=0xFF, ext=0x2107"},
      {"00 05 00 07 21", "status=0x05, ext=0x00"},  // size 0: 07 21 is reply data
      {"00 05 00", "status=0x05, ext=0x00"},
      {"00 FF 01 07", "status=0xFF, ext=0x00"},  // the word is cut off
  };
  // Each entry carries the service byte its parser expects, so the reply gets past the service
  // check and fails on status with that parser's prefix.
  struct Parser {
    std::uint8_t service;
    const char* prefix;
    std::function<platform::Result<void>(const Bytes&)> parse;
  };
  // Keeps only the error of a Result, so parsers with different value types fit the one
  // std::function signature. On success it returns an empty Result.
  const auto drop_value = [](auto r) -> platform::Result<void> {
    if (!r) return std::move(r).error();
    return {};
  };
  const Parser parsers[] = {
      {0xCE, "CIP error: ", [&](const Bytes& r) { return drop_value(client::strip_cip_reply(r)); }},
      {0xD4, "CIP error: ", [&](const Bytes& r) { return drop_value(parse_forward_open_response(r)); }},
      {0xCC, "CIP Read Tag error: ", [&](const Bytes& r) { return drop_value(parse_read_tag_response(r)); }},
      {0xCD, "CIP Write Tag error: ", [&](const Bytes& r) { return parse_write_tag_response(r); }},
  };
  for (const auto& p : parsers) {
    for (const auto& c : cases) {
      // The parser's own service byte goes first; for Forward Open, D4 followed by 00 FF 01 07 21.
      Bytes reply{p.service};
      const Bytes rest = hex(c.after_service);
      reply.insert(reply.end(), rest.begin(), rest.end());
      SCOPED_TRACE(platform::hex_bytes(reply));
      const auto got = p.parse(reply);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), std::string(p.prefix) + c.shown);
    }
  }
}

// The 16 bytes after the header are read little-endian in order: O->T id, T->O id, connection
// serial, vendor id, originator serial. So 44 33 22 11 becomes 0x11223344. Trailing bytes are
// ignored, and an additional-status word between header and data is skipped.
TEST(ParseForwardOpenResponse, ReadsTheIdsAfterTheHeader) {
  const Bytes data = hex("44 33 22 11 88 77 66 55 02 01 04 03 08 07 06 05");
  types::ForwardOpenResult want;
  want.o_to_t_connection_id = 0x11223344;
  want.t_to_o_connection_id = 0x55667788;
  want.connection_serial = 0x0102;
  want.vendor_id = 0x0304;
  want.originator_serial = 0x05060708;

  Bytes exact = hex("D4 00 00 00");
  exact.insert(exact.end(), data.begin(), data.end());
  Bytes longer = exact;
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC});
  Bytes with_status = hex("D4 00 00 01 EE EE");  // one additional-status word before the data
  with_status.insert(with_status.end(), data.begin(), data.end());
  for (const Bytes& reply : {exact, longer, with_status}) {
    SCOPED_TRACE(platform::hex_bytes(reply));
    auto got = parse_forward_open_response(reply);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

// The count in the too-short message is the data left after the header, not the reply length.
// Replies under 4 bytes, and failing statuses, give the strip_cip_reply texts.
TEST(ParseForwardOpenResponse, Failures) {
  Bytes short_reply = hex("D4 00 00 00");
  // 4 header bytes plus 15 data bytes, one short of the 16 the ids need.
  short_reply.resize(4 + 15, 0x01);
  struct Case {
    Bytes reply;
    const char* text;
  };
  const Case cases[] = {
      {short_reply, "ForwardOpen reply too short (15 bytes)"},
      {hex("D4 00 00 00"), "ForwardOpen reply too short (0 bytes)"},
      {hex("D4 00"), "CIP reply too short"},
      {hex("D4 00 01 01 00 01"), "CIP error: status=0x01, ext=0x0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.reply));
    auto got = parse_forward_open_response(c.reply);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.text);
  }
}

// A symbol record: name length, name, pad when odd, type word.
Bytes symbol_record(std::string_view name, std::uint16_t type_word) {
  // Writes the u32 length, then the name bytes, then a zero pad when the length is odd. The pad
  // puts the type word at an even offset, 4 + length + pad. For "Ab" with 0x00C4 this gives 02 00
  // 00 00 41 62 C4 00.
  platform::ByteWriter w;
  w.u32(static_cast<std::uint32_t>(name.size())).text(name);
  if (name.size() % 2 != 0) w.u8(0);
  w.u16(type_word);
  return std::move(w).take();
}

// The type word's low byte picks the data type, and bits 8-14 give the element count, with 0 read
// as 1: 0x03C4 is a DINT of 3 and 0x7FC1 a BOOL of 127. With bit 15 set, the low 12 bits become
// the structure id with count 1. So 0x8123 and 0xF123 both give 0x123, and the bits above 12 are
// ignored.
TEST(ParseSymbolInstance, Records) {
  struct Case {
    Bytes record;
    std::optional<CipTag> tag;
  };
  const Case cases[] = {
      {symbol_record("Motor", 0x00C4), CipTag{"Motor", CipDataType::Dint, 1, std::nullopt}},
      {symbol_record("Ab", 0x03C4), CipTag{"Ab", CipDataType::Dint, 3, std::nullopt}},
      {symbol_record("Ab", 0x01C4), CipTag{"Ab", CipDataType::Dint, 1, std::nullopt}},
      {symbol_record("Run", 0x7FC1), CipTag{"Run", CipDataType::Bool, 127, std::nullopt}},
      {symbol_record("Udt", 0x8123), CipTag{"Udt", CipDataType::Dint, 1, 0x123}},
      {symbol_record("Udt", 0xF123), CipTag{"Udt", CipDataType::Dint, 1, 0x123}},
      {symbol_record("s", 0x00C2), CipTag{"s", CipDataType::Sint, 1, std::nullopt}},
      {symbol_record("i", 0x00C3), CipTag{"i", CipDataType::Int, 1, std::nullopt}},
      {symbol_record("l", 0x00C5), CipTag{"l", CipDataType::Lint, 1, std::nullopt}},
      {symbol_record("r", 0x00CA), CipTag{"r", CipDataType::Real, 1, std::nullopt}},
      {symbol_record("t", 0x00D0), CipTag{"t", CipDataType::String, 1, std::nullopt}},
      {symbol_record("w", 0x00D3), CipTag{"w", CipDataType::Dword, 1, std::nullopt}},
      {symbol_record("\xC3\xA9t\xC3\xA9", 0x00C4), CipTag{"\xC3\xA9t\xC3\xA9", CipDataType::Dint, 1, std::nullopt}},
      {symbol_record(std::string(255, 'n'), 0x00C4), CipTag{std::string(255, 'n'), CipDataType::Dint, 1, std::nullopt}},
      // Nothing for an unknown type code, an empty or too long name, invalid UTF-8.
      {symbol_record("Ab", 0x00C6), std::nullopt},
      {symbol_record("", 0x00C4), std::nullopt},
      {symbol_record(std::string(256, 'n'), 0x00C4), std::nullopt},
      {symbol_record("A\xFF", 0x00C4), std::nullopt},
      // Nothing for records cut short.
      {hex("02 00 00 00 41 62 C4"), std::nullopt},
      {hex("03 00 00 00 41 62 63 C4 00"), std::nullopt},  // no room for the pad
      {hex("01 00 00 00 41 00 C4"), std::nullopt},        // under 8 bytes
      {hex("FF FF FF FF 41 62 C4 00"), std::nullopt},     // length far past the record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.record));
    // Compares the whole optional, so a wrong tag and an unexpected nullopt both fail the case.
    EXPECT_EQ(parse_symbol_instance(c.record), c.tag);
  }
}

// Every parser reads only inside its input, whatever the input: every prefix of
// valid replies and random byte strings (run under the sanitizers).
TEST(ReplyParsers, NeverReadOutsideTheirInput) {
  // inputs collects every prefix of each valid reply, then 2000 random byte strings of 0 to 40
  // bytes.
  std::vector<Bytes> inputs;
  const Bytes valid[] = {
      hex("CC 00 00 00 D0 00 05 00 00 00 48 65 6C 6C 6F"),
      hex("CC 00 00 03 C5 00 01 02 03 04 05 06 07 08"),
      hex("D4 00 00 02 01 02 03 04 44 33 22 11 88 77 66 55 02 01 04 03 08 07 06 05"),
      symbol_record("Motor", 0x03C4),
      hex("CD 00 FF 7F 01"),
  };
  for (const Bytes& v : valid) {
    // n runs to v.size() inclusive, so both the empty prefix and the full reply are fed.
    for (std::size_t n = 0; n <= v.size(); ++n) inputs.emplace_back(v.begin(), v.begin() + static_cast<long>(n));
  }
  // A fixed seed keeps the random inputs the same on every run.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 2000; ++i) {
    Bytes b(static_cast<std::size_t>(length(rng)));
    for (auto& x : b) x = static_cast<std::uint8_t>(byte(rng));
    // Half the strings start with CC or D4 and every third has a zero status byte, so more of them
    // get past the service and status checks into the data decoding.
    if (!b.empty() && i % 2 == 0) b[0] = static_cast<std::uint8_t>(i % 4 == 0 ? 0xCC : 0xD4);
    if (b.size() > 2 && i % 3 == 0) b[2] = 0;
    inputs.push_back(std::move(b));
  }
  std::size_t accepted = 0;
  for (const Bytes& in : inputs) {
    // Each heap copy is exactly as long as the input, so the sanitizer sees a read past it.
    const auto copy = std::make_unique<std::uint8_t[]>(in.size());
    std::copy(in.begin(), in.end(), copy.get());
    const platform::ByteView view(copy.get(), in.size());
    // Results are only counted, not compared; the test fails only if a call reads outside view or
    // nothing at all is accepted.
    accepted += parse_read_tag_response(view).ok();
    accepted += parse_write_tag_response(view).ok();
    accepted += parse_forward_open_response(view).ok();
    accepted += parse_symbol_instance(view).has_value();
    accepted += client::strip_cip_reply(view).ok();
    // decode_cip_value is tried on the same bytes with each listed type code plus 00.
    for (std::uint8_t code : {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xCA, 0xD0, 0xD3, 0x00}) {
      accepted += decode_cip_value(code, view).ok();
    }
  }
  // At least one acceptance shows the inputs also reach the success paths, not just the early
  // refusals.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace zel_enip::packets::cip_replies_test
