#include "zel_enip/packets/cip_path.hpp"

#include <gtest/gtest.h>

#include "zel_enip/packets/cip_test_support.hpp"

namespace zel_enip::packets::cip_path_test {
namespace {

using test::hex;

TEST(BuildEpath, SegmentFormsBySize) {
  struct Case {
    std::uint16_t class_id;
    std::uint32_t instance;
    std::optional<std::uint16_t> attribute;
    platform::Bytes path;
    std::uint8_t words;
  };
  const Case cases[] = {
      {0x6B, 5, std::nullopt, hex("20 6B 24 05"), 2},
      {0x0300, 0x1234, 3, hex("21 00 00 03 25 00 34 12 30 03"), 5},
      {0x01, 0x01, 0x0100, hex("20 01 24 01 31 00 00 01"), 4},
      {0xFF, 0xFF, 0xFF, hex("20 FF 24 FF 30 FF"), 3},
      {0x0100, 0x0100, std::nullopt, hex("21 00 00 01 25 00 00 01"), 4},
      {0xFFFF, 0xFFFF, 0xFFFF, hex("21 00 FF FF 25 00 FF FF 31 00 FF FF"), 6},
      {0, 0, 0, hex("20 00 24 00 30 00"), 3},
      // Instances above 65535 take the 32-bit segment instead of being cut to 16 bits.
      {0x04, 0x10000, std::nullopt, hex("20 04 26 00 00 00 01 00"), 4},
      {0x04, 0xFFFFFFFF, 3, hex("20 04 26 00 FF FF FF FF 30 03"), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.path));
    const Epath got = build_epath(c.class_id, c.instance, c.attribute);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.size_words, c.words);
    EXPECT_EQ(got.path.size(), 2u * got.size_words);
  }
}

// Regression: "DINT_TAG[3]" went as one symbolic segment, which a standard
// controller simulator wrote to element 0. Names go in the published form: a
// symbolic segment per dot-separated part, an element segment per index by its
// size; a name that does not read so goes whole, as before.
TEST(BuildSymbolicPath, PartsAndIndicesInThePublishedForm) {
  struct Case {
    std::string name;
    platform::Bytes path;
  };
  const Case cases[] = {
      {"Motor", hex("91 05 4D 6F 74 6F 72 00")},
      {"Ab", hex("91 02 41 62")},
      {"X", hex("91 01 58 00")},
      {"", hex("91 00")},
      {"A.B", hex("91 01 41 00 91 01 42 00")},
      {"Program:Main.Speed", hex("91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 91 05 53 70 65 65 64 00")},
      {"DINT_TAG[3]", hex("91 08 44 49 4E 54 5F 54 41 47 28 03")},
      {"T[255]", hex("91 01 54 00 28 FF")},
      {"T[256]", hex("91 01 54 00 29 00 00 01")},
      {"T[65535]", hex("91 01 54 00 29 00 FF FF")},
      {"T[65536]", hex("91 01 54 00 2A 00 00 00 01 00")},
      {"T[4294967295]", hex("91 01 54 00 2A 00 FF FF FF FF")},
      {"M[1,2]", hex("91 01 4D 00 28 01 28 02")},
      {"M[1][300]", hex("91 01 4D 00 28 01 29 00 2C 01")},
      {"U[2].Member", hex("91 01 55 00 28 02 91 06 4D 65 6D 62 65 72")},
      // Not parts and decimal indices: the whole name, one segment.
      {"A[x]", hex("91 04 41 5B 78 5D")},
      {"A..B", hex("91 04 41 2E 2E 42")},
      {"A[1", hex("91 03 41 5B 31 00")},
      {"T[4294967296]", hex("91 0D 54 5B 34 32 39 34 39 36 37 32 39 36 5D 00")},
      {"A[1]B", hex("91 05 41 5B 31 5D 42 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_symbolic_path(c.name);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(platform::hex_bytes(*got), platform::hex_bytes(c.path));
  }
  // The two-byte length only for a part of 256 bytes or more.
  auto wide = build_symbolic_path("S." + std::string(256, 'n'));
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(platform::hex_bytes(platform::Bytes(wide->begin(), wide->begin() + 8)), "91 01 53 00 91 00 00 01");
  // A dotted name whose parts and pads take more than 255 words is refused.
  std::string dotted = "a";
  while (dotted.size() < 300) dotted += ".a";
  auto refused = build_symbolic_path(dotted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Tag name too long for a CIP path (301 bytes)");
}

TEST(BuildSymbolicPath, LongNamesTakeTheTwoByteLengthUpToWhatThePathSizeCanState) {
  struct Case {
    std::size_t length;
    platform::Bytes head;
    std::size_t total;
  };
  const Case cases[] = {
      {255, hex("91 FF"), 2 + 255 + 1},
      {256, hex("91 00 00 01"), 4 + 256},
      {301, hex("91 00 2D 01"), 4 + 301 + 1},
      {506, hex("91 00 FA 01"), 510},  // 255 words
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string name(c.length, 'n');
    auto got = build_symbolic_path(name);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), c.total);
    EXPECT_EQ(platform::Bytes(got->begin(), got->begin() + static_cast<long>(c.head.size())), c.head);
    EXPECT_EQ(std::string(got->begin() + static_cast<long>(c.head.size()),
                          got->begin() + static_cast<long>(c.head.size() + c.length)),
              name);
    if (c.length % 2 != 0) {
      EXPECT_EQ(got->back(), 0);
    }
  }
}

TEST(BuildSymbolicPath, RefusesNamesThePathSizeByteCannotState) {
  for (std::size_t length : {507u, 508u, 65535u, 70000u}) {
    SCOPED_TRACE(length);
    auto got = build_symbolic_path(std::string(length, 'n'));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(),
              "Tag name too long for a CIP path (" + std::to_string(length) + " bytes)");
  }
}

}  // namespace
}  // namespace zel_enip::packets::cip_path_test
