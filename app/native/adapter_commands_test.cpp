/*
 * Drives the adapter commands through dispatch_command, using a fake app handle that records
 * emitted events and a fake responder that captures each answer. The tests cover several areas:
 * how each command behaves with no server running; how writes are converted or refused according
 * to the tag's declared type; how a tag table is replaced; how over-long initial texts are
 * refused; and how structure tags are named. They also check what the cell holds after a stop, a
 * second start and a failed start. The log pump is also tested on its own, for ordering, ending
 * when the log closes, and batching.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/adapter_commands.hpp"
#include "app/native/commands.hpp"
#include "app/native/test_support.hpp"
#include "tests/support/test_limits.hpp"
#include "platform/runtime/timeout.hpp"
#include "zel_enip/server/server.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::adapter_commands_test {
namespace {

using namespace std::chrono_literals;
using tarnwick_test::kRoomyLimit;
using testing::FakeAppHandle;
using testing::FakeResponder;

// Gives each test its own app state and fake app, so the events and servers of one test never
// reach another.
struct Adapter {
  AppStatePtr state = make_app_state();
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();

  // Dispatches one call through the command table and waits for its answer.
  FakeResponder::Answer call(const std::string& command, const char* args) {
    // A fresh responder per call, so an answer is never mistaken for an earlier one.
    auto responder = std::make_shared<FakeResponder>();
    // Calls come from the "main" window. A false result from dispatch_command fails the test and
    // names the command.
    EXPECT_TRUE(dispatch_command(state, {command, Json::parse(args), "main", responder, app})) << command;
    auto answer = responder->wait();
    EXPECT_TRUE(answer.has_value()) << command << " was never answered";
    // A missing answer becomes a failed one, so the test reports the failure instead of reading an
    // empty optional.
    return answer.value_or(FakeResponder::Answer{false, nullptr, "<no answer>"});
  }

  // The "server-log" messages emitted so far, in order.
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    for (const auto& e : app->events()) {
      // Every recorded event is expected to be a server log line; any other event fails here.
      EXPECT_EQ(e.name, "server-log");
      out.push_back(e.payload.at("message").get<std::string>());
    }
    return out;
  }
  // Waits until `n` events have been emitted.
  bool events_reach(std::size_t n) {
    // Polls for up to 3000 × 10 ms, about 30 seconds, before giving up.
    for (int i = 0; i < 3000 && app->events().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return app->events().size() >= n;
  }

  // The cell holds an optional server pointer; an empty optional reads as null, so tests can
  // compare with nullptr.
  zel_enip::server::ServerStatePtr server() {
    auto cell = rt::block_on(state->adapter->lock());
    return cell->server_state.value_or(nullptr);
  }
};

// A server of the library on an ephemeral loopback port, outside the cell.
zel_enip::server::StartedServer loopback_server() {
  zel_enip::types::EnipServerConfig config;
  config.bind_addr = "127.0.0.1";
  // Port 0 lets the system choose a free port, so parallel runs do not collide.
  config.port = 0;
  // Started outside any cell, with no tags and no templates, so it only holds a port or feeds a
  // receiver.
  auto started = rt::block_on(zel_enip::server::start_enip_server(config, {}, {}));
  EXPECT_TRUE(started.ok());
  return std::move(*started);
}

// One tag of each of the eight types, with DWORD and LINT given as raw bytes of 4 and 8.
constexpr const char* kLoopbackStart =
    R"({"config":{"bind_addr":"127.0.0.1","port":0},"tags":[
      {"name":"Run","data_type":"bool","initial_value":{"Bool":true}},
      {"name":"A","data_type":"dint","initial_value":{"Dint":5}},
      {"name":"Level","data_type":"int","initial_value":{"Int":-3}},
      {"name":"Speed","data_type":"real","initial_value":{"Real":1.5}},
      {"name":"Small","data_type":"sint","initial_value":{"Sint":7}},
      {"name":"Text","data_type":"string","initial_value":{"String":"hi"}},
      {"name":"Word","data_type":"dword","initial_value":{"Bytes":[1,2,3,4]}},
      {"name":"Long","data_type":"lint","initial_value":{"Bytes":[1,2,3,4,5,6,7,8]}}]})";

TEST(AdapterCommands, WithoutAServerTheTableCommandsAnswerServerNotRunning) {
  Adapter a;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"server_read_tags", "{}"},
      {"server_write_tag", R"({"name":"A","value":{"Dint":1}})"},
      {"server_set_tags", R"({"newTags":[{"name":"A"}]})"},
  };
  // A second round shows that a stop with nothing running leaves the commands answering exactly as
  // before.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [command, args] : cases) {
      SCOPED_TRACE(command);
      const auto answer = a.call(command, args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.error, "Server not running");
    }
    // Stopping nothing is fine, and stays so.
    const auto stop = a.call("server_stop", "{}");
    EXPECT_TRUE(stop.ok);
    EXPECT_EQ(stop.value, Json(nullptr));
  }
}

TEST(AdapterCommands, StartServesTheTagsAndTheCommandsWorkOnThem) {
  Adapter a;
  const auto started = a.call("server_start", kLoopbackStart);
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(started.value, Json(nullptr));

  // The log pump took the receiver and forwarded the start line.
  ASSERT_TRUE(a.events_reach(1));
  const auto first = a.app->events()[0];
  EXPECT_EQ(first.name, "server-log");
  EXPECT_EQ(first.payload.at("service"), "server");
  EXPECT_EQ(first.payload.at("tag_name"), "");
  // The line shows the configured port 0, not the port the system bound.
  EXPECT_EQ(first.payload.at("message"), "ENIP server listening on 127.0.0.1:0");
  EXPECT_GT(first.payload.at("timestamp").get<std::uint64_t>(), 0u);
  {
    auto cell = rt::block_on(a.state->adapter->lock());
    EXPECT_TRUE(cell->server_state.has_value());
    EXPECT_TRUE(cell->shutdown.has_value());
    // server_start hands the receiver straight to the pump, so the cell never holds one.
    EXPECT_FALSE(cell->log_rx.has_value()) << "the pump takes it";
  }

  // Rows in name order (by bytes: capitals first), with the declared type names.
  const auto rows = a.call("server_read_tags", "{}");
  ASSERT_TRUE(rows.ok) << rows.error;
  EXPECT_EQ(rows.value, Json::parse(R"([
      ["A","DINT",{"Dint":5}], ["Level","INT",{"Int":-3}], ["Long","LINT",{"Bytes":[1,2,3,4,5,6,7,8]}],
      ["Run","BOOL",{"Bool":true}], ["Small","SINT",{"Sint":7}], ["Speed","REAL",{"Real":1.5}],
      ["Text","STRING",{"String":"hi"}], ["Word","DWORD",{"Bytes":[1,2,3,4]}]])"));

  // A write is stored in the tag's declared type, as clients read it.
  const std::vector<std::pair<const char*, const char*>> stored = {
      {R"({"name":"A","value":{"Real":1.5}})", R"(["A","DINT",{"Dint":2}])"},
      {R"({"name":"Long","value":{"Dint":-2}})", R"(["Long","LINT",{"Bytes":[254,255,255,255,255,255,255,255]}])"},
      {R"({"name":"Small","value":{"Dint":300}})", R"(["Small","SINT",{"Sint":127}])"},
      {R"({"name":"Run","value":{"Dint":0}})", R"(["Run","BOOL",{"Bool":false}])"},
      {R"({"name":"Word","value":{"Bytes":[9,8,7,6]}})", R"(["Word","DWORD",{"Bytes":[9,8,7,6]}])"},
      {R"({"name":"Text","value":{"String":"ok"}})", R"(["Text","STRING",{"String":"ok"}])"},
  };
  for (const auto& [args, row] : stored) {
    SCOPED_TRACE(args);
    EXPECT_TRUE(a.call("server_write_tag", args).ok);
    const auto rows_now = a.call("server_read_tags", "{}").value;
    const auto expected = Json::parse(row);
    bool found = false;
    // Searches all rows, since only the written tag's row matters.
    for (const auto& r : rows_now) found |= r == expected;
    EXPECT_TRUE(found) << rows_now.dump();
  }
  // A text that is no number cannot go into a DINT. The error names the type as the table shows
  // it.
  const auto refused = a.call("server_write_tag", R"({"name":"A","value":{"String":"fast"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Not a value for the DINT tag A");
  // Tag names match exactly: neither a lower-case name nor a trailing space finds "A".
  for (const char* name : {"a", "A ", "Missing"}) {
    const auto answer = a.call("server_write_tag", (R"({"name":")" + std::string(name) + R"(","value":{"Dint":1}})").c_str());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "Tag not found: " + std::string(name));
  }
  // Gives a late log event time to arrive before checking that only the start line was emitted.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(a.app->events().size(), 1u) << "writes are not logged";
}

// A write stores exactly what the tag can answer: a text of at most 82 bytes,
// a structure's instance bytes of exactly its size; anything else is refused,
// naming the type the table shows, and changes nothing.
TEST(AdapterCommands, WriteTagRefusesLongTextsAndStructuresOfAnotherSize) {
  Adapter a;
  const zel_enip::types::CipTemplateDef drive{
      "DriveInfo", {{"Speed", types::CipDataType::Real, 1}, {"Poles", types::CipDataType::Dint, 1}}, 1};
  zel_enip::types::EnipServerConfig config;
  config.bind_addr = "127.0.0.1";
  config.port = 0;
  // Started directly because server_start takes no templates. The structure tag's entry carries a
  // DINT placeholder type and template id 1.
  auto started = rt::block_on(zel_enip::server::start_enip_server(
      config,
      {{"Text", types::CipDataType::String, 1, types::CipValue::of_string("hi"), {}},
       {"Drive", types::CipDataType::Dint, 1, types::CipValue::of_bytes(drive.pack_instance({1, 2})), 1}},
      {drive}));
  ASSERT_TRUE(started.ok());
  // Only the server state goes into the cell, which is all server_write_tag looks at.
  rt::block_on(a.state->adapter->lock())->server_state = started->state;
  const auto value_of = [&](const char* name) {
    // Reads the stored value directly under the tag-table lock, bypassing the commands.
    auto tags = rt::block_on(started->state->tags.lock());
    return tags->at(name).value;
  };
  struct Case {
    const char* tag;
    types::CipValue value;
    bool stored;
  };
  // 82 bytes of text is the STRING limit and 83 is one over. For the structure, only exactly 8
  // bytes are stored; 7, 9, 0 bytes and a plain number are all refused.
  const std::vector<Case> cases = {
      {"Text", types::CipValue::of_string(std::string(82, 'a')), true},
      {"Text", types::CipValue::of_string(std::string(83, 'b')), false},
      {"Drive", types::CipValue::of_bytes(platform::Bytes(8, 7)), true},
      {"Drive", types::CipValue::of_bytes(platform::Bytes(7, 1)), false},
      {"Drive", types::CipValue::of_bytes(platform::Bytes(9, 1)), false},
      {"Drive", types::CipValue::of_bytes({}), false},
      {"Drive", types::CipValue::of_dint(3), false},
  };
  for (const auto& c : cases) {
    const Json args = {{"name", c.tag}, {"value", platform::json::to_json(c.value)}};
    SCOPED_TRACE(args.dump());
    const auto before = value_of(c.tag);
    const auto answer = a.call("server_write_tag", args.dump().c_str());
    EXPECT_EQ(answer.ok, c.stored) << answer.error;
    // A refused write must leave the previous value in place.
    EXPECT_EQ(value_of(c.tag), c.stored ? c.value : before);
    const std::string shown = std::string(c.tag) == "Drive" ? "STRUCT DriveInfo" : "STRING";
    if (!c.stored) {
      EXPECT_EQ(answer.error, "Not a value for the " + shown + " tag " + c.tag);
    }
  }
  // The same limit holds when the text arrives as raw JSON, as a page would send it.
  const std::string long_text = R"({"name":"Text","value":{"String":")" + std::string(83, 'c') + R"("}})";
  EXPECT_EQ(a.call("server_write_tag", long_text.c_str()).error, "Not a value for the STRING tag Text");
}

TEST(AdapterCommands, SetTagsReplacesTheTableWithoutStructureTags) {
  Adapter a;
  ASSERT_TRUE(a.call("server_start", kLoopbackStart).ok);
  // M is defined twice, and the later INT definition replaces the DINT one. Both carry template
  // ids, which server_set_tags clears.
  const auto set = a.call("server_set_tags", R"({"newTags":[
      {"name":"Z","data_type":"real","initial_value":{"Real":2.5}},
      {"name":"M","data_type":"dint","initial_value":{"Dint":1},"template_id":7},
      {"name":"M","data_type":"int","initial_value":{"Int":2},"template_id":8}]})");
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, Json(nullptr));
  // M reads as INT rather than STRUCT because its template id was cleared; the old eight tags are
  // gone.
  EXPECT_EQ(a.call("server_read_tags", "{}").value, Json::parse(R"([["M","INT",{"Int":2}],["Z","REAL",{"Real":2.5}]])"));
  auto server = a.server();
  ASSERT_NE(server, nullptr);
  {
    auto tags = rt::block_on(server->tags.lock());
    // Confirms the cleared template id on the stored entry itself, not only in the row name.
    EXPECT_EQ(tags->at("M").template_id, std::nullopt);
  }
  ASSERT_TRUE(a.call("server_set_tags", R"({"newTags":[]})").ok);
  // An empty list empties the table rather than being refused.
  EXPECT_EQ(a.call("server_read_tags", "{}").value, Json::array());
}

// An initial text longer than a STRING holds is refused, not stored whole and
// served cut; 82 bytes are taken.
TEST(AdapterCommands, InitialTextsLongerThanAStringAreRefused) {
  const auto tags = [](std::size_t size) {
    return R"([{"name":"Note","data_type":"string","initial_value":{"String":")" + std::string(size, 'x') + R"("}}])";
  };
  Adapter a;
  const auto start = [&](std::size_t size) {
    const auto args = R"({"config":{"bind_addr":"127.0.0.1","port":0},"tags":)" + tags(size) + "}";
    return a.call("server_start", args.c_str());
  };
  // The check runs before the server starts, so the cell stays empty.
  EXPECT_EQ(start(83).error, "Tag Note: Too long for STRING (83 bytes, at most 82)");
  EXPECT_EQ(a.server(), nullptr);
  // Exactly 82 bytes is accepted.
  ASSERT_TRUE(start(82).ok);
  // A refused replacement leaves the running table as it was, which still holds the 82-byte note.
  const auto set = R"({"newTags":)" + tags(90) + "}";
  EXPECT_EQ(a.call("server_set_tags", set.c_str()).error,
            "Tag Note: Too long for STRING (90 bytes, at most 82)");
  EXPECT_EQ(a.call("server_read_tags", "{}").value,
            Json::parse(R"([["Note","STRING",{"String":")" + std::string(82, 'x') + R"("}]])"));
}

// A structure tag served without its template (server_start takes none) still
// reads as a structure, not as the DINT its entry carries.
TEST(AdapterCommands, AStructureTagWithoutItsTemplateReadsAsStruct) {
  Adapter a;
  // Template 7 is unknown to this server, so the row reads plain "STRUCT". Its DINT placeholder
  // type is not used.
  ASSERT_TRUE(a.call("server_start", R"({"config":{"bind_addr":"127.0.0.1","port":0},"tags":[
      {"name":"Blob","data_type":"dint","initial_value":{"Bytes":[1,2,3,4]},"template_id":7}]})").ok);
  EXPECT_EQ(a.call("server_read_tags", "{}").value, Json::parse(R"([["Blob","STRUCT",{"Bytes":[1,2,3,4]}]])"));
  // A structure tag accepts only instance bytes, so a number is refused.
  EXPECT_EQ(a.call("server_write_tag", R"({"name":"Blob","value":{"Dint":1}})").error,
            "Not a value for the STRUCT tag Blob");
}

TEST(AdapterCommands, StopEndsTheServerAndItsLogPump) {
  Adapter a;
  ASSERT_TRUE(a.call("server_start", kLoopbackStart).ok);
  auto server = a.server();
  ASSERT_NE(server, nullptr);
  const auto stop = a.call("server_stop", "{}");
  EXPECT_TRUE(stop.ok);
  EXPECT_EQ(stop.value, Json(nullptr));
  {
    auto cell = rt::block_on(a.state->adapter->lock());
    // Stop clears all three: the state, the stop sender and the receiver.
    EXPECT_FALSE(cell->server_state || cell->shutdown || cell->log_rx);
  }
  EXPECT_EQ(a.call("server_read_tags", "{}").error, "Server not running");
  // The stop adds a second line, the server's shutdown message.
  ASSERT_TRUE(a.events_reach(2));
  EXPECT_EQ(a.log_messages(),
            (std::vector<std::string>{"ENIP server listening on 127.0.0.1:0", "Server shutting down"}));
  // With no connection left every holder lets go: the pump has ended.
  for (int i = 0; i < 3000 && server.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  // Only this test's copy remains once the server and its pump have released theirs.
  EXPECT_EQ(server.use_count(), 1);
}

// The second start replaces the first in the cell; dropping the first's stop
// sender ends its accept loop, whose last line still reaches the page.
TEST(AdapterCommands, ASecondStartTakesOverAndTheFirstLogStillArrives) {
  Adapter a;
  ASSERT_TRUE(a.call("server_start", kLoopbackStart).ok);
  auto first = a.server();
  ASSERT_TRUE(a.events_reach(1));
  // A tag given only by name comes out as DINT 0.
  ASSERT_TRUE(a.call("server_start", R"({"config":{"bind_addr":"127.0.0.1","port":0},"tags":[{"name":"B"}]})").ok);
  EXPECT_NE(a.server(), first);
  EXPECT_EQ(a.call("server_read_tags", "{}").value, Json::parse(R"([["B","DINT",{"Dint":0}]])"));
  // Three lines: a start line from each server and the first server's shutdown.
  ASSERT_TRUE(a.events_reach(3));
  auto messages = a.log_messages();
  // Sorted because the two pumps run separately, so their lines can interleave in any order.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"ENIP server listening on 127.0.0.1:0",
                                                "ENIP server listening on 127.0.0.1:0", "Server shutting down"}));
}

TEST(AdapterCommands, AFailedStartAnswersTheSystemTextAndLeavesTheCellAlone) {
  // Hold a port with a listener of our own.
  auto holder = loopback_server();
  // The port the system actually bound, so the second start below is certain to collide with it.
  const auto port = std::to_string(holder.local_endpoint.port());

  Adapter a;
  ASSERT_TRUE(a.call("server_start", kLoopbackStart).ok);
  auto running = a.server();
  const auto answer =
      a.call("server_start", (R"({"config":{"bind_addr":"127.0.0.1","port":)" + port + R"(},"tags":[]})").c_str());
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(answer.error.empty());
  // The failed start returns before touching the cell, so the running server stays in place and
  // keeps answering.
  EXPECT_EQ(a.server(), running) << "the running server stays in the cell";
  EXPECT_TRUE(a.call("server_read_tags", "{}").ok);
}

// The pump on its own, over a server with a client: every entry becomes one
// "server-log" event, in order, until the log closes.
TEST(LogPump, ForwardsEveryEntryUntilTheLogCloses) {
  auto started = loopback_server();
  // The receiver goes into a cell so that the cell overload of log_pump is the one tested.
  auto adapter = rt::make_cell<AdapterServerState>();
  {
    auto cell = rt::block_on(adapter->lock());
    cell->log_rx = std::move(started.log_rx);
  }
  auto app = std::make_shared<FakeAppHandle>();
  auto pump = rt::spawn("log_pump", log_pump(app, adapter));
  {
    asio::io_context io;
    asio::ip::tcp::socket client(io);
    // Connecting produces the connect line. Leaving the block closes the socket, which produces
    // the disconnect line.
    client.connect(started.local_endpoint);
    // Accepted before the accept loop stops.
    for (int i = 0; i < 3000 && app->events().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  }
  {
    // Stops the accept loop: the last sender goes once the connection has ended.
    auto stop = std::move(started.shutdown);
  }
  // has_value means the pump finished within the limit, which shows that it ends when its log
  // closes.
  ASSERT_TRUE(rt::block_on(rt::with_timeout(kRoomyLimit, pump.join())).has_value()) << "the pump ends with its log";
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : app->events()) {
    EXPECT_EQ(e.name, "server-log");
    // Only the first 12 characters are compared, so the client's address and port in the message
    // do not matter.
    seen.emplace_back(e.payload.at("service"), e.payload.at("message").get<std::string>().substr(0, 12));
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"server", "ENIP server "}));
  EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"connect", "Client conne"}));
  // The disconnect and the shut-down race each other.
  std::sort(seen.begin() + 2, seen.end());
  EXPECT_EQ(seen[2], (std::pair<std::string, std::string>{"disconnect", "Client disco"}));
  EXPECT_EQ(seen[3], (std::pair<std::string, std::string>{"server", "Server shutt"}));

  // A pump that finds no receiver ends at once and emits nothing.
  auto idle = rt::spawn("log_pump", log_pump(app, adapter));
  EXPECT_TRUE(rt::block_on(rt::with_timeout(kRoomyLimit, idle.join())).has_value());
  EXPECT_EQ(app->events().size(), 4u);
}

// Counts the batches the pump hands over besides recording every event.
class BatchCountingApp : public FakeAppHandle {
 public:
  // Called once per batch the pump hands over, so the counter counts batches, not entries.
  void emit_all(std::string_view event, std::vector<Json> payloads) override {
    ++batches;
    FakeAppHandle::emit_all(event, std::move(payloads));
  }
  std::atomic<int> batches{0};
};

// A burst of entries reaches the page whole and in order, in a few batches
// rather than one hand-over (and one wake-up of the pump) per entry.
TEST(LogPump, ABurstArrivesWholeInOrderAndInFewBatches) {
  constexpr int kEntries = 2000;
  // A log with no server behind it, so the test alone decides what is sent and when the log
  // closes.
  auto [log, rx] = zel_enip::server::make_activity_log();
  auto adapter = rt::make_cell<AdapterServerState>();
  {
    auto cell = rt::block_on(adapter->lock());
    cell->log_rx = std::move(rx);
  }
  auto app = std::make_shared<BatchCountingApp>();
  auto pump = rt::spawn("log_pump", log_pump(app, adapter));
  {
    // The sender is dropped at the end of the block, which closes the log and lets the pump end.
    auto sender = std::move(log);
    for (int i = 0; i < kEntries; ++i) sender.log("read", "T", "Read T = " + std::to_string(i));
  }
  ASSERT_TRUE(rt::block_on(rt::with_timeout(kRoomyLimit, pump.join())).has_value()) << "the pump ends with its log";
  const auto events = app->events();
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) {
    ASSERT_EQ(events[static_cast<std::size_t>(i)].payload.at("message"), "Read T = " + std::to_string(i));
  }
  // With at most 256 entries per batch, 2000 entries need at least 8 batches. Fewer than 200 shows
  // that entries were gathered rather than handed over one at a time.
  EXPECT_LT(app->batches.load(), kEntries / 10);
}

}  // namespace
}  // namespace tarnwick_lib::adapter_commands_test
