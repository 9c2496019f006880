/*
 * Tests the Template object two ways per request: calling handle_template_attributes or
 * handle_template_read directly, and routing the same bytes through route_cip, expecting identical
 * replies. A shared Fixture builds the server state and activity log; tests then drain the log to
 * check that answered requests are logged under the first template with the id and that refusals
 * log nothing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/router.hpp"

namespace zel_enip::server::template_object_test {
namespace {

using test::hex;
using types::CipTemplateMember;

// Bool, Real, Dint and Int, at offsets 0, 4, 8 and 12 in the definition entries, so the structure
// is 14 bytes (12 plus the 2-byte Int).
CipTemplateDef motor(std::uint16_t id) {
  return CipTemplateDef{"Motor",
                        {CipTemplateMember{"Running", CipDataType::Bool, 1},
                         CipTemplateMember{"Speed", CipDataType::Real, 1},
                         CipTemplateMember{"Count", CipDataType::Dint, 1},
                         CipTemplateMember{"Level", CipDataType::Int, 1}},
                        id};
}

// The definition of Motor: four member entries, "Motor;" 00, the member names, 3 pad bytes.
constexpr const char* kMotorDefinition =
    "00 00 C1 00 00 00 00 00  00 00 CA 00 04 00 00 00  00 00 C4 00 08 00 00 00  00 00 C3 00 0C 00 00 00"
    "4D 6F 74 6F 72 3B 00"
    "52 75 6E 6E 69 6E 67 00  53 70 65 65 64 00  43 6F 75 6E 74 00  4C 65 76 65 6C 00"
    "00 00 00";

struct Fixture {
  // Motor under id 5, a second template under the same id (never served) and
  // one under a 16-bit id.
  ServerStatePtr state = make_server_state(
      {}, {motor(5), CipTemplateDef{"Shadow", {}, 5}, CipTemplateDef{"Ab", {}, 0x0300}});
  std::pair<LogSender, LogReceiver> log = make_activity_log();

  // Runs the router to completion on the calling thread, so each case can compare its reply with
  // the direct handler call.
  Bytes route(const char* request) { return platform::rt::block_on(route_cip(state, log.first, hex(request))); }
  // Drains everything logged so far; a case that both calls the handler and routes expects two
  // entries per answered request.
  std::vector<EnipServerLogEntry> entries() {
    std::vector<EnipServerLogEntry> out;
    while (auto e = log.second.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

// Get_Attribute_List answers the attributes listed, in the request's order,
// each entry with its id and status: 1 handle, 2 member count, 4 definition
// size in words, 5 structure size; any other is refused in its entry.
TEST(TemplateObject, AttributeListAnswersTheListedAttributesInOrder) {
  struct Case {
    const char* what;
    const char* request;
    const char* reply;
  };
  // Each request is service 03, a path of 2 or 3 words to class 0x6C and an instance, then the u16
  // count and the ids; replies are 0x83, a status word, the count and per-entry id, status and
  // value.
  const std::vector<Case> cases = {
      {"the four clients ask for, as they ask", "03 02 20 6C 24 05 04 00 04 00 05 00 02 00 01 00",
       "83 00 00 00 04 00  04 00 00 00 15 00 00 00  05 00 00 00 0E 00 00 00  02 00 00 00 04 00  01 00 00 00 05 00"},
      {"another order", "03 02 20 6C 24 05 02 00 01 00 02 00", "83 00 00 00 02 00  01 00 00 00 05 00  02 00 00 00 04 00"},
      {"one attribute twice", "03 02 20 6C 24 05 02 00 05 00 05 00",
       "83 00 00 00 02 00  05 00 00 00 0E 00 00 00  05 00 00 00 0E 00 00 00"},
      {"attributes it does not have: 0x14 each, attribute list error",
       "03 02 20 6C 24 05 04 00 05 00 03 00 01 00 00 01",
       "83 00 0A 00 04 00  05 00 00 00 0E 00 00 00  03 00 14 00  01 00 00 00 05 00  00 01 14 00"},
      {"an empty list", "03 02 20 6C 24 05 00 00", "83 00 00 00 00 00"},
      {"the published 16-bit instance", "03 03 20 6C 25 00 05 00 01 00 02 00", "83 00 00 00 01 00 02 00 00 00 04 00"},
      {"no list", "03 02 20 6C 24 05", "83 00 13 00"},
      {"a list shorter than its count", "03 02 20 6C 24 05 02 00 01 00", "83 00 13 00"},
      {"a count cut short", "03 02 20 6C 24 05 01", "83 00 13 00"},
      {"bytes after the list", "03 02 20 6C 24 05 01 00 01 00 00", "83 00 15 00"},
  };
  // A fresh Fixture per case keeps each case's log entries apart from the others'.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const auto expected = platform::hex_bytes(hex(c.reply));
    EXPECT_EQ(platform::hex_bytes(handle_template_attributes(*f.state, hex(c.request), f.log.first)), expected);
    EXPECT_EQ(platform::hex_bytes(f.route(c.request)), expected);
    // Answered lists are logged (the first template with the id), refusals not.
    const auto entries = f.entries();
    // Byte 2 is the general status: 0x00 and the list error 0x0A are both answered and logged,
    // while path or length refusals are not.
    if (hex(c.reply)[2] == 0x00 || hex(c.reply)[2] == 0x0A) {
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].service, "template");
      EXPECT_EQ(entries[0].tag_name, "Motor");
      EXPECT_EQ(entries[0].message, "Template 5 attrs: objDef=21 structSize=14 members=4 handle=5");
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST(TemplateObject, ReadGivesTheWholeDefinitionAtAnyOffset) {
  Fixture f;
  // 0xCC is the read service 0x4C with the reply bit set, then status 0 and the 68-byte
  // definition.
  const auto expected = platform::hex_bytes(hex(std::string("CC 00 00 00 ") + kMotorDefinition));
  // Offset 0, offset 0x64 and no offset at all must all give the same whole definition.
  for (const char* request : {"4C 02 20 6C 24 05 00 00 00 00 44 00", "4C 02 20 6C 24 05 64 00 00 00 44 00",
                              "4C 02 20 6C 24 05"}) {
    SCOPED_TRACE(request);
    const auto reply = handle_template_read(*f.state, hex(request), f.log.first);
    EXPECT_EQ(reply.size(), 4u + 68u);
    EXPECT_EQ(platform::hex_bytes(reply), expected);
    EXPECT_EQ(platform::hex_bytes(f.route(request)), expected);
  }
  const auto entries = f.entries();
  // Three requests, each sent once directly and once routed, give six entries.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].service, "template");
  EXPECT_EQ(entries[0].tag_name, "Motor");
  EXPECT_EQ(entries[0].message, "Template 5 read: 68 blob bytes");
}

TEST(TemplateObject, SixteenBitInstanceAndMemberlessTemplate) {
  Fixture f;
  // A 0x25 segment carries instance 0x0300; the memberless template reports 5 definition words,
  // size 0, 0 members and handle 0x0300, in the order 4, 5, 2, 1 asked.
  EXPECT_EQ(platform::hex_bytes(f.route("03 03 20 6C 25 00 00 03 04 00 04 00 05 00 02 00 01 00")),
            "83 00 00 00 04 00 04 00 00 00 05 00 00 00 05 00 00 00 00 00 00 00 02 00 00 00 00 00 01 00 00 00 00 03");
  // The memberless definition is only the name "Ab", then ';' and a terminating 0.
  EXPECT_EQ(platform::hex_bytes(f.route("4C 03 20 6C 25 00 00 03")), "cc 00 00 00 41 62 3b 00");
}

// Instances 6 and 0 match no template, and a path without an instance counts as instance 0; all
// answer path unknown (0x04).
TEST(TemplateObject, UnknownTemplatesAndNoTemplatesAnswerStatusFourUnlogged) {
  struct Case {
    const char* request;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"03 02 20 6C 24 06", "83 00 04 00"},
      {"4C 02 20 6C 24 06 00 00 00 00 10 00", "CC 00 04 00"},
      {"03 02 20 6C 24 00", "83 00 04 00"},
      {"4C 01 20 6C", "CC 00 04 00"},  // no instance: 0
  };
  Fixture f;
  // With no templates at all, even the instance the fixture serves is unknown.
  auto bare = make_server_state({}, {});  // as server_start makes it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(platform::hex_bytes(f.route(c.request)), platform::hex_bytes(hex(c.reply)));
    EXPECT_EQ(platform::hex_bytes(platform::rt::block_on(route_cip(bare, f.log.first, hex(c.request)))),
              platform::hex_bytes(hex(c.reply)));
  }
  for (const char* request : {"03 02 20 6C 24 05", "4C 02 20 6C 24 05"}) {
    EXPECT_EQ(platform::rt::block_on(route_cip(bare, f.log.first, hex(request)))[2], 0x04);
  }
  // Refusals add nothing to the log, whether they come from the fixture or the bare state.
  EXPECT_TRUE(f.entries().empty());
}

// A definition longer than any reply frame is refused with 0x11, not cut.
TEST(TemplateObject, DefinitionTooLargeForOneReplyIsRefused) {
  CipTemplateDef big{"Big", {}, 9};
  // 4000 members with long names push the blob past the reply limit, which the next line asserts
  // so the case cannot pass by accident.
  for (int i = 0; i < 4000; ++i) big.members.push_back({"Member_" + std::to_string(i) + "_long_name", CipDataType::Sint, 1});
  ASSERT_GT(big.build_definition_blob().size(), kMaxCipReplySize);
  auto state = make_server_state({}, {big});
  auto [log, rx] = make_activity_log();
  // The reply is only the head with status 0x11, carrying no partial definition.
  EXPECT_EQ(platform::hex_bytes(handle_template_read(*state, hex("4C 02 20 6C 24 09"), log)), "cc 00 11 00");
  // A refused read is not logged.
  EXPECT_FALSE(rx.try_recv().has_value());
}

}  // namespace
}  // namespace zel_enip::server::template_object_test
