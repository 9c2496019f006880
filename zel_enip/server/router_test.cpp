/*
 * Tests the CIP router end to end by routing hand-built requests and comparing each reply with
 * expected bytes. RouterTest and InstanceListTest build a fresh server state and activity log for
 * each test; the free-standing tests build their own tables. The cases cover reads and writes of
 * scalars, structures, members and elements, element counts, symbol browsing, both forms of Get
 * Instance Attribute List and their paging, the reply size limit, and Unconnected Send. Tests that
 * write take a copy of the whole table before routing and compare every tag afterwards, so a
 * refused or stray write shows up as a changed tag.
 */
#include "zel_enip/server/router.hpp"

#include <gtest/gtest.h>

#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::router_test {
namespace {

using namespace zel_enip::server::test;
using types::CipTemplateMember;

// Handle 0x0101 is what ties a tag to this template: a tag built with 0x0101 as its last field
// reads back with the A0 02 structure type, and its members are found by these names. The member
// read tests expect Speed, Run and Count at the offsets that kMotorInstance shows.
CipTemplateDef motor_template() {
  return CipTemplateDef{"MotorType",
                        {CipTemplateMember{"Speed", CipDataType::Real, 1}, CipTemplateMember{"Run", CipDataType::Bool, 1},
                         CipTemplateMember{"Count", CipDataType::Dint, 1}},
                        0x0101};
}

// Another structure of Motor's size, under another handle.
CipTemplateDef pump_template() {
  // Pump is there so that the structure write cases can name a real handle that is not the tag's
  // own. Because the size matches Motor's 12 bytes, the refusal of the published form naming
  // 0x0202 comes from the handle alone, not from a length check.
  return CipTemplateDef{"PumpType",
                        {CipTemplateMember{"Flow", CipDataType::Real, 1}, CipTemplateMember{"Head", CipDataType::Real, 1},
                         CipTemplateMember{"Starts", CipDataType::Dint, 1}},
                        0x0202};
}

// Speed 12.5, Run 1, Count 7 as the member layout packs them.
const Bytes kMotorInstance = hex("00 00 48 41 01 00 00 00 07 00 00 00");

// The expected browse replies number these symbols in byte order of their names, not in table
// order: A.B is 1, Alpha 2, Arr 3, Motor 4 and Program:Main.Run 5. That is why kFifthSymbol spells
// Program:Main.Run. "A.B" is held as one dotted name so that a read of it is served directly, with
// no member lookup. "Arr" declares 300 elements but holds one value.
std::vector<CipTagDef> fixture_tags() {
  return {
      {"Alpha", CipDataType::Dint, 1, CipValue::of_dint(5), std::nullopt},
      {"Zeta", CipDataType::String, 1, CipValue::of_string("hi"), std::nullopt},
      {"Program:Main.Speed", CipDataType::Real, 1, CipValue::of_real(1.5F), std::nullopt},
      {"Program:Main.Run", CipDataType::Bool, 1, CipValue::of_bool(true), std::nullopt},
      {"Motor", CipDataType::Dint, 1, CipValue::of_bytes(kMotorInstance), 0x0101},
      {"A.B", CipDataType::Dint, 1, CipValue::of_dint(9), std::nullopt},
      {"Arr", CipDataType::Dint, 300, CipValue::of_dint(0), std::nullopt},
  };
}

class RouterTest : public ::testing::Test {
 protected:
  // Each TEST_F gets its own object, so every test starts from the seven fixture tags and an empty
  // log. Writes made by one test never reach another.
  RouterTest() : log_(make_activity_log()), state_(make_server_state(fixture_tags(), {motor_template()})) {}
  // Routes through the shared test helper with this fixture's state and log sender. The request is
  // moved in because the helper takes it by value.
  Bytes route(Bytes request) { return test::route(state_, log_.first, std::move(request)); }
  // Drains what the log receiver holds so far, so a later call sees only the entries logged since.
  std::vector<EnipServerLogEntry> logged() { return drain(log_.second); }

  std::pair<LogSender, LogReceiver> log_;
  ServerStatePtr state_;
};

struct Case {
  const char* what;
  Bytes request;
  Bytes reply;
};

// Requests whose reply depends only on the fixture table.
TEST_F(RouterTest, AnswersEachRequestWithItsReplyBytes) {
  // A DINT read reply body: the type word C4 00, then the value 5 as four little-endian bytes.
  const Bytes dint_5 = hex("C4 00 05 00 00 00");
  // A Get Attributes All reply for Program:Main.Run. The reply head 81 00 00 00 is service 0x01 |
  // 0x80 with status 0. Next comes a 0x10 (16) name length matching the 16 characters, then the
  // name, then the BOOL type word C1 01.
  const Bytes kFifthSymbol =
      concat(concat(hex("81 00 00 00 10 00 00 00"),
                    Bytes{'P', 'r', 'o', 'g', 'r', 'a', 'm', ':', 'M', 'a', 'i', 'n', '.', 'R', 'u', 'n'}),
             hex("C1 01"));
  // The reply head is [service | 0x80, 0, status, 0], so a failed 0x4C read answers CC. The empty
  // request answers 80 because the router has no service byte and uses 0x00. "path longer than
  // request" declares 5 words (10 bytes) but carries only 8, so no name is read and the reply is
  // 0x04. A class or service not in the router's tables answers 0x08.
  const std::vector<Case> cases = {
      {"empty request", {}, hex("80 00 01 00")},
      {"one byte", hex("4C"), hex("CC 00 01 00")},
      {"read DINT", symbolic_request(0x4C, {"Alpha"}, hex("01 00")), concat(hex("CC 00 00 00"), dint_5)},
      {"fragmented read answers whole as 0xCC", symbolic_request(0x52, {"Alpha"}, hex("01 00 10 00 00 00")),
       concat(hex("CC 00 00 00"), dint_5)},
      {"dotted tag name read directly", symbolic_request(0x4C, {"A.B"}, hex("01 00")),
       hex("CC 00 00 00 C4 00 09 00 00 00")},
      {"structure tag", symbolic_request(0x4C, {"Motor"}, hex("01 00")),
       concat(hex("CC 00 00 00 A0 02 0C 00"), kMotorInstance)},
      {"member", symbolic_request(0x4C, {"Motor.Speed"}), hex("CC 00 00 00 CA 00 00 00 48 41")},
      {"member by two segments", symbolic_request(0x4C, {"Motor", "Speed"}), hex("CC 00 00 00 CA 00 00 00 48 41")},
      {"member name ignores case", symbolic_request(0x4C, {"Motor.SPEED"}), hex("CC 00 00 00 CA 00 00 00 48 41")},
      {"BOOL member is one byte", symbolic_request(0x4C, {"Motor.Run"}), hex("CC 00 00 00 C1 00 01")},
      {"tag names keep case", symbolic_request(0x4C, {"motor.speed"}), hex("CC 00 04 00")},
      {"one member level only", symbolic_request(0x4C, {"Motor.Inner.X"}), hex("CC 00 04 00")},
      {"no symbolic segment", hex("4C 02 20 6B 24 01"), hex("CC 00 04 00")},
      {"path longer than request", hex("4C 05 91 05 41 6C 70 68 61 00"), hex("CC 00 04 00")},
      {"write short", symbolic_request(0x4D, {"Alpha"}, hex("C4 00 01")), hex("CD 00 01 00")},
      {"write one byte of a DINT", symbolic_request(0x4D, {"Alpha"}, hex("C4 00 01 00 05")), hex("CD 00 13 00")},
      {"write unknown tag", symbolic_request(0x4D, {"Nope"}, hex("C4 00 01 00 05 00 00 00")), hex("CD 00 04 00")},
      {"write member refused", symbolic_request(0x4D, {"Motor.Speed"}, hex("CA 00 01 00 00 00 80 3F")),
       hex("CD 00 04 00")},
      {"attributes all, standard 6-byte browse", hex("01 02 20 6B 24 05"), kFifthSymbol},
      {"attributes all, standard 16-bit instance", hex("01 03 20 6B 25 00 05 00"), kFifthSymbol},
      {"attributes all, own form for 256 and more", hex("01 04 20 6B 00 25 00 05 00"), kFifthSymbol},
      {"attributes all, symbol count", hex("01 03 20 6B 00 24 00 00"), hex("81 00 00 00 07 00")},
      {"attributes all, fifth symbol", hex("01 03 20 6B 00 24 05 00"), kFifthSymbol},
      {"attributes all, odd name padded, 300 elements",
       hex("01 03 20 6B 00 24 03 00"), hex("81 00 00 00 03 00 00 00 41 72 72 00 C4 2C")},
      {"attributes all, structure type word", hex("01 03 20 6B 00 24 04 00"),
       hex("81 00 00 00 05 00 00 00 4D 6F 74 6F 72 00 01 81")},
      {"attributes all, own 16-bit instance", hex("01 03 20 6B 25 05 00 00"), kFifthSymbol},
      {"attributes all, above the count", hex("01 03 20 6B 00 24 08 00"), hex("81 00 04 00")},
      {"attributes all, path size 0", hex("01 00 00 00 00 00 00 00"), hex("81 00 08 00")},
      {"attributes all, other class", hex("01 03 20 02 00 24 01 00"), hex("81 00 08 00")},
      {"template class takes any service", hex("0E 03 20 6C 24 01 30 01"), hex("8E 00 08 00")},
      {"unknown service", hex("4E 02 20 06 24 01"), hex("CE 00 08 00")},
      {"service outside the range", hex("10 02 20 01 24 01"), hex("90 00 08 00")},
      {"instance list, no symbol class", hex("55 02 20 02 24 00"), hex("D5 00 08 00")},
      {"instance list, path size 0", hex("55 00"), hex("D5 00 08 00")},
  };
  // Each case routes on the shared fixture state in order. None of these cases is expected to
  // change a tag, which keeps the order from mattering.
  for (const auto& c : cases) {
    EXPECT_EQ(route(c.request), c.reply) << c.what;
  }
}

// The mismatch reply is the extended form [CD, 0, 0xFF, 1, u16]. Here the extended word 0x2107 is
// stored little-endian as 07 21.
TEST_F(RouterTest, WriteOfAnotherTypeIsRefusedAndChangesNothing) {
  const Bytes mismatch = hex("CD 00 FF 01 07 21");
  // A REAL sent to a DINT tag is refused. The read that follows shows that Alpha still holds 5.
  EXPECT_EQ(route(*packets::build_write_tag_request("Alpha", CipValue::of_real(2.5F), 1)), mismatch);
  EXPECT_EQ(route(symbolic_request(0x4C, {"Alpha"}, hex("01 00"))), hex("CC 00 00 00 C4 00 05 00 00 00"));
  // A DINT value sent to the structure tag Motor gets the same refusal, and the read of Motor
  // returns the original 12 instance bytes.
  EXPECT_EQ(route(*packets::build_write_tag_request("Motor", CipValue::of_dint(3), 1)), mismatch);
  EXPECT_EQ(route(symbolic_request(0x4C, {"Motor"})), concat(hex("CC 00 00 00 A0 02 0C 00"), kMotorInstance));

  const auto entries = logged();
  // Both refused writes leave the log untouched, so only the two reads appear, and the first read
  // is logged with its value.
  ASSERT_EQ(entries.size(), 2U);  // the two reads: a refused write is not logged
  EXPECT_EQ(entries[0].message, "Read Alpha = 5");
}

// A write is decoded by the tag's declared type, in the forms standard clients
// send and in this system's own; another type, another structure's handle, or
// data that is not exactly one value is refused, and each case, on a table of
// its own, changes nothing but the tag it stores.
TEST(WriteTag, DecodesByTheDeclaredType) {
  // Twelve bytes, the size of a Motor instance. The short and long cases below change this length
  // by one or three bytes to get 0x13 or 0x15.
  const Bytes speed_14 = hex("00 00 60 41 00 00 00 00 07 00 00 00");  // Speed 14, Run 0, Count 7
  // 6 + 82 = 88 bytes: a 4-byte length of 2, the two characters of "hi", then zeros. The published
  // structure form of the same STRING carries the same 88 bytes after its handle and count.
  const Bytes string_hi = concat(hex("02 00 00 00 68 69"), Bytes(82, 0));
  struct Case {
    const char* what;
    const char* tag;
    Bytes data;  // type word onwards
    const char* reply;
    std::optional<CipValue> stored;  // none: unchanged
  };
  // Each case names the tag, the data from the type word on, the expected reply and the value
  // stored afterwards; nullopt means the tag must keep its original value. A data length that does
  // not hold exactly one value gives 0x13 when short and 0x15 when long. A type that does not
  // match gives 0xFF with extended word 0x2107. The DINT-to-LINT case shows the sign kept: FE FF
  // FF FF (-2) becomes eight bytes of FE FF … FF.
  const std::vector<Case> cases = {
      {"SINT, one byte", "S", hex("C2 00 01 00 9C"), "CD 00 00 00", CipValue::of_sint(-100)},
      {"INT", "I", hex("C3 00 01 00 18 FC"), "CD 00 00 00", CipValue::of_int(-1000)},
      {"DINT", "D", hex("C4 00 01 00 C0 1D FE FF"), "CD 00 00 00", CipValue::of_dint(-123456)},
      {"LINT, 8 bytes", "L", hex("C5 00 01 00 01 02 03 04 05 06 07 88"), "CD 00 00 00",
       CipValue::of_bytes(hex("01 02 03 04 05 06 07 88"))},
      {"REAL", "R", hex("CA 00 01 00 00 00 20 40"), "CD 00 00 00", CipValue::of_real(2.5F)},
      {"DWORD", "W", hex("D3 00 01 00 78 56 34 12"), "CD 00 00 00", CipValue::of_bytes(hex("78 56 34 12"))},
      {"BOOL, one byte", "B", hex("C1 00 01 00 01"), "CD 00 00 00", CipValue::of_bool(true)},
      {"STRING, own 88 bytes", "T", concat(hex("D0 00 01 00"), string_hi), "CD 00 00 00",
       CipValue::of_string("hi")},
      {"STRING, published structure", "T", concat(hex("A0 02 CE 0F 01 00"), string_hi), "CD 00 00 00",
       CipValue::of_string("hi")},
      {"structure, own form", "Motor", concat(hex("A0 02 01 00"), speed_14), "CD 00 00 00",
       CipValue::of_bytes(speed_14)},
      {"structure, published form", "Motor", concat(hex("A0 02 01 01 01 00"), speed_14), "CD 00 00 00",
       CipValue::of_bytes(speed_14)},
      {"REAL to SINT", "S", hex("CA 00 01 00 00 00 C8 C2"), "CD 00 FF 01 07 21", std::nullopt},
      // This system's scanner writes LINT and DWORD tags as DINT.
      {"own DINT to LINT", "L", hex("C4 00 01 00 FE FF FF FF"), "CD 00 00 00",
       CipValue::of_bytes(hex("FE FF FF FF FF FF FF FF"))},
      {"own DINT to DWORD", "W", hex("C4 00 01 00 FE FF FF FF"), "CD 00 00 00", CipValue::of_bytes(hex("FE FF FF FF"))},
      {"INT to LINT", "L", hex("C3 00 01 00 01 00"), "CD 00 FF 01 07 21", std::nullopt},
      {"DINT to STRING", "T", hex("C4 00 01 00 01 00 00 00"), "CD 00 FF 01 07 21", std::nullopt},
      {"SINT to BOOL", "B", hex("C2 00 01 00 01"), "CD 00 FF 01 07 21", std::nullopt},
      {"structure to STRING", "T", concat(hex("A0 02 01 00"), speed_14), "CD 00 FF 01 07 21", std::nullopt},
      {"DINT to structure", "Motor", hex("C4 00 01 00 01 00 00 00"), "CD 00 FF 01 07 21", std::nullopt},
      {"structure a byte short", "Motor", concat(hex("A0 02 01 00"), Bytes(11, 1)), "CD 00 13 00", std::nullopt},
      {"structure a byte long", "Motor", concat(hex("A0 02 01 00"), Bytes(13, 1)), "CD 00 15 00", std::nullopt},
      {"structure three bytes long", "Motor", concat(hex("A0 02 01 00"), Bytes(15, 1)), "CD 00 15 00",
       std::nullopt},
      // The published form names the tag's own structure by its handle.
      {"structure, published form naming no structure", "Motor", concat(hex("A0 02 99 99 01 00"), speed_14),
       "CD 00 FF 01 07 21", std::nullopt},
      {"structure, published form naming another structure", "Motor", concat(hex("A0 02 02 02 01 00"), speed_14),
       "CD 00 FF 01 07 21", std::nullopt},
      {"structure, own form two bytes long", "Motor", concat(hex("A0 02 01 00 01 00"), speed_14),
       "CD 00 FF 01 07 21", std::nullopt},
      // Exactly one value of the request's type.
      {"DINT, 8 bytes", "D", hex("C4 00 01 00 07 00 00 00 08 00 00 00"), "CD 00 15 00", std::nullopt},
      {"DINT, 3 bytes", "D", hex("C4 00 01 00 07 00 00"), "CD 00 13 00", std::nullopt},
      {"INT, 4 bytes", "I", hex("C3 00 01 00 07 00 00 00"), "CD 00 15 00", std::nullopt},
      {"INT, 1 byte", "I", hex("C3 00 01 00 07"), "CD 00 13 00", std::nullopt},
      {"REAL, 5 bytes", "R", hex("CA 00 01 00 00 00 20 40 00"), "CD 00 15 00", std::nullopt},
      {"LINT short", "L", hex("C5 00 01 00 01 02 03 04"), "CD 00 13 00", std::nullopt},
      {"LINT, 9 bytes", "L", hex("C5 00 01 00 01 02 03 04 05 06 07 08 09"), "CD 00 15 00", std::nullopt},
      {"DWORD, 8 bytes", "W", hex("D3 00 01 00 01 02 03 04 05 06 07 08"), "CD 00 15 00", std::nullopt},
      {"BOOL, 2 bytes", "B", hex("C1 00 01 00 01 00"), "CD 00 15 00", std::nullopt},
      {"SINT, 5 bytes", "S", hex("C2 00 01 00 01 00 00 00 00"), "CD 00 15 00", std::nullopt},
      {"BOOL, no data", "B", hex("C1 00 01 00"), "CD 00 13 00", std::nullopt},
      {"own DINT to LINT, 8 bytes", "L", hex("C4 00 01 00 FE FF FF FF FF FF FF FF"), "CD 00 15 00", std::nullopt},
      {"own DINT to DWORD, 2 bytes", "W", hex("C4 00 01 00 FE FF"), "CD 00 13 00", std::nullopt},
  };
  // A new log and table for each case, so one case's write cannot mask another case's check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [log, rx] = make_activity_log();
    auto state = make_server_state({{"S", CipDataType::Sint, 1, CipValue::of_sint(11), std::nullopt},
                                    {"I", CipDataType::Int, 1, CipValue::of_int(3), std::nullopt},
                                    {"D", CipDataType::Dint, 1, CipValue::of_dint(4), std::nullopt},
                                    {"L", CipDataType::Lint, 1, CipValue::of_bytes(Bytes(8, 0)), std::nullopt},
                                    {"R", CipDataType::Real, 1, CipValue::of_real(1), std::nullopt},
                                    {"W", CipDataType::Dword, 1, CipValue::of_bytes(Bytes(4, 0)), std::nullopt},
                                    {"B", CipDataType::Bool, 1, CipValue::of_bool(false), std::nullopt},
                                    {"T", CipDataType::String, 1, CipValue::of_string("x"), std::nullopt},
                                    {"Motor", CipDataType::Dint, 1, CipValue::of_bytes(kMotorInstance), 0x0101},
                                    {"Pump", CipDataType::Dint, 1, CipValue::of_bytes(Bytes(12, 0)), 0x0202}},
                                   {motor_template(), pump_template()});
    // try_lock is expected to succeed because nothing else holds the table between routed
    // requests. The copy is the baseline that every tag is compared with.
    auto expected = *state->tags.try_lock().value();
    // Only the named tag is expected to change, and only when the case says a value is stored.
    if (c.stored) expected.at(c.tag).value = *c.stored;
    // Comparing hex strings rather than byte vectors makes a failing case print readable bytes.
    EXPECT_EQ(platform::hex_bytes(route(state, log, symbolic_request(0x4D, {c.tag}, c.data))),
              platform::hex_bytes(hex(c.reply)));
    const auto after = *state->tags.try_lock().value();
    // Every tag of the baseline is checked, not only the written one. A write that spilled into
    // another tag, or a refused write that stored anyway, fails here.
    for (const auto& [name, entry] : expected) EXPECT_EQ(after.at(name).value, entry.value) << name;
  }
}

// The member read of a structure written in the published form is the member
// as written, not one moved by the handle's two bytes.
TEST_F(RouterTest, PublishedStructureWriteReadsBackItsMembers) {
  // Unlike the write test's speed_14, Run is 1 here. The published form puts the handle 0x0101 and
  // a count of 1 between the type word and these 12 bytes.
  const Bytes speed_14 = hex("00 00 60 41 01 00 00 00 07 00 00 00");
  EXPECT_EQ(route(concat(symbolic_request(0x4D, {"Motor"}), concat(hex("A0 02 01 01 01 00"), speed_14))),
            hex("CD 00 00 00"));
  // 60 41 comes back at Speed's offset exactly as written. If the handle and count bytes had been
  // stored with the instance, this member read would return shifted bytes.
  EXPECT_EQ(route(symbolic_request(0x4C, {"Motor.Speed"})), hex("CC 00 00 00 CA 00 00 00 60 41"));
  // Count at its own offset confirms that the whole instance was stored unshifted, not only its
  // first member.
  EXPECT_EQ(route(symbolic_request(0x4C, {"Motor.Count"})), hex("CC 00 00 00 C4 00 07 00 00 00"));
}

// Six requests are routed, but four entries are expected. The request with no symbolic name and
// the browse above the symbol count are not logged.
TEST_F(RouterTest, LogsEveryTagServiceWithItsName) {
  // A member named by two symbolic segments is logged under the joined name Motor.Run.
  route(symbolic_request(0x4C, {"Motor", "Run"}));
  route(symbolic_request(0x4C, {"Ghost"}));
  route(symbolic_request(0x4D, {"Ghost"}, hex("C4 00 01 00 01 00 00 00")));
  route(hex("4C 02 20 6B 24 01"));  // no name: nothing logged
  // Browse instance 2 is logged with the table size of 7 and an empty tag name.
  route(hex("01 03 20 6B 00 24 02 00"));
  route(hex("01 03 20 6B 00 24 09 00"));  // above the count: nothing logged
  const auto entries = logged();
  ASSERT_EQ(entries.size(), 4U);
  const std::vector<std::array<std::string, 3>> expected = {
      {"read", "Motor.Run", "Read UDT member Motor.Run"},
      {"read", "Ghost", "Read tag not found: Ghost"},
      {"write", "Ghost", "Write tag not found: Ghost"},
      {"browse", "", "Browse instance 2 (7 tags)"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].service, expected[i][0]) << i;
    EXPECT_EQ(entries[i].tag_name, expected[i][1]) << i;
    EXPECT_EQ(entries[i].message, expected[i][2]) << i;
    // Each entry must carry a nonzero timestamp; the test does not check its value.
    EXPECT_GT(entries[i].timestamp, 0U);
  }
}

// BOOL and SINT writes carry 1 byte per element (standard clients) or 4 (this
// system's own form); either stores the first element, and reads keep the
// 4-byte form.
TEST(WriteTag, TakesOneOrFourBytesPerBoolAndSintElement) {
  // One state serves all cases in order, so each case's read-back shows the value just written
  // over the previous one.
  auto [log, rx] = make_activity_log();
  // S declares 4 elements but holds one value, so a single element's 1-byte and 4-byte forms both
  // land on that value.
  auto state = make_server_state({{"B", CipDataType::Bool, 1, CipValue::of_bool(false), std::nullopt},
                                  {"S", CipDataType::Sint, 4, CipValue::of_sint(11), std::nullopt}},
                                 {});
  struct Case {
    const char* tag;
    const char* data;
    const char* read_back;
  };
  // A 1-byte BOOL of 01 reads back as FF in the 4-byte read form. A 4-byte BOOL reads back with
  // its first byte as sent.
  const std::vector<Case> cases = {
      {"S", "C2 00 01 00 FB", "CC 00 00 00 C2 00 FB 00 00 00"},
      {"S", "C2 00 01 00 FA 00 00 00", "CC 00 00 00 C2 00 FA 00 00 00"},
      {"B", "C1 00 01 00 01", "CC 00 00 00 C1 00 FF 00 00 00"},
      {"B", "C1 00 01 00 00 00 00 00", "CC 00 00 00 C1 00 00 00 00 00"},
      {"B", "C1 00 01 00 FF 00 00 00", "CC 00 00 00 C1 00 FF 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.data);
    EXPECT_EQ(route(state, log, symbolic_request(0x4D, {c.tag}, hex(c.data))), hex("CD 00 00 00"));
    EXPECT_EQ(platform::hex_bytes(route(state, log, symbolic_request(0x4C, {c.tag}, hex("01 00")))),
              platform::hex_bytes(hex(c.read_back)));
  }
  // No data byte at all is refused.
  EXPECT_EQ(route(state, log, symbolic_request(0x4D, {"S"}, hex("C2 00 01 00"))), hex("CD 00 13 00"));
}

// The adapter holds one value per tag: element 0 is that value, any other
// element is refused with 0x05 and changes nothing.
TEST(ElementSegments, ServeElementZeroAndRefuseEveryOther) {
  // A DINT tag of 300 elements holding 7. Every refused case below is followed by a read that must
  // still return 7.
  auto [log, rx] = make_activity_log();
  auto state = make_server_state({{"Arr", CipDataType::Dint, 300, CipValue::of_dint(7), std::nullopt}}, {});
  const char* arr = "91 03 41 72 72 00";  // "Arr" and its pad byte
  struct Case {
    const char* what;
    std::uint8_t service;
    const char* element;  // segments after the name
    const char* data;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"read element 0, 8-bit", 0x4C, "28 00", "01 00", "CC 00 00 00 C4 00 07 00 00 00"},
      {"read element 0, 16-bit", 0x4C, "29 00 00 00", "01 00", "CC 00 00 00 C4 00 07 00 00 00"},
      {"read element 0, 32-bit", 0x4C, "2A 00 00 00 00 00", "01 00", "CC 00 00 00 C4 00 07 00 00 00"},
      {"read element 3", 0x4C, "28 03", "01 00", "CC 00 05 00"},
      {"fragmented read of element 3", 0x52, "28 03", "01 00 00 00 00 00", "CC 00 05 00"},
      {"read element 0x0100, 16-bit", 0x4C, "29 00 00 01", "01 00", "CC 00 05 00"},
      {"read element 0x10000, 32-bit", 0x4C, "2A 00 00 00 01 00", "01 00", "CC 00 05 00"},
      {"read [0,2]", 0x4C, "28 00 28 02", "01 00", "CC 00 05 00"},
      {"write element 3", 0x4D, "28 03", "C4 00 01 00 09 00 00 00", "CD 00 05 00"},
      {"write element 0x0100, 16-bit", 0x4D, "29 00 00 01", "C4 00 01 00 09 00 00 00", "CD 00 05 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes path = concat(hex(arr), hex(c.element));
    // The path size byte counts 16-bit words. "Arr" with its pad plus "28 03" is 8 bytes, so the
    // size byte is 4. Every element form used here keeps the path length even.
    Bytes request{c.service, static_cast<std::uint8_t>(path.size() / 2)};
    request = concat(concat(request, path), hex(c.data));
    EXPECT_EQ(platform::hex_bytes(route(state, log, request)), platform::hex_bytes(hex(c.reply)));
    // Nothing was changed by a refused write.
    EXPECT_EQ(platform::hex_bytes(route(state, log, symbolic_request(0x4C, {"Arr"}, hex("01 00")))),
              "cc 00 00 00 c4 00 07 00 00 00");
  }
  // Element 0 is written like the tag itself.
  const Bytes write0 = concat(hex("4D 04 91 03 41 72 72 00 28 00"), hex("C4 00 01 00 09 00 00 00"));
  // A write through an explicit element 0 is served like a write to the tag, and the read after it
  // returns 9.
  EXPECT_EQ(route(state, log, write0), hex("CD 00 00 00"));
  EXPECT_EQ(route(state, log, symbolic_request(0x4C, {"Arr"}, hex("01 00"))), hex("CC 00 00 00 C4 00 09 00 00 00"));
}

// A request path written as in a capture: "Text" is one ANSI extended symbolic
// segment (91, length, the text, a pad byte when odd), anything else one byte in hex.
Bytes request_of(std::uint8_t service, std::string_view path, const char* data) {
  // The path is built byte by byte, then the service and the path size in words are prefixed to
  // it.
  Bytes p;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == ' ') {
      ++i;
    } else if (path[i] == '"') {
      // The closing quote is looked for after the opening one, and the text between them becomes
      // the segment's characters.
      const auto end = path.find('"', i + 1);
      const auto text = path.substr(i + 1, end - i - 1);
      p.push_back(0x91);
      // The length byte is the text's length alone. The pad byte pushed below is not counted in
      // it.
      p.push_back(static_cast<std::uint8_t>(text.size()));
      p.insert(p.end(), text.begin(), text.end());
      // An odd-length text gets one 00 pad byte so that the segment ends on a word boundary. "Arr"
      // becomes 91 03 41 72 72 00.
      if (text.size() % 2 != 0) p.push_back(0);
      i = end + 1;
    } else {
      // Any other token is read as two hex digits. A path string therefore writes each byte as
      // exactly two digits, separated by spaces.
      p.push_back(static_cast<std::uint8_t>(std::stoi(std::string(path.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  // The size byte is the byte count halved. This is right only because padded segments and
  // two-byte tokens keep the count even.
  return concat(concat(Bytes{service, static_cast<std::uint8_t>(p.size() / 2)}, p), hex(data));
}

// Tags named as the simulator's built-in sets name them, a structure and an array.
std::vector<CipTagDef> named_tags() {
  // The Tank points are held under their full dotted and indexed names. A path spelling those
  // names resolves to them whole, while Tank[0] and Tank[2] are not held.
  return {
      {"Program:Main.Tank[1].Level", CipDataType::Real, 1, CipValue::of_real(72.5F), std::nullopt},
      {"Program:Main.Tank[1].Pump.Status", CipDataType::Bool, 1, CipValue::of_bool(true), std::nullopt},
      {"Motor", CipDataType::Dint, 1, CipValue::of_bytes(kMotorInstance), 0x0101},
      {"Arr", CipDataType::Dint, 300, CipValue::of_dint(7), std::nullopt},
      {"Alpha", CipDataType::Dint, 1, CipValue::of_dint(5), std::nullopt},
      {"Small", CipDataType::Sint, 4, CipValue::of_sint(11), std::nullopt},
  };
}

// One case of expect_replies: a service, a path in request_of's notation, the data after the path
// and the expected reply.
struct PathCase {
  const char* what;
  std::uint8_t service;
  const char* path;
  const char* data;
  const char* reply;
  // The one tag a served write changes, and its new value.
  std::optional<std::pair<std::string, CipValue>> stores = std::nullopt;
};

// Every case runs on a fresh table; nothing but what it stores may change.
void expect_replies(const std::vector<PathCase>& cases) {
  // Every case runs on a fresh table with the Motor template, so a write in one case cannot change
  // what a later case reads.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [log, rx] = make_activity_log();
    auto state = make_server_state(named_tags(), {motor_template()});
    // The baseline copy of every tag, checked against the table after the request.
    auto expected = *state->tags.try_lock().value();
    // Only a case that sets stores expects a change, and only to the tag it names.
    if (c.stores) expected.at(c.stores->first).value = c.stores->second;
    EXPECT_EQ(platform::hex_bytes(route(state, log, request_of(c.service, c.path, c.data))),
              platform::hex_bytes(hex(c.reply)));
    const auto after = *state->tags.try_lock().value();
    for (const auto& [name, entry] : expected) EXPECT_EQ(after.at(name).value, entry.value) << name;
  }
}

// A path names the tag its segments spell, whole; only a name the table does
// not hold falls to the one-value rule (element 0 is the value, another
// element is refused with 0x05). A path that does not spell one tag or one
// member is refused and changes nothing.
TEST(TagPaths, ResolveByTheWholeNameTheSegmentsSpell) {
  const char* level = "CC 00 00 00 CA 00 00 00 91 42";  // 72.5
  const char* speed = "CC 00 00 00 CA 00 00 00 48 41";  // the member Speed, 12.5
  // Unheld names split by their elements. "Program:Main.Tank[0].Level" has element 0 only in the
  // middle, so it is not found (0x04). Tank[2] names an element beyond 0, so it is refused with
  // 0x05. A path that ends in element 0 is served as the name without it. Element 1 spelled in the
  // 8-, 16- or 32-bit form gives the same name and the same 72.5.
  const std::vector<PathCase> cases = {
      {"the scanner's path of a Tank point", 0x4C, R"("Program:Main" "Tank" 28 01 "Level")", "01 00", level},
      {"element 1 in the 16-bit form", 0x4C, R"("Program:Main" "Tank" 29 00 01 00 "Level")", "01 00", level},
      {"element 1 in the 32-bit form", 0x4C, R"("Program:Main" "Tank" 2A 00 01 00 00 00 "Level")", "01 00", level},
      {"the whole name in one segment", 0x4C, R"("Program:Main.Tank[1].Level")", "01 00", level},
      {"a program-scoped client's path", 0x52, R"("Program:Main" "Tank" 28 01 "Pump" "Status")",
       "01 00 00 00 00 00", "CC 00 00 00 C1 00 FF 00 00 00"},
      {"element 0 of a held name", 0x4C, R"("Program:Main" "Tank" 28 01 "Level" 28 00)", "01 00", level},
      {"another element of the Tank", 0x4C, R"("Program:Main" "Tank" 28 02 "Level")", "01 00", "CC 00 05 00"},
      {"a name the table does not hold", 0x4C, R"("Program:Main" "Tank" 28 00 "Level")", "01 00", "CC 00 04 00"},
      {"the Tank itself, not held", 0x4C, R"("Program:Main" "Tank" 28 01)", "01 00", "CC 00 05 00"},
      // A member path answers the member or is refused, never its parent.
      {"member after element 0", 0x4C, R"("Motor" 28 00 "Speed")", "01 00", speed},
      {"member then element 0", 0x4C, R"("Motor" "Speed" 28 00)", "01 00", speed},
      {"member after element 1", 0x4C, R"("Motor" 28 01 "Speed")", "01 00", "CC 00 05 00"},
      {"member element 2", 0x4C, R"("Motor" "Speed" 28 02)", "01 00", "CC 00 05 00"},
      {"below a member", 0x4C, R"("Motor" "Speed" "X")", "01 00", "CC 00 04 00"},
      {"a member of an array that is no structure", 0x4C, R"("Arr" 28 00 "X")", "01 00", "CC 00 04 00"},
      {"element 0 of a structure is the structure", 0x4C, R"("Motor" 28 00)", "01 00",
       "CC 00 00 00 A0 02 0C 00 00 00 48 41 01 00 00 00 07 00 00 00"},
      {"element 0 of an array", 0x4C, R"("Arr" 28 00)", "01 00", "CC 00 00 00 C4 00 07 00 00 00"},
      {"element [0,0]", 0x4C, R"("Arr" 28 00 28 00)", "01 00", "CC 00 00 00 C4 00 07 00 00 00"},
      // Truncated element segments and segments of other kinds are no path.
      {"16-bit element without its index", 0x4C, R"("Alpha" 29 00)", "01 00", "CC 00 04 00"},
      {"32-bit element without its index", 0x4C, R"("Alpha" 2A 00)", "01 00", "CC 00 04 00"},
      {"32-bit element cut short", 0x4C, R"("Alpha" 2A 00 03 00)", "01 00", "CC 00 04 00"},
      {"a logical segment after the name", 0x4C, R"("Alpha" 24 01)", "01 00", "CC 00 04 00"},
      {"write to a Tank point", 0x4D, R"("Program:Main" "Tank" 28 01 "Pump" "Status")", "C1 00 01 00 00",
       "CD 00 00 00", std::pair{std::string("Program:Main.Tank[1].Pump.Status"), CipValue::of_bool(false)}},
      {"write to another element of the Tank", 0x4D, R"("Program:Main" "Tank" 28 02 "Pump" "Status")",
       "C1 00 01 00 00", "CD 00 05 00"},
      {"write to a member after element 0", 0x4D, R"("Motor" 28 00 "Speed")", "CA 00 01 00 00 00 80 3F",
       "CD 00 04 00"},
      {"write below an array that is no structure", 0x4D, R"("Arr" 28 00 "X")", "C4 00 01 00 09 00 00 00",
       "CD 00 04 00"},
      {"write through a truncated element", 0x4D, R"("Alpha" 29 00)", "C4 00 01 00 09 00 00 00", "CD 00 04 00"},
  };
  // Every case in the list goes through the same per-case fresh table and all-tag comparison.
  expect_replies(cases);
}

// The adapter holds one value per tag: a Read Tag or Write Tag for more than
// one element is refused as a controller refuses a request past the end of a
// tag (0xFF, extended status 0x2105) and changes nothing; 0 is served like 1.
TEST(TagPaths, ElementCountsOtherThanOneAreRefused) {
  // Both refusals use the extended form with word 0x2105, stored little-endian as 05 21, where a
  // type mismatch uses 0x2107.
  const char* beyond_read = "CC 00 FF 01 05 21";
  const char* beyond_write = "CD 00 FF 01 05 21";
  // The element count is the first u16 of a read's data, and the u16 after the type word in a
  // write. Only counts of 0 and 1 are served. A structure write in the published form carries its
  // count after the handle, so "A0 02 01 01 03 00" asks for 3. A missing tag answers 0x04 before
  // the count is looked at.
  const std::vector<PathCase> cases = {
      {"read 1", 0x4C, R"("Arr")", "01 00", "CC 00 00 00 C4 00 07 00 00 00"},
      {"read 0", 0x4C, R"("Arr")", "00 00", "CC 00 00 00 C4 00 07 00 00 00"},
      {"read 10 of an array", 0x4C, R"("Arr")", "0A 00", beyond_read},
      {"read 2 of a scalar", 0x4C, R"("Alpha")", "02 00", beyond_read},
      {"read 2 from element 0", 0x4C, R"("Arr" 28 00)", "02 00", beyond_read},
      {"fragmented read of 10", 0x52, R"("Arr")", "0A 00 00 00 00 00", beyond_read},
      {"read 2 of a member", 0x4C, R"("Motor" "Speed")", "02 00", beyond_read},
      {"read 65535 of a structure", 0x4C, R"("Motor")", "FF FF", beyond_read},
      {"write 3 elements with 12 bytes", 0x4D, R"("Arr")", "C4 00 03 00 09 00 00 00 0A 00 00 00 0B 00 00 00",
       beyond_write},
      {"write 2 BOOLs", 0x4D, R"("Program:Main" "Tank" 28 01 "Pump" "Status")", "C1 00 02 00 00 00", beyond_write},
      {"write 4 SINTs in 4 bytes", 0x4D, R"("Small")", "C2 00 04 00 F9 16 21 2C", beyond_write},
      // A structure's count follows its handle in the published form.
      {"write 2 structures, own form", 0x4D, R"("Motor")", "A0 02 02 00 00 00 60 41 00 00 00 00 07 00 00 00",
       beyond_write},
      {"write 3 structures, published form", 0x4D, R"("Motor")",
       "A0 02 01 01 03 00 00 00 60 41 00 00 00 00 07 00 00 00", beyond_write},
      {"write 1 structure, published form", 0x4D, R"("Motor")",
       "A0 02 01 01 01 00 00 00 60 41 00 00 00 00 07 00 00 00", "CD 00 00 00",
       std::pair{std::string("Motor"), CipValue::of_bytes(hex("00 00 60 41 00 00 00 00 07 00 00 00"))}},
      {"write 1", 0x4D, R"("Arr")", "C4 00 01 00 09 00 00 00", "CD 00 00 00",
       std::pair{std::string("Arr"), CipValue::of_dint(9)}},
      {"write 0", 0x4D, R"("Arr")", "C4 00 00 00 09 00 00 00", "CD 00 00 00",
       std::pair{std::string("Arr"), CipValue::of_dint(9)}},
      // Not found comes before the count.
      {"read 10 of a missing tag", 0x4C, R"("Ghost")", "0A 00", "CC 00 04 00"},
  };
  // Stores are checked only for the three served writes. Every other case must leave all six tags
  // as they were.
  expect_replies(cases);
}

class InstanceListTest : public ::testing::Test {
 protected:
  // The tags are listed out of order, and two of them share the Program:Main scope. The expected
  // controller list puts Alpha and Zeta first, then the records Program:Aux and Program:Main.
  InstanceListTest()
      : log_(make_activity_log()),
        state_(make_server_state({{"Zeta", CipDataType::Dint, 1, CipValue::of_dint(0), std::nullopt},
                                  {"Program:Main.Speed", CipDataType::Real, 1, CipValue::of_real(0), std::nullopt},
                                  {"Alpha", CipDataType::Dint, 1, CipValue::of_dint(0), std::nullopt},
                                  {"Program:Main.Run", CipDataType::Bool, 1, CipValue::of_bool(false), std::nullopt},
                                  {"Program:Aux", CipDataType::Sint, 1, CipValue::of_sint(0), std::nullopt}},
                                 {})) {}
  Bytes route(Bytes request) { return test::route(state_, log_.first, std::move(request)); }

  std::pair<LogSender, LogReceiver> log_;
  ServerStatePtr state_;
};

TEST_F(InstanceListTest, ListsControllerAndProgramScopes) {
  // Records in the system's own form: u32 instance, u16 name length, the name, then a u16 type
  // word. The program records end in 00 00. The start instance can be given in the 8-, 16- or
  // 32-bit form with the same result. A start of 5, past the four records, gives an empty list
  // with status 0.
  const std::vector<Case> cases = {
      {"controller scope from instance 0", hex("55 03 20 6B 25 00 00 00"),
       hex("D5 00 00 00"
           "01 00 00 00 05 00 41 6C 70 68 61 C4 00"
           "02 00 00 00 04 00 5A 65 74 61 C4 00"
           "03 00 00 00 0B 00 50 72 6F 67 72 61 6D 3A 41 75 78 00 00"
           "04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00")},
      {"controller scope from instance 4", hex("55 03 20 6B 24 04 00 00"),
       hex("D5 00 00 00 04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00")},
      {"16-bit class form", hex("55 03 21 00 6B 00 24 04"),
       hex("D5 00 00 00 04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00")},
      {"standard 16-bit start segment", hex("55 03 20 6B 25 00 04 00"),
       hex("D5 00 00 00 04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00")},
      {"standard 32-bit start segment", hex("55 04 20 6B 26 00 04 00 00 00"),
       hex("D5 00 00 00 04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00")},
      {"start past the last record", hex("55 03 20 6B 24 05 00 00"), hex("D5 00 00 00")},
      {"program scope",
       concat(symbolic_request(0x55, {"Program:Main"}), hex("20 6B 24 00")),
       hex("D5 00 00 00 01 00 00 00 03 00 52 75 6E C1 00 02 00 00 00 05 00 53 70 65 65 64 CA 00")},
  };
  // Taken by value because the program-scope request is patched before it is routed.
  for (auto c : cases) {
    // symbolic_request sizes the path to the Program:Main segment alone: 14 bytes, 7 words. The
    // appended "20 6B 24 00" adds 2 words, giving 9.
    if (c.request[0] == 0x55 && c.request[1] == 7) c.request[1] = 9;  // the trailing class and instance words
    EXPECT_EQ(route(c.request), c.reply) << c.what;
  }
  const auto entries = drain(log_.second);
  // One entry per request: seven requests, seven entries.
  ASSERT_EQ(entries.size(), 7U);
  EXPECT_EQ(entries[0].message, "GetInstanceAttributeList scope=controller (4 records)");
  // The sixth request, the start past the last record, is still logged, with 0 records.
  EXPECT_EQ(entries[5].message, "GetInstanceAttributeList scope=controller (0 records)");
  // The program scope is logged by the name after "Program:", with its two tags Run and Speed.
  EXPECT_EQ(entries[6].message, "GetInstanceAttributeList scope=Main (2 records)");
}

// A standard attribute list (u16 count, u16 ids) is answered per instance with
// its id and each attribute asked, in the order asked: name (u16 length and
// bytes), symbol type (u16; bit 15 structure, bits 13-14 array dimensions),
// element size (u16) and array dimensions (3 x u32).
TEST(InstanceListStandard, AnswersTheAttributesAskedInTheirOrder) {
  // The template lists only Speed and Run. Motor's type word in the replies is its handle 0x0101
  // with bit 15 set: 0x8101, stored as 01 81.
  auto [log, rx] = make_activity_log();
  const CipTemplateDef motor{"MotorType", {{"Speed", CipDataType::Real, 1}, {"Run", CipDataType::Bool, 1}}, 0x0101};
  auto state = make_server_state({{"Arr", CipDataType::Dint, 10, CipValue::of_dint(0), std::nullopt},
                                  {"Motor", CipDataType::Dint, 1, CipValue::of_bytes(Bytes(8, 0)), 0x0101},
                                  {"Flag", CipDataType::Bool, 1, CipValue::of_bool(false), std::nullopt},
                                  {"Program:Main.X", CipDataType::Sint, 1, CipValue::of_sint(0), std::nullopt}},
                                 {motor});
  struct Case {
    const char* what;
    const char* request;
    const char* reply;
  };
  // The data after the path is a u16 count and then that many u16 attribute ids. In the first case
  // the count is 4 and the ids are 2, 7, 8, 1. Arr's type word C4 20 is 0x00C4 with bit 13 set for
  // one dimension, its element size is 4 and its first dimension is 10. An attribute outside these
  // four answers 0x14. A count of 0, or one larger than the ids that follow, falls back to the
  // own-form record.
  const std::vector<Case> cases = {
      {"type, element size, dimensions, name",
       "55 03 20 6B 25 00 00 00 04 00 02 00 07 00 08 00 01 00",
       "D5 00 00 00"
       "01 00 00 00 C4 20 04 00 0A 00 00 00 00 00 00 00 00 00 00 00 03 00 41 72 72"
       "02 00 00 00 C1 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 04 00 46 6C 61 67"
       "03 00 00 00 01 81 05 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00 4D 6F 74 6F 72"
       "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E"},
      {"name and type, as st-ethernet-ip asks, from instance 3",
       "55 03 20 6B 25 00 03 00 02 00 01 00 02 00",
       "D5 00 00 00 03 00 00 00 05 00 4D 6F 74 6F 72 01 81"
       "04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00"},
      {"one attribute, program scope", "55 09 91 0C 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 20 6B 24 00 01 00 07 00",
       "D5 00 00 00 01 00 00 00 01 00"},
      {"an attribute it cannot serve", "55 03 20 6B 24 00 00 00 02 00 01 00 03 00", "D5 00 14 00"},
      // Not a standard list (count 0, or a count the data does not hold): the
      // system's own fixed record.
      {"count 0", "55 03 20 6B 24 03 00 00 00 00", "D5 00 00 00 03 00 00 00 05 00 4D 6F 74 6F 72 01 81"
                                                  "04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00"},
      {"count past the data", "55 03 20 6B 24 04 00 00 03 00 01 00",
       "D5 00 00 00 04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00"},
      {"no data, the own form", "55 03 20 6B 24 01 00 00",
       "D5 00 00 00 01 00 00 00 03 00 41 72 72 C4 00 02 00 00 00 04 00 46 6C 61 67 C1 00"
       "03 00 00 00 05 00 4D 6F 74 6F 72 01 81 04 00 00 00 0C 00 50 72 6F 67 72 61 6D 3A 4D 61 69 6E 00 00"},
  };
  // Each case routes on the same state; none of them writes.
  for (const auto& c : cases) {
    EXPECT_EQ(platform::hex_bytes(route(state, log, hex(c.request))), platform::hex_bytes(hex(c.reply))) << c.what;
  }
}

// Paging a standard list of 1,000 records with status 0x06 from the last
// instance + 1 gives every record once, in order.
TEST(InstanceListStandard, PagesLikeTheOwnForm) {
  // 1000 names of 7 + 200 = 207 characters. The records together far exceed one reply, which
  // forces several pages.
  std::vector<CipTagDef> defs;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Tag%04d", i);
    defs.push_back({std::string(name) + std::string(200, 'x'), CipDataType::Int, 3, CipValue::of_int(0),
                    std::nullopt});
  }
  auto [log, rx] = make_activity_log();
  auto state = make_server_state(defs, {});
  std::uint32_t next = 0;
  std::size_t seen = 0;
  int partial = 0;
  // Capped at 20 rounds so that a server that never ends its list fails the test instead of
  // looping.
  for (int round = 0; round < 20; ++round) {
    platform::ByteWriter req;
    // Path size 4 words: 20 6B 26 00 and a u32 start instance. The data asks for 2 attributes, id
    // 8 (three u32 dimensions) and then id 1 (the name).
    req.u8(0x55).u8(4).u8(0x20).u8(0x6B).u8(0x26).u8(0).u32(next).u16(2).u16(8).u16(1);
    const auto reply = route(state, log, std::move(req).take());
    ASSERT_GE(reply.size(), 4U);
    // Status 0x06 marks a page with more records after it; 0x00 marks the last page.
    ASSERT_TRUE(reply[2] == 0x00 || reply[2] == 0x06);
    // Each record is a u32 instance, 12 bytes of dimensions, then a u16 name length and the name,
    // so the name length sits at offset 16 and a record takes 18 + 207 bytes.
    for (std::size_t at = 4; at < reply.size();) {
      // Instances must run 1, 2, 3… with no gap or repeat across page boundaries.
      ASSERT_EQ(platform::load_u32le(reply.data() + at), seen + 1);
      EXPECT_EQ(platform::load_u32le(reply.data() + at + 4), 3U);  // first dimension
      const std::size_t name_len = platform::load_u16le(reply.data() + at + 16);
      ASSERT_EQ(name_len, 207U);
      at += 18 + name_len;
      ++seen;
    }
    // The next page starts at the last instance seen + 1, as standard clients page.
    next = static_cast<std::uint32_t>(seen + 1);
    if (reply[2] == 0x00) break;
    ++partial;
  }
  EXPECT_EQ(seen, 1000U);
  // At least one partial page must have been seen, proving that the list really spanned pages.
  EXPECT_GT(partial, 0);
}

// A symbolic segment whose length byte is 0x24 reads as an instance segment.
TEST_F(InstanceListTest, LengthByteOf0x24IsReadAsTheStartInstance) {
  // A 36-character name makes the symbolic segment's length byte 0x24.
  const std::string name36(36, 'x');
  auto request = concat(symbolic_request(0x55, {name36}), hex("20 6B"));
  // The path is 2 + 36 bytes of segment plus 20 6B, 40 bytes in all, so the size byte is
  // recomputed to 20 words.
  request[1] = static_cast<std::uint8_t>((request.size() - 2) / 2);
  // 0x24 then 'x' (0x78 = 120): start 120, past every record.
  EXPECT_EQ(route(request), hex("D5 00 00 00"));
}

// A list too long for one frame answers the records that fit, status 0x06.
TEST(InstanceListLimit, AnswersTheRecordsThatFitWithPartialStatus) {
  // 400 names of 3 + 250 = 253 characters: too many records for one reply of kMaxCipReplySize.
  std::vector<CipTagDef> defs;
  for (int i = 0; i < 400; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%03d", i);
    defs.push_back({std::string(prefix) + std::string(250, 'n'), CipDataType::Dint, 1, CipValue::of_dint(0),
                    std::nullopt});
  }
  auto [tx, rx] = make_activity_log();
  auto state = make_server_state(defs, {});
  const auto reply = route(state, tx, hex("55 03 20 6B 24 00 00 00"));
  ASSERT_LE(reply.size(), kMaxCipReplySize);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), hex("D5 00 06 00"));
  // An own-form record: u32 instance, u16 name length, the 253-character name and the u16 type
  // word, 261 bytes.
  const std::size_t per_record = 4 + 2 + 253 + 2;
  const std::size_t records = (reply.size() - 4) / per_record;
  EXPECT_EQ((reply.size() - 4) % per_record, 0U);
  // The page holds as many whole records as fit after the 4-byte head. The integer division drops
  // the part of a record that would not fit.
  EXPECT_EQ(records, (kMaxCipReplySize - 4) / per_record);
  // The last record is numbered by its position.
  EXPECT_EQ(platform::load_u32le(reply.data() + 4 + (records - 1) * per_record), records);
  const auto entries = drain(rx);
  ASSERT_EQ(entries.size(), 1U);
  // The logged count is the records on this page, not the 400 in the table.
  EXPECT_EQ(entries[0].message, "GetInstanceAttributeList scope=controller (" + std::to_string(records) + " records)");

  // Paging as standard clients do, from the last instance + 1, lists every
  // record exactly once, in order.
  std::vector<std::uint32_t> seen;
  Bytes page = reply;
  // Ten rounds is more than enough: the page holds a quarter or more of the 400 records.
  for (int round = 0; round < 10; ++round) {
    for (std::size_t at = 4; at + per_record <= page.size(); at += per_record) {
      seen.push_back(platform::load_u32le(page.data() + at));
    }
    if (page[2] != 0x06) break;
    // The 16-bit instance segment 25 00 lo hi. Bytes 6 and 7 take the low and high byte of the
    // last instance + 1.
    Bytes next = hex("55 03 20 6B 25 00 00 00");  // a 16-bit instance segment
    next[6] = static_cast<std::uint8_t>((seen.back() + 1) & 0xFF);
    next[7] = static_cast<std::uint8_t>((seen.back() + 1) >> 8);
    page = route(state, tx, next);
  }
  // Together the pages must list each of the 400 tags once, numbered 1 through 400.
  ASSERT_EQ(seen.size(), defs.size());
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
}

// A value too large for a frame answers status 0x11, not a frame whose lengths lie.
TEST(ReplyLimit, TooLargeReplyAnswersReplyDataTooLarge) {
  auto [tx, rx] = make_activity_log();
  // The raw value bytes of Big alone equal the limit, so with the head its reply cannot fit. Fits
  // is 8 bytes shorter, and its reply is expected at exactly kMaxCipReplySize, which makes the
  // reply's overhead 8 bytes.
  auto state = make_server_state(
      {{"Big", CipDataType::Dint, 1, CipValue::of_bytes(Bytes(kMaxCipReplySize, 0xAB)), 0x0001},
       {"Fits", CipDataType::Dint, 1, CipValue::of_bytes(Bytes(kMaxCipReplySize - 8, 0xAB)), 0x0001}},
      {});
  EXPECT_EQ(route(state, tx, symbolic_request(0x4C, {"Big"})), hex("CC 00 11 00"));
  EXPECT_EQ(route(state, tx, symbolic_request(0x4C, {"Fits"})).size(), kMaxCipReplySize);
}

// Standard clients wrap requests in Unconnected Send to the Connection Manager.
TEST_F(RouterTest, UnwrapsUnconnectedSendToTheConnectionManager) {
  // Builds an Unconnected Send to class 6, instance 1. 0A 0F are the priority/tick and time-out
  // bytes, followed by the u16 message size, the message, a pad byte when the size is odd and
  // asked for, and a route path the router skips.
  auto wrap = [](const Bytes& embedded, bool pad_odd) {
    Bytes out = hex("52 02 20 06 24 01 0A 0F");
    out.push_back(static_cast<std::uint8_t>(embedded.size()));
    out.push_back(static_cast<std::uint8_t>(embedded.size() >> 8));
    out.insert(out.end(), embedded.begin(), embedded.end());
    if (pad_odd && embedded.size() % 2 != 0) out.push_back(0);
    return concat(out, hex("01 00 01 00"));
  };
  const auto read = symbolic_request(0x4C, {"Alpha"}, hex("01 00"));
  const auto write = *packets::build_write_tag_request("Zeta", CipValue::of_string("abc"), 1);
  // The odd message declares a 2-word path but carries 3 bytes of it, and its reply is status
  // 0x01. A size of 0x0020 with 2 bytes behind it, or data shorter than 4 bytes, answers 0x13. A
  // send wrapped inside another answers 0x08. Sent to instance 2, the same 0x52 is not unwrapped
  // and is routed as a fragmented read, which has no name here and answers CC with 0x04.
  const std::vector<Case> cases = {
      {"read tag", wrap(read, true), hex("CC 00 00 00 C4 00 05 00 00 00")},
      {"write tag", wrap(write, true), hex("CD 00 00 00")},
      {"odd embedded message", wrap(hex("01 02 20 6B 24"), true), hex("81 00 01 00")},
      {"browse count", wrap(hex("01 03 20 6B 00 24 00 00"), true), hex("81 00 00 00 07 00")},
      {"truncated message", hex("52 02 20 06 24 01 0A 0F 20 00 4C 02"), hex("D2 00 13 00")},
      {"no message size", hex("52 02 20 06 24 01 0A"), hex("D2 00 13 00")},
      {"nested unconnected send", wrap(wrap(read, true), true), hex("D2 00 08 00")},
      {"other instance stays a fragmented read", hex("52 02 20 06 24 02 0A 0F 00 00"), hex("CC 00 04 00")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route(c.request), c.reply) << c.what;
  }
  // After the wrapped write of "abc", Zeta still reads back with the STRING type byte D0.
  EXPECT_EQ(route(symbolic_request(0x4C, {"Zeta"}))[4], 0xD0);
}

}  // namespace
}  // namespace zel_enip::server::router_test
