/*
 * Checks that emitters never throw at their caller, and that the hand-written server-log text is
 * identical to what the generic JSON path produces for the same entry.
 */
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/events.hpp"
#include "app/native/test_support.hpp"
#include "platform/shell/bridge.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::events_test {
namespace {

using platform::json::Json;

// Fails every emit, the way a shell whose page has gone might.
class ThrowingApp : public testing::FakeAppHandle {
 public:
  void emit(std::string_view, Json) override { throw std::runtime_error("page gone"); }
};

// The log's own writer gives the very text the generic path gives: escapes,
// page-unsafe characters, non-ASCII, ill-formed UTF-8, and random bytes.
TEST(Events, ServerLogTextIsTheGenericText) {
  // The explicit length keeps the embedded NUL, where the C-string constructor would stop at it.
  const std::vector<std::string> cases = {
      "", "Read Motor1.Speed = 12.5", "quote \" backslash \\ slash /", "<script>&amp;</script>",
      std::string("nul \0 bell \a tab \t newline \n cr \r ff \f bs \b", 38), "del \x7f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xAE", "bad \xC3 \xFF \xED\xA0\x80 \xF4\x90\x80\x80 \xC0\xAF end",
  };
  auto check = [](const zel_enip::types::EnipServerLogEntry& e) {
    EXPECT_EQ(server_log_text(e), platform::shell::safe_json_text(platform::json::to_json(e)));
  };
  // The same text goes into service, tag_name and message, so every field's escaping is compared.
  for (const auto& text : cases) check({1765900000123ULL, text, text, text});
  // A fixed seed makes the 2000 random cases the same on every run.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths 0 to 23 with every byte value from 0 to 255, so ill-formed UTF-8 turns up often.
    std::string text(rng() % 24, '\0');
    for (auto& c : text) c = static_cast<char>(rng() % 256);
    check({rng(), "write", text, text});
  }
}

// Texts handed to a shell without a text path of its own arrive as the values.
TEST(Events, ServerLogReachesAPageWithoutATextPath) {
  testing::FakeAppHandle app;
  const std::vector<zel_enip::types::EnipServerLogEntry> entries = {{5, "read", "A", "Read A = <1>"},
                                                                    {6, "write", "B", "Write B = 2"}};
  emit_server_log(app, entries);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  // The dumped payload keeps the field order of server_log_text.
  EXPECT_EQ(events[0].payload.dump(), R"({"timestamp":5,"service":"read","tag_name":"A","message":"Read A = <1>"})");
  EXPECT_EQ(events[1].payload["message"], "Write B = 2");
}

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

  // Both the plain and the converting emitter must swallow the handle's exception.
  ThrowingApp broken;
  EXPECT_NO_THROW(emit(broken, kPacketEvent, Json::object()));
  EXPECT_NO_THROW(emit_value(broken, kServerLogEvent, entry));
}

}  // namespace
}  // namespace tarnwick_lib::events_test
