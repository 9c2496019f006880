// Write Tag to a STRING tag: the bytes of each form clients send, as the
// published protocol lays them out, and of this system's own.
#include <string>

#include <gtest/gtest.h>

#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/server/server_test_support.hpp"

namespace zel_enip::server::string_write_test {
namespace {

using namespace zel_enip::server::test;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes zeros(std::size_t n) { return Bytes(n, 0); }
template <class... More>
Bytes cat(Bytes a, const More&... more) {
  (a.insert(a.end(), more.begin(), more.end()), ...);
  return a;
}

const Bytes kHello = text("hello world");  // 11 bytes
const Bytes kOwnHeader = hex("D0 00 01 00");
// Type 0x02A0, the STRING structure handle, element count 1.
const Bytes kStructureHeader = hex("A0 02 CE 0F 01 00");
const Bytes kStringDataFull = Bytes(82, 'a');

TEST(StringWrite, StoresExactlyTheKnownFormsAndRefusesEverythingElse) {
  struct Case {
    const char* what;
    Bytes typed;  // from the type word on
    const char* reply;
    std::optional<std::string> stored;  // none: unchanged
  };
  const std::vector<Case> cases = {
      // This system's own: 4-byte length, the text, zeros up to 88 bytes at most.
      {"own, 88 bytes", cat(kOwnHeader, hex("0B 00 00 00"), kHello, zeros(73)), "CD 00 00 00", "hello world"},
      {"own, without the zeros", cat(kOwnHeader, hex("0B 00 00 00"), kHello), "CD 00 00 00", "hello world"},
      {"own, empty", cat(kOwnHeader, hex("00 00 00 00")), "CD 00 00 00", ""},
      {"own, 82 characters", cat(kOwnHeader, hex("52 00 00 00"), kStringDataFull, zeros(2)), "CD 00 00 00",
       std::string(82, 'a')},
      // Published CIP STRING: 2-byte length and exactly that many characters.
      {"CIP STRING", cat(kOwnHeader, hex("0B 00"), kHello), "CD 00 00 00", "hello world"},
      {"CIP STRING, empty", cat(kOwnHeader, hex("00 00")), "CD 00 00 00", ""},
      {"CIP STRING, 82 characters", cat(kOwnHeader, hex("52 00"), kStringDataFull), "CD 00 00 00",
       std::string(82, 'a')},
      {"CIP STRING starting with two NULs", cat(kOwnHeader, hex("03 00 00 00 41")), "CD 00 00 00",
       std::string("\0\0A", 3)},
      // Published STRING structure: handle, LEN, 82 DATA bytes (padded to 88 or not).
      {"STRING structure, 88 bytes", cat(kStructureHeader, hex("0B 00 00 00"), kHello, zeros(71), zeros(2)),
       "CD 00 00 00", "hello world"},
      {"STRING structure, 86 bytes", cat(kStructureHeader, hex("0B 00 00 00"), kHello, zeros(71)), "CD 00 00 00",
       "hello world"},

      // Regression: a 1-byte length was read as part of a 4-byte one.
      {"1-byte length", cat(kOwnHeader, hex("0B"), kHello), "CD 00 FF 01 07 21", std::nullopt},
      {"SHORT_STRING type", cat(hex("DA 00 01 00 0B"), kHello), "CD 00 FF 01 07 21", std::nullopt},
      {"own length past the data", cat(kOwnHeader, hex("05 00 00 00 48 69")), "CD 00 13 00", std::nullopt},
      {"own length over 82", cat(kOwnHeader, hex("53 00 00 00"), Bytes(83, 'a')), "CD 00 FF 01 07 21",
       std::nullopt},
      {"own form past 88 bytes", cat(kOwnHeader, hex("02 00 00 00 68 69"), zeros(84)), "CD 00 15 00",
       std::nullopt},
      {"CIP STRING over 82 characters", cat(kOwnHeader, hex("53 00"), Bytes(83, 'a')), "CD 00 15 00",
       std::nullopt},
      {"CIP STRING and a byte more", cat(kOwnHeader, hex("0B 00"), kHello, zeros(1)), "CD 00 15 00",
       std::nullopt},
      {"CIP STRING cut short", cat(kOwnHeader, hex("0B 00"), text("hello")), "CD 00 13 00", std::nullopt},
      {"one data byte", cat(kOwnHeader, hex("05")), "CD 00 13 00", std::nullopt},
      {"no data", kOwnHeader, "CD 00 13 00", std::nullopt},
      {"STRING structure a byte short", cat(kStructureHeader, hex("0B 00 00 00"), kHello, zeros(70)),
       "CD 00 13 00", std::nullopt},
      {"STRING structure of 87 bytes", cat(kStructureHeader, hex("0B 00 00 00"), kHello, zeros(72)),
       "CD 00 15 00", std::nullopt},
      {"STRING structure past 88 bytes", cat(kStructureHeader, hex("0B 00 00 00"), kHello, zeros(74)),
       "CD 00 15 00", std::nullopt},
      {"STRING structure with LEN over 82", cat(kStructureHeader, hex("53 00 00 00"), kStringDataFull, zeros(2)),
       "CD 00 15 00", std::nullopt},
      {"STRING structure without its count", hex("A0 02 CE 0F"), "CD 00 13 00", std::nullopt},
      {"another structure's handle", cat(hex("A0 02 CD 0F 01 00 0B 00 00 00"), kHello, zeros(73)),
       "CD 00 FF 01 07 21", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [log, rx] = make_activity_log();
    auto state = make_server_state({{"T", CipDataType::String, 1, CipValue::of_string("x"), std::nullopt}}, {});
    EXPECT_EQ(platform::hex_bytes(route(state, log, symbolic_request(0x4D, {"T"}, c.typed))),
              platform::hex_bytes(hex(c.reply)));
    {
      auto tags = state->tags.try_lock();
      EXPECT_EQ((*tags)->at("T").value, CipValue::of_string(c.stored.value_or("x")));
    }
    // Only a stored write is logged; a stored one reads back as written.
    EXPECT_EQ(drain(rx).size(), c.stored ? 1U : 0U);
    if (c.stored) {
      const auto read = route(state, log, symbolic_request(0x4C, {"T"}, hex("01 00")));
      ASSERT_EQ(read.size(), 4U + 2 + 88);
      EXPECT_EQ(platform::load_u32le(read.data() + 6), c.stored->size());
      EXPECT_EQ(std::string(read.begin() + 10, read.begin() + 10 + static_cast<std::ptrdiff_t>(c.stored->size())),
                *c.stored);
    }
  }
}

// This system's scanner writes STRING tags in its own form; every text it can
// send (up to 82 bytes; it refuses longer ones) is stored as it sends it.
TEST(StringWrite, TheScannersOwnWritesAreStored) {
  std::string eighty_two = "a";
  for (int i = 0; i < 40; ++i) eighty_two += "\xC3\xA4";
  eighty_two += "b";
  for (const std::string& sent : {std::string(), std::string("hello world"), std::string(82, 'z'), eighty_two}) {
    SCOPED_TRACE(sent.size());
    auto [log, rx] = make_activity_log();
    auto state = make_server_state({{"T", CipDataType::String, 1, CipValue::of_string("x"), std::nullopt}}, {});
    EXPECT_EQ(platform::hex_bytes(route(state, log, *packets::build_write_tag_request("T", CipValue::of_string(sent), 1))),
              "cd 00 00 00");
    auto tags = state->tags.try_lock();
    EXPECT_EQ((*tags)->at("T").value, CipValue::of_string(sent));
  }
}

}  // namespace
}  // namespace zel_enip::server::string_write_test
