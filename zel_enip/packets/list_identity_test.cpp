/*
 * Checks the ListIdentity request and reply builders and the reading of replies. The fixed vectors
 * are the simulated device's reply and two replies in the published layout, and both layouts must
 * give the same EnipDevice fields. The own_reply and item helpers build own-layout replies with
 * any item count and items, which tests the item walk's bounds. The remaining tests cover name and
 * state placement inside one identity item and random truncation and corruption.
 */
#include "zel_enip/packets/list_identity.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/vendors.hpp"

namespace zel_enip::packets::list_identity_test {
namespace {

using test::hex;

// The simulated device's reply, sender context zeroed.
const Bytes kSimReply = hex(
    "63 00 25 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
    "00 00 00 00 00 00 01 00 0C 00 19 00"
    "01 00 0E 00 50 00 14 0B 20 00 78 56 34 12 08 45 4E 49 50 2D 53 69 6D 00 04");

// Replies in the published layout, as a controller sends them: item count first;
// the identity item opens with the encapsulation protocol version and a socket
// address (family, port and address big-endian, 8 zero bytes); the state follows
// the name at once. The first has an even name length, so the own layout's
// padding rule would read the wrong byte as the state.
const Bytes kControllerReply = hex(
    "63 00 32 00 00 00 00 00 00 00 00 00 5A 5A 5A 5A 5A 5A 5A 5A 00 00 00 00"
    "01 00 0C 00 2C 00"
    "01 00 00 02 AF 12 C0 A8 01 0A 00 00 00 00 00 00 00 00"
    "01 00 0E 00 69 00 1E 0B 60 30 12 EE FF C0 0A 31 37 36 39 2D 4C 33 33 45 52 03");
// Here 14 fixed bytes, 1 length byte and 11 name bytes put the state at offset 26, which is even,
// so both placement rules agree. The header's context bytes also differ, which the parser ignores.
const Bytes kControllerReplyOddName = hex(
    "63 00 33 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"
    "01 00 0C 00 2D 00"
    "01 00 00 02 AF 12 0A 00 00 05 00 00 00 00 00 00 00 00"
    "9D 00 0C 00 A6 00 20 0B 34 00 01 02 03 04 0B 31 37 35 36 2D 4C 38 33 45 2F 42 05");

// host and port keep their defaults, as the parser leaves them.
EnipDevice device(std::uint16_t vendor, std::uint16_t type, std::uint16_t product, std::uint8_t major,
                  std::uint8_t minor, std::uint16_t status, std::uint32_t serial, std::string name,
                  std::uint8_t state) {
  EnipDevice d;
  d.vendor_id = vendor;
  // The vendor name comes from the same lookup read_identity uses, so the expected and parsed
  // devices compare equal.
  d.vendor_name = std::string(vendor_name_for_id(vendor));
  d.device_type = type;
  d.product_code = product;
  d.revision_major = major;
  d.revision_minor = minor;
  d.status = status;
  d.serial_number = serial;
  d.product_name = std::move(name);
  d.state = state;
  return d;
}

const EnipDevice kSimDevice = device(1, 14, 80, 20, 11, 0x0020, 0x12345678, "ENIP-Sim", 4);

// An item is a 16-bit type, then a 16-bit body length, then the body.
Bytes item(std::uint16_t type, const Bytes& body) {
  platform::ByteWriter out;
  out.u16(type).u16(static_cast<std::uint16_t>(body.size())).bytes(body);
  return std::move(out).take();
}

// A reply in the own layout: interface handle, timeout, item count, then the items.
Bytes own_reply(std::uint16_t count, std::initializer_list<Bytes> items, std::uint16_t command = kCmdListIdentity) {
  platform::ByteWriter data;
  write_cpf_prefix(data, count);
  for (const auto& i : items) data.bytes(i);
  platform::ByteWriter out;
  // The header length covers just the data built above; context and session are 0.
  write_enip_header(out, EnipHeader{command, static_cast<std::uint16_t>(data.size()), 0, 0, 0, 0});
  out.bytes(data.view());
  return std::move(out).take();
}

// Exactly the 14 fixed bytes, the shortest identity item that reads.
const Bytes kFixed = hex("01 00 0E 00 50 00 14 0B 20 00 78 56 34 12");  // vendor id .. serial number

Bytes identity_body(std::string_view tail_hex) {
  Bytes out = kFixed;
  const Bytes tail = hex(tail_hex);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(ListIdentity, RequestIsABareHeader) {
  const std::uint64_t next = SENDER_CONTEXT_COUNTER.load();
  const Bytes request = build_list_identity_request();
  // No data, so the frame is the header alone.
  ASSERT_EQ(request.size(), 24u);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 12), hex("63 00 00 00 00 00 00 00 00 00 00 00"));
  EXPECT_EQ(platform::load_u64le(request.data() + 12), next);
  EXPECT_EQ(Bytes(request.begin() + 20, request.end()), hex("00 00 00 00"));
}

TEST(ListIdentity, ResponseIsTheFixed61ByteReplyWithANewContext) {
  const Bytes first = build_list_identity_response();
  const Bytes second = build_list_identity_response();
  ASSERT_EQ(first.size(), kListIdentityResponseSize);
  // Each call draws the next context.
  EXPECT_EQ(platform::load_u64le(second.data() + 12), platform::load_u64le(first.data() + 12) + 1);
  Bytes zeroed = first;
  std::fill(zeroed.begin() + 12, zeroed.begin() + 20, 0);
  // 61 bytes is 24 header + 8 prefix + 4 item header + 25 item; the item is 14 fixed + 1 + 8 name
  // = 23, padded to 24, then the state byte.
  EXPECT_EQ(zeroed, kSimReply);
}

TEST(ListIdentity, ReadsBothLayoutsIntoTheSameFields) {
  struct Case {
    const char* name;
    Bytes frame;
    EnipDevice want;
  };
  const Case cases[] = {
      {"simulated device", kSimReply, kSimDevice},
      {"simulated device, as built", build_list_identity_response(), kSimDevice},
      {"controller, even name length", kControllerReply,
       device(1, 14, 105, 30, 11, 0x3060, 0xC0FFEE12, "1769-L33ER", 3)},
      {"controller, odd name length", kControllerReplyOddName,
       device(157, 12, 166, 32, 11, 0x0034, 0x04030201, "1756-L83E/B", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_list_identity_response(c.frame);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    // Neither reading fills in the host, and the port stays 44818.
    EXPECT_EQ(got->host, "");
    EXPECT_EQ(got->port, 44818);
  }
  EXPECT_EQ(parse_list_identity_response(kSimReply)->vendor_name, "Rockwell Automation / Allen-Bradley");
  EXPECT_EQ(parse_list_identity_response(kControllerReplyOddName)->vendor_name, "Wago");
}

TEST(ListIdentity, WalksTheItemsWithinTheLength) {
  const Bytes identity = item(kItemIdentity, identity_body("08 45 4E 49 50 2D 53 69 6D 00 04"));
  const Bytes other = item(0x0086, hex("01 02 03"));
  // The data is cut to the header's length, so extra bytes after it are ignored.
  Bytes trailing = own_reply(1, {identity});
  trailing.insert(trailing.end(), {0xEE, 0xEE, 0xEE});
  Bytes short_length = own_reply(1, {identity});
  // One byte less cuts the identity item's last byte, so its body no longer fits and the walk
  // ends.
  short_length[2] = static_cast<std::uint8_t>(short_length[2] - 1);  // identity item runs past L
  Bytes past_frame = own_reply(1, {identity});
  // The header length now exceeds the frame, which is refused before any walk.
  past_frame[2] = static_cast<std::uint8_t>(past_frame[2] + 1);

  struct Case {
    const char* name;
    Bytes frame;
    bool found;
  };
  const Case cases[] = {
      {"identity item second", own_reply(2, {other, identity}), true},
      {"bytes after the length", trailing, true},
      {"item count 0", own_reply(0, {identity}), false},
      {"identity item beyond the item count", own_reply(1, {other, identity}), false},
      {"no identity item", own_reply(2, {other, other}), false},
      {"identity item runs past the length", short_length, false},
      {"length runs past the frame", past_frame, false},
      {"another command", own_reply(1, {identity}, kCmdListServices), false},
      {"header only", Bytes(kSimReply.begin(), kSimReply.begin() + 24), false},
      {"shorter than a header", Bytes(kSimReply.begin(), kSimReply.begin() + 23), false},
      {"identity item shorter than 14 bytes", own_reply(1, {item(kItemIdentity, Bytes(13))}), false},
      {"published identity item shorter than 32 bytes",
       [] {
         Bytes f = hex("63 00 22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 0C 00 1C 00");
         f.resize(f.size() + 28, 0x01);
         return f;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_list_identity_response(c.frame);
    EXPECT_EQ(got.has_value(), c.found);
    if (got && c.found) {
      EXPECT_EQ(*got, kSimDevice);
    }
  }
}

TEST(IdentityObject, NameAndStateFollowTheItemsLength) {
  struct Case {
    const char* name;
    Bytes item;
    std::string product_name;
    std::uint8_t state;
  };
  const Case cases[] = {
      {"exactly 14 bytes", kFixed, "", 0},
      {"name length runs past the item", identity_body("09 45 4E 49 50"), "", 0},
      {"trailing zero bytes are cut", identity_body("04 41 42 00 00 00 07"), "AB", 7},
      {"a zero inside the name stays", identity_body("03 41 00 42 09"), std::string("A\0B", 3), 9},
      {"odd end of name: state at once", identity_body("03 41 42 43 06"), "ABC", 6},
      {"even end of name: state after the pad", identity_body("02 41 42 FF 06"), "AB", 6},
      {"no room for the state", identity_body("02 41 42 00"), "AB", 0},
      {"empty name", identity_body("00 00 02"), "", 2},
      {"invalid UTF-8 becomes U+FFFD", identity_body("03 41 FF 42 08"), "A\xEF\xBF\xBD"
                                                                         "B",
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_identity_object(c.item);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->product_name, c.product_name);
    EXPECT_EQ(got->state, c.state);
    EXPECT_EQ(got->serial_number, 0x12345678u);
    EXPECT_EQ(got->revision_minor, 11);
  }
  EXPECT_FALSE(parse_identity_object(Bytes(kFixed.begin(), kFixed.end() - 1)).has_value());
}

// Truncations and corrupted length fields must give a device or nothing, never a
// read past the input (the sanitizer build checks the reads).
TEST(ListIdentity, ParseStaysInsideAnyInput) {
  // A fixed seed makes each run's corruptions repeatable.
  std::mt19937 rng(99);
  for (const Bytes* good : {&kSimReply, &kControllerReply, &kControllerReplyOddName}) {
    for (std::size_t n = 0; n <= good->size(); ++n) {
      (void)parse_list_identity_response(ByteView(*good).first(n));
      (void)parse_identity_object(ByteView(*good).subspan(std::min<std::size_t>(n, 36)));
    }
    for (int round = 0; round < 3000; ++round) {
      Bytes f = *good;
      // These offsets cover the header length, the counts and item type and length fields of both
      // layouts, and bytes inside the identity item.
      for (std::size_t at : {2u, 3u, 24u, 25u, 28u, 29u, 30u, 31u, 34u, 35u, 50u, 56u}) {
        if (rng() % 3 == 0) f[at] = static_cast<std::uint8_t>(rng());
      }
      // Cuts the frame to any length from 0 to its full size.
      f.resize(rng() % (f.size() + 1));
      const auto got = parse_list_identity_response(f);
      if (got) {
        // Each input byte yields at most three output bytes, the size of U+FFFD, so a longer name
        // would mean reading outside the input.
        EXPECT_LE(got->product_name.size(), 3 * f.size());
      }
    }
  }
}

TEST(Vendors, ExactIdsGiveTheirNamesAndOthersUnknown) {
  struct Case {
    std::uint16_t id;
    std::string_view name;
  };
  const Case cases[] = {
      {1, "Rockwell Automation / Allen-Bradley"}, {14, "Allen-Bradley (Redistributor)"},
      {157, "Wago"},                              {199, "B&R Industrial"},
      {340, "Moxa"},                              {0, "Unknown"},
      {2, "Unknown"},                             {158, "Unknown"},
      {0xFFFF, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(vendor_name_for_id(c.id), c.name) << c.id;

  // Each id in the vendor table must appear only once.
  std::set<std::uint16_t> ids;
  for (const auto& row : kVendors) ids.insert(row.code);
  EXPECT_EQ(ids.size(), kVendors.size());
}

}  // namespace
}  // namespace zel_enip::packets::list_identity_test
