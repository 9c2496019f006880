/*
 * Tests write_json and the helpers it shares with float_value and valid_utf8. Floats written
 * through float_value or to_json must come out as the float's own shortest text, non-finite
 * numbers as null, and 64-bit integers in full. Strings must carry JSON escapes, and ill-formed
 * UTF-8 must become U+FFFD in values and keys alike. Containers must be written compactly in
 * stored order, and deep nesting must be written without recursion.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace platform::json::writer_test {
namespace {

// Each case goes through both float_value and to_json, and both paths must give the same text,
// including -0 and null for NaN and both infinities.
TEST(JsonWriter, FloatsInTheirShortestForm) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct {
    float value;
    const char* expected;
  } cases[] = {
      {0.1f, "0.1"},
      {1.5f, "1.5"},
      {-2.25f, "-2.25"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {1.1754944e-38f, "1.1754944e-38"},
      {1e-7f, "1e-7"},
      {1e20f, "1e20"},
      {123456.79f, "123456.79"},
      {16777216.0f, "16777216"},
      {100.0f, "100"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(write_json(float_value(c.value)), c.expected);
    EXPECT_EQ(write_json(to_json(c.value)), c.expected);
  }
}

// Text before the 'e', or the whole text when there is none, since substr with npos takes
// everything.
std::string mantissa(const std::string& text) { return text.substr(0, text.find('e')); }
// std::stoi accepts "+38" and "-07", so "3.4028235e+38" and "3.4028235e38" both give 38; text
// without an exponent gives 0.
int exponent(const std::string& text) {
  const auto e = text.find('e');
  return e == std::string::npos ? 0 : std::stoi(text.substr(e + 1));
}

// Every 4099th bit pattern over the whole float range: the written text is the
// float's own shortest form and reads back as exactly that float.
TEST(JsonWriter, FloatTextsReadBackAsTheSameFloat) {
  int checked = 0;
  // The counter is 64-bit so it can pass 0xFFFFFFFF and stop; a 32-bit one would wrap and never
  // end. Steps of 4099 visit about 1,047,800 patterns, and the roughly 4,100 non-finite ones among
  // them are skipped.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (!std::isfinite(f)) continue;
    const std::string text = write_json(float_value(f));
    char own[32];
    const auto r = std::to_chars(own, own + sizeof own, f);
    const std::string shortest = std::string(own, r.ptr);
    // Same digits and exponent; only the exponent's spelling may differ ("e+38", "e38").
    ASSERT_EQ(mantissa(text), mantissa(shortest)) << text << " " << shortest;
    ASSERT_EQ(exponent(text), exponent(shortest)) << text << " " << shortest;
    float back = 0;
    // Comparing bit patterns rather than values keeps -0 distinct from 0.
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
    ++checked;
  }
  // Guards against a sweep that skipped most patterns and so checked almost nothing.
  EXPECT_GT(checked, 1000000);
}

// The int64 minimum and uint64 maximum go through to_chars as integers, so no digit is lost to a
// conversion to double.
TEST(JsonWriter, DoublesAndIntegers) {
  struct {
    Json value;
    const char* expected;
  } cases[] = {
      {Json(0.1), "0.1"},
      {Json(1e300), "1e300"},
      {Json(-1.5e-300), "-1.5e-300"},
      {Json(2.0), "2"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(std::int8_t{-5}), "-5"},
      {Json(std::uint8_t{200}), "200"},
      {to_json(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.value), c.expected);
}

TEST(JsonWriter, StringEscapes) {
  struct {
    std::string value;
    const char* expected;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\""},  // U+FFFF, U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(write_json(Json(c.value)), c.expected);
    EXPECT_EQ(write_json(to_json(c.value)), c.expected);
  }
  // For valid text the escapes are nlohmann's own, byte for byte.
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(write_json(Json(ascii)), Json(ascii).dump());
}

// A valid but truncated prefix gives one replacement; a byte outside the expected range ends the
// subpart. For "\xe0\x80\x80", E0 needs A0..BF next, so E0 alone is replaced and each 0x80 is then
// a lone continuation byte: three replacements.
TEST(JsonWriter, InvalidUtf8IsReplaced) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"\xff", r},
      {"a\xc3", "a" + r},                         // truncated two-byte sequence
      {"\xe2\x82" "A", r + "A"},                   // truncated three-byte sequence: one replacement
      {"\xf0\x9f\x98", r},                         // truncated four-byte sequence
      {"\xc0\x80", r + r},                         // overlong NUL
      {"\xe0\x80\x80", r + r + r},                 // overlong three-byte form
      {"\xed\xa0\x80", r + r + r},                 // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
      {"\x80\xbf", r + r},                         // lone continuation bytes
      {"\xc3\xa9\xc3", "\xc3\xa9" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(valid_utf8(c.value), c.expected);
    EXPECT_EQ(write_json(Json(c.value)), "\"" + c.expected + "\"");
    // The value stored by the string writer is already valid, so nlohmann's
    // strict dump cannot throw on it.
    EXPECT_EQ(to_json(c.value).dump(), "\"" + c.expected + "\"");
  }
  // Keys are written the same way.
  Json object = Json::object();
  // The key holds both an ill-formed byte, which is replaced, and a newline, which is escaped as
  // \n.
  object["k\xff\n"] = 1;
  EXPECT_EQ(write_json(object), "{\"k" + r + "\\n\":1}");
}

TEST(JsonWriter, CompactStructureInStoredOrder) {
  Json value = Json::object();
  value["z"] = Json::array({1, -2, nullptr, true, Json::object()});
  value["a"] = Json::array();
  value["m"] = Json::object({{"b", false}, {"a", "x"}});
  value["bin"] = Json::binary({1, 255});
  // Keys are expected in insertion order (z, a, m, bin), not sorted, and binary is written as an
  // array of byte values.
  EXPECT_EQ(write_json(value), R"({"z":[1,-2,null,true,{}],"a":[],"m":{"b":false,"a":"x"},"bin":[1,255]})");
  EXPECT_EQ(write_json(Json()), "null");
  EXPECT_EQ(write_json(Json::array({Json::array({Json::array()})})), "[[[]]]");
}

TEST(JsonWriter, DeepNestingIsWrittenWithoutRecursion) {
  constexpr int kDepth = 200000;
  // 200000 levels of arrays; the output length of exactly two characters per level shows that no
  // level was dropped by the stack-based walk.
  auto parsed = parse_json(std::string(kDepth, '[') + std::string(kDepth, ']'));
  ASSERT_TRUE(parsed.ok());
  const std::string text = write_json(*parsed);
  ASSERT_EQ(text.size(), 2u * kDepth);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
}

}  // namespace
}  // namespace platform::json::writer_test
