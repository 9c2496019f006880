/*
 * Checks reply frames byte for byte and checks that their length fields match the data at the size
 * limits. Also checks that SendUnitData bodies parse in either item order and are refused when cut
 * short.
 */
#include "zel_enip/server/frames.hpp"

#include <gtest/gtest.h>

#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::frames_test {
namespace {

using test::hex;

// Eight distinct bytes, so the expected frames show the byte order of the echoed context.
const SenderContext kContext{1, 2, 3, 4, 5, 6, 7, 8};

TEST(ReplyFrames, EchoTheContextAndFrameTheData) {
  EXPECT_EQ(build_enip_reply(0x65, 0xAABBCCDD, kContext, hex("01 00 00 00")),
            hex("65 00 04 00 DD CC BB AA 00 00 00 00 01 02 03 04 05 06 07 08 00 00 00 00 01 00 00 00"));
  // Length 0x14 is the 16 bytes of interface handle, timeout, item count and two item headers,
  // plus the 4-byte error.
  EXPECT_EQ(build_rr_error(7, kContext),
            hex("6F 00 14 00 07 00 00 00 00 00 00 00 01 02 03 04 05 06 07 08 00 00 00 00"
                "00 00 00 00 00 00 02 00 00 00 00 00 B2 00 04 00 80 00 01 00"));
}

TEST(ReplyFrames, LengthFieldsAlwaysAgreeWithTheData) {
  // 4 fits easily, 0xFFFF - 16 fills the length field exactly, 0xFFFF - 15 is the first size
  // refused, and 70000 exceeds any 16-bit length.
  for (std::size_t n : {std::size_t{4}, std::size_t{0xFFFF - 16}, std::size_t{0xFFFF - 15}, std::size_t{70000}}) {
    Bytes cip(n, 0);
    // A marked service byte, so the refusal's copy of it can be checked.
    cip[0] = 0xCC;
    const auto frame = build_rr_reply(1, kContext, cip);
    ASSERT_GE(frame.size(), 40U);
    EXPECT_EQ(platform::load_u16le(frame.data() + 2), frame.size() - 24) << n;
    // Offset 24 + 14 holds the unconnected data item's length, and that item's data starts at 40.
    EXPECT_EQ(platform::load_u16le(frame.data() + 24 + 14), frame.size() - 40) << n;
    if (n > 0xFFFF - 16) {
      EXPECT_EQ(Bytes(frame.begin() + 40, frame.end()), hex("CC 00 11 00")) << n;
    }
  }
  // Data no header can state is not framed at all.
  EXPECT_EQ(build_enip_reply(0x04, 0, kContext, Bytes(0x10000, 0)).size(), 24U);
}

TEST(SendUnitDataBody, ReadsItemsInEitherOrder) {
  struct Case {
    const char* what;
    Bytes body;
    std::optional<SudRequest> expected;
  };
  // For short items, l1 = 2 puts the second header at 14 and l2 = 1 needs 19 bytes, which are
  // present, yet neither item is long enough to set a field.
  const std::vector<Case> cases = {
      {"address then data", hex("00 00 00 00 00 00 02 00 A1 00 04 00 44 33 22 11 B1 00 04 00 07 00 4C 00"),
       SudRequest{0x11223344, 7, hex("4C 00")}},
      {"data then address", hex("00 00 00 00 00 00 02 00 B1 00 03 00 09 00 0E A1 00 04 00 01 00 00 00"),
       SudRequest{1, 9, hex("0E")}},
      {"short items give nothing", hex("00 00 00 00 00 00 02 00 A1 00 02 00 01 00 B1 00 01 00 05"),
       SudRequest{0, 0, {}}},
      {"under 12 bytes", hex("00 00 00 00 00 00 02 00 A1 00 04"), std::nullopt},
      {"first item past the end", hex("00 00 00 00 00 00 02 00 A1 00 08 00 01 00"), std::nullopt},
      {"no second header", hex("00 00 00 00 00 00 02 00 A1 00 00 00 B1 00"), std::nullopt},
      {"second item past the end", hex("00 00 00 00 00 00 02 00 A1 00 00 00 B1 00 05 00 01"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_sud_body(c.body), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zel_enip::server::frames_test
