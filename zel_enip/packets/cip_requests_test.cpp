/*
 * Checks the exact bytes each request builder produces against hand-written hex, and the sizes at
 * which builders return errors instead of bytes. Tag cases show the symbolic segment 91, name
 * length and name padded to even, plus the per-type value encodings. Logical cases show 8-, 16-
 * and 32-bit class and instance segments, and the browse and Forward Open/Close cases show their
 * fixed layouts. Builders are called while each case table is built, so the loops only check
 * stored results.
 */
#include "zel_enip/packets/cip_requests.hpp"

#include <gtest/gtest.h>

#include "zel_enip/packets/cip_test_support.hpp"

namespace zel_enip::packets::cip_requests_test {
namespace {

using test::hex;
using types::CipValue;

// Read Motor traced: 4C, then 04 words, then 91 05, the five name bytes and a 00 pad (8 path
// bytes), then count 01 00. Bytes take the tag type's code and are zero-filled to its width, 8 for
// LINT and 4 for DWORD, which is also the result with the default Dint. A REAL with count 3 still
// carries one value, 1.5f as 00 00 C0 3F.
TEST(TagRequests, ReadAndWriteTagBytes) {
  struct Case {
    const char* what;
    platform::Result<Bytes> got;
    platform::Bytes want;
  };
  const Case cases[] = {
      {"read Motor", build_read_tag_request("Motor", 1), hex("4C 04 91 05 4D 6F 74 6F 72 00 01 00")},
      {"read Ab", build_read_tag_request("Ab", 1), hex("4C 02 91 02 41 62 01 00")},
      {"read 0 elements", build_read_tag_request("Ab", 0), hex("4C 02 91 02 41 62 00 00")},
      {"read 0x0102 elements", build_read_tag_request("Ab", 0x0102), hex("4C 02 91 02 41 62 02 01")},
      {"write X Dint 5", build_write_tag_request("X", CipValue::of_dint(5), 1),
       hex("4D 02 91 01 58 00 C4 00 01 00 05 00 00 00")},
      // BOOL and SINT as one byte per element: a standard device reads 4 bytes
      // of data with element count 1 as four elements and clears the neighbours.
      {"write Ab Bool", build_write_tag_request("Ab", CipValue::of_bool(true), 1),
       hex("4D 02 91 02 41 62 C1 00 01 00 FF")},
      {"write Ab Bool false", build_write_tag_request("Ab", CipValue::of_bool(false), 1),
       hex("4D 02 91 02 41 62 C1 00 01 00 00")},
      {"write Ab Sint -5", build_write_tag_request("Ab", CipValue::of_sint(-5), 1),
       hex("4D 02 91 02 41 62 C2 00 01 00 FB")},
      {"write X Bytes to a LINT tag", build_write_tag_request("X", CipValue::of_bytes(hex("01 02 03 04 05 06 07 08")), 1,
                                                              types::CipDataType::Lint),
       hex("4D 02 91 01 58 00 C5 00 01 00 01 02 03 04 05 06 07 08")},
      {"write X short Bytes to a LINT tag", build_write_tag_request("X", CipValue::of_bytes(hex("01")), 1,
                                                                    types::CipDataType::Lint),
       hex("4D 02 91 01 58 00 C5 00 01 00 01 00 00 00 00 00 00 00")},
      {"write X Bytes to a DWORD tag", build_write_tag_request("X", CipValue::of_bytes(hex("01")), 1,
                                                               types::CipDataType::Dword),
       hex("4D 02 91 01 58 00 D3 00 01 00 01 00 00 00")},
      {"write Ab Real 3 elements", build_write_tag_request("Ab", CipValue::of_real(1.5f), 3),
       hex("4D 02 91 02 41 62 CA 00 03 00 00 00 C0 3F")},
      {"write X Bytes", build_write_tag_request("X", CipValue::of_bytes(hex("01")), 1),
       hex("4D 02 91 01 58 00 D3 00 01 00 01 00 00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.got.ok()) << c.got.error().message();
    EXPECT_EQ(*c.got, c.want);
  }
}

// 6 bytes of service, size and path for "S", plus 4 of type code, zero byte and count, plus 88
// value bytes. The value bytes begin with the length 02 00 00 00 and then "Hi".
TEST(TagRequests, WriteStringCarries88ValueBytes) {
  auto got = build_write_tag_request("S", CipValue::of_string("Hi"), 1);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 6u + 4u + 88u);
  EXPECT_EQ(Bytes(got->begin(), got->begin() + 16), hex("4D 02 91 01 53 00 D0 00 01 00 02 00 00 00 48 69"));
}

// A STRING that does not fit is refused before any request exists; one that
// fits exactly goes out whole, its last character included.
TEST(TagRequests, WriteStringFitsWholeOrIsRefused) {
  // fits is 1 + 40 * 2 + 1 = 82 bytes but only 42 characters, so the STRING limit counts UTF-8
  // bytes, not characters.
  std::string fits = "a";
  for (int i = 0; i < 40; ++i) fits += "\xC3\xA4";
  fits += "b";
  auto whole = build_write_tag_request("S", CipValue::of_string(fits), 1);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  ASSERT_EQ(whole->size(), 6u + 4u + 88u);
  // The length word sits at offset 10, after 6 bytes of header and path and 4 of type, zero and
  // count.
  EXPECT_EQ(platform::load_u32le(whole->data() + 10), 82u);
  EXPECT_EQ(std::string(whole->begin() + 14, whole->begin() + 14 + 82), fits);

  auto refused = build_write_tag_request("S", CipValue::of_string(fits + "c"), 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Too long for STRING (83 bytes, at most 82)");
}

// These long names take a 4-byte segment header rather than the 2 of 91 05. A 300-byte name gives
// 4 + 300 = 304 bytes, 152 words. A 506-byte name gives 510 bytes, 255 words, and a request of 2 +
// 510 + 2.
TEST(TagRequests, PathSizeCountsLongNamesInWords) {
  // 506 bytes is the longest name: 255 words of path.
  auto longest = build_read_tag_request(std::string(506, 'a'), 1);
  ASSERT_TRUE(longest.ok());
  EXPECT_EQ((*longest)[1], 255);
  EXPECT_EQ(longest->size(), 2u + 510u + 2u);
  auto two_byte = build_read_tag_request(std::string(300, 'a'), 1);
  ASSERT_TRUE(two_byte.ok());
  EXPECT_EQ((*two_byte)[1], 152);  // 4 + 300 bytes
}

// 507 name bytes plus the 4-byte header and a pad make 512 bytes, 256 words, which a one-byte path
// size cannot state. Both builders refuse with the name's length.
TEST(TagRequests, RefuseNamesWhosePathSizeWouldWrap) {
  const std::string name(507, 'a');
  struct Case {
    const char* what;
    platform::Result<Bytes> got;
  };
  const Case cases[] = {
      {"read", build_read_tag_request(name, 1)},
      {"write", build_write_tag_request(name, CipValue::of_dint(1), 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.ok());
    EXPECT_EQ(c.got.error().message(), "Tag name too long for a CIP path (507 bytes)");
  }
}

// Class 0x300 uses segment 21 with a pad byte, and instance 0x1234 uses 25 00 34 12. Instance
// 70000 (0x11170) uses 26 00 70 11 01 00. Attribute 30 nn follows unless it is absent, and the
// path size counts words: 20 01 24 01 30 07 is 3.
TEST(LogicalRequests, AttributeAndGenericServices) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  const Case cases[] = {
      {"get single", build_get_attribute_single_request(1, 1, 7), hex("0E 03 20 01 24 01 30 07")},
      {"get single 16-bit", build_get_attribute_single_request(0x300, 0x1234, 3),
       hex("0E 05 21 00 00 03 25 00 34 12 30 03")},
      {"get single 32-bit instance", build_get_attribute_single_request(0x6B, 70000, 1),
       hex("0E 05 20 6B 26 00 70 11 01 00 30 01")},
      {"set single", build_set_attribute_single_request(0xF5, 1, 6, hex("0A 0B")).value(),
       hex("10 03 20 F5 24 01 30 06 0A 0B")},
      {"generic without attribute", build_generic_cip_request(0x01, 0x04, 0x64, std::nullopt, {}).value(),
       hex("01 02 20 04 24 64")},
      {"generic with attribute and data", build_generic_cip_request(0x4B, 0x6B, 2, 1, hex("AA")).value(),
       hex("4B 03 20 6B 24 02 30 01 AA")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// 8 bytes come before the data: service, path size and the 6-byte path 20 01 24 01 30 01. Data of
// kMaxSendRRDataCipSize - 8 therefore fills the limit exactly, and one byte more is refused.
TEST(LogicalRequests, RefuseDataTooLargeForTheFrameLength) {
  const Bytes fits(kMaxSendRRDataCipSize - 8, 0x55);  // 2 + 6 bytes of path before it
  const Bytes too_big(kMaxSendRRDataCipSize - 7, 0x55);
  auto ok = build_set_attribute_single_request(1, 1, 1, fits);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), kMaxSendRRDataCipSize);
  struct Case {
    const char* what;
    platform::Result<Bytes> got;
  };
  const Case cases[] = {
      {"set single", build_set_attribute_single_request(1, 1, 1, too_big)},
      {"generic", build_generic_cip_request(0x10, 1, 1, 1, too_big)},
      {"generic 64 KiB", build_generic_cip_request(0x10, 1, 1, 1, Bytes(0x10000, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.ok());
    EXPECT_EQ(c.got.error().message().rfind("CIP request too large (", 0), 0u) << c.got.error().message();
  }
}

// Instance 300 = 0x012C appears as 2C 01 after 25 00, and 65536 needs the four bytes 00 00 01 00
// after 26 00.
TEST(BrowseRequest, NineByteFormAndLargerInstances) {
  struct Case {
    std::uint32_t instance;
    Bytes want;
  };
  const Case cases[] = {
      {1, hex("01 03 20 6B 00 24 01 00 00")},
      {255, hex("01 03 20 6B 00 24 FF 00 00")},
      {256, hex("01 04 20 6B 00 25 00 00 01")},
      {300, hex("01 04 20 6B 00 25 00 2C 01")},
      {65535, hex("01 04 20 6B 00 25 00 FF FF")},
      // Above 65535: the 32-bit instance segment, never a truncated one.
      {65536, hex("01 05 20 6B 00 26 00 00 00 01 00")},
      {0x12345678, hex("01 05 20 6B 00 26 00 78 56 34 12")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    EXPECT_EQ(build_get_attribute_all_request(0x6B, c.instance), c.want);
  }
}

// Every field gets a distinct byte pattern so the layout test shows each field's place and byte
// order.
types::ForwardOpenParams sample_params(Bytes path) {
  types::ForwardOpenParams p;
  p.o_to_t_connection_id = 0x11223344;
  p.t_to_o_connection_id = 0x55667788;
  p.connection_serial = 0x0102;
  p.vendor_id = 0x0304;
  p.originator_serial = 0x05060708;
  p.timeout_ticks = 0x0A;
  p.timeout_multiplier = 0x02;
  p.o_to_t_rpi_us = 0x000F4240;
  p.o_to_t_params = 0x4302;
  p.t_to_o_rpi_us = 0x0007A120;
  p.t_to_o_params = 0x4304;
  p.transport_class_trigger = 0xA3;
  p.connection_path = std::move(path);
  return p;
}

// The fixed part is 54 and 02 words, then 20 06 24 01, ticks 0A, the little-endian ids, serial,
// vendor and originator serial, and multiplier 02 with three zeros. Next come RPI 1000000 (40 42
// 0F 00) with params 02 43, RPI 500000 with params 04 43, and trigger A3 at offset 39. A 6-byte
// path gets size 03 00 and no pad, a 3-byte one gets 02 00 and a 00 pad, and an empty one gets 00
// 00 alone.
TEST(ConnectionRequests, ForwardOpenLayout) {
  struct Case {
    Bytes path;
    Bytes tail;  // from offset 40: path size, path, pad
  };
  const Case cases[] = {
      {hex("20 04 24 65 2C 64"), hex("03 00 20 04 24 65 2C 64")},
      {hex("20 04 24"), hex("02 00 20 04 24 00")},
      {{}, hex("00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.path));
    auto got = build_forward_open_request(sample_params(c.path));
    ASSERT_TRUE(got.ok());
    Bytes want = hex(
        "54 02 20 06 24 01 0A 44 33 22 11 88 77 66 55 02 01 04 03 08 07 06 05 02 00 00 00"
        " 40 42 0F 00 02 43 20 A1 07 00 04 43 A3");
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(*got, want);
  }
}

// Forward Close has no ticks, ids or RPI fields. Serial, vendor and originator serial follow the
// Connection Manager path directly, and the 3-byte path 01 02 03 gets size 02 00 and a pad.
TEST(ConnectionRequests, ForwardCloseLayout) {
  struct Case {
    Bytes path;
    Bytes want;
  };
  const Case cases[] = {
      {hex("20 04 24 65"), hex("4E 02 20 06 24 01 02 01 04 03 08 07 06 05 02 00 20 04 24 65")},
      {hex("01 02 03"), hex("4E 02 20 06 24 01 02 01 04 03 08 07 06 05 02 00 01 02 03 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.path));
    auto got = build_forward_close_request(0x0102, 0x0304, 0x05060708, c.path);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ConnectionRequests, RefuseConnectionPathsTooLargeForTheFrameLength) {
  // A 131072-byte path would also wrap the two-byte path size to 0.
  for (std::size_t length : {std::size_t{65510}, std::size_t{131072}}) {
    SCOPED_TRACE(length);
    // A 65510-byte path gives 42 + 65510 = 65552 for open and 16 + 65510 = 65526 for close, both
    // over 65519.
    auto open = build_forward_open_request(sample_params(Bytes(length, 1)));
    auto close = build_forward_close_request(1, 2, 3, Bytes(length, 1));
    ASSERT_FALSE(open.ok());
    ASSERT_FALSE(close.ok());
    EXPECT_EQ(open.error().message().rfind("CIP request too large (", 0), 0u);
    EXPECT_EQ(close.error().message().rfind("CIP request too large (", 0), 0u);
  }
  // The pad counts: an odd path one byte under the limit would end one byte past it.
  auto fits = build_forward_close_request(1, 2, 3, Bytes(kMaxSendRRDataCipSize - 17, 1));
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->size(), kMaxSendRRDataCipSize - 1);
  // 65503 bytes is odd and pads to 65504, so 16 + 65504 = 65520, one byte over the limit.
  EXPECT_FALSE(build_forward_close_request(1, 2, 3, Bytes(kMaxSendRRDataCipSize - 16, 1)).ok());
}

}  // namespace
}  // namespace zel_enip::packets::cip_requests_test
