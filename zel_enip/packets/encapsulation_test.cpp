/*
 * Checks the header builders against fixed byte vectors, with the sender context zeroed before
 * comparing. It checks that each builder except RegisterSession takes exactly the next counter
 * value, including from several threads at once. It also covers the 65,535-byte limit, parsing and
 * writing of every field, and the code-name tables. The counter never resets within a process, so
 * tests load it just before building and compare against that value rather than fixed numbers.
 */
#include "zel_enip/packets/encapsulation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/list_identity.hpp"
#include "zel_enip/packets/send_unit_data.hpp"

namespace zel_enip::packets::encapsulation_test {
namespace {

using test::hex;

// The sender context is the eight little-endian bytes at offset 12.
std::uint64_t context_of(const Bytes& frame) { return platform::load_u64le(frame.data() + 12); }

// The frame with its sender context zeroed, for comparing with fixed vectors.
Bytes without_context(Bytes frame) {
  // Bytes 12 through 19 hold the context.
  std::fill(frame.begin() + 12, frame.begin() + 20, 0);
  return frame;
}

struct FrameCase {
  const char* name;
  Bytes (*build)();
  Bytes expected;  // sender context zeroed
};

Bytes send_rr_data_read_motor() {
  return build_send_rr_data(16, hex("4C 04 91 05 4D 6F 74 6F 72 00 01 00")).value();
}
Bytes unregister_session_7() { return build_unregister_session_request(7); }
Bytes plain_header() { return build_enip_header(0x1234, 0xAABBCCDD, hex("01 02 03")).value(); }

TEST(EnipHeader, BuildersWriteTheTabledBytes) {
  const FrameCase cases[] = {
      {"ListIdentity request", build_list_identity_request,
       hex("63 00 00 00 00 00 00 00 00 00 00 00 0000000000000000 00 00 00 00")},
      {"UnRegisterSession request", unregister_session_7,
       hex("66 00 00 00 07 00 00 00 00 00 00 00 0000000000000000 00 00 00 00")},
      {"SendRRData with a Read Tag request", send_rr_data_read_motor,
       hex("6F 00 1C 00 10 00 00 00 00 00 00 00 0000000000000000 00 00 00 00"
           "00 00 00 00 00 00 02 00 00 00 00 00 B2 00 0C 00"
           "4C 04 91 05 4D 6F 74 6F 72 00 01 00")},
      {"any command, session and data", plain_header,
       hex("34 12 03 00 DD CC BB AA 00 00 00 00 0000000000000000 00 00 00 00 01 02 03")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds only while no other thread builds frames at the same time.
    const std::uint64_t next = SENDER_CONTEXT_COUNTER.load();
    const Bytes frame = c.build();
    EXPECT_EQ(without_context(frame), c.expected);
    EXPECT_EQ(context_of(frame), next);
  }
}

// Devices that refuse a non-zero context there would refuse every connect.
TEST(EnipHeader, RegisterSessionCarriesZeroContextAndLeavesTheCounter) {
  const std::uint64_t before = SENDER_CONTEXT_COUNTER.load();
  const Bytes frame = build_register_session_request();
  EXPECT_EQ(frame, hex("65 00 04 00 00 00 00 00 00 00 00 00 0000000000000000 00 00 00 00 01 00 00 00"));
  EXPECT_EQ(SENDER_CONTEXT_COUNTER.load(), before);
  // The next builder still gets `before`, so the RegisterSession request drew nothing.
  EXPECT_EQ(context_of(build_unregister_session_request(1)), before);
}

TEST(EnipHeader, FirstHeaderOfTheProcessCarriesContextOne) {
  // Only meaningful when this test runs first in the process, since no earlier build can be
  // undone.
  if (SENDER_CONTEXT_COUNTER.load() != 1) GTEST_SKIP() << "an earlier test of this process built a header";
  EXPECT_EQ(context_of(build_list_identity_request()), 1u);
  EXPECT_EQ(context_of(build_unregister_session_request(1)), 2u);
}

TEST(EnipHeader, EveryBuilderTakesTheNextContext) {
  std::vector<Bytes> frames;
  // The builders from other files go through the same counter, so the sequence runs across them.
  frames.push_back(build_enip_header(kCmdNop, 0, {}).value());
  frames.push_back(build_send_rr_data(1, hex("01")).value());
  frames.push_back(build_send_unit_data(1, 2, 3, hex("AA")).value());
  frames.push_back(build_list_identity_request());
  frames.push_back(build_list_identity_response());
  frames.push_back(build_unregister_session_request(1));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(context_of(frames[i]), context_of(frames[i - 1]) + 1) << "frame " << i;
  }
}

TEST(EnipHeader, ContextsStayDistinctAndGaplessAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  const std::uint64_t first = SENDER_CONTEXT_COUNTER.load();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread appends only to its own `seen[t]`, so no lock is needed.
      threads.emplace_back([&seen, t] {
        for (int i = 0; i < kPerThread; ++i) {
          seen[t].push_back(context_of(build_enip_header(kCmdSendRRData, 1, {}).value()));
        }
      });
    }
  }
  std::set<std::uint64_t> all;
  for (const auto& one : seen) {
    // One thread's successive fetch_add calls on the same atomic return increasing values.
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
    all.insert(one.begin(), one.end());
  }
  // Contexts that are all distinct, and span exactly first through first + 7999, show that none
  // were lost or repeated.
  ASSERT_EQ(all.size(), std::size_t{kThreads * kPerThread});
  EXPECT_EQ(*all.begin(), first);
  EXPECT_EQ(*all.rbegin(), first + kThreads * kPerThread - 1);
}

TEST(EnipHeader, DataThatOverflowsTheLengthFieldIsRefused) {
  // The largest data that fits, making the length field exactly 0xFFFF.
  const Bytes fits(kMaxEnipDataSize, 0x5A);
  const auto frame = build_enip_header(kCmdSendRRData, 1, fits);
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->size(), kEnipHeaderSize + kMaxEnipDataSize);
  EXPECT_EQ(platform::load_u16le(frame->data() + 2), 0xFFFF);

  const std::uint64_t next = SENDER_CONTEXT_COUNTER.load();
  // One byte more than fits (65,536).
  const auto refused = build_enip_header(kCmdSendRRData, 1, Bytes(kMaxEnipDataSize + 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Encapsulation data too long: 65536 bytes (at most 65535)");
  EXPECT_EQ(SENDER_CONTEXT_COUNTER.load(), next) << "a refused frame takes no sender context";
}

TEST(SendRRData, CipMessageThatOverflowsAnItemOrTheFrameIsRefused) {
  const auto largest = build_send_rr_data(9, Bytes(kMaxSendRRDataCipSize, 1));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(platform::load_u16le(largest->data() + 2), 0xFFFF);
  // 0xFFFF - 65519 leaves 16 data bytes before the CIP message; the 16-bit field at data offset 14
  // carries the CIP size.
  EXPECT_EQ(platform::load_u16le(largest->data() + kEnipHeaderSize + 14), kMaxSendRRDataCipSize);

  const auto refused = build_send_rr_data(9, Bytes(kMaxSendRRDataCipSize + 1, 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "CIP message too long for SendRRData: 65520 bytes (at most 65519)");
}

TEST(EnipHeader, ParseReadsEveryFieldAndRefusesShortInput) {
  // 25 bytes, so the trailing 0xFF is ignored; the context bytes 05 00 00 00 00 00 00 01 read
  // little-endian as 0x0100000000000005.
  const Bytes frame = hex("6F 00 1C 00 10 00 00 00 64 00 00 00 05 00 00 00 00 00 00 01 2A 00 00 00 FF");
  const auto header = parse_enip_header(frame);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, (EnipHeader{0x006F, 0x001C, 16, 0x64, 0x0100000000000005ull, 0x2A}));

  // Every prefix from 0 to 23 bytes is refused.
  for (std::size_t n = 0; n < kEnipHeaderSize; ++n) {
    EXPECT_FALSE(parse_enip_header(ByteView(frame).first(n)).has_value()) << n << " bytes";
  }
}

TEST(EnipHeader, WriteEchoesAGivenContext) {
  // A non-zero context, so the test shows it is echoed rather than drawn from the counter.
  const EnipHeader reply{kCmdRegisterSession, 4, 0x11223344, 0, 0x8877665544332211ull, 0};
  platform::ByteWriter out;
  write_enip_header(out, reply);
  EXPECT_EQ(out.view(), hex("65 00 04 00 44 33 22 11 00 00 00 00 11 22 33 44 55 66 77 88 00 00 00 00"));
  EXPECT_EQ(parse_enip_header(out.view()), reply);
}

template <std::size_t N>
bool codes_distinct(const std::array<CodeName, N>& table) {
  std::set<std::uint16_t> codes;
  for (const auto& row : table) codes.insert(row.code);
  return codes.size() == N;
}

TEST(CodeTables, EachCodeIsNamedOnceAndLookedUp) {
  EXPECT_TRUE(codes_distinct(kEnipCommands));
  EXPECT_TRUE(codes_distinct(kEnipStatuses));
  EXPECT_TRUE(codes_distinct(kCpfItemTypes));

  struct Case {
    std::string_view got;
    std::string_view want;
  };
  // 0x00010000 is named "Unknown", even though its low 16 bits are the Success code.
  const Case cases[] = {
      {enip_command_name(0x0063), "ListIdentity"},
      {enip_command_name(0x0065), "RegisterSession"},
      {enip_command_name(0x0066), "UnRegisterSession"},
      {enip_command_name(0x006F), "SendRRData"},
      {enip_command_name(0x0070), "SendUnitData"},
      {enip_command_name(0x0071), "Unknown"},
      {enip_status_name(0x0064), "Invalid session handle"},
      {enip_status_name(0x0069), "Unsupported encapsulation protocol revision"},
      {enip_status_name(0x00010000), "Unknown"},
      {cpf_item_type_name(0x00B2), "Unconnected Data"},
      {cpf_item_type_name(0x000C), "CIP Identity"},
      {cpf_item_type_name(0x1234), "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace zel_enip::packets::encapsulation_test
