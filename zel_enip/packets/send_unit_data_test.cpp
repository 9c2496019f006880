/*
 * Tests SendUnitData building and parsing. It checks the exact bytes of a built frame and a table
 * of parse cases with items swapped, missing, short, overlong or repeated. It checks the errors
 * for frames that are not SendUnitData or whose length disagrees with the frame. It also checks
 * the largest payload, the first refused sizes, and a run of truncated and randomly corrupted
 * frames the parser must get through. unit_frame wraps hand-made item bytes in a header so that
 * cases need not go through the builder.
 */
#include "zel_enip/packets/send_unit_data.hpp"

#include <gtest/gtest.h>

#include <random>

#include "zel_enip/packets/cip_test_support.hpp"

namespace zel_enip::packets::send_unit_data_test {
namespace {

using test::hex;


// A SendUnitData frame around `data` (whose length goes in the header).
Bytes unit_frame(const Bytes& data, std::uint16_t command = kCmdSendUnitData) {
  platform::ByteWriter out;
  // Only the command and length are set; every other header field is zero.
  write_enip_header(out, EnipHeader{command, static_cast<std::uint16_t>(data.size()), 0, 0, 0, 0});
  out.bytes(data);
  return std::move(out).take();
}

TEST(SendUnitData, BuildWritesTheTabledFrame) {
  const auto frame = build_send_unit_data(0x01020304, 1, 7, hex("AA BB"));
  ASSERT_TRUE(frame.ok());
  // 48 bytes: the 24-byte header, the 22 bytes before the payload and its 2 bytes; the header's
  // length, 0x18, is 24.
  ASSERT_EQ(frame->size(), 48u);
  // Bytes 12 to 23 are not compared: they hold the sender context, which is new for each frame,
  // and the options.
  const Bytes head(frame->begin(), frame->begin() + 12);
  EXPECT_EQ(head, hex("70 00 18 00 04 03 02 01 00 00 00 00"));
  const Bytes data(frame->begin() + 24, frame->end());
  // The prefix (interface handle 0, timeout 0, item count 2), the address item (type A1, length 4,
  // id 1), then the data item (type B1, length 4, sequence 7, then AA BB).
  EXPECT_EQ(data, hex("00 00 00 00 00 00 02 00 A1 00 04 00 01 00 00 00 B1 00 04 00 07 00 AA BB"));
}

struct ParseCase {
  const char* name;
  Bytes frame;
  SendUnitData want;
};

TEST(SendUnitData, ParseFindsBothItemsOrWhatFits) {
  const Bytes prefix = hex("00 00 00 00 00 00 02 00");
  const Bytes address = hex("A1 00 04 00 01 00 00 00");
  const Bytes data_item = hex("B1 00 04 00 07 00 AA BB");
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes built = build_send_unit_data(3, 1, 7, hex("AA BB")).value();
  // The data item declares 4 bytes, but the header's length ends after its sequence; its last two
  // bytes are appended beyond that length.
  Bytes with_trailing_bytes = unit_frame(cat({prefix, address, hex("B1 00 04 00 07 00")}));
  with_trailing_bytes.insert(with_trailing_bytes.end(), {0xAA, 0xBB});  // past the header's length

  // A second item of length 9 with only 4 bytes left stops the reading and keeps the address
  // item's id. A first item claiming 8 of 4 bytes gives nothing. In the short-items case, lengths
  // 2 and 1 are read but too short to apply.
  const ParseCase cases[] = {
      {"built frame", built, {1, 7, hex("AA BB")}},
      {"items swapped", unit_frame(cat({prefix, data_item, address})), {1, 7, hex("AA BB")}},
      {"only a data item", unit_frame(cat({prefix, data_item})), {0, 7, hex("AA BB")}},
      {"only an address item", unit_frame(cat({prefix, address})), {1, 0, {}}},
      {"second item runs past the frame", unit_frame(cat({prefix, address, hex("B1 00 09 00 07 00 AA BB")})),
       {1, 0, {}}},
      {"second item runs past the header's length", with_trailing_bytes, {1, 0, {}}},
      {"first item runs past the frame", unit_frame(cat({prefix, hex("A1 00 08 00 01 00 00 00")})), {0, 0, {}}},
      {"address item of length 0", unit_frame(cat({prefix, hex("A1 00 00 00")})), {0, 0, {}}},
      {"short items give nothing", unit_frame(cat({prefix, hex("A1 00 02 00 01 00 B1 00 01 00 07")})), {0, 0, {}}},
      {"other item types are passed over", unit_frame(cat({prefix, hex("00 00 00 00"), data_item})),
       {0, 7, hex("AA BB")}},
      {"data item with the sequence only", unit_frame(cat({prefix, address, hex("B1 00 02 00 09 00")})),
       {1, 9, {}}},
      {"the second data item wins", unit_frame(cat({prefix, hex("B1 00 03 00 01 00 CC"), data_item})),
       {0, 7, hex("AA BB")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_send_unit_data(c.frame);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->connection_id, c.want.connection_id);
    EXPECT_EQ(got->sequence, c.want.sequence);
    EXPECT_EQ(got->data, c.want.data);
  }
}

TEST(SendUnitData, ParseRefusesFramesThatAreNotSendUnitData) {
  const Bytes good = build_send_unit_data(3, 1, 7, hex("AA BB")).value();
  Bytes rr = good;
  // 0x6F makes the command SendRRData.
  rr[0] = 0x6F;
  Bytes truncated = good;
  truncated[2] = 25;  // one more byte announced than sent
  struct Case {
    const char* name;
    Bytes frame;
    std::string error;
  };
  const Case cases[] = {
      {"31 bytes", Bytes(good.begin(), good.begin() + 31), "SendUnitData frame too short"},
      {"empty", {}, "SendUnitData frame too short"},
      {"SendRRData command", rr, "not a SendUnitData frame (0x006F)"},
      {"ListIdentity command", unit_frame(Bytes(8), kCmdListIdentity), "not a SendUnitData frame (0x0063)"},
      {"length past the frame", truncated, "SendUnitData body truncated"},
      {"length below 8", [] {
         // An 8-byte body whose announced length drops to 7: the 32-byte frame still covers it, so
         // only the below-prefix check fails.
         Bytes f = unit_frame(Bytes(8));
         f[2] = 7;
         return f;
       }(),
       "SendUnitData body too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_send_unit_data(c.frame);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(SendUnitData, LargestPayloadRoundTripsAndLargerIsRefused) {
  // 65513 bytes make the header's length 65513 + 22 = 0xFFFF, the most it can hold.
  const Bytes largest(kMaxSendUnitDataPayload, 0x3C);
  const auto frame = build_send_unit_data(1, 2, 3, largest);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(platform::load_u16le(frame->data() + 2), 0xFFFF);
  const auto back = parse_send_unit_data(*frame);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->data, largest);

  struct Case {
    std::size_t size;
    const char* error;
  };
  // 65533 passes the item check but fails the frame check; the item error is reported only above
  // 65533.
  const Case cases[] = {
      {kMaxSendUnitDataPayload + 1, "SendUnitData frame too long: 65514 data bytes (at most 65513)"},
      {kMaxSendUnitDataItemPayload, "SendUnitData frame too long: 65533 data bytes (at most 65513)"},
      {kMaxSendUnitDataItemPayload + 1, "SendUnitData item too long: 65534 data bytes (at most 65533)"},
      {200000, "SendUnitData item too long: 200000 data bytes (at most 65533)"},
  };
  for (const auto& c : cases) {
    // A refused build must not take a sender context, so the counter stays where it was.
    const std::uint64_t next = SENDER_CONTEXT_COUNTER.load();
    const auto refused = build_send_unit_data(1, 2, 3, Bytes(c.size));
    ASSERT_FALSE(refused.ok()) << c.size;
    EXPECT_EQ(refused.error().message(), c.error);
    EXPECT_EQ(SENDER_CONTEXT_COUNTER.load(), next);
  }
}

// Truncations and corrupted length fields must give an error or a result, never a
// read past the input (the sanitizer build checks the reads).
TEST(SendUnitData, ParseStaysInsideAnyInput) {
  // 51 bytes: 24 of header, 22 before the payload and 5 of data.
  const Bytes good = build_send_unit_data(3, 0xDEADBEEF, 7, hex("01 02 03 04 05")).value();
  // Every prefix of the frame, from empty to whole.
  for (std::size_t n = 0; n <= good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    (void)parse_send_unit_data(cut);
  }
  // The fixed seed repeats the same corruptions on every run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    Bytes f = good;
    // Bytes 2 and 3 hold the header's length, 34 and 35 the address item's length, and 42 and 43
    // the data item's length; each is replaced or kept at random.
    for (std::size_t at : {2u, 3u, 34u, 35u, 42u, 43u}) {
      if (rng() % 2) f[at] = static_cast<std::uint8_t>(rng());
    }
    // Cut to between 32 and 51 bytes, so the too-short check never ends the parse before the
    // length checks and items are reached.
    f.resize(32 + rng() % (good.size() - 31));
    const auto got = parse_send_unit_data(f);
    if (got.ok()) {
      // Data taken from the frame cannot be longer than the frame itself.
      EXPECT_LE(got->data.size(), f.size());
    }
  }
}

}  // namespace
}  // namespace zel_enip::packets::send_unit_data_test
