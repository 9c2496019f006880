// The scanner commands against hostile fake devices on 127.0.0.1: every command
// ends within its limit, a stuck exchange never holds up disconnect or a new
// connect, and a connect that a later one overtook never installs its session.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/commands.hpp"
#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_services.hpp"
#include "app/native/test_support.hpp"
#include "platform/runtime/channel.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::scanner::scanner_hostile_peer_test {
namespace {

using namespace std::chrono_literals;
using namespace tarnwick_test;
namespace pk = zel_enip::packets;
using zel_enip::types::CipTag;
using zel_enip::types::CipValue;
using zel_enip::types::EnipConfig;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHandle = 0x4242;

EnipConfig config_of(const FakeEnipPeer& peer) {
  EnipConfig config;
  config.host = peer.host();
  config.port = peer.port();
  return config;
}

struct Program {
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>();
  AppStatePtr state = make_app_state();

  CommandContext ctx(std::string_view name) const { return {name, app, state}; }
  rt::Task<CommandResult> connect(const FakeEnipPeer& peer, ClientLimits limits) const {
    return connect_with(app, state, config_of(peer), limits);
  }
  rt::Task<CommandResult> read(std::string name) const {
    return read_tags(ctx("read_tags"), ReadTagsArgs{{CipTag{std::move(name), {}, 1, {}}}});
  }
  rt::Task<CommandResult> generic() const {
    return cip_generic(ctx("cip_generic"), CipGenericArgs{0x01, 1, 1, std::nullopt, {}});
  }
};

std::string text_of(const CommandResult& r) { return r.ok() ? r->dump() : r.error().message(); }

// Runs `task` and answers its text and how long it took.
std::pair<std::string, Clock::duration> timed(rt::Task<CommandResult> task) {
  const auto start = Clock::now();
  auto result = rt::block_on(std::move(task));
  return {text_of(result), Clock::now() - start};
}

// The SendRRData requests the peer has read on connection `c`.
std::size_t requests_on(const FakeEnipPeer& peer, std::size_t c) {
  std::size_t n = 0;
  for (const auto& f : peer.frames(c)) n += f.header.command == pk::kCmdSendRRData ? 1 : 0;
  return n;
}

// ---- calls through the command table, as the page makes them ----------------

// Dispatches one call, as it arrives from the page; its answer comes later.
std::shared_ptr<testing::FakeResponder> call(const Program& p, std::string command, Json args) {
  auto responder = std::make_shared<testing::FakeResponder>();
  EXPECT_TRUE(dispatch_command(p.state, {std::move(command), std::move(args), "main", responder, p.app}));
  return responder;
}
std::string answer_of(const std::shared_ptr<testing::FakeResponder>& r, std::chrono::milliseconds limit = kRoomyLimit) {
  auto a = r->wait(limit);
  if (!a) return "no answer";
  return a->ok ? a->value.dump() : a->error;
}
Json connect_args(const FakeEnipPeer& peer) { return {{"config", platform::json::to_json(config_of(peer))}}; }

// The triad of the issue's device: connection serial 3, vendor id 4, originator serial 5.
zel_enip::types::ForwardOpenParams io_params() {
  zel_enip::types::ForwardOpenParams params;
  params.connection_serial = 3;
  params.vendor_id = 4;
  params.originator_serial = 5;
  params.t_to_o_rpi_us = 50000;
  params.connection_path = {0x20, 0x04, 0x24, 0x65};
  return params;
}
Json io_open_args() { return {{"params", platform::json::to_json(io_params())}}; }

// An I/O connection is recorded in the io cell.
bool has_io(const Program& p) {
  return rt::block_on([](AppStatePtr st) -> rt::Task<bool> {
    auto cell = co_await st->io->lock();
    co_return cell->has_value();
  }(p.state));
}

// A device's I/O session: the Forward Open echoed, then `frames` data frames of connection `id`.
Script io_session(std::uint32_t id, std::uint16_t frames = 3) {
  Bytes data;
  for (std::uint16_t i = 0; i < frames; ++i) {
    const Bytes f = *pk::build_send_unit_data(0x10, id, i, Bytes{1, 2});
    data.insert(data.end(), f.begin(), f.end());
  }
  Step open = answer(concat({forward_open_echo(), raw_reply(std::move(data))}));
  open.then = Step::Then::Silent;
  return session_script(0x10, {std::move(open)});
}

std::size_t io_events(const Program& p) {
  std::size_t n = 0;
  for (const auto& e : p.app->events()) n += e.name == "enip://io" ? 1 : 0;
  return n;
}

// Regression: against a device that registers and then stays silent these
// commands never answered (watched 27 s).
TEST(ScannerAgainstASilentDevice, EveryCommandEndsWithinItsLimit) {
  constexpr ClientLimits kLimits{kRoomyLimit, 200ms};
  FakeEnipPeer peer({session_script(kHandle, {silent()})});
  Program p;
  ASSERT_EQ(text_of(rt::block_on(p.connect(peer, kLimits))), "null");
  const std::string timeout = "Timeout: No reply from the device within 5 s";
  struct Case {
    const char* command;
    std::function<rt::Task<CommandResult>()> run;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"get_device_identity", [&] { return get_device_identity(p.ctx("get_device_identity"), {}); }, timeout},
      {"cip_generic", [&] { return p.generic(); }, timeout},
      {"cip_get_attribute", [&] { return cip_get_attribute(p.ctx("cip_get_attribute"), {1, 1, 7}); }, timeout},
      {"cip_set_attribute", [&] { return cip_set_attribute(p.ctx("cip_set_attribute"), {1, 1, 7, {1}}); }, timeout},
      {"forward_open", [&] { return forward_open(p.ctx("forward_open"), {}); }, timeout},
      {"forward_close", [&] { return forward_close(p.ctx("forward_close"), {1, 2, 3, {0x20, 0x04}}); }, timeout},
      {"list_class_instances",
       [&] { return list_class_instances(p.ctx("list_class_instances"), {1, std::nullopt}); },
       "Stopped at instance 1: No reply from the device within 5 s"},
      {"read_tags", [&] { return p.read("A"); }, "Timeout: Read timeout for tag 'A'"},
      {"write_tag",
       [&] { return write_tag(p.ctx("write_tag"), {CipTag{"W", {}, 1, {}}, CipValue::of_dint(1)}); },
       "Timeout: Write timeout for tag 'W'"},
      // The walk's first request is unanswered: nothing is known of the tags.
      {"browse_tags", [&] { return browse_tags_with(p.state, kLimits); },
       "Browse failed: No reply from the device within 5 s"},
      // Its limit covers its own RegisterSession too, which must beat it.
      {"io_open", [&] { return io_open_with(p.app, p.state, {}, kRunOutLimit); }, "No reply from the device within 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto [answer, took] = timed(c.run());
    EXPECT_EQ(answer, c.answer);
    EXPECT_GE(took, 150ms);
    // Short of the default limit, which a command ignoring its own would wait out.
    EXPECT_LT(took, ClientLimits{}.exchange);
  }
}

// Regression: a device that answered with other session handles and contexts
// had its frames read as replies (read_tags returned values), and a Read Tag
// reply (0xCC) was taken as the identity's or a generic service's answer, a
// made-up identity. Such frames are skipped; the limit's text says so. A device
// that echoes every context as 0 is still heard.
TEST(ScannerAgainstAMisansweringDevice, FramesThatAreNotTheReplyAreSkipped) {
  const Reply other_session = [](const Frame& req) {
    return enip_frame(pk::kCmdSendRRData, req.header.session_handle ^ 0x5A5A, 0, 0x1234567890ULL, rr_data(dint_reply(3)));
  };
  const Reply context_zero = [](const Frame& req) {
    return enip_frame(pk::kCmdSendRRData, req.header.session_handle, 0, 0, rr_data(dint_reply(7)));
  };
  const Reply read_tag_reply = rr_reply(dint_reply(196));
  const auto identity = [](const Program& p) { return get_device_identity(p.ctx("get_device_identity"), {}); };
  const auto read = [](const Program& p) { return p.read("A"); };
  const auto generic = [](const Program& p) { return p.generic(); };
  const std::string one_skipped = "; skipped 1 frame that was not the reply";
  struct Case {
    const char* name;
    Reply reply;
    std::function<rt::Task<CommandResult>(const Program&)> run;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"another session's handle", other_session, read, "Timeout: Read timeout for tag 'A'" + one_skipped},
      {"a Read Tag reply to the identity", read_tag_reply, identity,
       "Timeout: No reply from the device within 5 s" + one_skipped},
      {"a Read Tag reply to a generic service", read_tag_reply, generic,
       "Timeout: No reply from the device within 5 s" + one_skipped},
      {"a stray frame before the reply", concat({other_session, rr_reply(dint_reply(5))}), read, R"([{"Dint":5}])"},
      {"contexts echoed as 0", context_zero, read, R"([{"Dint":7}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer device({session_script(kHandle, {serve_all(c.reply)})});
    Program p;
    // Only a case that waits its limit out has it short.
    const bool runs_out = c.answer.starts_with("Timeout: ");
    const ClientLimits limits{kRoomyLimit, runs_out ? rt::Clock::duration(200ms) : kRoomyLimit};
    ASSERT_EQ(text_of(rt::block_on(p.connect(device, limits))), "null");
    EXPECT_EQ(text_of(rt::block_on(c.run(p))), c.answer);
  }
}

// Regression: disconnect and a new connect queued behind a stuck exchange and
// never answered. Now they end it: the stuck command and one queued behind it
// answer at once, long before the exchange's own limit.
TEST(ScannerAgainstASilentDevice, DisconnectAndConnectEndAStuckExchange) {
  constexpr ClientLimits kPatient{kRoomyLimit, 2 * kRoomyLimit};
  const std::string stopped = "Protocol error: Session closed by disconnect or a new connect";
  struct Case {
    const char* ender;
    bool reconnect;
    std::string queued_read;
    std::string read_after;
  };
  const std::vector<Case> cases = {
      {"disconnect", false, "Read failed: Session closed by disconnect or a new connect", "Not connected"},
      {"connect to another device", true, "Read failed: Session closed by disconnect or a new connect", "[{\"Dint\":2}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ender);
    FakeEnipPeer stuck({session_script(kHandle, {silent()})});
    FakeEnipPeer other({session_script(kHandle + 1, {serve_all(rr_reply(dint_reply(2)))})});
    Program p;
    ASSERT_EQ(text_of(rt::block_on(p.connect(stuck, kPatient))), "null");

    CommandResult generic_answer = platform::fail("not answered");
    CommandResult read_answer = platform::fail("not answered");
    // Named, so that the coroutines' captures outlive the spawn.
    auto run_generic = [&]() -> rt::Task<void> { generic_answer = co_await p.generic(); };
    auto run_read = [&]() -> rt::Task<void> { read_answer = co_await p.read("Q"); };
    auto generic_task = rt::spawn("cip_generic", run_generic());
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return requests_on(stuck, 0) == 1; }));
    auto read_task = rt::spawn("read_tags", run_read());
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return p.state->scanner.client->queued() == 1; }));

    const auto [answer, took] =
        c.reconnect ? timed(p.connect(other, kPatient)) : timed(disconnect(p.ctx("disconnect"), {}));
    EXPECT_EQ(answer, "null");
    EXPECT_LT(took, kRoomyLimit);
    rt::block_on(generic_task.join());
    rt::block_on(read_task.join());
    EXPECT_EQ(text_of(generic_answer), stopped);
    EXPECT_EQ(text_of(read_answer), c.queued_read);
    // The stopped session sent nothing more.
    EXPECT_EQ(requests_on(stuck, 0), 1u);
    EXPECT_EQ(text_of(rt::block_on(p.read("After"))), c.read_after);
  }
}

// Regression: a command queued behind the client cell while a connect or
// disconnect began could run on whatever session was installed next, so a
// write meant for one device reached another. It now answers as its ended
// session's exchange would, and the device hears nothing of it.
TEST(ScannerCommands, AQueuedCommandNeverOutlivesTheSessionItWasCalledFor) {
  const std::string stopped = "Session closed by disconnect or a new connect";
  struct Case {
    const char* command;
    std::function<rt::Task<CommandResult>(const Program&)> run;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"read_tags", [](const Program& p) { return p.read("Q"); }, "Read failed: " + stopped},
      {"write_tag",
       [](const Program& p) { return write_tag(p.ctx("write_tag"), {CipTag{"W", {}, 1, {}}, CipValue::of_dint(1)}); },
       "Write failed: " + stopped},
      {"cip_generic", [](const Program& p) { return p.generic(); }, "Protocol error: " + stopped},
      {"get_device_identity", [](const Program& p) { return get_device_identity(p.ctx("get_device_identity"), {}); },
       "Protocol error: " + stopped},
      {"list_class_instances",
       [](const Program& p) { return list_class_instances(p.ctx("list_class_instances"), {1, std::nullopt}); },
       "Stopped at instance 1: " + stopped},
      {"forward_open", [](const Program& p) { return forward_open(p.ctx("forward_open"), {}); },
       "Protocol error: " + stopped},
      {"forward_close",
       [](const Program& p) { return forward_close(p.ctx("forward_close"), {1, 2, 3, {0x20, 0x04}}); },
       "Protocol error: " + stopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    FakeEnipPeer device({session_script(kHandle, {serve_all(rr_reply(dint_reply(2)))})});
    Program p;
    ASSERT_EQ(text_of(rt::block_on(p.connect(device, {kRoomyLimit, kRoomyLimit}))), "null");
    // The cell held, as by a connect about to install its session.
    std::optional held(rt::block_on(p.state->scanner.client->lock()));
    CommandResult answer = platform::fail("not answered");
    auto run = [&]() -> rt::Task<void> { answer = co_await c.run(p); };
    auto task = rt::spawn(c.command, run());
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return p.state->scanner.client->queued() == 1; }));
    p.state->scanner.control->begin_disconnect();
    held.reset();
    rt::block_on(task.join());
    EXPECT_EQ(text_of(answer), c.answer);
    EXPECT_EQ(requests_on(device, 0), 0u);
  }
}

// Regression: a cancelled connect to a device that registered slowly replaced
// the session of a later connect, and a write reached the wrong device.
TEST(ScannerConnect, ASupersededConnectNeverInstallsItsSession) {
  constexpr ClientLimits kLimits{kRoomyLimit, kRoomyLimit};
  struct Case {
    const char* later;
    bool connect_other;
    std::string read_after;
  };
  const std::vector<Case> cases = {
      {"a later connect", true, "[{\"Dint\":2}]"},
      {"a disconnect", false, "Not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.later);
    // Slow enough for the later command to begin while it registers.
    FakeEnipPeer slow({{answer_after(kRunOutLimit, register_reply(kHandle)), serve_all(rr_reply(dint_reply(1)))}});
    FakeEnipPeer fast({session_script(kHandle + 1, {serve_all(rr_reply(dint_reply(2)))})});
    Program p;
    CommandResult slow_answer = platform::fail("not answered");
    auto run_slow = [&]() -> rt::Task<void> { slow_answer = co_await p.connect(slow, kLimits); };
    auto slow_connect = rt::spawn("connect", run_slow());
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return slow.frames(0).size() == 1; }));
    if (c.connect_other) {
      EXPECT_EQ(text_of(rt::block_on(p.connect(fast, kLimits))), "null");
    } else {
      EXPECT_EQ(text_of(rt::block_on(disconnect(p.ctx("disconnect"), {}))), "null");
    }
    rt::block_on(slow_connect.join());
    EXPECT_EQ(text_of(slow_answer), "Connection failed: Superseded by a later connect or disconnect");
    // The overtaken attempt closed its own session.
    EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return slow.client_closed(0); }));
    EXPECT_EQ(text_of(rt::block_on(p.read("T"))), c.read_after);
    EXPECT_EQ(requests_on(slow, 0), 0u);
  }
}

// Regression: a device that refused the symbol browse (status 0x04), and one
// that serves a single session, showed as devices without tags or behind a
// connect timeout. The browse's own session is the second one.
TEST(ScannerBrowse, ARefusedBrowseSaysWhyInsteadOfListingNoTags) {
  constexpr ClientLimits kLimits{kRoomyLimit, kRoomyLimit};
  struct Case {
    const char* device;
    Script browse_session;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"refuses the browse", session_script(kHandle, {serve_all(rr_reply(cip_status_reply(0x81, 0x04)))}),
       "Browse failed: CIP error: status=0x04, ext=0x00"},
      {"serves one session at a time", {silent()},
       "Timeout: The device did not register the browse's session within 5 s (it may serve only one "
       "session at a time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    FakeEnipPeer device({session_script(kHandle, {serve_all(rr_reply(dint_reply(2)))}), c.browse_session});
    Program p;
    ASSERT_EQ(text_of(rt::block_on(p.connect(device, kLimits))), "null");
    // Only the silent browse session runs its limit out.
    const bool runs_out = c.answer.starts_with("Timeout: ");
    const ClientLimits browse_limits{runs_out ? rt::Clock::duration(300ms) : kRoomyLimit, kRoomyLimit};
    EXPECT_EQ(text_of(rt::block_on(browse_tags_with(p.state, browse_limits))), c.answer);
  }
}

// Regression: against a device that holds instances 150 and 151 of class 4 and
// none of 1-3, and one that refused every probe with 0x08, the listing answered
// {"instances":[],"stopped_early":null}, a class without instances. The answer
// now says which instances ended the walk and what the device said to them.
TEST(ScannerListing, AListingThatEndsOnMissesSaysWhatTheDeviceAnswered) {
  const Reply high_instances_only = [](const Frame& req) {
    const Bytes cip = req.cip();
    const int instance = cip.size() >= 6 ? cip[5] : -1;
    if (instance == 150 || instance == 151) return rr_reply({0x81, 0x00, 0x00, 0x00, 0x0A, 0x0B})(req);
    return rr_reply(cip_status_reply(0x81, 0x05))(req);
  };
  struct Case {
    const char* device;
    Reply reply;
    std::string answer;
  };
  const std::string none_in_1_3 = R"({"instances":[],"stopped_early":null,"ended_on_misses":"no answer with data for instances 1)"
                                  "\u2013"
                                  "3: ";
  const std::vector<Case> cases = {
      {"holds only instances 150 and 151", high_instances_only, none_in_1_3 + R"(0x05 path destination unknown"})"},
      {"refuses every probe", rr_reply(cip_status_reply(0x81, 0x08)), none_in_1_3 + R"(0x08 service not supported"})"},
      {"answers every probe without data", rr_reply(cip_status_reply(0x81, 0x00)), none_in_1_3 + R"(0x00 success without data"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    FakeEnipPeer device({session_script(kHandle, {serve_all(c.reply)})});
    Program p;
    ASSERT_EQ(answer_of(call(p, "connect", connect_args(device))), "null");
    EXPECT_EQ(answer_of(call(p, "list_class_instances", {{"classId", 4}})), c.answer);
    // The walk itself is unchanged: three misses in a row end it.
    EXPECT_EQ(requests_on(device, 0), 3u);
  }
}

// A body held back until the test lets it go, as on a loop too busy to start
// its task: the command table's row otherwise as the real one.
struct HeldBack {
  static inline std::shared_ptr<rt::Receiver<int>> gate;
};
template <class A, CommandBody<A> Body>
rt::Task<CommandResult> held_back(CommandContext ctx, A args) {
  co_await HeldBack::gate->recv();
  co_return co_await Body(std::move(ctx), std::move(args));
}
template <class A, CommandBody<A> Body>
CommandEntry held_row(std::string_view name) {
  CommandEntry row(name, kInjectAppState, &run_command<A, &held_back<A, Body>>);
  row.ticket = find_command(command_table(), name)->ticket;
  return row;
}
// A call's keys for each command on the session, as the page sends them.
Json sample_args(std::string_view command) {
  if (command == "read_tags") return {{"tags", Json::array({{{"name", "Q"}}})}};
  if (command == "write_tag") return {{"tag", {{"name", "W"}}}, {"value", {{"Dint", 1}}}};
  if (command == "cip_get_attribute") return {{"classId", 1}, {"instanceId", 1}, {"attributeId", 7}};
  if (command == "cip_set_attribute") {
    return {{"classId", 1}, {"instanceId", 1}, {"attributeId", 7}, {"data", Json::array({1})}};
  }
  if (command == "cip_generic") return {{"service", 1}, {"classId", 1}, {"instanceId", 1}, {"data", Json::array()}};
  if (command == "forward_open" || command == "io_open") return io_open_args();
  if (command == "forward_close") {
    return {{"connectionSerial", 1},
            {"vendorId", 2},
            {"originatorSerial", 3},
            {"connectionPath", Json::array({0x20, 0x04})}};
  }
  if (command == "list_class_instances") return {{"classId", 1}};
  return Json::object();
}

// Regression: a command whose task first ran after a connect to another device
// had begun took that connect's epoch and was answered by the new device
// (get_device_identity, once in 34 trials on a loaded machine). The epoch is
// now taken as the call arrives: here each command's body is held back until a
// connect called after it has installed device B, and it still belongs to A's
// session, which that connect ended. B hears nothing of it.
TEST(ScannerCommands, ACommandBelongsToTheSessionOfItsCallHoweverLateItsTaskRuns) {
  const std::string stopped = "Session closed by disconnect or a new connect";
  struct Case {
    CommandEntry row;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {held_row<ReadTagsArgs, &read_tags>("read_tags"), "Read failed: " + stopped},
      {held_row<WriteTagArgs, &write_tag>("write_tag"), "Write failed: " + stopped},
      {held_row<NoArgs, &get_device_identity>("get_device_identity"), "Protocol error: " + stopped},
      {held_row<CipGetAttributeArgs, &cip_get_attribute>("cip_get_attribute"), "Protocol error: " + stopped},
      {held_row<CipSetAttributeArgs, &cip_set_attribute>("cip_set_attribute"), "Protocol error: " + stopped},
      {held_row<CipGenericArgs, &cip_generic>("cip_generic"), "Protocol error: " + stopped},
      {held_row<ForwardOpenArgs, &forward_open>("forward_open"), "Protocol error: " + stopped},
      {held_row<ForwardCloseArgs, &forward_close>("forward_close"), "Protocol error: " + stopped},
      {held_row<ListClassInstancesArgs, &list_class_instances>("list_class_instances"),
       "Stopped at instance 1: " + stopped},
      {held_row<NoArgs, &browse_tags>("browse_tags"), "Protocol error: " + stopped},
      {held_row<ForwardOpenArgs, &io_open>("io_open"), "Ended by a new connect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.name);
    auto [release, gate] = rt::channel<int>();
    HeldBack::gate = std::make_shared<rt::Receiver<int>>(std::move(gate));
    FakeEnipPeer a({session_script(kHandle, {serve_all(rr_reply(dint_reply(1)))})});
    FakeEnipPeer b({session_script(kHandle + 1, {serve_all(rr_reply(dint_reply(2)))})});
    Program p;
    ASSERT_EQ(answer_of(call(p, "connect", connect_args(a))), "null");

    auto command = std::make_shared<testing::FakeResponder>();
    ASSERT_TRUE(dispatch_command(p.state, {std::string(c.row.name), sample_args(c.row.name), "main", command, p.app},
                                 std::span<const CommandEntry>(&c.row, 1)));
    // Called after it, it runs to its end first.
    EXPECT_EQ(answer_of(call(p, "connect", connect_args(b))), "null");
    release.send(1);
    EXPECT_EQ(answer_of(command), c.answer);
    EXPECT_EQ(requests_on(a, 0), 0u);
    EXPECT_EQ(requests_on(b, 0), 0u);
    EXPECT_EQ(b.connection_count(), 1u);
    HeldBack::gate.reset();
  }
}

// Regression: with disconnect's task held back (as on a busy loop), a read_tags
// called after it was answered with the old device's value, and an io_open
// called after it opened an I/O connection whose reader outlived the
// disconnect. A command called after a disconnect now answers "Not connected"
// at once, however late that disconnect's task runs, and the device hears
// nothing of it.
TEST(ScannerCommands, ACommandCalledAfterADisconnectIsNotConnectedHoweverLateItsTaskRuns) {
  const std::vector<std::string> commands = {
      "read_tags",   "write_tag",    "get_device_identity", "cip_get_attribute",    "cip_set_attribute",
      "cip_generic", "forward_open", "forward_close",       "list_class_instances", "io_open"};
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    auto [release, gate] = rt::channel<int>();
    HeldBack::gate = std::make_shared<rt::Receiver<int>>(std::move(gate));
    FakeEnipPeer a({session_script(kHandle, {serve_all(rr_reply(dint_reply(1)))}), io_session(0xA)});
    Program p;
    ASSERT_EQ(answer_of(call(p, "connect", connect_args(a))), "null");

    const CommandEntry held = held_row<NoArgs, &disconnect>("disconnect");
    auto disconnecting = std::make_shared<testing::FakeResponder>();
    ASSERT_TRUE(dispatch_command(p.state, {"disconnect", Json::object(), "main", disconnecting, p.app},
                                 std::span<const CommandEntry>(&held, 1)));
    EXPECT_EQ(answer_of(call(p, command, sample_args(command))), "Not connected");
    release.send(1);
    EXPECT_EQ(answer_of(disconnecting), "null");
    EXPECT_EQ(requests_on(a, 0), 0u);
    EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return a.client_closed(0); }));
    // No I/O session was opened, so no reader can outlive the disconnect.
    EXPECT_EQ(a.connection_count(), 1u);
    EXPECT_FALSE(has_io(p));
    EXPECT_EQ(io_events(p), 0u);
    HeldBack::gate.reset();
  }
}

// The mirror: a command called while a connect is under way waits for it and
// belongs to the session it brings, not to the one it replaces.
TEST(ScannerCommands, ACommandCalledDuringAConnectBelongsToTheNewSession) {
  FakeEnipPeer a({session_script(kHandle, {serve_all(rr_reply(dint_reply(1)))})});
  FakeEnipPeer late({{answer_after(kRunOutLimit, register_reply(kHandle + 1)), serve_all(rr_reply(dint_reply(2)))}});
  Program p;
  ASSERT_EQ(answer_of(call(p, "connect", connect_args(a))), "null");
  const auto connect_late = call(p, "connect", connect_args(late));
  const auto read = call(p, "read_tags", {{"tags", Json::array({{{"name", "T"}}})}});
  EXPECT_EQ(answer_of(read), R"([{"Dint":2}])");
  EXPECT_EQ(answer_of(connect_late), "null");
  EXPECT_EQ(requests_on(a, 0), 0u);
}

// Regression: after disconnect had answered, io_open still opened an I/O
// connection to the last device and its samples flowed; with a connect to B
// under way, io_open opened to A and its reader ran on. io_open now opens only
// for the session it was called in.
TEST(ScannerIo, IoOpenOpensOnlyForTheSessionItWasCalledIn) {
  struct Case {
    const char* when;
    bool disconnect_first;    // disconnect, answered, before io_open
    Script b_session;         // B's scanner session, connected to after A (none: no connect)
    bool disconnect_after;    // disconnect called right after io_open
    std::string answer;
    std::size_t a_connections, b_connections;  // scanner and I/O sessions each device saw
  };
  // Late enough for io_open and a disconnect to be called while B registers.
  const Script registers_late = {answer_after(kRunOutLimit, register_reply(kHandle + 1)),
                                 serve_all(rr_reply(dint_reply(2)))};
  const Script refuses_late = {answer_after(kRunOutLimit, register_reply(0, 0x69))};
  const std::string opened = R"({"o_to_t_connection_id":0,"t_to_o_connection_id":0,"connection_serial":3,)"
                             R"("vendor_id":4,"originator_serial":5})";
  const std::vector<Case> cases = {
      {"after a disconnect", true, {}, false, "Not connected", 1, 0},
      {"during a connect to a device that registers late", false, registers_late, false, opened, 1, 2},
      {"during that connect, then a disconnect", false, registers_late, true, "Ended by disconnect", 1, 1},
      {"during a connect that fails: the session left in place", false, refuses_late, false, opened, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    FakeEnipPeer a({session_script(kHandle, {serve_all(rr_reply(dint_reply(1)))}), io_session(0xA)});
    FakeEnipPeer b({c.b_session.empty() ? Script{silent()} : c.b_session, io_session(0xB)});
    Program p;
    ASSERT_EQ(answer_of(call(p, "connect", connect_args(a))), "null");
    if (c.disconnect_first) {
      ASSERT_EQ(answer_of(call(p, "disconnect", Json::object())), "null");
    }
    std::shared_ptr<testing::FakeResponder> connect_b;
    if (!c.b_session.empty()) connect_b = call(p, "connect", connect_args(b));
    const auto io = call(p, "io_open", io_open_args());
    if (c.disconnect_after) {
      EXPECT_EQ(answer_of(call(p, "disconnect", Json::object())), "null");
    }
    EXPECT_EQ(answer_of(io), c.answer);
    if (connect_b) answer_of(connect_b);

    // The samples come from the device it opened to, and from no other.
    if (c.answer == opened) {
      ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return io_events(p) == 3; }));
      const std::uint32_t id = c.b_connections == 2 ? 0xB : 0xA;
      for (const auto& e : p.app->events()) {
        if (e.name == "enip://io") {
          EXPECT_EQ(e.payload["connection_id"], id);
        }
      }
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(a.connection_count(), c.a_connections);
    EXPECT_EQ(b.connection_count(), c.b_connections);
    if (c.answer != opened) {
      EXPECT_EQ(io_events(p), 0u);
    }
    // Whatever was opened ends with its session.
    EXPECT_EQ(answer_of(call(p, "disconnect", Json::object())), "null");
    EXPECT_FALSE(has_io(p));
  }
}

// Regression: against a device that read our Forward Open one byte out of step,
// forward_open answered OK with a connection serial, vendor id and originator
// serial none of which it had sent. Such a reply is an error naming both
// triads, and nothing counts as opened: io_open starts no reader and closes
// its session.
TEST(ScannerAgainstAMisansweringDevice, AForwardOpenOrCloseReplyForAnotherConnectionIsAnError) {
  const std::string sent = ", sent 3/4/5";
  const std::string mismatch = " reply does not match the request: connection serial/vendor id/originator serial ";
  struct Case {
    const char* command;
    Reply reply;
    std::function<std::shared_ptr<testing::FakeResponder>(const Program&)> run;
    std::string answer;
  };
  const Json close_args = {{"connectionSerial", 3}, {"vendorId", 4}, {"originatorSerial", 5},
                           {"connectionPath", Json::array({0x20, 0x04, 0x24, 0x65})}};
  const std::vector<Case> cases = {
      {"forward_open", forward_open_echo(1), [](const Program& p) { return call(p, "forward_open", io_open_args()); },
       "Protocol error: ForwardOpen" + mismatch + "1024/1280/16777216" + sent},
      {"forward_close", forward_close_echo(1),
       [&](const Program& p) { return call(p, "forward_close", close_args); },
       "Protocol error: ForwardClose" + mismatch + "1024/1280/33554432" + sent},
      {"io_open", forward_open_echo(1), [](const Program& p) { return call(p, "io_open", io_open_args()); },
       "ForwardOpen" + mismatch + "1024/1280/16777216" + sent},
      // In step, as this system's adapter answers: taken.
      {"forward_open in step", forward_open_echo(), [](const Program& p) { return call(p, "forward_open", io_open_args()); },
       R"({"o_to_t_connection_id":0,"t_to_o_connection_id":0,"connection_serial":3,"vendor_id":4,"originator_serial":5})"},
      {"forward_close in step", forward_close_echo(),
       [&](const Program& p) { return call(p, "forward_close", close_args); }, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Connection 0: the scanner session; 1: io_open's own.
    FakeEnipPeer device({session_script(kHandle, {serve_all(c.reply)}), session_script(kHandle + 1, {serve_all(c.reply)})});
    Program p;
    ASSERT_EQ(answer_of(call(p, "connect", connect_args(device))), "null");
    EXPECT_EQ(answer_of(c.run(p)), c.answer);
    if (std::string(c.command) == "io_open") {
      EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return device.client_closed(1); }));
      EXPECT_FALSE(has_io(p));
    }
  }
}

// Records beyond the capture's cap are dropped and one event says how many.
TEST(PacketForwarder, SaysHowManyRecordsWereDropped) {
  auto app = std::make_shared<testing::FakeAppHandle>();
  auto [sink, records] = zel_enip::client::make_capture_channel(2, 1 << 20);
  for (int i = 0; i < 5; ++i) sink.send(zel_enip::types::PacketRecord{});
  { auto gone = std::move(sink); }
  rt::block_on(packet_forwarder(app, std::move(records)));
  std::vector<std::string> names;
  for (const auto& e : app->events()) names.push_back(e.name + " " + e.payload.dump());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].rfind("enip://packet {", 0), 0u);
  EXPECT_EQ(names[1].rfind("enip://packet {", 0), 0u);
  EXPECT_EQ(names[2], R"(enip://packets-dropped {"dropped":3})");
}

// Frames captured together reach the pages as one run, not one piece of work each.
TEST(PacketForwarder, SendsQueuedRecordsAsOneRun) {
  struct Runs : testing::FakeAppHandle {
    std::vector<std::size_t> sizes;
    void emit_all(std::string_view event, std::vector<Json> payloads) override {
      sizes.push_back(payloads.size());
      FakeAppHandle::emit_all(event, std::move(payloads));
    }
  };
  auto app = std::make_shared<Runs>();
  auto [sink, records] = zel_enip::client::make_capture_channel();
  for (std::uint32_t i = 0; i < 300; ++i) sink.send(zel_enip::types::PacketRecord{zel_enip::types::PacketDirection::Tx, 0x6F, i, 0, {}});
  { auto gone = std::move(sink); }
  rt::block_on(packet_forwarder(app, std::move(records)));
  EXPECT_EQ(app->sizes, std::vector<std::size_t>{300});
  ASSERT_EQ(app->events().size(), 300u);
  EXPECT_EQ(app->events()[299].payload["session"], 299);
}

}  // namespace
}  // namespace tarnwick_lib::scanner::scanner_hostile_peer_test
