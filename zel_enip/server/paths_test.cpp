#include "zel_enip/server/paths.hpp"

#include <gtest/gtest.h>

#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::paths_test {
namespace {

using test::hex;

TEST(ClassInstanceAttr, ReadsTheSegmentsAsThisAdapterDoes) {
  struct Case {
    const char* request;
    std::optional<ClassInstanceAttr> expected;
  };
  const std::vector<Case> cases = {
      {"0E 03 20 01 24 01 30 07", ClassInstanceAttr{1, 1, 7}},
      {"0E 02 20 4F 24 01", ClassInstanceAttr{0x4F, 1, 0}},
      {"0E 03 21 00 34 12 24 02", ClassInstanceAttr{0x1234, 2, 0}},
      // Standard padded 16- and 32-bit forms.
      {"0E 03 20 4E 25 00 01 00", ClassInstanceAttr{0x4E, 1, 0}},
      {"0E 04 20 01 25 00 01 00 30 07", ClassInstanceAttr{1, 1, 7}},
      {"0E 05 20 01 24 01 31 00 2C 01 24 02", ClassInstanceAttr{1, 2, 300}},
      {"0E 04 20 6B 26 00 70 11 01 00", ClassInstanceAttr{0x6B, 70000, 0}},
      {"0E 05 21 00 00 03 25 00 34 12 30 03", ClassInstanceAttr{0x0300, 0x1234, 3}},
      // This system's own 16-bit forms, the value right after the segment byte.
      {"0E 03 20 4E 25 01 00 00", ClassInstanceAttr{0x4E, 1, 0}},
      {"0E 03 20 01 31 02 01 00", ClassInstanceAttr{1, 0, 0x0102}},
      // Bytes that read both ways: the reading that ends on the path's end wins.
      {"0E 04 20 01 25 00 01 30 07 00", ClassInstanceAttr{1, 0x0100, 7}},
      {"0E 04 20 01 31 00 02 24 05 00", ClassInstanceAttr{1, 5, 0x0200}},
      // ... and the standard one when both do, or neither.
      {"0E 03 20 01 25 00 02 00", ClassInstanceAttr{1, 2, 0}},
      {"0E 04 20 01 25 00 02 00 99 00", ClassInstanceAttr{1, 2, 0}},
      // A 16-bit segment that fits in neither form ends the walk.
      {"0E 03 20 01 30 01 25 00", ClassInstanceAttr{1, 0, 1}},
      // A later segment of a kind overrides; the walk stops at an unknown byte.
      {"0E 03 20 01 20 02 24 05", ClassInstanceAttr{2, 5, 0}},
      {"0E 03 20 01 99 00 24 05", ClassInstanceAttr{1, 0, 0}},
      // A segment that does not fit ends the walk.
      {"0E 02 20 01 21 00", ClassInstanceAttr{1, 0, 0}},
      {"0E 02 24 01 30 01", std::nullopt},
      {"0E 00", std::nullopt},
      {"0E", std::nullopt},
      {"0E 03 20 01 24 01", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cip_class_instance_attr(hex(c.request)), c.expected) << c.request;
  }
  EXPECT_EQ(parse_target_class(hex("4C 02 20 6C 24 01")), (std::pair<bool, std::uint16_t>{true, 0x6C}));
  EXPECT_EQ(parse_target_class(hex("4C 02 91 01 41 00")), (std::pair<bool, std::uint16_t>{false, 0}));
}

// The whole name a path spells, element segments written where they stand.
TEST(TagFromPath, SpellsTheWholeNameOfItsSegments) {
  struct Case {
    const char* request;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"4C 03 91 03 54 61 67 00", "Tag"},
      {"4C 08 91 05 4D 6F 74 6F 72 00 91 05 53 70 65 65 64 00", "Motor.Speed"},
      // 91 "Program:Main" 91 "Tank" 28 01 91 "Level".
      {"4C 0F 91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 91 04 54 61 6E 6B 28 01 91 05 4C 65 76 65 6C 00",
       "Program:Main.Tank[1].Level"},
      // The 8-, 16- and 32-bit element segments, each with its pad byte.
      {"4C 04 91 03 54 61 67 00 28 02", "Tag[2]"},
      {"4C 05 91 03 54 61 67 00 29 00 2C 01", "Tag[300]"},
      {"4C 06 91 03 54 61 67 00 2A 00 70 11 01 00", "Tag[70000]"},
      // Neighbouring element segments are one index list; a member after them.
      {"4C 06 91 03 54 61 67 00 28 01 29 00 02 00", "Tag[1,2]"},
      {"4C 06 91 03 54 61 67 00 28 00 91 01 58 00", "Tag[0].X"},
      {"4C 06 91 01 41 00 28 01 91 01 42 00 28 02", "A[1].B[2]"},
      // A truncated element segment, or one cut short, is no name, not element 0.
      {"4C 04 91 03 54 61 67 00 29 00", std::nullopt},
      {"4C 04 91 03 54 61 67 00 2A 00", std::nullopt},
      {"4C 05 91 03 54 61 67 00 2A 00 03 00", std::nullopt},
      {"4C 05 91 03 54 61 67 00 28 02 91 01", std::nullopt},
      // A segment of another kind after the name, or an element before it.
      {"4C 04 91 03 54 61 67 00 24 01", std::nullopt},
      {"4C 04 91 03 54 61 67 00 00 00", std::nullopt},
      {"4C 03 28 01 91 01 41 00", std::nullopt},
      {"4C 02 20 6B 24 01", std::nullopt},
      // The segment runs past the path.
      {"4C 02 91 05 41 42", std::nullopt},
      // Not UTF-8.
      {"4C 02 91 02 C3 28", std::nullopt},
      {"4C 00 91", std::nullopt},
      {"4C 01", std::nullopt},
      {"4C 03 91 03 54 61", std::nullopt},
      // This system's own form for long names: 91 00, then a 16-bit length.
      {"4C 04 91 00 03 00 54 61 67 00", "Tag"},
      {"4C 06 91 00 03 00 54 61 67 00 91 01 41 00", "Tag.A"},
      // 91 00 whose length does not fit is an empty name.
      {"4C 02 91 00 91 01", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tag_from_path(hex(c.request)), c.expected) << c.request;
  }
}

TEST(TagFromPath, ElementIndicesOfAName) {
  struct Case {
    const char* name;
    bool beyond_zero;
    std::optional<std::string_view> without_zero;
  };
  const std::vector<Case> cases = {
      {"Tag", false, std::nullopt},
      {"Tag[0]", false, "Tag"},
      {"Tag[0,0]", false, "Tag"},
      {"Tag[3]", true, std::nullopt},
      {"Tag[0,2]", true, std::nullopt},
      {"Tank[1].Level", true, std::nullopt},
      {"Tank[1].Level[0]", true, "Tank[1].Level"},
      {"Motor[0].Speed", false, std::nullopt},
      // Brackets around anything but indices are part of a name.
      {"Odd[x]", false, std::nullopt},
      {"[0]", false, std::nullopt},
      {"Tag[]", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_element_beyond_zero(c.name), c.beyond_zero) << c.name;
    EXPECT_EQ(without_last_element_zero(c.name), c.without_zero) << c.name;
  }
}

TEST(ProgramScope, FindsTheFirstProgramSegment) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 20 6B", "Main"},
      {"91 08 50 72 6F 67 72 61 6D 3A 20 6B", ""},
      // A non-program segment is skipped whole, then the program one is found.
      {"91 01 41 00 91 0A 50 72 6F 67 72 61 6D 3A 50 31", "P1"},
      // A segment that does not fit moves the scan on by one byte.
      {"91 40 91 0A 50 72 6F 67 72 61 6D 3A 50 31", "P1"},
      {"20 6B 24 00", std::nullopt},
      {"91 03 50 72 6F 00", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leading_program_scope(hex(c.path)), c.expected) << c.path;
  }
}

TEST(SymbolInstance, TakesTheFirstInstanceByteAnywhere) {
  struct Case {
    const char* path;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"20 6B 24 05", 5},
      {"20 6B 00 24 05 00", 5},
      // The standard padded forms, and this system's own browse form for 300.
      {"20 6B 25 00 05 00", 5},
      {"20 6B 26 00 70 11 01 00", 70000},
      {"20 6B 00 25 00 2C 01", 300},
      // The own 16-bit form; a padded form that does not fit reads so too.
      {"20 6B 25 01 00 24", 1},
      {"20 6B 00 25 00 2C", 0x2C00},
      {"20 6B 25 00", 0},
      {"20 6B 00 24", 0},
      {"20 24 6B 25", 0x6B},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_symbol_instance(hex(c.path)), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace zel_enip::server::paths_test
