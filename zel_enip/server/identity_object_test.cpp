/*
 * Checks the constant objects' replies byte for byte, both through the handlers directly and
 * through route_cip, and checks which services write activity log entries. Electrical Energy is
 * also read attribute by attribute as 32-bit reals.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/server/objects.hpp"
#include "zel_enip/server/router.hpp"

namespace zel_enip::server::identity_object_test {
namespace {

using test::hex;

// Empties the receiver without waiting, returning entries in the order try_recv gives them.
std::vector<EnipServerLogEntry> drain(LogReceiver& rx) {
  std::vector<EnipServerLogEntry> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

TEST(IdentityObject, GetAttributesAllAnswersAllSevenAttributesAndLogs) {
  auto [log, rx] = make_activity_log();
  // The path names class 1 instance 1; the request bytes do not change the reply.
  const auto reply = identity_get_attributes_all(hex("01 02 20 01 24 01"), log);
  // 81 00 00 00 is the reply head, followed by 23 data bytes in table order that end with the
  // length-prefixed name.
  EXPECT_EQ(platform::hex_bytes(reply),
            platform::hex_bytes(hex("81 00 00 00 01 00 0E 00 50 00 14 0B 20 00 78 56 34 12 08"
                                    "45 4E 49 50 2D 53 69 6D")));  // ENIP-Sim
  const auto entries = drain(rx);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].service, "identity");
  // This entry carries no tag, so tag_name stays empty.
  EXPECT_EQ(entries[0].tag_name, "");
  EXPECT_EQ(entries[0].message, "GetAttributesAll Identity (controller props)");
  EXPECT_GT(entries[0].timestamp, 0u);
}

TEST(IdentityObject, RouterSendsClassOneInstanceOneGetAttributesAllHere) {
  auto state = make_server_state({}, {});
  auto [log, rx] = make_activity_log();
  // Any attribute segment still answers the whole object.
  for (const char* request : {"01 02 20 01 24 01", "01 03 20 01 24 01 30 07"}) {
    SCOPED_TRACE(request);
    // block_on runs the routed task to completion and yields its reply.
    const auto reply = platform::rt::block_on(route_cip(state, log, hex(request)));
    // Four reply head bytes plus the 23-byte identity data, the same for both paths.
    ASSERT_EQ(reply.size(), 4u + 23u);
    EXPECT_EQ(platform::hex_bytes(ByteView(reply).first(6)), "81 00 00 00 01 00");
  }
  // One log entry for each routed Get_Attributes_All.
  EXPECT_EQ(drain(rx).size(), 2u);
}

// Get_Attribute_Single over the identity and both energy objects, byte for byte.
TEST(FixedObjects, GetAttributeSingleRepliesByteForByte) {
  struct Case {
    const char* request;
    const char* reply;
  };
  // In the instance forms, 25 00 01 00 is the padded 16-bit instance 1. In 25 01 00 30 01 00 the
  // byte after 25 is not a zero pad, so 25 01 00 is read as instance 1, followed by 30 01 and a
  // trailing 00 pad. Status 0x08 answers a readable path that names no stored attribute. Status
  // 0x06 answers a path that is not read, such as 0E 04 20 01 24 01, whose 4-word length needs 8
  // bytes where only 4 follow.
  const std::vector<Case> cases = {
      // Identity, class 1 instance 1.
      {"0E 03 20 01 24 01 30 01", "8E 00 00 00 01 00"},
      {"0E 03 20 01 24 01 30 02", "8E 00 00 00 0E 00"},
      {"0E 03 20 01 24 01 30 03", "8E 00 00 00 50 00"},
      {"0E 03 20 01 24 01 30 04", "8E 00 00 00 14 0B"},
      {"0E 03 20 01 24 01 30 05", "8E 00 00 00 20 00"},
      {"0E 03 20 01 24 01 30 06", "8E 00 00 00 78 56 34 12"},
      {"0E 03 20 01 24 01 30 07", "8E 00 00 00 08 45 4E 49 50 2D 53 69 6D"},
      {"0E 03 20 01 24 01 30 08", "8E 00 08 00"},
      {"0E 02 20 01 24 01", "8E 00 08 00"},  // attribute 0
      {"0E 04 20 01 24 01 31 01 00 00", "8E 00 00 00 01 00"},  // 16-bit attribute
      // The standard 16-bit instance 25 00 01 00, and this system's own 25 01 00.
      {"0E 04 20 01 25 00 01 00 30 01", "8E 00 00 00 01 00"},
      {"0E 04 20 01 25 01 00 30 01 00", "8E 00 00 00 01 00"},
      {"0E 04 20 01 25 00 02 00 30 01", "8E 00 08 00"},
      {"0E 05 20 01 26 00 01 00 00 00 30 06", "8E 00 00 00 78 56 34 12"},
      {"0E 03 20 01 24 02 30 01", "8E 00 08 00"},
      // Base Energy, class 0x4F.
      {"0E 03 20 4F 24 01 30 01", "8E 00 00 00 01"},
      {"0E 03 20 4F 24 01 30 02", "8E 00 00 00 00"},
      {"0E 03 20 4F 24 01 30 03", "8E 00 00 00 00 00 00 00"},
      {"0E 03 20 4F 24 01 30 04", "8E 00 08 00"},
      {"0E 03 20 4F 24 01 30 05", "8E 00 08 00"},
      {"0E 03 20 4F 24 01 30 06", "8E 00 00 00 00 60 EA 45"},
      {"0E 03 20 4F 24 01 30 07", "8E 00 00 00 00 60 EA 45"},
      {"0E 03 20 4F 24 01 30 08", "8E 00 00 00 00 B0 E5 45"},
      {"0E 03 20 4F 24 01 30 09", "8E 00 00 00 00 00 00 00 00 4A 93 40"},
      {"0E 03 20 4F 24 01 30 0A", "8E 00 00 00 00 A0 0C 46"},
      {"0E 03 20 4F 24 01 30 0B", "8E 00 00 00 00"},
      {"0E 03 20 4F 24 01 30 0C", "8E 00 08 00"},
      {"0E 03 20 4F 24 02 30 01", "8E 00 08 00"},
      // Electrical Energy, class 0x4E.
      {"0E 03 20 4E 24 01 30 01", "8E 00 00 00 00 00 C8 43"},
      {"0E 03 20 4E 24 01 30 02", "8E 00 00 00 00 00 66 43"},
      {"0E 03 20 4E 24 01 30 03", "8E 00 00 00 66 66 46 41"},
      {"0E 03 20 4E 24 01 30 05", "8E 00 00 00 33 33 73 3F"},
      {"0E 03 20 4E 24 01 30 09", "8E 00 00 00 00 50 9A 44"},
      {"0E 03 20 4E 24 01 30 0E", "8E 00 08 00"},
      {"0E 03 20 4E 24 01 30 00", "8E 00 08 00"},
      {"0E 03 20 4E 24 02 30 01", "8E 00 08 00"},
      // Any other object.
      {"0E 03 20 02 24 01 30 01", "8E 00 08 00"},
      {"0E 03 20 6B 24 01 30 01", "8E 00 08 00"},
      // Paths that are not read: no class segment, no path, path past the end.
      {"0E 02 24 01 30 01", "8E 00 06 00"},
      {"0E 00", "8E 00 06 00"},
      {"0E 04 20 01 24 01", "8E 00 06 00"},
  };
  auto state = make_server_state({}, {});
  auto [log, rx] = make_activity_log();
  // Each request goes both to the handler and through route_cip; replies are compared as hex text,
  // so a mismatch prints in readable form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(platform::hex_bytes(handle_get_attribute_single(hex(c.request))), platform::hex_bytes(hex(c.reply)));
    // The router hands every 0x0E here, whatever the class.
    EXPECT_EQ(platform::hex_bytes(platform::rt::block_on(route_cip(state, log, hex(c.request)))),
              platform::hex_bytes(hex(c.reply)));
  }
  EXPECT_TRUE(drain(rx).empty()) << "Get_Attribute_Single logs nothing";
}

TEST(FixedObjects, ElectricalEnergyHasThirteenRealsAtTheirValues) {
  // Attributes 1 to 13 in order; attribute a holds values[a - 1].
  const std::vector<float> values = {400.0F, 230.0F, 12.4F,  50.0F,  0.95F,  8000.0F, 2500.0F,
                                     7350.0F, 1234.5F, 410.0F, 8200.0F, 3.0F, 4.0F};
  for (std::uint16_t a = 1; a <= 13; ++a) {
    SCOPED_TRACE(a);
    const auto bytes = electrical_energy_attribute(a);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 4u);
    // Each value is read back as a 32-bit float from its four bytes.
    auto read = platform::ByteReader(*bytes).f32();
    EXPECT_EQ(read, values[a - 1]);
  }
  // Attributes 0 and 14 bound the table on both sides.
  EXPECT_FALSE(electrical_energy_attribute(0).has_value());
  EXPECT_FALSE(electrical_energy_attribute(14).has_value());
}

}  // namespace
}  // namespace zel_enip::server::identity_object_test
