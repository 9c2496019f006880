/*
 * Checks the structure template code against worked layouts, packed instances and definition
 * blobs. member_layout drives the other methods: structure_size_bytes is the end of its last
 * entry, pack_instance writes values at its offsets, and build_definition_blob writes one entry
 * per member. check_size is tested on its own at and past the 16-bit limit, and a last test checks
 * that an oversized template still packs within its own instance size.
 */
#include <gtest/gtest.h>

#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::types::template_test {
namespace {

using test::hex;

CipTemplateDef motor() {
  return {"Motor",
          {{"Running", CipDataType::Bool, 1},
           {"Speed", CipDataType::Real, 1},
           {"Count", CipDataType::Dint, 1},
           {"Level", CipDataType::Int, 1}},
          7};
}

TEST(CipTemplateDef, MotorWorkedExample) {
  const CipTemplateDef t = motor();
  const auto layout = t.member_layout();
  ASSERT_EQ(layout.size(), 4u);
  // Speed rounds up from 1 to the 4-byte boundary at 4. Count follows at 8 and Level at 12, so the
  // structure is 14 bytes with no trailing padding.
  const std::pair<std::uint32_t, std::uint16_t> want[] = {{0, 1}, {4, 4}, {8, 4}, {12, 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(layout[i].member.name);
    EXPECT_EQ(layout[i].member, t.members[i]);
    EXPECT_EQ(layout[i].offset, want[i].first);
    EXPECT_EQ(layout[i].size, want[i].second);
  }
  EXPECT_EQ(t.structure_size_bytes(), 14);
  // Running 1.0 becomes 01 at offset 0, and bytes 1..3 stay padding. 12.5 is the float 0x41480000,
  // written low byte first at 4. 300 is 0x012C at 8, and -2 is FE FF at 12.
  EXPECT_EQ(t.pack_instance({1.0, 12.5, 300.0, -2.0}), hex("01 00 00 00 00 00 48 41 2C 01 00 00 FE FF"));

  // Four 8-byte member entries (32 bytes), then the name with ';' and NUL (7), then four
  // NUL-terminated member names (26). That makes 65 bytes, padded to 68.
  const Bytes blob = hex(
      "00 00 C1 00 00 00 00 00 00 00 CA 00 04 00 00 00 00 00 C4 00 08 00 00 00 00 00 C3 00 0C 00 00 00"
      " 4D 6F 74 6F 72 3B 00"
      " 52 75 6E 6E 69 6E 67 00 53 70 65 65 64 00 43 6F 75 6E 74 00 4C 65 76 65 6C 00"
      " 00 00 00");
  ASSERT_EQ(blob.size(), 68u);
  EXPECT_EQ(t.build_definition_blob(), blob);
  EXPECT_EQ(t.obj_definition_size_words(), 21u);
  EXPECT_TRUE(t.check_size().ok());
}

TEST(CipTemplateDef, LayoutAlignsEachMemberToItsElementSizeWithoutTrailingPadding) {
  struct Case {
    const char* what;
    std::vector<CipTemplateMember> members;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint16_t> sizes;
    std::uint16_t structure_size;
  };
  // "sint then dint": Sint at 0 ends at 1, Dint rounds up to 4 and ends at 8. "string": Bool ends
  // at 1, and the 88-byte String rounds up to 88 and ends at 176.
  const Case cases[] = {
      {"none", {}, {}, {}, 0},
      {"sint then dint", {{"a", CipDataType::Sint, 1}, {"b", CipDataType::Dint, 1}}, {0, 4}, {1, 4}, 8},
      {"dint then sint", {{"a", CipDataType::Dint, 1}, {"b", CipDataType::Sint, 1}}, {0, 4}, {4, 1}, 5},
      {"count 0 is one element", {{"a", CipDataType::Int, 0}, {"b", CipDataType::Int, 1}}, {0, 2}, {2, 2}, 4},
      {"count 3 dint", {{"a", CipDataType::Dint, 3}, {"b", CipDataType::Bool, 1}}, {0, 12}, {12, 1}, 13},
      {"string to a multiple of 88", {{"a", CipDataType::Bool, 1}, {"s", CipDataType::String, 1}}, {0, 88}, {1, 88}, 176},
      {"lint after int", {{"a", CipDataType::Int, 1}, {"l", CipDataType::Lint, 1}}, {0, 8}, {2, 8}, 16},
      {"dword", {{"a", CipDataType::Bool, 1}, {"w", CipDataType::Dword, 2}}, {0, 4}, {1, 8}, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CipTemplateDef t{"T", c.members, 1};
    const auto layout = t.member_layout();
    ASSERT_EQ(layout.size(), c.members.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
      EXPECT_EQ(layout[i].offset, c.offsets[i]) << "member " << i;
      EXPECT_EQ(layout[i].size, c.sizes[i]) << "member " << i;
    }
    EXPECT_EQ(t.structure_size_bytes(), c.structure_size);
    // With no values, the packed instance is all zeros and exactly the structure size.
    EXPECT_EQ(t.pack_instance({}).size(), c.structure_size);
  }
}

TEST(CipTemplateDef, PackInstanceValuesPerMember) {
  const CipTemplateDef two{"T", {{"a", CipDataType::Bool, 1}, {"b", CipDataType::Int, 1}}, 1};
  const CipTemplateDef with_text{
      "T", {{"s", CipDataType::String, 1}, {"w", CipDataType::Dword, 1}, {"d", CipDataType::Dint, 1}}, 1};
  const CipTemplateDef array{"T", {{"d", CipDataType::Dint, 2}, {"e", CipDataType::Sint, 1}}, 1};
  // String at 0..87, Dword at 88..91, Dint at 92..95. Only the Dint gets its value 5; the String
  // and Dword stay zero.
  Bytes text_want(96, 0);
  text_want[92] = 0x05;
  struct Case {
    const char* what;
    const CipTemplateDef& t;
    std::vector<double> values;
    Bytes want;
  };
  // Bool rounds 0.5 up to 1 and 0.49 down to 0. Int clamps 40000 to 32767 (FF 7F). For the count-2
  // Dint, only the first element gets -1, and e lands at offset 8.
  const Case cases[] = {
      {"bool 0.5", two, {0.5, 0}, hex("01 00 00 00")},
      {"bool 0.49", two, {0.49, 0}, hex("00 00 00 00")},
      {"int clamped", two, {0, 40000.0}, hex("00 00 FF 7F")},
      {"fewer values", two, {1.0}, hex("01 00 00 00")},
      {"more values ignored", two, {1.0, 2.0, 3.0, 4.0}, hex("01 00 02 00")},
      {"string and dword stay 0", with_text, {1.0, 2.0, 5.0}, text_want},
      {"first element only", array, {-1.0, 9.0}, hex("FF FF FF FF 00 00 00 00 09")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.t.pack_instance(c.values), c.want);
  }
}

TEST(CipTemplateDef, DefinitionWithoutMembersAndPadding) {
  struct Case {
    CipTemplateDef t;
    Bytes blob;
    std::uint32_t words;
  };
  // "Ab" plus ';' and NUL is 4 bytes with no padding, so (4+16)/4 = 5 words. "A" pads 3 bytes to
  // 4. "Abc" pads 5 to 8, giving 6 words. "U" has an 8-byte entry, 3 bytes of name and 2 bytes of
  // member name: 13 bytes, padded to 16, giving 8 words.
  const Case cases[] = {
      {{"Ab", {}, 1}, hex("41 62 3B 00"), 5},
      {{"A", {}, 1}, hex("41 3B 00 00"), 5},
      {{"Abc", {}, 1}, hex("41 62 63 3B 00 00 00 00"), 6},
      // The count is not in the entry: 00 00 stays in front of the code.
      {{"U", {{"x", CipDataType::Lint, 4}}, 1}, hex("00 00 C5 00 00 00 00 00 55 3B 00 78 00 00 00 00"), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.name);
    EXPECT_EQ(c.t.build_definition_blob(), c.blob);
    EXPECT_EQ(c.t.build_definition_blob().size() % 4, 0u);
    EXPECT_EQ(c.t.obj_definition_size_words(), c.words);
  }
}

TEST(CipTemplateDef, CheckSizeRefusesInstancesBeyond16Bits) {
  struct Case {
    const char* what;
    std::vector<CipTemplateMember> members;
    bool ok;
  };
  // 65535 one-byte members fit exactly. In the last case, Dint aligns from 65533 up to 65536 and
  // ends at 65540, so alignment alone pushes it past the limit.
  const Case cases[] = {
      {"65535 bytes", {{"a", CipDataType::Sint, 65535}}, true},
      {"65536 bytes", {{"a", CipDataType::Sint, 65535}, {"b", CipDataType::Sint, 1}}, false},
      // 745 strings are 65560 bytes: a 16-bit size would wrap to 24.
      {"one member past 16 bits", {{"s", CipDataType::String, 745}}, false},
      {"alignment pushes past", {{"a", CipDataType::Sint, 65533}, {"d", CipDataType::Dint, 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CipTemplateDef t{"Big", c.members, 1};
    auto got = t.check_size();
    EXPECT_EQ(got.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().message().rfind("Structure template Big too large (", 0), 0u) << got.error().message();
    }
  }
  EXPECT_EQ((CipTemplateDef{"Big", {{"s", CipDataType::String, 745}}, 1}.check_size().error().message()),
            "Structure template Big too large (65560 bytes, at most 65535)");
}

// 745 strings end at 65560, and the Dint ends at 65564, which narrows to a 28-byte instance. The
// string's size narrows to 24, and the Dint's offset 65560 lies past the buffer, so pack_instance
// skips it.
TEST(CipTemplateDef, OversizedTemplatePacksWithoutWritingPastItsInstance) {
  // Wrapped sizes must never lead to writes outside the allocated instance.
  const CipTemplateDef t{"Big", {{"s", CipDataType::String, 745}, {"d", CipDataType::Dint, 1}}, 1};
  const Bytes packed = t.pack_instance({0.0, 7.0});
  EXPECT_EQ(packed.size(), t.structure_size_bytes());
}

}  // namespace
}  // namespace zel_enip::types::template_test
