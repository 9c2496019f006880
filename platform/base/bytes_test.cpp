/*
 * Tests pin the byte helpers' behaviour: the reader's little-endian reads and its refusal of short
 * input without moving, the writer's length patch after a body, and hex output with a default or
 * custom separator and on empty input.
 */
#include "platform/base/bytes.hpp"

#include <gtest/gtest.h>

using platform::ByteReader;
using platform::Bytes;
using platform::ByteWriter;

TEST(ByteReader, ReadsLittleEndianAndRefusesShortInput) {
  const Bytes data{0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA};
  ByteReader r(data);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0x12345678u);
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_FALSE(r.u16().has_value());  // one byte left: refused, offset unchanged
  EXPECT_EQ(r.offset(), 7u);
  // Two bytes requested with one left also fails without moving, so the final byte can still be
  // read.
  EXPECT_FALSE(r.bytes(2).has_value());
  EXPECT_EQ(r.u8(), 0xAA);
  EXPECT_FALSE(r.u8().has_value());
}

TEST(ByteWriter, PatchesLengthAfterBody) {
  ByteWriter w;
  w.u16(0x006F).u16(0);  // command, length placeholder
  w.text("abc").f32(1.5f);
  // The length covers everything after the four header bytes: 3 text bytes plus 4 float bytes
  // gives 7.
  w.patch_u16(2, static_cast<std::uint16_t>(w.size() - 4));
  const Bytes expected{0x6F, 0x00, 0x07, 0x00, 'a', 'b', 'c', 0x00, 0x00, 0xC0, 0x3F};
  EXPECT_EQ(w.view(), expected);
}

TEST(HexBytes, LowerCaseWithSeparator) {
  const Bytes data{0x00, 0x1A, 0xFF};
  EXPECT_EQ(platform::hex_bytes(data), "00 1a ff");
  EXPECT_EQ(platform::hex_bytes(data, ", "), "00, 1a, ff");
  // Empty input yields an empty string, with no separator.
  EXPECT_EQ(platform::hex_bytes({}), "");
}
