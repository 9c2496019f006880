#include <stdexcept>

#include <gtest/gtest.h>

#include "app/native/events.hpp"
#include "app/native/test_support.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib {
namespace {

using platform::json::Json;

class ThrowingApp : public testing::FakeAppHandle {
 public:
  void emit(std::string_view, Json) override { throw std::runtime_error("page gone"); }
};

TEST(Events, EmitReachesEveryPageAndNeverFailsTheEmitter) {
  testing::FakeAppHandle app;
  zel_enip::types::EnipServerLogEntry entry{5, "Read Tag", "A", "ok"};
  emit_value(app, kServerLogEvent, entry);
  emit(app, kSimWrittenEvent, Json{{"key", "p"}, {"value", 1.5}});
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "server-log");
  EXPECT_EQ(events[0].payload.dump(), R"({"timestamp":5,"service":"Read Tag","tag_name":"A","message":"ok"})");
  EXPECT_EQ(events[1].name, "sim-written");

  ThrowingApp broken;
  EXPECT_NO_THROW(emit(broken, kPacketEvent, Json::object()));
  EXPECT_NO_THROW(emit_value(broken, kServerLogEvent, entry));
}

}  // namespace
}  // namespace tarnwick_lib
