// Our scanner browsing our adapter: a table past 255 tags must come back whole,
// whichever 16-bit instance form the browse requests carry.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/server/server.hpp"

namespace own_adapter_browse_test {
namespace {

namespace rt = platform::rt;
using zel_enip::types::CipDataType;
using zel_enip::types::CipTagDef;
using zel_enip::types::CipValue;

TEST(OwnAdapterBrowse, ListsAThousandTagsInNameOrder) {
  std::vector<CipTagDef> defs;
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "T%04d", i);
    const auto type = i % 3 == 0 ? CipDataType::Real : CipDataType::Dint;
    defs.push_back({name, type, static_cast<std::uint16_t>(i % 7 == 0 ? 4 : 1), CipValue::of_dint(i), std::nullopt});
  }
  auto server = rt::block_on(
      zel_enip::server::start_enip_server(zel_enip::types::EnipServerConfig{0, "127.0.0.1"}, defs, {}));
  ASSERT_TRUE(server.ok()) << server.error().message();
  const auto found = rt::block_on(
      zel_enip::client::browse_tags(zel_enip::types::EnipConfig{"", "127.0.0.1", server->local_endpoint.port(), 1000}));
  ASSERT_TRUE(found.ok()) << found.error().display();
  const auto& tags = found->tags;
  EXPECT_EQ(found->skipped, 0u);
  ASSERT_EQ(tags.size(), defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tags[i].name, defs[i].name);
    EXPECT_EQ(tags[i].data_type, defs[i].data_type);
    EXPECT_EQ(tags[i].element_count, defs[i].element_count);
  }
  server->shutdown.send(true);
}

// Its instance 1 is an error when it has no tags, as a refusing device's is; it
// says it counts none, so the browse is an empty list, not a failure.
TEST(OwnAdapterBrowse, NoTagsIsAnEmptyList) {
  auto server = rt::block_on(
      zel_enip::server::start_enip_server(zel_enip::types::EnipServerConfig{0, "127.0.0.1"}, {}, {}));
  ASSERT_TRUE(server.ok()) << server.error().message();
  const auto found = rt::block_on(
      zel_enip::client::browse_tags(zel_enip::types::EnipConfig{"", "127.0.0.1", server->local_endpoint.port(), 1000}));
  ASSERT_TRUE(found.ok()) << found.error().display();
  EXPECT_TRUE(found->tags.empty());
  EXPECT_FALSE(found->refused);
  server->shutdown.send(true);
}

}  // namespace
}  // namespace own_adapter_browse_test
