/*
 * Tests the template requests byte for byte and the read size derived from the definition size. It
 * tries the reply parser on both attribute orders and on refused, missing, unasked and cut-short
 * attributes. It tries the name search on both terminators, partial reads, bad UTF-8 and the
 * 128-byte limit.
 */
#include "zel_enip/packets/template_definition.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::packets::template_definition_test {
namespace {

using platform::Bytes;
using test::hex;

TEST(TemplateRequests, AskForTheSizeThenTheDefinition) {
  // Instance 1 fits an 8-bit instance segment (24 01); 0x123 needs a 16-bit one (25 00 23 01),
  // which makes the path 3 words instead of 2.
  EXPECT_EQ(build_template_size_request(1), hex("03 02 20 6C 24 01 02 00 04 00 02 00"));
  EXPECT_EQ(build_template_size_request(0x123), hex("03 03 20 6C 25 00 23 01 02 00 04 00 02 00"));
  // Offset 0x10 as 4 bytes, then 29 (1D) bytes to read.
  EXPECT_EQ(build_read_template_request(1, 0x10, 29), hex("4C 02 20 6C 24 01 10 00 00 00 1D 00"));
  // 13 words count 23 bytes the device does not send; a size below that is asked as it is.
  EXPECT_EQ(template_read_size({13, 2}), 29);
  EXPECT_EQ(template_read_size({5, 0}), 20);
  // 0x40000000 words are 2^32 bytes, more than a 16-bit size can ask for.
  EXPECT_EQ(template_read_size({0x40000000, 2}), 0xFFFF);
}

TEST(TemplateSize, ReadsBothAttributesOrNothing) {
  struct Case {
    const char* name;
    Bytes data;
    std::optional<std::uint32_t> words;
  };
  // In "one refused", attribute 4 has status 0x14 and no value, so the parse fails there. "An
  // attribute not asked for" gives attribute 5, whose size is unknown.
  const std::vector<Case> cases = {
      {"both, in the asked order", hex("02 00 04 00 00 00 0D 00 00 00 02 00 00 00 02 00"), 13},
      {"both, the other way round", hex("02 00 02 00 00 00 02 00 04 00 00 00 0D 00 00 00"), 13},
      {"one refused", hex("02 00 04 00 14 00 02 00 00 00 02 00"), std::nullopt},
      {"one missing", hex("01 00 04 00 00 00 0D 00 00 00"), std::nullopt},
      {"an attribute not asked for", hex("02 00 05 00 00 00 0D 00 00 00 02 00 00 00 02 00"), std::nullopt},
      {"cut short", hex("02 00 04 00 00 00 0D 00"), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto size = parse_template_size(c.data);
    ASSERT_EQ(size.has_value(), c.words.has_value());
    if (size) {
      EXPECT_EQ(size->definition_words, *c.words);
      EXPECT_EQ(size->members, 2);
    }
  }
}

TEST(TemplateName, IsTheTextAfterTheMemberEntries) {
  const types::CipTemplateDef drive{"DriveInfo", {{"RatedSpeed", types::CipDataType::Real, 1}}, 1};
  // Every case is searched with one member, so the name starts after these 8 bytes; their 00 bytes
  // lie in the skipped entry and do not end the name.
  const Bytes entry = hex("00 00 CA 00 00 00 00 00");
  const auto with = [&](std::string_view tail) {
    Bytes out = entry;
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes definition;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"this system's adapter's definition", drive.build_definition_blob(), "DriveInfo"},
      {"ended by 00 alone", with(std::string_view("Drive\0", 6)), "Drive"},
      {"not ended yet (the rest comes in a later read)", with("Driv"), std::nullopt},
      {"only the member entries", entry, std::nullopt},
      {"an empty name", with(";"), std::nullopt},
      {"not UTF-8", with("\xFF\xFE;"), std::nullopt},
      {"longer than any type name", with(std::string(129, 'n') + ";"), std::nullopt},
      {"128 bytes", with(std::string(128, 'n') + ";"), std::string(128, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(template_name_in(c.definition, 1), c.found);
  }
}

}  // namespace
}  // namespace zel_enip::packets::template_definition_test
