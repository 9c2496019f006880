// Our frames, read back by an independent dissector (Wireshark's, through tshark):
// it must find nothing malformed and decode the fields we meant to write. Frames in
// this system's own layouts (its ListIdentity reply, Forward Open/Close, the browse
// request, the two-byte symbol length, BOOL/SINT as 4 bytes, STRING as 88 bytes)
// differ from the published forms on purpose and are held only to what still holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/codec_checks/check_support.hpp"
#include "tests/codec_checks/pcap_writer.hpp"
#include "tests/codec_checks/subprocess.hpp"
#include "tests/codec_checks/tshark_driver.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/list_identity.hpp"
#include "zel_enip/packets/send_unit_data.hpp"

namespace codec_checks::tshark_check_test {
namespace {

using namespace zel_enip::packets;
using platform::Bytes;
using zel_enip::types::CipValue;

using Expect = std::vector<std::pair<std::string, std::string>>;

// One frame to capture and what tshark must decode from it. Side sets the direction the frame is
// written in, and command and session are not read from the frame but given to header_expect as
// the values the header must show.
struct FrameCase {
  std::string label;
  Side side;
  std::uint16_t command;  // what the header must say
  std::uint32_t session;
  Bytes frame;
  Expect expect;  // fields beyond the header, which every case checks
  bool published_form = true;  // false: our own layout, tshark's complaints are expected
};

// The dissector must read the intended command and session, the real data length,
// status and options 0, and the sender context we wrote. A ListIdentity request's
// first two context bytes are read as the published "Max Response Delay" in
// milliseconds, and only the other six as the context.
Expect header_expect(const FrameCase& c) {
  const Bytes& frame = c.frame;
  // A frame shorter than the header gets no header expectations, so only its own expect list is
  // checked.
  if (frame.size() < kEnipHeaderSize) return {};
  // The length expected is what follows the header: a frame 12 bytes longer than the header must
  // decode with enip.length 12.
  Expect e = {{"enip.command", std::to_string(c.command)},
              {"enip.length", std::to_string(frame.size() - kEnipHeaderSize)},
              {"enip.session", std::to_string(c.session)},
              {"enip.status", "0"},
              {"enip.options", "0"}};
  // Only a client's ListIdentity frame is split this way; a server reply with the same command
  // keeps the full eight-byte context.
  if (c.command == kCmdListIdentity && c.side == Side::Client) {
    // Bytes 12 and 13 are read little-endian, so the expected delay is the number the dissector
    // prints for them.
    e.emplace_back("enip.listid_delay", std::to_string(platform::load_u16le(frame.data() + 12)));
    e.emplace_back("enip.context", hex(platform::ByteView(frame).subspan(14, 6)));
  } else {
    // For every other frame the context is the eight bytes from offset 12, compared as hex text.
    e.emplace_back("enip.context", hex(platform::ByteView(frame).subspan(12, 8)));
  }
  return e;
}

// Every request and reply built below goes into a SendRRData frame for the shared kSession, which
// is the session header_expect then demands.
Bytes rr(const Bytes& cip) { return must(build_send_rr_data(kSession, cip), "build_send_rr_data"); }

// SendRRData around a CIP message of n bytes: null address item, unconnected data item.
Expect rr_items(std::size_t n) {
  // Item lengths are listed in item order and joined by ',' as tshark aggregates them; for the
  // 12-byte Read Tag "Motor" request the field must read "0,12", the null address item having no
  // data.
  return {{"enip.srrd.iface", "0"},
          {"enip.timeout", "0"},
          {"enip.cpf.itemcount", "2"},
          {"enip.cpf.typeid", "0x0000,0x00b2"},
          {"enip.cpf.length", "0," + std::to_string(n)}};
}

// Appends b after a, keeping order and duplicates; check puts the header fields first.
Expect join(Expect a, const Expect& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Requests are written from the client side and replies from the server side; both derive the
// SendRRData item fields from the CIP message size, so each case lists only its CIP fields.
FrameCase request(std::string label, const Bytes& cip, Expect cip_fields) {
  return {std::move(label), Side::Client, kCmdSendRRData, kSession, rr(cip), join(rr_items(cip.size()), cip_fields)};
}

FrameCase reply(std::string label, const Bytes& cip, Expect cip_fields) {
  return {std::move(label), Side::Server, kCmdSendRRData, kSession, rr(cip), join(rr_items(cip.size()), cip_fields)};
}

std::vector<FrameCase> session_cases() {
  // 255 is the longest name a one-byte symbol length holds; 2 segment bytes, 255 characters and 1
  // pad byte make the 129-word path expected below.
  const std::string long_name(255, 'T');
  const Bytes gas_reply = {0x8E, 0x00, 0x00, 0x00, 0x08, 'E', 'N', 'I', 'P', '-', 'S', 'i', 'm'};
  const Bytes set_data = {0x01, 0x02, 0x03, 0x04};
  const Bytes generic_data = {0xAA, 0xBB};

  // Path sizes count 16-bit words: "Motor" is 2 + 5 + 1 pad = 8 bytes = 4 words, "Ab" 4 bytes = 2
  // words, the dotted name 14 + 8 symbol bytes plus a 2-byte element segment = 12 words. The 8-bit
  // logical segments take 2 bytes each (3 words), the 16-bit ones 4 bytes each (6 words), and a
  // 32-bit instance 6 bytes, so 2 + 6 + 2 = 5 words. RegisterSession carries session 0 since none
  // exists yet.
  return {
      {"RegisterSession request", Side::Client, kCmdRegisterSession, 0, build_register_session_request(),
       {{"enip.rs.version", "1"}, {"enip.rs.flags", "0"}}},
      {"RegisterSession reply", Side::Server, kCmdRegisterSession, kSession,
       must(build_enip_header(kCmdRegisterSession, kSession, kRegisterSessionData), "RegisterSession reply"),
       {{"enip.rs.version", "1"}}},
      request("Read Tag Motor", must(build_read_tag_request("Motor", 1), "read Motor"),
              {{"cip.service", "0x4c"}, {"cip.request_path_size", "4"}, {"cip.symbol", "Motor"},
               {"cip.data_segment.size", "5"}, {"cip.data", "0100"}}),
      reply("Read Tag reply DINT", read_tag_reply(CipValue::of_dint(42)),
            {{"cip.service", "0xcc"}, {"cip.genstat", "0"}}),
      request("Read Tag Ab, 10 elements", must(build_read_tag_request("Ab", 10), "read Ab"),
              {{"cip.service", "0x4c"}, {"cip.request_path_size", "2"}, {"cip.symbol", "Ab"},
               {"cip.data", "0a00"}}),
      reply("Read Tag reply REAL", read_tag_reply(CipValue::of_real(12.5F)), {{"cip.genstat", "0"}}),
      // A symbolic segment per dotted part, then the index as an element segment,
      // which the dissector shows as a member id.
      request("Read Tag with a dotted name", must(build_read_tag_request("Program:Main.Speed[3]", 1), "dotted"),
              {{"cip.request_path_size", "12"}, {"cip.symbol", "Program:Main,Speed"}, {"cip.member", "3"}}),
      request("Read Tag, 255-byte name", must(build_read_tag_request(long_name, 1), "long name"),
              {{"cip.request_path_size", "129"}, {"cip.symbol", long_name}, {"cip.data_segment.size", "255"}}),
      request("Write Tag DINT", must(build_write_tag_request("X", CipValue::of_dint(5), 1), "write X"),
              {{"cip.service", "0x4d"}, {"cip.request_path_size", "2"}, {"cip.symbol", "X"},
               {"cip.data", "c400010005000000"}}),
      reply("Write Tag reply", {0xCD, 0x00, 0x00, 0x00}, {{"cip.service", "0xcd"}, {"cip.genstat", "0"}}),
      request("Write Tag INT", must(build_write_tag_request("Level", CipValue::of_int(-2), 1), "write Level"),
              {{"cip.symbol", "Level"}, {"cip.data", "c3000100feff"}}),
      request("Write Tag REAL", must(build_write_tag_request("Speed", CipValue::of_real(12.5F), 1), "write Speed"),
              {{"cip.symbol", "Speed"}, {"cip.data", "ca00010000004841"}}),
      // One byte per BOOL or SINT element, as standard devices read them.
      request("Write Tag BOOL", must(build_write_tag_request("B", CipValue::of_bool(true), 1), "write BOOL"),
              {{"cip.symbol", "B"}, {"cip.data", "c1000100ff"}}),
      request("Write Tag SINT", must(build_write_tag_request("S", CipValue::of_sint(-1), 1), "write SINT"),
              {{"cip.symbol", "S"}, {"cip.data", "c2000100ff"}}),
      request("Write Tag LINT", must(build_write_tag_request("L", CipValue::of_bytes({1, 2, 3, 4, 5, 6, 7, 8}), 1,
                                                             CipDataType::Lint), "write LINT"),
              {{"cip.symbol", "L"}, {"cip.data", "c50001000102030405060708"}}),
      request("Get_Attribute_Single, 8-bit segments", build_get_attribute_single_request(0x01, 1, 7),
              {{"cip.service", "0x0e"}, {"cip.request_path_size", "3"}, {"cip.class", "0x01"},
               {"cip.instance", "0x01"}, {"cip.attribute", "7"}}),
      reply("Get_Attribute_Single reply", gas_reply, {{"cip.service", "0x8e"}, {"cip.genstat", "0"}}),
      request("Get_Attribute_Single, 16-bit segments", build_get_attribute_single_request(0x0300, 0x1234, 0x0103),
              {{"cip.request_path_size", "6"}, {"cip.class", "0x0300"}, {"cip.instance", "0x1234"},
               {"cip.attribute", "259"}}),
      request("Get_Attribute_Single, 32-bit instance", build_get_attribute_single_request(0x01, 70000, 7),
              {{"cip.request_path_size", "5"}, {"cip.class", "0x01"}, {"cip.instance", "70000"},
               {"cip.attribute", "7"}}),
      request("Set_Attribute_Single",
              must(build_set_attribute_single_request(0x64, 1, 2, set_data), "set attribute"),
              {{"cip.service", "0x10"}, {"cip.request_path_size", "3"}, {"cip.class", "0x64"},
               {"cip.instance", "0x01"}, {"cip.attribute", "2"}}),
      request("generic Get_Attributes_All, no attribute",
              must(build_generic_cip_request(0x01, 0x01, 1, std::nullopt, {}), "generic GAA"),
              {{"cip.service", "0x01"}, {"cip.request_path_size", "2"}, {"cip.class", "0x01"},
               {"cip.instance", "0x01"}, {"cip.attribute", ""}}),
      request("generic service with attribute and data",
              must(build_generic_cip_request(0x32, 0x04, 0x65, 3, generic_data), "generic 0x32"),
              {{"cip.service", "0x32"}, {"cip.request_path_size", "3"}, {"cip.class", "0x04"},
               {"cip.instance", "0x65"}, {"cip.attribute", "3"}}),
      {"UnRegisterSession", Side::Client, kCmdUnRegisterSession, kSession,
       build_unregister_session_request(kSession), {}},
  };
}

// Frames in this system's own layouts: the dissector still reads the header, the
// service and what precedes the point where the layouts part.
std::vector<FrameCase> own_layout_cases() {
  // These parameters need only build a Forward Open; the cases check just the service and request
  // path, which come before the connection fields.
  zel_enip::types::ForwardOpenParams fo;
  fo.o_to_t_connection_id = 0x01020304;
  fo.t_to_o_connection_id = 0x05060708;
  fo.connection_serial = 0x1111;
  fo.vendor_id = 0x2222;
  fo.originator_serial = 0x33333333;
  fo.o_to_t_rpi_us = 10000;
  fo.o_to_t_params = 0x4800;
  fo.t_to_o_rpi_us = 10000;
  fo.t_to_o_params = 0x4800;
  fo.connection_path = {0x20, 0x04, 0x24, 0x01, 0x2C, 0x65};
  // 300 characters is more than a one-byte symbol length can hold, so this name goes through the
  // two-byte length layout; its path of 152 words is 304 bytes.
  const std::string long_name(300, 'L');
  // Marks a case as this system's layout: check skips the complaint test for it but still compares
  // every field it lists.
  auto own = [](FrameCase c) {
    c.published_form = false;
    return c;
  };
  // The STRING value is expected as a 4-byte length of 2, the two characters and 82 zero bytes, 88
  // bytes in all after the type and count.
  return {
      own(request("Forward Open", must(build_forward_open_request(fo), "Forward Open"),
                  {{"cip.service", "0x54"}, {"cip.request_path_size", "2"}, {"cip.class", "0x06"},
                   {"cip.instance", "0x01"}})),
      own(request("Forward Close", must(build_forward_close_request(0x1111, 0x2222, 0x33333333, fo.connection_path),
                                        "Forward Close"),
                  {{"cip.service", "0x4e"}, {"cip.request_path_size", "2"}, {"cip.class", "0x06"},
                   {"cip.instance", "0x01"}})),
      own(request("symbol browse", build_get_attribute_all_request(0x6B, 1),
                  {{"cip.service", "0x01"}, {"cip.class", "0x6b"}})),
      own(request("Read Tag, 300-byte name", must(build_read_tag_request(long_name, 1), "300-byte name"),
                  {{"cip.service", "0x4c"}, {"cip.request_path_size", "152"}})),
      own(request("Write Tag STRING", must(build_write_tag_request("Txt", CipValue::of_string("Hi"), 1), "STRING"),
                  {{"cip.symbol", "Txt"}, {"cip.data", "d0000100" "02000000" "4869" + std::string(2 * 82, '0')}})),
  };
}

// A ListIdentity reply in the published layout, as a real controller sends it:
// item count first; version and socket address before the vendor id; state right
// after the name.
struct PublishedIdentity {
  // Values as a device reports them; published_list_identity_reply writes them in wire order,
  // which differs from this order.
  std::uint16_t vendor, device_type, product_code;
  std::uint8_t major, minor;
  std::uint16_t status;
  std::uint32_t serial;
  std::string name;
  std::uint8_t state;
};

// Builds a whole ListIdentity reply frame in three layers: the identity item body, the item list
// with its count, type and length, and the encapsulation header whose length is the item list's
// size.
Bytes published_list_identity_reply(const PublishedIdentity& id) {
  platform::ByteWriter item;
  item.u16(1);                                          // encapsulation protocol version
  item.u8(0x00).u8(0x02).u8(0xAF).u8(0x12);             // sin_family 2, sin_port 44818 (big-endian)
  item.u8(127).u8(0).u8(0).u8(1).zeros(8);              // sin_addr, sin_zero
  item.u16(id.vendor).u16(id.device_type).u16(id.product_code).u8(id.major).u8(id.minor);
  // The name is a one-byte length then its characters with no padding, so the fixtures below cover
  // odd, even and empty names.
  item.u16(id.status).u32(id.serial).u8(static_cast<std::uint8_t>(id.name.size())).text(id.name).u8(id.state);
  platform::ByteWriter data;
  // Item count 1, then the identity item's type and length, then its body.
  data.u16(1).u16(kItemIdentity).u16(static_cast<std::uint16_t>(item.size())).bytes(item.view());
  platform::ByteWriter frame;
  // Header fields in order: command, data length, session 0, status 0, an eight-byte sender
  // context and options 0.
  frame.u16(kCmdListIdentity).u16(static_cast<std::uint16_t>(data.size())).u32(0).u32(0).u64(0x0102030405060708).u32(0);
  frame.bytes(data.view());
  return std::move(frame).take();
}

// Every field any case expects, once each and in first-seen order; tshark is asked for this one
// list, and since each frame's values come back keyed by field name, one capture serves cases that
// ask for different fields.
std::vector<std::string> fields_of(const std::vector<FrameCase>& cases) {
  std::vector<std::string> fields;
  auto add = [&](const std::string& f) {
    if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
  };
  for (const auto& c : cases) {
    for (const auto& [f, v] : header_expect(c)) add(f);
    for (const auto& [f, v] : c.expect) add(f);
  }
  return fields;
}

class TsharkCheck : public ::testing::Test {
 protected:
  // On a machine without tshark the test is reported as skipped, not failed.
  void SetUp() override {
    const auto found = find_tshark();
    if (!found) GTEST_SKIP() << "tshark is not installed; the dissector checks need it";
    tshark_ = *found;
  }

  // Captures the cases, one frame per TCP segment (or UDP datagram), and checks each.
  void check(const std::vector<FrameCase>& cases, bool udp) {
    PcapWriter capture(udp ? 50100 : 50000);
    // Only TCP captures call open_tcp, and before any segment is written.
    if (!udp) capture.open_tcp();
    std::vector<std::size_t> frame_no;
    for (const auto& c : cases) {
      if (udp) {
        capture.udp(c.side, c.frame);
      } else {
        capture.tcp(c.side, c.frame);
      }
      // frame_count right after each write is that case's frame number, so frames the writer adds
      // besides the cases do not shift the lookup below, which reads frame n from out.frames[n -
      // 1].
      frame_no.push_back(capture.frame_count());
    }
    const auto out = decode_with_tshark(tshark_, capture, dir_.file("frames.pcap"), fields_of(cases));
    // The error also reports a frame-count mismatch, so passing this assert keeps every frame_no
    // index below in range.
    ASSERT_TRUE(out.error.empty()) << out.error;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      const auto& decoded = out.frames[frame_no[i] - 1];
      // Own-layout cases skip this, as tshark is expected to flag them.
      if (c.published_form) {
        EXPECT_EQ(dissector_complaints(decoded), "") << c.label;
      }
      for (const auto& [field, want] : join(header_expect(c), c.expect)) {
        // A field missing from the map shows as "<not asked>" in the failure message instead of
        // throwing from at().
        const auto got = decoded.count(field) ? decoded.at(field) : std::string("<not asked>");
        EXPECT_TRUE(field_matches(got, want)) << c.label << ": " << field << " is '" << got << "', want '" << want
                                              << "'\n  frame " << hex(c.frame);
      }
    }
  }

  std::string tshark_;
  TempDir dir_;
};

// Each case here must decode without complaints and show every listed field.
TEST_F(TsharkCheck, SessionFramesDecodeAsWritten) { check(session_cases(), false); }

// These frames may draw complaints; only the fields they list are compared.
TEST_F(TsharkCheck, OwnLayoutFramesKeepWhatHolds) { check(own_layout_cases(), false); }

// Discovery reads real devices' replies: for a reply the dissector reads cleanly,
// our parser must find the identity fields the dissector finds.
TEST_F(TsharkCheck, PublishedListIdentityReplyReadsLikeTheDissector) {
  // Three devices cover odd, even and empty names and values up to 0xFFFFFFFF and 255.
  const std::vector<PublishedIdentity> devices = {
      {1, 14, 0x0037, 32, 11, 0x3160, 0x00C0FFEE, "1756-L83E/B", 3},  // odd name length
      {157, 12, 0x0101, 1, 2, 0x0030, 0x12345678, "750-8212", 0},     // even name length
      {340, 43, 0x0200, 5, 0, 0x0000, 0xFFFFFFFF, "", 255},           // empty name
  };
  PcapWriter capture(50300);
  std::vector<Bytes> frames;
  for (const auto& d : devices) {
    frames.push_back(published_list_identity_reply(d));
    capture.udp(Side::Server, frames.back());
  }
  const std::vector<std::string> fields = {"enip.lir.vendor", "enip.lir.devtype", "enip.lir.prodcode",
                                           "enip.lir.revision", "enip.lir.status",  "enip.lir.serial",
                                           "enip.lir.name",     "enip.lir.state"};
  const auto out = decode_with_tshark(tshark_, capture, dir_.file("identity.pcap"), fields);
  ASSERT_TRUE(out.error.empty()) << out.error;
  // Our parser and the dissector read the same bytes, and the expected values come from our
  // parser, so a field either of them reads differently shows as a mismatch.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& seen = out.frames[i];
    // A complaint here means the fixture itself is not a clean published reply; ASSERT ends the
    // whole test at that device.
    ASSERT_EQ(dissector_complaints(seen), "") << "fixture " << hex(frames[i]);
    const auto ours = parse_list_identity_response(frames[i]);
    ASSERT_TRUE(ours.has_value()) << "published reply not read: " << hex(frames[i]);
    // Revision 32.11 becomes 32 << 8 | 11 = 8203 to compare with the dissector's single word.
    const Expect want = {{"enip.lir.vendor", std::to_string(ours->vendor_id)},
                         {"enip.lir.devtype", std::to_string(ours->device_type)},
                         {"enip.lir.prodcode", std::to_string(ours->product_code)},
                         // The dissector shows major.minor as one big-endian word.
                         {"enip.lir.revision", std::to_string(ours->revision_major << 8 | ours->revision_minor)},
                         {"enip.lir.status", std::to_string(ours->status)},
                         {"enip.lir.serial", std::to_string(ours->serial_number)},
                         {"enip.lir.name", ours->product_name},
                         {"enip.lir.state", std::to_string(ours->state)}};
    for (const auto& [field, value] : want) {
      // at() finds every key, as decode_with_tshark fills each asked-for field, empty when tshark
      // printed nothing for it.
      EXPECT_TRUE(field_matches(seen.at(field), value))
          << devices[i].name << ": dissector " << field << " '" << seen.at(field) << "', ours '" << value << "'";
    }
  }
}

// All the client's frames back to back in one byte stream, cut into segments that
// ignore frame bounds: the dissector finds every frame only if every length is right.
TEST_F(TsharkCheck, CoalescedStreamSplitsAtOurLengths) {
  std::vector<FrameCase> cases = session_cases();
  Bytes stream;
  std::string want_commands, want_lengths;
  for (const auto& c : cases) {
    // Only client frames go into the stream, since every segment is written from the client side.
    if (c.side != Side::Client) continue;
    stream.insert(stream.end(), c.frame.begin(), c.frame.end());
    // Expected lists are joined by ',' to match the aggregated form of the decoded fields.
    want_commands += (want_commands.empty() ? "" : ",") + std::to_string(c.command);
    want_lengths += (want_lengths.empty() ? "" : ",") + std::to_string(c.frame.size() - kEnipHeaderSize);
  }
  PcapWriter capture(50200);
  constexpr std::size_t kSegment = 97;  // a prime, so cuts fall everywhere
  for (std::size_t at = 0; at < stream.size(); at += kSegment) {
    // The last segment takes what is left: a 250-byte stream goes out as 97, 97 and 56 bytes.
    capture.tcp(Side::Client, platform::ByteView(stream).subspan(at, std::min(kSegment, stream.size() - at)));
  }
  const auto out = decode_with_tshark(tshark_, capture, dir_.file("stream.pcap"), {"enip.command", "enip.length"});
  ASSERT_TRUE(out.error.empty()) << out.error;
  std::string commands, lengths;
  for (const auto& f : out.frames) {
    EXPECT_EQ(dissector_complaints(f), "");
    // A segment that only continues a frame decodes with no ENIP command and is skipped; one that
    // completes two frames shows both values joined by ',', so appending keeps stream order.
    if (f.at("enip.command").empty()) continue;
    commands += (commands.empty() ? "" : ",") + f.at("enip.command");
    lengths += (lengths.empty() ? "" : ",") + f.at("enip.length");
  }
  EXPECT_TRUE(field_matches(commands, want_commands)) << commands << " vs " << want_commands;
  EXPECT_TRUE(field_matches(lengths, want_lengths)) << lengths << " vs " << want_lengths;
}

TEST_F(TsharkCheck, SendUnitDataItemsDecodeAsWritten) {
  const Bytes cip = must(build_read_tag_request("Motor", 1), "read Motor");
  const Bytes io = {0x01, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
  // The connected address item holds the 4-byte connection id, and the connected data item is 2
  // bytes longer than the payload it carries, which gives the "4," lengths below.
  check({{"SendUnitData carrying a request", Side::Client, kCmdSendUnitData, kSession,
          must(build_send_unit_data(kSession, 0x11223344, 7, cip), "SendUnitData"),
          {{"enip.sud.iface", "0"},
           {"enip.timeout", "0"},
           {"enip.cpf.itemcount", "2"},
           {"enip.cpf.typeid", "0x00a1,0x00b1"},
           {"enip.cpf.length", "4," + std::to_string(cip.size() + 2)},
           {"enip.cpf.cai.connid", "0x11223344"},
           {"cip.service", "0x4c"},
           {"cip.symbol", "Motor"}}},
         {"SendUnitData carrying I/O data", Side::Server, kCmdSendUnitData, kSession,
          must(build_send_unit_data(kSession, 0x55667788, 65535, io), "SendUnitData I/O"),
          {{"enip.cpf.typeid", "0x00a1,0x00b1"},
           {"enip.cpf.length", "4," + std::to_string(io.size() + 2)},
           {"enip.cpf.cai.connid", "0x55667788"}}}},
        false);
}

TEST_F(TsharkCheck, ListIdentityOverUdp) {
  // ListIdentity runs over UDP with no session, so both frames carry session 0; header_expect
  // checks the request's context split into delay and six bytes.
  check({{"ListIdentity request", Side::Client, kCmdListIdentity, 0, build_list_identity_request(), {}},
         // Our own reply layout: only the header holds.
         {"ListIdentity reply (own layout)", Side::Server, kCmdListIdentity, 0, build_list_identity_response(), {},
          false}},
        true);
}

}  // namespace
}  // namespace codec_checks::tshark_check_test
