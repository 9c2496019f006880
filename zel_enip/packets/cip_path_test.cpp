#include "zel_enip/packets/cip_path.hpp"

#include <gtest/gtest.h>

#include "zel_enip/packets/cip_test_support.hpp"

namespace zel_enip::packets {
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

TEST(BuildSymbolicPath, OneSegmentWithPadAndLengthForm) {
  struct Case {
    std::string name;
    platform::Bytes path;
  };
  const Case cases[] = {
      {"Motor", hex("91 05 4D 6F 74 6F 72 00")},
      {"Ab", hex("91 02 41 62")},
      {"X", hex("91 01 58 00")},
      {"A.B[1]", hex("91 06 41 2E 42 5B 31 5D")},  // not split at dots or brackets
      {"", hex("91 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_symbolic_path(c.name);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.path);
  }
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
}  // namespace zel_enip::packets
