/*
 * Tests the GTK-free bridge against a fake backend that records every script and window call
 * instead of showing anything. The fixture builds a Bridge whose ACL logs each question, attaches
 * the fake on the test thread (which makes that thread the UI thread), then registers views 1
 * "main" and 2 "device-panel". A test feeds page_message texts, emits events or settles
 * responders, possibly from other threads, and must then call drain(), because nothing reaches
 * evaluate() before it. Each evaluated script is cut back into its messages through kReceiveHead
 * and kReceiveTail, so the tests check exactly what a page would receive.
 */
#include "platform/shell/bridge.hpp"
#include "tests/support/test_limits.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace platform::shell::bridge_test {
namespace {

// One script the bridge handed to one view through evaluate().
struct Evaluated {
  ViewId view;
  std::string script;
};

// Window calls only record a line and succeed, except center_window, which fails for any label but
// "main", just as has_window knows only "main".
class FakeBackend : public WindowBackend {
 public:
  std::vector<Evaluated> evaluated;
  std::vector<std::string> calls;
  // The thread of each recorded window call, so a test can check that window work ran on the UI
  // thread.
  std::vector<std::thread::id> threads;
  // primary_monitor() returns this; AppHandleRunsWindowWorkOnTheUiThread reads the 1920 back.
  std::optional<MonitorInfo> monitor = MonitorInfo{1920, 1080, 1.0};

  void evaluate(ViewId view, const std::string& script) override { evaluated.push_back({view, script}); }
  bool has_window(std::string_view label) override { return label == "main"; }
  Result<void> create_window(const WindowSpec& spec) override { return record("create " + spec.label); }
  Result<void> focus_window(std::string_view label) override { return record("focus " + std::string(label)); }
  Result<void> close_window(std::string_view label) override { return record("close " + std::string(label)); }
  Result<void> set_window_size_px(std::string_view label, std::uint32_t w, std::uint32_t h) override {
    return record("size " + std::string(label) + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  Result<void> center_window(std::string_view label) override {
    if (label != "main") return fail("no window " + std::string(label));
    return record("center " + std::string(label));
  }
  std::optional<MonitorInfo> primary_monitor() override { return monitor; }

 private:
  // Every recorded call succeeds; the error paths come from center_window and from the bridge's
  // own argument checks.
  Result<void> record(std::string what) {
    calls.push_back(std::move(what));
    threads.push_back(std::this_thread::get_id());
    return {};
  }
};

// The messages that one evaluated script hands to the page, in order.
std::vector<Json> messages_of(const std::string& script) {
  // Cuts off the fixed head and tail and wraps the rest in brackets, so the comma-joined messages
  // parse as one JSON array: head + {"a":1},{"b":2} + tail becomes [{"a":1},{"b":2}].
  EXPECT_TRUE(script.starts_with(kReceiveHead)) << script;
  EXPECT_TRUE(script.ends_with(kReceiveTail)) << script;
  // When a check above failed the script may be shorter than head and tail together; returning
  // nothing keeps substr from underflowing and lets the count checks report the failure.
  if (script.size() < kReceiveHead.size() + kReceiveTail.size()) return {};
  std::string array = "[" +
                      script.substr(kReceiveHead.size(), script.size() - kReceiveHead.size() - kReceiveTail.size()) +
                      "]";
  return Json::parse(array).get<std::vector<Json>>();
}

Json message_of(const std::string& script) {
  auto messages = messages_of(script);
  EXPECT_EQ(messages.size(), 1u) << script;
  return messages.empty() ? Json() : messages.front();
}

// The page's call shape, {id, cmd, args}; args defaults to an empty object.
std::string call_text(int id, std::string_view cmd, Json args = Json::object()) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A handler that takes no command, so every non-service command ends as "not found" unless a
    // test calls make() with its own handler.
    make([](Invocation) { return false; });
  }

  // Replaces any bridge built before; the wake callback does nothing because every test calls
  // drain() itself.
  void make(CommandHandler handler) {
    bridge = std::make_shared<Bridge>(
        std::move(handler),
        [this](std::string_view label, std::string_view command) {
          acl_asked.emplace_back(std::string(label) + " " + std::string(command));
          // The ACL lets only the two fixture windows through and refuses window close even for
          // them.
          return (label == "main" || label == "device-panel") && command != "plugin:window|close";
        },
        [] {});
    // attach() must come first: it fixes the UI thread, and view_added and page_message both run
    // on it.
    bridge->attach(&backend);
    bridge->view_added(1, "main");
    bridge->view_added(2, "device-panel");
  }

  // Drains, then collects the view's messages from every script evaluated since backend.evaluated
  // was last cleared, so callers clear it first when earlier scripts must not count.
  std::vector<Json> delivered(ViewId view) {
    bridge->drain();
    std::vector<Json> out;
    for (const auto& e : backend.evaluated) {
      if (e.view != view) continue;
      for (auto& m : messages_of(e.script)) out.push_back(std::move(m));
    }
    return out;
  }

  Json only_reply(ViewId view) {
    auto messages = delivered(view);
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? Json() : messages.front();
  }

  // listen -> listener id
  std::uint64_t listen(ViewId view, int call_id, std::string_view event, std::uint64_t channel) {
    // Cleared before so only the listen's reply is counted, and after so the caller starts from an
    // empty record.
    backend.evaluated.clear();
    // A listen names the event, a target (here any) and the page channel that events for it go to.
    bridge->page_message(view, call_text(call_id, "plugin:event|listen",
                                         {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", channel}}));
    Json reply = only_reply(view);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    backend.evaluated.clear();
    // The reply's value is the listener id, which later channel messages carry as message.id.
    return reply["value"].get<std::uint64_t>();
  }

  FakeBackend backend;
  std::shared_ptr<Bridge> bridge;
  std::vector<std::string> acl_asked;
};

// Each text would break out of a script or a string if written raw; the script must stay pure
// ASCII with no angle brackets and still read back to the same text.
TEST(SafeJson, HostileTextStaysDataAndReadsBack) {
  const std::string hostile[] = {
      "</script><script>alert(1)</script>",
      "\u2028\u2029 line separators",
      "'\"`${x}`\\",
      "\")</script>\u2028'\"",
      std::string("nul\0byte", 8),
      "<!-- &amp; -->",
  };
  for (const auto& text : hostile) {
    Json message = reply_ok_message(7, {{"name", text}});
    std::string script = receive_script(message);
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << "non-ASCII byte in " << script;
    EXPECT_EQ(script.find('<'), std::string::npos) << script;
    EXPECT_EQ(script.find('>'), std::string::npos) << script;
    EXPECT_EQ(message_of(script)["value"]["name"], text);
  }
}

// A device may report bytes that are not UTF-8; the ill-formed bytes become U+FFFD, so only the
// valid ends are compared.
TEST(SafeJson, InvalidUtf8FromADeviceDoesNotThrow) {
  Json value = std::string("bad \xC3\x28 \xFF end");
  std::string text;
  EXPECT_NO_THROW(text = safe_json_text(value));
  Json back = Json::parse(text);
  EXPECT_TRUE(back.get<std::string>().starts_with("bad ")) << text;
  EXPECT_TRUE(back.get<std::string>().ends_with(" end")) << text;
}

TEST(PageCalls, ParseAndRefuseMalformed) {
  auto ok = parse_page_call(R"({"id":3,"cmd":"read_tags","args":{"tags":[]}})");
  ASSERT_TRUE(std::holds_alternative<PageCall>(ok));
  EXPECT_EQ(std::get<PageCall>(ok).cmd, "read_tags");
  EXPECT_EQ(std::get<PageCall>(ok).args, Json({{"tags", Json::array()}}));

  auto no_args = parse_page_call(R"({"id":4,"cmd":"browse_tags"})");
  ASSERT_TRUE(std::holds_alternative<PageCall>(no_args));
  // A call without args gets an empty object, so handlers can always index it.
  EXPECT_TRUE(std::get<PageCall>(no_args).args.is_object());

  // has_id says whether the error keeps an id to answer with: a string id counts as none, while a
  // numeric id survives a missing or wrong cmd and non-object args.
  struct Case {
    const char* text;
    bool has_id;
  } bad[] = {
      {"not json", false},
      {"[1,2]", false},
      {R"({"cmd":"x"})", false},
      {R"({"id":"7","cmd":"x"})", false},
      {R"({"id":7})", true},
      {R"({"id":7,"cmd":5})", true},
      {R"({"id":1,"cmd":"","args":{}})", true},  // regression: an empty name was a call
      {R"({"id":7,"cmd":"x","args":[1]})", true},
  };
  for (const auto& c : bad) {
    auto parsed = parse_page_call(c.text);
    ASSERT_TRUE(std::holds_alternative<PageCallError>(parsed)) << c.text;
    EXPECT_EQ(std::get<PageCallError>(parsed).id.has_value(), c.has_id) << c.text;
  }
}

TEST(EventNames, AllowedCharacters) {
  for (const char* name : {"enip://packet", "enip://io", "server-log", "sim-tick", "sim_written", "A1"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // Space, dot, newline, quote and non-ASCII letters are all refused, as is the empty name.
  for (const char* name : {"", "a b", "a.b", "tick\n", "x'y", "ä"}) EXPECT_FALSE(is_valid_event_name(name)) << name;
}

// Command names match case-sensitively; close is refused by the ACL in both windows, while updater
// and process are allowed but have no registered service, so they are not found.
TEST_F(BridgeTest, UnknownCommandAndShellRefusalTexts) {
  struct Case {
    ViewId view;
    const char* cmd;
    const char* error;
  } cases[] = {
      {1, "nope", "Command nope not found"},
      {1, "Read_tags", "Command Read_tags not found"},
      {1, "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {2, "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {1, "plugin:updater|check", "Command plugin:updater|check not found"},
      {1, "plugin:process|restart", "Command plugin:process|restart not found"},
  };
  int id = 1;
  for (const auto& c : cases) {
    backend.evaluated.clear();
    bridge->page_message(c.view, call_text(id, c.cmd));
    Json reply = only_reply(c.view);
    EXPECT_EQ(reply, Json({{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", c.error}})) << c.cmd;
    ++id;
  }
  EXPECT_TRUE(backend.calls.empty());  // the refused close never reached the window
}

// View 3 is labelled "other", which the ACL does not allow; only the window service is put to the
// ACL, with the window label and the full command name.
TEST_F(BridgeTest, PermissionCheckSeesWindowLabelAndFullNameOnlyForServices) {
  bridge->view_added(3, "other");
  bridge->page_message(3, call_text(1, "plugin:window|center"));
  bridge->page_message(3, call_text(2, "sim_stop"));
  auto replies = delivered(3);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["error"], "Command plugin:window|center not allowed by ACL");
  EXPECT_EQ(replies[1]["error"], "Command sim_stop not found");  // own commands skip the check
  EXPECT_EQ(acl_asked, std::vector<std::string>{"other plugin:window|center"});
}

// The handler sees the calling window's label, the args and an app handle; eight threads then race
// to resolve or reject the same responder.
TEST_F(BridgeTest, HandlerGetsTheCallAndAnswersOnceFromAnyThread) {
  std::vector<Invocation> got;
  make([&](Invocation inv) {
    got.push_back(inv);
    return inv.command == "echo";
  });
  bridge->page_message(2, call_text(9, "echo", {{"x", 1}}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, "device-panel");
  EXPECT_EQ(got[0].args, Json({{"x", 1}}));
  ASSERT_TRUE(got[0].app);

  auto responder = got[0].responder;
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([responder, i] {
      if (i % 2 == 0) {
        responder->resolve(i);
      } else {
        responder->reject("late " + std::to_string(i));
      }
    });
  }
  for (auto& t : racers) t.join();
  got.clear();  // the responder's last owners go; no second answer follows
  responder.reset();
  // Exactly one reply arrives, from whichever racer settled first; its value is not checked
  // because the winner varies.
  auto replies = delivered(2);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["id"], 9);
}

// A handler that keeps the call but drops its responder still gets the page an answer, and an
// exception becomes the error text.
TEST_F(BridgeTest, DroppedOrThrowingCallsStillSettle) {
  make([](Invocation inv) {
    if (inv.command == "boom") throw std::runtime_error("handler failed");
    return true;  // takes the call and drops its responder
  });
  bridge->page_message(1, call_text(1, "forgotten"));
  bridge->page_message(1, call_text(2, "boom"));
  auto replies = delivered(1);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], Json({{"kind", "reply"}, {"id", 1}, {"ok", false},
                              {"error", "Command forgotten ended without an answer"}}));
  EXPECT_EQ(replies[1]["error"], "handler failed");
}

TEST_F(BridgeTest, RepliesAndEventsArriveInPostOrder) {
  std::vector<std::shared_ptr<Responder>> pending;
  make([&](Invocation inv) {
    pending.push_back(inv.responder);
    return true;
  });
  auto listener = listen(1, 100, "sim-tick", 55);
  for (int i = 0; i < 20; ++i) bridge->page_message(1, call_text(i, "work"));

  // The worker is not the UI thread, so each resolve and emit is posted to the queue in the
  // worker's order and only delivered by the drain below.
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) {
      pending[static_cast<std::size_t>(i)]->resolve(i);
      bridge->app()->emit("sim-tick", {{"n", i}});
    }
  });
  worker.join();
  auto messages = delivered(1);
  ASSERT_EQ(messages.size(), 40u);
  EXPECT_EQ(backend.evaluated.size(), 1u);  // one script per page and drain
  for (int i = 0; i < 20; ++i) {
    // Replies and events alternate: message 2i is reply i and 2i+1 is the event emitted right
    // after it.
    const Json& reply = messages[static_cast<std::size_t>(2 * i)];
    const Json& event = messages[static_cast<std::size_t>(2 * i + 1)];
    EXPECT_EQ(reply, Json({{"kind", "reply"}, {"id", i}, {"ok", true}, {"value", i}}));
    // An event goes out as a channel message to the listen's handler channel 55, wrapping the
    // event name, listener id and payload.
    EXPECT_EQ(event, Json({{"kind", "channel"},
                           {"id", 55},
                           {"message", {{"event", "sim-tick"}, {"id", listener}, {"payload", {{"n", i}}}}}}));
  }
}

// A batch is one piece of UI work: one wake-up, one script per page, and one
// message per payload and listener in payload order.
TEST_F(BridgeTest, EmitAllHandsABatchOverInOneGo) {
  // A separate bridge with a null handler and an allow-all ACL whose wake callback counts how
  // often the queue turns non-empty.
  int wakes = 0;
  auto counted = std::make_shared<Bridge>(nullptr, [](std::string_view, std::string_view) { return true; },
                                          [&wakes] { ++wakes; });
  counted->attach(&backend);
  counted->view_added(1, "main");
  counted->page_message(1, call_text(1, "plugin:event|listen",
                                     {{"event", "server-log"}, {"target", {{"kind", "Any"}}}, {"handler", 9}}));
  counted->drain();
  backend.evaluated.clear();
  // Reset after the listen so only the batch's wake-ups are counted.
  wakes = 0;

  std::vector<Json> batch;
  for (int i = 0; i < 5; ++i) batch.push_back({{"n", i}});
  counted->app()->emit_all("server-log", std::move(batch));
  // An empty batch posts no work, so the count stays at one.
  counted->app()->emit_all("server-log", {});  // nothing to hand over
  EXPECT_EQ(wakes, 1);
  counted->drain();
  ASSERT_EQ(backend.evaluated.size(), 1u);
  const auto messages = messages_of(backend.evaluated[0].script);
  ASSERT_EQ(messages.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(messages[static_cast<std::size_t>(i)]["message"]["payload"], Json({{"n", i}}));
    EXPECT_EQ(messages[static_cast<std::size_t>(i)]["message"]["event"], "server-log");
  }
  counted->detach();
}

// Paced, a stream of events reaches a page as at most one script per spacing;
// a reply is never held and takes the events before it along, in order; the
// events held for a page that reloads are dropped with it.
TEST_F(BridgeTest, PacedEventsWaitForTheSpacingButNoReplyDoes) {
  using namespace std::chrono_literals;
  // Long enough for the steps that must come within one spacing.
  const std::chrono::milliseconds spacing = tarnwick_test::kRunOutLimit;
  // Each delay the bridge asks to be woken after.
  std::vector<std::chrono::milliseconds> wakes;
  bridge->pace_events(spacing, [&wakes](std::chrono::milliseconds delay) { wakes.push_back(delay); });
  // The listen's reply was just sent, which starts the spacing, so events right after it are held.
  listen(1, 1, "sim-tick", 10);
  // One entry per script sent to view 1, holding each message's payload, or "reply" for a reply;
  // clears the record so the next check sees only new scripts.
  auto payloads = [&] {
    std::vector<Json> out;
    for (const auto& e : backend.evaluated) {
      if (e.view != 1) continue;
      out.emplace_back();
      for (const auto& m : messages_of(e.script)) out.back().push_back(m["kind"] == "reply" ? Json("reply") : m["message"]["payload"]);
    }
    backend.evaluated.clear();
    return out;
  };
  // the listen's reply was just sent: the first events wait, and one wake is asked for
  bridge->emit("sim-tick", 1);
  bridge->drain();
  bridge->emit("sim-tick", 2);
  bridge->drain();
  EXPECT_EQ(payloads(), std::vector<Json>{});
  ASSERT_EQ(wakes.size(), 1u);
  // The wake is asked for within the spacing, never at once and never later than one spacing.
  EXPECT_GT(wakes[0], 0ms);
  EXPECT_LE(wakes[0], spacing);

  // The reply is not held; its drain sends the whole outbox, held events 1 and 2 before it and
  // event 3 emitted after it, in one script.
  bridge->page_message(1, call_text(7, "plugin:app|version"));
  bridge->emit("sim-tick", 3);
  bridge->drain();
  EXPECT_EQ(payloads(), (std::vector<Json>{{1, 2, "reply", 3}}));

  // Event 4 comes too soon after that script, so it waits for the spacing.
  bridge->emit("sim-tick", 4);
  bridge->drain();
  EXPECT_EQ(payloads(), std::vector<Json>{});
  std::this_thread::sleep_for(spacing + 50ms);
  bridge->drain();
  EXPECT_EQ(payloads(), (std::vector<Json>{{4}}));

  // Event 5 is held for a page that then reloads, so it is dropped with the page and no script
  // follows even past the spacing.
  listen(1, 2, "sim-tick", 11);
  bridge->emit("sim-tick", 5);
  bridge->drain();
  bridge->page_reset(1);
  std::this_thread::sleep_for(spacing + 50ms);
  bridge->drain();
  EXPECT_EQ(payloads(), std::vector<Json>{});
}

// The same event and channel in two views gives two distinct listener ids, each reached only
// through its own view.
TEST_F(BridgeTest, ListenersArePerViewAndEndWithUnlistenOrReload) {
  auto main_tick = listen(1, 1, "sim-tick", 10);
  auto panel_tick = listen(2, 1, "sim-tick", 10);
  listen(2, 2, "server-log", 11);
  EXPECT_NE(main_tick, panel_tick);
  EXPECT_EQ(bridge->listener_count(2), 2u);

  bridge->emit("sim-tick", 1);
  // An event that nobody listens to sends nothing to any view.
  bridge->emit("enip://packet", 2);  // nobody listens
  EXPECT_EQ(delivered(1).size(), 1u);
  EXPECT_EQ(delivered(2).size(), 1u);
  // Nothing was cleared since the previous line, so this reads the same script again.
  EXPECT_EQ(delivered(2)[0]["message"]["id"], panel_tick);

  backend.evaluated.clear();
  // unlisten names the event and the listener id and answers null.
  bridge->page_message(1, call_text(3, "plugin:event|unlisten", {{"event", "sim-tick"}, {"eventId", main_tick}}));
  EXPECT_EQ(only_reply(1)["value"], nullptr);
  backend.evaluated.clear();
  bridge->emit("sim-tick", 3);
  EXPECT_TRUE(delivered(1).empty());
  EXPECT_EQ(delivered(2).size(), 1u);

  bridge->page_reset(2);  // a reload forgets the page's listeners
  EXPECT_EQ(bridge->listener_count(2), 0u);
  backend.evaluated.clear();
  bridge->emit("sim-tick", 4);
  bridge->emit("server-log", 5);
  EXPECT_TRUE(delivered(2).empty());
}

// Each refused listen answers with its error text and registers no listener.
TEST_F(BridgeTest, ListenRefusesBadArguments) {
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {{{"handler", 1}}, "command listen missing required key event"},
      {{{"event", "bad name"}, {"handler", 1}},
       "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, "
       "`:` and `_`"},
      {{{"event", "sim-tick"}}, "invalid args `handler` for command `listen`: expected a channel id"},
  };
  int id = 1;
  for (const auto& c : cases) {
    backend.evaluated.clear();
    bridge->page_message(1, call_text(id++, "plugin:event|listen", c.args));
    EXPECT_EQ(only_reply(1)["error"], c.error);
  }
  EXPECT_EQ(bridge->listener_count(1), 0u);
}

// Each pending call is settled only after its page reloaded or its view closed, so neither answer
// reaches a page.
TEST_F(BridgeTest, AnswersForAGonePageAreDropped) {
  std::vector<std::shared_ptr<Responder>> pending;
  make([&](Invocation inv) {
    pending.push_back(inv.responder);
    return true;
  });
  bridge->page_message(1, call_text(1, "slow"));
  bridge->page_message(2, call_text(1, "slow"));
  bridge->page_reset(1);  // reloaded: call 1 belonged to the old document
  bridge->view_gone(2);   // closed
  pending[0]->resolve("old");
  pending[1]->resolve("gone");
  bridge->drain();
  EXPECT_TRUE(backend.evaluated.empty());

  // The new document reuses id 1; pending[2] is this call's responder, and only its answer
  // arrives, not the old call's.
  bridge->page_message(1, call_text(1, "slow"));  // the new document reuses the id
  pending[2]->resolve("new");
  EXPECT_EQ(only_reply(1)["value"], "new");
}

// Without a label a window call targets the calling window, "main"; a Logical width of 640.4 comes
// out as 640, while a negative Physical size is refused before reaching the backend.
TEST_F(BridgeTest, WindowServices) {
  struct Case {
    const char* cmd;
    Json args;
    const char* call;   // what reached the backend, "" for nothing
    const char* error;  // "" when it resolves
  } cases[] = {
      {"plugin:window|center", Json::object(), "center main", ""},
      {"plugin:window|center", {{"label", "nowhere"}}, "", "no window nowhere"},
      {"plugin:window|set_size", {{"value", {{"Physical", {{"width", 1280}, {"height", 1080}}}}}},
       "size main 1280x1080", ""},
      {"plugin:window|set_size", {{"value", {{"Logical", {{"width", 640.4}, {"height", 480}}}}}},
       "size main 640x480", ""},
      {"plugin:window|set_size", {{"value", {{"Physical", {{"width", -5}, {"height", 10}}}}}}, "",
       "invalid args `value` for command `set_size`: expected a Physical or Logical size"},
      {"plugin:window|minimize", Json::object(), "", "Command plugin:window|minimize not found"},
  };
  int id = 1;
  for (const auto& c : cases) {
    backend.evaluated.clear();
    backend.calls.clear();
    bridge->page_message(1, call_text(id++, c.cmd, c.args));
    Json reply = only_reply(1);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(reply["ok"], true) << c.cmd << " " << reply.dump();
    } else {
      EXPECT_EQ(reply["error"], c.error) << c.cmd;
    }
    if (std::string(c.call).empty()) {
      EXPECT_TRUE(backend.calls.empty()) << c.cmd;
    } else {
      EXPECT_EQ(backend.calls, std::vector<std::string>{c.call}) << c.cmd;
    }
  }
}

// Calls from a worker thread wait for the UI thread; this loop drains on the test thread, at most
// 30000 times one millisecond, until the worker is done.
TEST_F(BridgeTest, AppHandleRunsWindowWorkOnTheUiThread) {
  auto app = bridge->app();
  Result<void> created = fail("not run");
  std::optional<MonitorInfo> monitor;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    WindowSpec spec;
    spec.label = "device-panel";
    spec.url = "index.html#/sim";
    created = app->create_window(spec);
    monitor = app->primary_monitor();
    done = true;
  });
  for (int i = 0; i < 30000 && !done; ++i) {
    bridge->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_TRUE(created.ok());
  ASSERT_TRUE(monitor.has_value());
  EXPECT_EQ(monitor->width_px, 1920u);
  // Only create_window records a call; primary_monitor does not, so one thread is recorded.
  ASSERT_EQ(backend.threads.size(), 1u);
  EXPECT_EQ(backend.threads[0], std::this_thread::get_id());

  // On the UI thread itself (the setup hook) it runs at once.
  EXPECT_TRUE(app->has_window("main"));
  // "main" is the one window the fake can center.
  EXPECT_TRUE(app->center_window("main").ok());
}

// A worker's wait must end with an error once detach() ends the loop, whether its call was still
// queued or came after.
TEST_F(BridgeTest, WaitsFailInsteadOfHangingOnceTheLoopEnded) {
  auto app = bridge->app();
  std::atomic<int> stage{0};
  Result<void> before_end = {};
  Result<void> after_end = {};
  std::thread worker([&] {
    stage = 1;
    before_end = app->focus_window("main");  // posted, then dropped by detach()
    after_end = app->focus_window("main");   // refused at once
    stage = 2;
  });
  // Waits until the worker started, then gives it time to post the first call; both calls fail
  // either way.
  for (int i = 0; i < 2000 && stage.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bridge->detach();
  worker.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_FALSE(before_end.ok());
  EXPECT_FALSE(after_end.ok());
  EXPECT_EQ(after_end.error().message(), "The window shell is not running");
  // Neither focus reached the backend.
  EXPECT_TRUE(backend.calls.empty());
  app->emit("sim-tick", 1);  // after the end: dropped, no crash
}

}  // namespace
}  // namespace platform::shell::bridge_test

namespace platform::shell::bridge_test {
namespace {

// A registered service gets the command without its "plugin:updater|" prefix, the window label,
// the whole args and an app handle.
TEST_F(BridgeTest, RegisteredServicesGetTheirCallsAndTalkOnThePagesChannel) {
  std::vector<ServiceCall> got;
  ASSERT_TRUE(bridge->app()->register_service("updater", [&](ServiceCall call) { got.push_back(std::move(call)); }));
  bridge->page_message(1, call_text(4, "plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", 77}}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, "download_and_install");
  EXPECT_EQ(got[0].window, "main");
  EXPECT_EQ(got[0].args["onEvent"], 77);
  ASSERT_TRUE(got[0].app);

  std::thread worker([&] {
    // A channel message and the reply, both from the worker, arrive in that order in the same
    // drain.
    got[0].send(77, {{"event", "Finished"}});
    got[0].responder->resolve(nullptr);
  });
  worker.join();
  auto messages = delivered(1);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], Json({{"kind", "channel"}, {"id", 77}, {"message", {{"event", "Finished"}}}}));
  EXPECT_EQ(messages[1], Json({{"kind", "reply"}, {"id", 4}, {"ok", true}, {"value", nullptr}}));

  // After a reload, the old page's channel is gone.
  bridge->page_reset(1);
  backend.evaluated.clear();
  // Channel 77 belonged to the page before the reset, so this send is dropped.
  got[0].send(77, {{"event", "Progress"}});
  EXPECT_TRUE(delivered(1).empty());
}

// A name may be registered once, may not be the shell's own "window", and may be neither empty nor
// contain '|'.
TEST_F(BridgeTest, ServiceRegistrationAndTheAclStillApply) {
  auto app = bridge->app();
  auto noop = [](ServiceCall) {};
  EXPECT_TRUE(app->register_service("process", noop));
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> refused{{"process", "service process is already registered"},
                                  {"window", "service window is the shell's own"},
                                  {"a|b", "invalid service name \"a|b\""},
                                  {"", "invalid service name \"\""}};
  for (const auto& c : refused) {
    auto r = app->register_service(c.name, noop);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // An empty handler is refused too.
  EXPECT_FALSE(app->register_service("empty", ServiceHandler{}));

  // A window the ACL does not know reaches no service, and an unregistered one is not found.
  bridge->view_added(3, "other");
  // The ACL refuses window "other" before the registered process service is reached.
  bridge->page_message(3, call_text(1, "plugin:process|restart"));
  EXPECT_EQ(only_reply(3)["error"], "Command plugin:process|restart not allowed by ACL");
  backend.evaluated.clear();
  // Each test starts from a fresh bridge, so no updater service exists here and the call is not
  // found.
  bridge->page_message(1, call_text(2, "plugin:updater|check"));
  EXPECT_EQ(only_reply(1)["error"], "Command plugin:updater|check not found");
}

// The version string given to the constructor is what plugin:app|version answers.
TEST_F(BridgeTest, AnswersTheProgramVersion) {
  bridge = std::make_shared<Bridge>([](Invocation) { return false; },
                                    [](std::string_view, std::string_view) { return true; }, [] {}, "1.4.4");
  bridge->attach(&backend);
  bridge->view_added(1, "main");
  bridge->page_message(1, call_text(1, "plugin:app|version"));
  EXPECT_EQ(only_reply(1)["value"], "1.4.4");
}

}  // namespace
}  // namespace platform::shell::bridge_test
