/*
 * Tests the command table and how dispatch runs calls. The first tests check the real table: its
 * names and order, what each row injects, which rows choose a loop or take an epoch on arrival,
 * that a name must match byte for byte, and that bad or valid keys give the same verdict through
 * dispatch as through the row's args check. A second, test-only table of small bodies shows how
 * dispatch answers: calls run side by side and each is answered once, a row's loop choice is
 * honoured, and a failure or thrown exception becomes text. Gate's static members link the gated
 * bodies to the test that releases them through a channel, so Gate::open must be set before
 * "gated" is dispatched.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/commands.hpp"
#include "app/native/test_support.hpp"
#include "platform/runtime/channel.hpp"
#include "tests/support/fake_enip_peer.hpp"

namespace tarnwick_lib::commands_test {
namespace {

using testing::FakeAppHandle;
using testing::FakeResponder;

// Each Call owns its own responder and fake app, so a test can wait on one call's answer apart
// from the others; the Invocation holds shared pointers to both.
struct Call {
  std::shared_ptr<FakeResponder> responder = std::make_shared<FakeResponder>();
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();

  platform::shell::Invocation invocation(std::string command, Json args) const {
    return {std::move(command), std::move(args), "main", responder, app};
  }
};

// Dispatches one call and waits for its answer.
FakeResponder::Answer call(const AppStatePtr& state, std::string command, Json args) {
  Call c;
  EXPECT_TRUE(dispatch_command(state, c.invocation(command, std::move(args)))) << command;
  auto answer = c.responder->wait();
  EXPECT_TRUE(answer.has_value()) << command << " was never answered";
  // A call that was never answered yields a failed answer with the text "<no answer>", so later
  // checks fail on that text instead of reading an empty optional.
  return answer.value_or(FakeResponder::Answer{false, nullptr, "<no answer>"});
}

TEST(CommandTable, HoldsTheCommandsInOrderWithWhatTheyInject) {
  struct Row {
    std::string_view name;
    bool app, state;
  };
  // Order matters here: row i is checked against table[i], and the ticket check below uses the
  // index, so a reordered table fails even if every name is still present.
  const std::vector<Row> expected = {
      {"connect", true, true},           {"read_tags", false, true},
      {"write_tag", false, true},        {"browse_tags", false, true},
      {"disconnect", false, true},       {"discover_devices", false, false},
      {"get_device_identity", false, true}, {"cip_get_attribute", false, true},
      {"cip_set_attribute", false, true}, {"cip_generic", false, true},
      {"forward_open", false, true},     {"forward_close", false, true},
      {"io_open", true, true},           {"io_stop", false, true},
      {"list_class_instances", false, true}, {"server_start", true, true},
      {"server_stop", false, true},      {"server_read_tags", false, true},
      {"server_write_tag", false, true}, {"server_set_tags", false, true},
      {"sim_start", true, true},         {"sim_stop", true, true},
      {"sim_set_value", false, true},    {"sim_set_bool", false, true},
      {"sim_status", false, true},       {"open_device_panel", true, false},
      {"scanner_status", false, true},
  };
  auto table = command_table();
  // The expected list has 27 rows, the same as kCommandCount.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(table[i].name, expected[i].name);
    EXPECT_EQ(table[i].injected.app, expected[i].app);
    EXPECT_EQ(table[i].injected.state, expected[i].state);
    EXPECT_NE(table[i].run, nullptr);
    // The tag commands start on their session's loop.
    const bool on_session = expected[i].name == "read_tags" || expected[i].name == "write_tag";
    EXPECT_EQ(table[i].loop != nullptr, on_session);
    // Every scanner command but discovery takes its session epoch as it arrives.
    const bool scanner = i < 15 && expected[i].name != "discover_devices";
    EXPECT_EQ(table[i].ticket != nullptr, scanner);
  }
}

// The epoch is taken in the handler, in the order calls arrive: connect and
// disconnect move it on, the other session commands note it; their tasks get it.
TEST(Dispatch, SessionCommandsTakeTheirEpochAsTheyArrive) {
  using namespace std::chrono_literals;
  // A device that registers late: the connect is still under way meanwhile.
  tarnwick_test::FakeEnipPeer late(
      {{tarnwick_test::answer_after(tarnwick_test::kRunOutLimit, tarnwick_test::register_reply(0x21))}});
  auto state = make_app_state();
  const auto& control = *state->scanner.control;
  Call connect, read, disconnect, status;
  const Json config = {{"host", late.host()}, {"port", late.port()}};
  // The epoch is checked right after dispatch returns, before the connect task could have run,
  // which shows the ticket is taken in the handler itself: connect moves it to 1 and marks it as a
  // connect.
  ASSERT_TRUE(dispatch_command(state, connect.invocation("connect", {{"config", config}})));
  EXPECT_EQ(control.epoch(), 1u);
  EXPECT_TRUE(control.last_was_connect());
  // read_tags notes the current epoch, 1, without moving it.
  ASSERT_TRUE(dispatch_command(state, read.invocation("read_tags", {{"tags", Json::array()}})));
  // disconnect moves the epoch to 2, which ends epoch 1 for both the pending read and the pending
  // connect.
  ASSERT_TRUE(dispatch_command(state, disconnect.invocation("disconnect", Json::object())));
  EXPECT_EQ(control.epoch(), 2u);
  EXPECT_FALSE(control.last_was_connect());
  // sim_status has no ticket, so dispatching it leaves the epoch at 2.
  ASSERT_TRUE(dispatch_command(state, status.invocation("sim_status", Json::object())));
  EXPECT_EQ(control.epoch(), 2u);
  // The read was called in the connect's epoch, which the disconnect ended
  // before that connect could bring its session.
  auto answer = read.responder->wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, "Read failed: Session closed by disconnect or a new connect");
  // The connect ends with the superseded text instead of a session.
  auto connected = connect.responder->wait();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->error, "Connection failed: Superseded by a later connect or disconnect");
  ASSERT_TRUE(disconnect.responder->wait());
  ASSERT_TRUE(status.responder->wait());
}

TEST(Dispatch, NamesMatchExactlyOrNotAtAll) {
  auto state = make_app_state();
  // The list holds near misses: other casing, leading and trailing spaces, a prefix and an
  // extension, an empty name, a trailing newline, and "connect" followed by a NUL byte (length 8),
  // which must not match the 7-byte name.
  const std::vector<std::string> not_commands = {
      "Connect", "connect ", " connect", "CONNECT", "connec", "connectx", "read_Tags", "sim_status\n",
      "", "plugin:event|listen", "open_device_panel ", std::string("connect\0", 8),
  };
  for (const auto& name : not_commands) {
    Call c;
    EXPECT_FALSE(dispatch_command(state, c.invocation(name, Json::object()))) << "[" << name << "]";
    // A rejected name must leave the responder untouched, because the shell answers the rejection
    // itself.
    EXPECT_EQ(c.responder->answer_count(), 0u) << "[" << name << "]";
  }
  for (const auto& entry : command_table()) {
    // Each table name must be found by find_command.
    EXPECT_NE(find_command(command_table(), entry.name), nullptr) << entry.name;
  }
}

struct ArgCase {
  const char* command;
  const char* args;       // JSON text
  const char* rejection;  // the exact text the page gets
};

TEST(Dispatch, ArgumentErrorsAnswerTheBridgeTextsAndTheBodyDoesNotRun) {
  // Absent keys answer "command X missing required key K". Bad values answer "invalid args `K` for
  // command `X`: ...". The cases probe the range edges: 70000 and 65536 are past u16, 256 is past
  // u8, negative numbers fail u32 and u64, and 1.5 is not an integer.
  const std::vector<ArgCase> cases = {
      {"write_tag", R"({"tag":{"name":"A"}})", "command write_tag missing required key value"},
      {"connect", "{}", "command connect missing required key config"},
      {"connect", R"({"config":{"port":1}})", "invalid args `config` for command `connect`: missing field `host`"},
      {"cip_get_attribute", R"({"classId":70000,"instanceId":1,"attributeId":1})",
       "invalid args `classId` for command `cip_get_attribute`: invalid value: integer `70000`, expected u16"},
      {"cip_get_attribute", R"({"classId":1,"instanceId":-1,"attributeId":1})",
       "invalid args `instanceId` for command `cip_get_attribute`: invalid value: integer `-1`, expected u32"},
      // The first failing key decides: instanceId is bad before attributeId is missing.
      {"cip_get_attribute", R"({"classId":1,"instanceId":"1"})",
       "invalid args `instanceId` for command `cip_get_attribute`: invalid type: string \"1\", expected u32"},
      {"cip_get_attribute", R"({"instanceId":1,"attributeId":1})",
       "command cip_get_attribute missing required key classId"},
      {"cip_get_attribute", R"({"classId":1.5,"instanceId":1,"attributeId":1})",
       "invalid args `classId` for command `cip_get_attribute`: invalid type: floating point `1.5`, expected u16"},
      {"cip_generic", R"({"service":256,"classId":1,"instanceId":1,"data":[]})",
       "invalid args `service` for command `cip_generic`: invalid value: integer `256`, expected u8"},
      {"cip_generic", R"({"service":14,"classId":1,"instanceId":1,"attributeId":65536,"data":[]})",
       "invalid args `attributeId` for command `cip_generic`: invalid value: integer `65536`, expected u16"},
      {"cip_generic", R"({"service":14,"classId":1,"instanceId":1})", "command cip_generic missing required key data"},
      {"cip_set_attribute", R"({"classId":1,"instanceId":1,"attributeId":1,"data":"AQI="})",
       "invalid args `data` for command `cip_set_attribute`: invalid type: string \"AQI=\", expected a sequence"},
      {"cip_set_attribute", R"({"classId":1,"instanceId":1,"attributeId":1,"data":[1,256]})",
       "invalid args `data` for command `cip_set_attribute`: invalid value: integer `256`, expected u8"},
      {"discover_devices", R"({"timeoutMs":-5})",
       "invalid args `timeoutMs` for command `discover_devices`: invalid value: integer `-5`, expected u64"},
      {"list_class_instances", R"({"max":3})", "command list_class_instances missing required key classId"},
      {"forward_close", R"({"connectionSerial":1,"vendorId":1,"originatorSerial":1})",
       "command forward_close missing required key connectionPath"},
      {"server_write_tag", R"({"name":"A","value":{"Dint":"x"}})",
       "invalid args `value` for command `server_write_tag`: invalid type: string \"x\", expected i32"},
      {"sim_start", R"({"points":{},"udts":[],"port":1})",
       "invalid args `points` for command `sim_start`: invalid type: map, expected a sequence"},
      {"sim_start", R"({"points":[],"udts":[],"port":65536})",
       "invalid args `port` for command `sim_start`: invalid value: integer `65536`, expected u16"},
      {"sim_set_value", R"({"key":"p","value":"1"})",
       "invalid args `value` for command `sim_set_value`: invalid type: string \"1\", expected f64"},
      {"sim_set_bool", R"({"key":"p","active":1})",
       "invalid args `active` for command `sim_set_bool`: invalid type: integer `1`, expected a boolean"},
      {"sim_set_bool", R"({"active":true})", "command sim_set_bool missing required key key"},
  };
  auto state = make_app_state();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // First through dispatch, so the text is what the page would receive.
    auto answer = call(state, c.command, Json::parse(c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.rejection);
    // Then through the row's args check alone. It gives the same text because both paths use
    // read_args<A>, and read_and_run returns the error before it calls the body.
    auto check = find_command(command_table(), c.command)->args(c.command, Json::parse(c.args));
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().message(), c.rejection);
  }
}

// Each row's shape takes the valid forms of its keys (checked without running
// the bodies, which talk to devices).
TEST(CommandTable, ShapesTakeValidArguments) {
  // The cases sit on the accepting side of each limit: 65535 for u16, 4294967295 for u32,
  // 18446744073709551615 for u64, bytes 0 and 255, service 255, null for optional keys, the
  // integer 3 where an f64 is read, and connect's config given either as an object or as a
  // positional array.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"connect", R"({"config":{"host":"127.0.0.1"}})"},
      {"connect", R"({"config":["", "127.0.0.1", 44818, 1000]})"},  // positional form
      {"read_tags", R"({"tags":[{"name":"A"},{"name":"B","data_type":"real"}]})"},
      {"write_tag", R"({"tag":{"name":"A"},"value":{"Dint":5}})"},
      {"browse_tags", "{}"},
      {"disconnect", "{}"},
      {"discover_devices", "{}"},
      {"discover_devices", R"({"timeoutMs":null})"},
      {"discover_devices", R"({"timeoutMs":18446744073709551615})"},
      {"get_device_identity", "{}"},
      {"cip_get_attribute", R"({"classId":65535,"instanceId":4294967295,"attributeId":0})"},
      {"cip_set_attribute", R"({"classId":1,"instanceId":1,"attributeId":1,"data":[0,255]})"},
      {"cip_generic", R"({"service":14,"classId":1,"instanceId":1,"data":[]})"},
      {"cip_generic", R"({"service":255,"classId":1,"instanceId":1,"attributeId":null,"data":[]})"},
      {"list_class_instances", R"({"classId":1})"},
      {"list_class_instances", R"({"classId":1,"max":null})"},
      {"forward_close", R"({"connectionSerial":1,"vendorId":1,"originatorSerial":1,"connectionPath":[32,4]})"},
      {"io_stop", "{}"},
      {"server_start", R"({"config":{},"tags":[]})"},
      {"server_stop", "{}"},
      {"server_read_tags", "{}"},
      {"server_write_tag", R"({"name":"A","value":{"Bool":true}})"},
      {"server_set_tags", R"({"newTags":[{"name":"A"}]})"},
      {"sim_start", R"({"points":[{"key":"p","name":"P"}],"udts":[],"port":44818})"},
      {"sim_stop", "{}"},
      {"sim_set_value", R"({"key":"p","value":1.5})"},
      {"sim_set_value", R"({"key":"p","value":3})"},
      {"sim_set_bool", R"({"key":"p","active":false})"},
      {"sim_status", "{}"},
      {"open_device_panel", "{}"},
      {"scanner_status", "{}"},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(std::string(command) + " " + args);
    const CommandEntry* entry = find_command(command_table(), command);
    ASSERT_NE(entry, nullptr);
    // Only the row's args check runs, so none of these cases reaches a device.
    auto read = entry->args(entry->name, Json::parse(args));
    EXPECT_TRUE(read) << read.error().message();
  }
}

TEST(ReadArgs, OptionalKeysAbsentOrNullAreNone) {
  auto generic = [](const char* text) { return read_args<CipGenericArgs>("cip_generic", Json::parse(text)); };
  auto absent = generic(R"({"service":14,"classId":2,"instanceId":3,"data":[7]})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->attribute_id, std::nullopt);
  EXPECT_EQ(absent->data, platform::Bytes{7});
  auto null = generic(R"({"service":14,"classId":2,"instanceId":3,"attributeId":null,"data":[]})");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->attribute_id, std::nullopt);
  // An attributeId of 0 reads as a present value, which keeps it distinct from an absent or null
  // key.
  auto given = generic(R"({"service":14,"classId":2,"instanceId":3,"attributeId":0,"data":[]})");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->attribute_id, std::optional<std::uint16_t>(0));

  auto discover = read_args<DiscoverDevicesArgs>("discover_devices", Json::object());
  ASSERT_TRUE(discover);
  EXPECT_EQ(discover->timeout_ms, std::nullopt);

  auto instances = read_args<ListClassInstancesArgs>("list_class_instances", Json::parse(R"({"classId":1,"max":9})"));
  ASSERT_TRUE(instances);
  EXPECT_EQ(instances->max, std::optional<std::uint32_t>(9));
}

TEST(ReadArgs, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  // An array has no keys, so the first required key of WriteTagArgs, tag, is reported missing.
  auto r = read_args<WriteTagArgs>("write_tag", Json::array({1, 2}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "command write_tag missing required key tag");
  // NoArgs reads even a JSON null without error.
  EXPECT_TRUE(read_args<NoArgs>("sim_status", Json(nullptr)));
}

// A test table whose bodies show how dispatch runs them.
struct Gate {
  // open is the receiver every gated body waits on. These static members outlive each test, so the
  // test that sets open also resets it when it is done.
  static inline std::shared_ptr<platform::rt::Receiver<int>> open;
  // running counts the bodies that have started and not yet received a value.
  static inline std::atomic<int> running{0};
  // These record what the most recent gated body found injected; each run overwrites them.
  static inline std::atomic<bool> saw_app{false}, saw_state{false};
};

rt::Task<CommandResult> gated_body(CommandContext ctx, NoArgs) {
  Gate::saw_app = ctx.app != nullptr;
  Gate::saw_state = ctx.state != nullptr;
  ++Gate::running;
  auto v = co_await Gate::open->recv();
  --Gate::running;
  // A receive that yields no value answers -1.
  co_return Json(v.value_or(-1));
}
rt::Task<CommandResult> null_body(CommandContext, NoArgs) { co_return Json(nullptr); }
rt::Task<CommandResult> failing_body(CommandContext, NoArgs) { co_return platform::fail("Not connected"); }
rt::Task<CommandResult> throwing_body(CommandContext, NoArgs) {
  throw std::runtime_error("boom");
  // The unreachable co_return makes this function a coroutine, so the exception leaves through the
  // task rather than through a plain call.
  co_return Json(nullptr);
}

// Answers whether it started on the installed session's loop (null without a session).
rt::Task<CommandResult> where_body(CommandContext ctx, NoArgs) {
  const auto here = co_await asio::this_coro::executor;
  const auto loop = ctx.state->scanner.control->session_loop();
  if (!loop) co_return Json(nullptr);
  // The answer is true only when the body's executor is the session's loop.
  co_return Json(rt::same_loop(here, *loop));
}
// This gives a LoopChoice that returns nullopt when no session is set, which dispatch treats as
// "start on any loop".
std::optional<rt::Executor> test_session_loop(const AppState& state) { return state.scanner.control->session_loop(); }

// The fourth argument on the first row is a LoopChoice, not an ArrivalTicket (which returns a
// uint64_t), so overload resolution picks the LoopChoice constructor. No row here takes an epoch
// ticket.
constexpr CommandEntry kTestTable[] = {
    {"on_session_loop", kInjectState, &run_command<NoArgs, &where_body>, &test_session_loop},
    {"anywhere", kInjectState, &run_command<NoArgs, &where_body>},
    {"gated", kInjectState, &run_command<NoArgs, &gated_body>},
    {"gated_app", kInjectApp, &run_command<NoArgs, &gated_body>},
    {"null", kInjectNone, &run_command<NoArgs, &null_body>},
    {"failing", kInjectNone, &run_command<NoArgs, &failing_body>},
    {"throwing", kInjectNone, &run_command<NoArgs, &throwing_body>},
};

TEST(Dispatch, AnswersAtOnceAndRunsCallsSideBySide) {
  auto [tx, rx] = platform::rt::channel<int>();
  Gate::open = std::make_shared<platform::rt::Receiver<int>>(std::move(rx));
  auto state = make_app_state();
  Call first, second;
  ASSERT_TRUE(dispatch_command(state, first.invocation("gated", Json::object()), kTestTable));
  ASSERT_TRUE(dispatch_command(state, second.invocation("gated", Json::object()), kTestTable));
  // Both bodies are running and neither call is answered yet.
  for (int i = 0; i < 30000 && Gate::running.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Gate::running.load(), 2);
  EXPECT_EQ(first.responder->answer_count() + second.responder->answer_count(), 0u);
  tx.send(1);
  tx.send(2);
  auto a = first.responder->wait();
  auto b = second.responder->wait();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->ok && b->ok);
  // Which body receives 1 and which receives 2 is not fixed, so only the sum is checked.
  EXPECT_EQ(a->value.get<int>() + b->value.get<int>(), 3);
  // The first call got exactly one answer.
  EXPECT_EQ(first.responder->answer_count(), 1u);
  EXPECT_TRUE(Gate::saw_state.load());
  // The "gated" row injects state only.
  EXPECT_FALSE(Gate::saw_app.load());  // not injected in that row

  Call third;
  // gated_app injects app only, so both flags flip on this run.
  ASSERT_TRUE(dispatch_command(state, third.invocation("gated_app", Json::object()), kTestTable));
  tx.send(3);
  ASSERT_TRUE(third.responder->wait());
  EXPECT_TRUE(Gate::saw_app.load());
  EXPECT_FALSE(Gate::saw_state.load());
  // This releases the static receiver so it does not outlive the test.
  Gate::open.reset();
}

// A row that names a loop starts its calls there, whatever loop is next; one
// that does not, or finds no loop, starts on any.
TEST(Dispatch, RowsThatChooseALoopStartThere) {
  auto state = make_app_state();
  auto ask = [&](const char* command) {
    Call k;
    EXPECT_TRUE(dispatch_command(state, k.invocation(command, Json::object()), kTestTable));
    auto answer = k.responder->wait();
    EXPECT_TRUE(answer && answer->ok);
    return answer ? answer->value : Json("no answer");
  };
  // With no session the loop choice is nullopt, the call starts anywhere, and where_body answers
  // null.
  EXPECT_EQ(ask("on_session_loop"), Json(nullptr)) << "no session: started anyway";
  // Three loops taken in turn, then the side loop, are each installed as the session's loop.
  for (const auto& loop : {rt::next_loop(), rt::next_loop(), rt::next_loop(), rt::side_loop()}) {
    state->scanner.control->set_session(std::make_shared<SessionStop>(), loop);
    // Many calls, so that the next loop in turn is passed over every time.
    for (std::size_t i = 0; i < rt::worker_count() + 1; ++i) EXPECT_EQ(ask("on_session_loop"), Json(true));
  }
  // The side loop is never next in turn: a row without a choice never lands there.
  for (std::size_t i = 0; i < rt::worker_count() + 1; ++i) EXPECT_EQ(ask("anywhere"), Json(false));
  // Clearing the session makes the loop choice nullopt again.
  state->scanner.control->set_session(nullptr);
  EXPECT_EQ(ask("on_session_loop"), Json(nullptr));
}

TEST(Dispatch, AnswersSuccessAsJsonAndFailureAsItsText) {
  auto state = make_app_state();
  std::vector<std::string> failures;
  std::mutex failures_lock;
  // set_failure_hook returns the previous hook, which is restored once the reports are collected.
  auto previous = platform::rt::set_failure_hook([&](std::string_view task, std::string_view what) {
    std::lock_guard g(failures_lock);
    failures.push_back(std::string(task) + ": " + std::string(what));
  });
  struct Case {
    const char* command;
    bool ok;
    Json value;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"null", true, Json(nullptr), ""},
      {"failing", false, nullptr, "Not connected"},
      {"throwing", false, nullptr, "Command throwing failed: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Call k;
    ASSERT_TRUE(dispatch_command(state, k.invocation(c.command, Json::object()), kTestTable));
    auto answer = k.responder->wait();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok);
    if (c.ok) EXPECT_EQ(answer->value, c.value);
    else EXPECT_EQ(answer->error, c.error);
  }
  // A throwing body is also reported, never silent.
  for (int i = 0; i < 30000; ++i) {
    {
      // The report of the throw may not have arrived when the answer is seen, so the loop polls
      // for up to about 30 seconds.
      std::lock_guard g(failures_lock);
      if (!failures.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  platform::rt::set_failure_hook(previous);
  std::lock_guard g(failures_lock);
  // Exactly one report is expected: a returned failure is not reported, only the throw.
  EXPECT_EQ(failures, std::vector<std::string>{"throwing: boom"});
}

}  // namespace
}  // namespace tarnwick_lib::commands_test
