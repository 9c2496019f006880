/*
 * Exercises the simulator commands on loopback, each test with a fresh Sim holding its own app
 * state and fake app handle. Sim wraps each command and waits for its result. It reads the tag
 * table back through the adapter's server state and polls the recorded events under a time bound.
 * Raw sockets check from outside whether a port listens or answers ListIdentity, or hold a port so
 * that a start must fail. The last tests read UDT definitions from JSON and build structure
 * templates without any device.
 */
#include "app/native/sim_commands.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/adapter_commands.hpp"
#include "app/native/test_support.hpp"
#include "tests/support/test_limits.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/packets/list_identity.hpp"
#include "zel_enip/sim/point_sets_fixture.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::simulator::sim_commands_test {
namespace {

using namespace std::chrono_literals;
using tarnwick_test::kRoomyLimit;
namespace fixtures = zel_enip::sim::fixtures;
using testing::FakeAppHandle;
using types::CipDataType;
using types::CipValue;
using Events = std::vector<FakeAppHandle::Event>;

// Tests bind loopback only; the command itself binds every interface.
constexpr const char* kLoopback = "127.0.0.1";

// Binds a loopback socket of the given type; port 0 lets the system pick one. Returns -1 when the
// bind fails.
int socket_on(int type, std::uint16_t port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the bound port, which is how a socket bound to port 0 learns its number.
std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A port number free on loopback for both TCP and UDP just now.
std::uint16_t free_port() {
  const auto port = testing::free_loopback_port();
  // The 0 is still returned, and sim_start then refuses it with the port text.
  if (port == 0) ADD_FAILURE() << "no free port";
  return port;
}

// True only if a TCP connect succeeds, that is, only if something listens on the port.
bool tcp_accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Sends one ListIdentity request from an ephemeral UDP port and waits up to 2000 ms for any
// datagram; the reply's content is not checked.
bool list_identity_answered(std::uint16_t port) {
  const int fd = socket_on(SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const auto request = zel_enip::packets::build_list_identity_request();
  ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLIN, 0};
  const bool answered = ::poll(&p, 1, 2000) == 1;
  ::close(fd);
  return answered;
}

template <class T>
std::vector<T> parse_list(std::string_view text) {
  // On a parse error the test is marked failed and an empty list is returned, so the caller goes
  // on with no points.
  auto read = platform::json::from_json_text<std::vector<T>>(text);
  EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message());
  return read.ok() ? *read : std::vector<T>{};
}

// One simulator environment per test. The destructor stops whatever runs, so a test that ends
// early leaves no listener behind; a stop with nothing running also answers null.
struct Sim {
  AppStatePtr state = make_app_state();
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();

  ~Sim() { static_cast<void>(stop()); }

  CommandResult start(std::vector<SimPointDef> points, std::vector<SimUdtDef> udts, std::uint16_t port) {
    // Goes through sim_start_on so that the loopback address is bound.
    return rt::block_on(sim_start_on(kLoopback, app, state, {std::move(points), std::move(udts), port}));
  }
  // Started with `points` on a free port: where a client reaches it.
  std::optional<types::EnipConfig> start_on_loopback(std::string_view points) {
    const auto port = free_port();
    // No target when the start fails; callers assert on that.
    if (!start(parse_list<SimPointDef>(points), {}, port).ok()) return std::nullopt;
    types::EnipConfig target;
    target.host = kLoopback;
    target.port = port;
    return target;
  }
  CommandResult stop() { return rt::block_on(sim_stop(ctx(), {})); }
  CommandResult set_value(std::string key, double value) { return rt::block_on(sim_set_value(ctx(), {key, value})); }
  CommandResult set_bool(std::string key, bool active) { return rt::block_on(sim_set_bool(ctx(), {key, active})); }
  bool status() {
    auto r = rt::block_on(sim_status(ctx(), {}));
    // Anything but a successful boolean true reads as not running.
    return r.ok() && r->is_boolean() && r->get<bool>();
  }
  CommandContext ctx() const { return {"sim", app, state}; }

  zel_enip::server::TagTable tags() {
    // Two locks in turn: the server-state pointer is copied out under adapter, then the table is
    // copied under its own tags lock, so the test never holds both.
    auto adapter_state = rt::block_on([](AppStatePtr s) -> rt::Task<std::optional<zel_enip::server::ServerStatePtr>> {
      auto adapter = co_await s->adapter->lock();
      co_return adapter->server_state;
    }(state));
    // No server state, as after a stop, gives an empty table.
    if (!adapter_state) return {};
    return rt::block_on([](zel_enip::server::ServerStatePtr s) -> rt::Task<zel_enip::server::TagTable> {
      auto locked = co_await s->tags.lock();
      co_return *locked;
    }(*adapter_state));
  }

  // Waits (bounded) until `done` holds over the events.
  bool wait_events(const std::function<bool(const Events&)>& done, std::chrono::milliseconds limit = kRoomyLimit) {
    // Checks every 10 ms until the deadline and once more after it, so a condition met at the last
    // moment still counts.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done(app->events())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done(app->events());
  }
};

std::size_t count(const Events& events, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.name == name ? 1 : 0;
  return n;
}

// A good start answers {"port":N} with the port asked for. Two ticks prove the loop runs, and the
// last one is inspected: three points, the third shown as Off. The same three tags must sit in the
// adapter's table with their types and initial values.
TEST(SimStart, AnswersSimInfoThenTicksWithTheDefaultTags) {
  Sim sim;
  const auto port = free_port();
  auto answer = sim.start(parse_list<SimPointDef>(fixtures::kDefaultPoints), {}, port);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(types::write_json(*answer), R"({"port":)" + std::to_string(port) + "}");
  EXPECT_TRUE(sim.status());
  ASSERT_TRUE(sim.wait_events([](const Events& e) { return count(e, "sim-tick") >= 2; }));
  Json tick;
  for (const auto& e : sim.app->events())
    if (e.name == "sim-tick") tick = e.payload;
  EXPECT_EQ(tick["port"], port);
  EXPECT_EQ(tick["running"], true);
  ASSERT_EQ(tick["points"].size(), 3u);
  EXPECT_EQ(tick["points"][2]["display"], "Off");
  EXPECT_TRUE(sim.wait_events([](const Events& e) {
    for (const auto& ev : e)
      if (ev.name == "server-log" && ev.payload["service"] == "server") return true;
    return false;
  }));
  const auto tags = sim.tags();
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags.at("Program:Main.Tag1").data_type, CipDataType::Dint);
  EXPECT_EQ(tags.at("Program:Main.Tag3").value, CipValue::of_bool(false));
}

TEST(SimStart, RefusesPortZeroBeforeAnythingRuns) {
  Sim sim;
  // Port 0 is refused with the fixed text, and no device appears.
  auto answer = sim.start({}, {}, 0);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "Simulator port must be between 1 and 65535");
  EXPECT_FALSE(sim.status());
  // Through the command table too.
  testing::FakeResponder responder;
  auto r = std::make_shared<testing::FakeResponder>();
  // The same refusal through dispatch_command as the page sends it: the responder gets ok false
  // and the same error text.
  ASSERT_TRUE(dispatch_command(sim.state, {"sim_start", Json::parse(R"({"points":[],"udts":[],"port":0})"), "main", r,
                                           sim.app}));
  auto got = r->wait();
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->error, "Simulator port must be between 1 and 65535");
}

// The motor fixture's twelve points plus one structure tag give 13 tags.
TEST(SimStart, ServesTheMotorTemplateWithItsPackedStructureTag) {
  Sim sim;
  auto answer = sim.start(parse_list<SimPointDef>(fixtures::kMotorPoints), parse_list<SimUdtDef>(fixtures::kMotorUdts),
                          free_port());
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  const auto tags = sim.tags();
  EXPECT_EQ(tags.size(), 13u);
  const auto& drive_info = tags.at("Program:Main.Motor1.DriveInfo");
  EXPECT_EQ(drive_info.data_type, CipDataType::Dint);
  EXPECT_EQ(drive_info.template_id, std::optional<std::uint16_t>(1));
  types::CipTemplateDef expected{"DriveInfo",
                                 {{"RatedSpeed", CipDataType::Real, 1},
                                  {"RatedCurrent", CipDataType::Real, 1},
                                  {"RatedPower", CipDataType::Real, 1},
                                  {"Poles", CipDataType::Dint, 1}},
                                 1};
  // The structure tag holds its packed instance: three REALs and one DINT at 4 bytes each make 16
  // bytes.
  EXPECT_EQ(drive_info.value, CipValue::of_bytes(expected.pack_instance({1450, 12.4, 7.5, 4})));
  EXPECT_EQ(drive_info.value.get_if<platform::Bytes>()->size(), 16u);

  // The table names the structure tag by its template, beside the points' types.
  const auto rows = rt::block_on(server_read_tags(sim.ctx(), {}));
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::map<std::string, std::string> type_of;
  for (const auto& row : *rows) type_of[row[0].get<std::string>()] = row[1].get<std::string>();
  EXPECT_EQ(type_of["Program:Main.Motor1.DriveInfo"], "STRUCT DriveInfo");
  EXPECT_EQ(type_of["Program:Main.Motor1.Speed"], "REAL");
  EXPECT_EQ(type_of["Program:Main.Motor1.Mode"], "DINT");
  EXPECT_EQ(type_of["Program:Main.Motor1.Status.Running"], "BOOL");
}

// A second start on the same port must succeed at once, since the old device is stopped and closed
// first, and its tags replace the old ones completely. After a stop the port can be taken again
// and answers ListIdentity, yet no server-log event may mention ListIdentity.
TEST(SimStart, ReplacesARunningDeviceOnTheSamePortAtOnce) {
  Sim sim;
  const auto port = free_port();
  ASSERT_TRUE(sim.start(parse_list<SimPointDef>(fixtures::kDefaultPoints), {}, port).ok());
  auto again = sim.start(parse_list<SimPointDef>(fixtures::kTankPoints), {}, port);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(sim.tags().count("Program:Main.Tank[1].Level"), 1u);
  EXPECT_EQ(sim.tags().count("Program:Main.Tag1"), 0u);
  ASSERT_TRUE(sim.stop().ok());
  auto after_stop = sim.start(parse_list<SimPointDef>(fixtures::kDefaultPoints), {}, port);
  ASSERT_TRUE(after_stop.ok()) << after_stop.error().message();
  EXPECT_TRUE(list_identity_answered(port));
  for (const auto& e : sim.app->events()) {
    EXPECT_FALSE(e.name == "server-log" && e.payload["message"].get<std::string>().find("ListIdentity") !=
                                               std::string::npos)
        << e.payload["message"];
  }
}

TEST(SimStart, OverlappingStartsLeaveExactlyOneDevice) {
  Sim sim;
  const std::vector<std::uint16_t> ports = {free_port(), free_port(), free_port()};
  std::vector<std::thread> starters;
  std::vector<bool> ok(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    // Every start must succeed, since each waits for the sim_device lock and then replaces the
    // device before it.
    starters.emplace_back([&, i] { ok[i] = sim.start({}, {}, ports[i]).ok(); });
  }
  for (auto& t : starters) t.join();
  for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_TRUE(ok[i]) << ports[i];
  int listening = 0;
  for (auto port : ports) listening += tcp_accepts(port) ? 1 : 0;
  // Only the last device to start still listens; each earlier one was stopped by its successor.
  EXPECT_EQ(listening, 1);
  EXPECT_TRUE(sim.status());
  ASSERT_TRUE(sim.stop().ok());
  for (auto port : ports) EXPECT_FALSE(tcp_accepts(port)) << port;
}

TEST(SimStart, AFailedStartLeavesTheCellsAsTheyWere) {
  Sim sim;
  // The holder listens on a system-chosen port so that the simulator's bind there fails.
  const int holder = socket_on(SOCK_STREAM, 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  const auto taken = port_of(holder);
  ASSERT_TRUE(sim.start(parse_list<SimPointDef>(fixtures::kDefaultPoints), {}, free_port()).ok());
  // The old device is taken out and stopped before the bind fails, so nothing runs afterwards.
  auto failed = sim.start({}, {}, taken);
  ::close(holder);
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().message().empty());
  EXPECT_FALSE(sim.status());  // the old device was stopped first
  // The points of the last good start stay known; no device takes them.
  auto set = sim.set_value("tag2", 1);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().message(), "Simulator not running");
}

TEST(SimSetters, ConvertByThePointsStoreRules) {
  Sim sim;
  ASSERT_TRUE(sim.start(parse_list<SimPointDef>(fixtures::kTankPoints), {}, free_port()).ok());
  auto motor = parse_list<SimPointDef>(fixtures::kMotorPoints);
  // The motor start replaces the tank device, so the setters see only the motor points.
  ASSERT_TRUE(sim.start(motor, {}, free_port()).ok());

  struct Case {
    std::string what;
    std::function<CommandResult(Sim&)> call;
    std::string tag;
    CipValue expected;
  };
  // Each case names the call, the tag it lands in and the stored value: 0.7 on a digital point
  // becomes true, 2.5 on a DINT becomes 3, a REAL is kept as a float, and set_bool true on a REAL
  // point stores 1.0.
  const std::vector<Case> cases = {
      {"digital 0.7", [](Sim& s) { return s.set_value("running", 0.7); }, "Program:Main.Motor1.Status.Running",
       CipValue::of_bool(true)},
      {"dint 2.5", [](Sim& s) { return s.set_value("mode", 2.5); }, "Program:Main.Motor1.Mode", CipValue::of_dint(3)},
      {"real", [](Sim& s) { return s.set_value("speedRef", 1200.5); }, "Program:Main.Motor1.SpeedReference",
       CipValue::of_real(1200.5f)},
      {"bool on a real point", [](Sim& s) { return s.set_bool("speedRef", true); },
       "Program:Main.Motor1.SpeedReference", CipValue::of_real(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = c.call(sim);
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    // A good set answers JSON null.
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(sim.tags().at(c.tag).value, c.expected);
  }
  // The snapshot then reads it as 1.
  ASSERT_TRUE(sim.wait_events([](const Events& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == "sim-tick") return it->payload["points"][11]["value"] == 1;
    return false;
  }));
  // An unknown key and a key that differs only in case both fail, because keys are matched
  // exactly.
  for (const auto& e : {sim.set_value("nope", 1), sim.set_bool("SpeedRef", true)}) {
    ASSERT_FALSE(e.ok());
  }
  EXPECT_EQ(sim.set_value("nope", 1).error().message(), "Unknown point key: nope");
  EXPECT_EQ(sim.set_bool("SpeedRef", true).error().message(), "Unknown point key: SpeedRef");
}

TEST(SimStop, StopsClearsAndClosesTheDevicePanel) {
  Sim sim;
  const auto port = free_port();
  ASSERT_TRUE(sim.start(parse_list<SimPointDef>(fixtures::kDefaultPoints), {}, port).ok());
  // The fake handle gets a device-panel window so that the stop has something to close.
  sim.app->add_window("device-panel");
  auto first = sim.stop();
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->is_null());
  EXPECT_FALSE(sim.status());
  // The port is free as soon as the stop answers, since the device was closed before that.
  EXPECT_FALSE(tcp_accepts(port));
  EXPECT_TRUE(sim.tags().empty());  // adapter server_state emptied
  // sim_points was cleared, so the key itself is now unknown, rather than the device missing.
  EXPECT_EQ(sim.set_value("tag2", 1).error().message(), "Unknown point key: tag2");
  // A second stop with nothing running still answers null.
  auto second = sim.stop();
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->is_null());
  EXPECT_FALSE(sim.status());
  const auto calls = sim.app->calls();
  // Only the first stop closes the panel.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close device-panel"), 1);
  const auto ticks = count(sim.app->events(), "sim-tick");
  // No new sim-tick may arrive in the 400 ms after the stop.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(count(sim.app->events(), "sim-tick"), ticks) << "a stopped device still ticks";
  // The stop told every window with one last snapshot, not running; the second
  // stop, of nothing, told nothing.
  std::vector<platform::json::Json> stopped;
  for (const auto& e : sim.app->events())
    if (e.name == "sim-tick" && e.payload["running"] == false) stopped.push_back(e.payload);
  // Exactly one not-running tick, carrying the stopped port and no points.
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["port"], port);
  EXPECT_TRUE(stopped[0]["points"].empty());
}

// A real client write must appear first as a server-log write entry and then as sim-written with
// the point's key and value.
TEST(SimEvents, AClientWriteGivesServerLogThenSimWritten) {
  Sim sim;
  const auto target = sim.start_on_loopback(fixtures::kMotorPoints);
  ASSERT_TRUE(target);
  auto wrote = rt::block_on([](types::EnipConfig cfg) -> rt::Task<bool> {
    auto client = co_await zel_enip::client::EnipClient::connect(cfg);
    if (!client) co_return false;
    types::CipTag ref{"Program:Main.Motor1.SpeedReference", CipDataType::Real, 1, std::nullopt};
    auto done = co_await client->write(ref, CipValue::of_real(1500));
    co_await client->disconnect();
    co_return done.ok();
  }(*target));
  ASSERT_TRUE(wrote);
  ASSERT_TRUE(sim.wait_events([](const Events& e) { return count(e, "sim-written") >= 1; }));
  const auto events = sim.app->events();
  // events.size() marks not found; only the first matching index of each kind is kept.
  std::size_t write_log = events.size(), written = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == "server-log" && events[i].payload["service"] == "write" && write_log == events.size())
      write_log = i;
    if (events[i].name == "sim-written" && written == events.size()) written = i;
  }
  ASSERT_LT(write_log, events.size());
  EXPECT_LT(write_log, written);
  EXPECT_EQ(types::write_json(events[written].payload), R"({"key":"speedRef","value":1500})");
  EXPECT_EQ(events[write_log].payload["tag_name"], "Program:Main.Motor1.SpeedReference");
}

// Two clients polling one tag in turns: the page gets each tick's reads as one
// line with their count, not one event per read, and the counts add up.
TEST(SimEvents, RepeatedReadsReachThePageAsOneCountedLinePerTick) {
  Sim sim;
  const auto target = sim.start_on_loopback(fixtures::kDefaultPoints);
  ASSERT_TRUE(target);
  // Each of two clients reads Program:Main.Tag1 this many times in turn, so the log must account
  // for 800 reads in all.
  constexpr int kReadsEach = 400;
  auto read = rt::block_on([](types::EnipConfig cfg) -> rt::Task<bool> {
    auto a = co_await zel_enip::client::EnipClient::connect(cfg);
    auto b = co_await zel_enip::client::EnipClient::connect(cfg);
    if (!a || !b) co_return false;
    const std::vector<types::CipTag> tag{{"Program:Main.Tag1", CipDataType::Dint, 1, std::nullopt}};
    bool ok = true;
    for (int i = 0; i < kReadsEach && ok; ++i) {
      auto first = co_await a->read(tag);
      auto second = co_await b->read(tag);
      ok = first.ok() && second.ok();
    }
    co_await a->disconnect();
    co_await b->disconnect();
    co_return ok;
  }(*target));
  ASSERT_TRUE(read);

  const std::string text = "Read Program:Main.Tag1 = 0";
  // Sums the reads the log reports: a plain line counts 1 and a line ending in (×n) counts n, so
  // two plain lines and one (×798) add up to 800. Any other read line fails the test.
  auto counted = [&](const Events& events) {
    long n = 0;
    for (const auto& e : events) {
      if (e.name != "server-log" || e.payload["service"] != "read") continue;
      const auto message = e.payload["message"].get<std::string>();
      long times = 1;
      // When sscanf does not match, times stays 1 and the line is reported.
      if (message != text && std::sscanf(message.c_str(), "Read Program:Main.Tag1 = 0 (\u00D7%ld)", &times) != 1) {
        ADD_FAILURE() << message;
      }
      n += times;
    }
    return n;
  };
  // Waits until at least 800 are counted, then requires exactly 800, so no read is logged twice.
  ASSERT_TRUE(sim.wait_events([&](const Events& e) { return counted(e) >= 2 * kReadsEach; }));
  EXPECT_EQ(counted(sim.app->events()), 2 * kReadsEach);
  // A tick's log comes after its snapshot: between two snapshots, one line.
  std::size_t lines_in_tick = 0;
  for (const auto& e : sim.app->events()) {
    // Each sim-tick starts a new count, and a second read line before the next tick fails.
    if (e.name == "sim-tick") lines_in_tick = 0;
    if (e.name == "server-log" && e.payload["service"] == "read") {
      EXPECT_EQ(++lines_in_tick, 1u);
    }
  }
}

TEST(SimUdtJson, ReadsBothFormsAndRefusesWithTheReaderTexts) {
  // The array form of a member may leave out the value, which then reads as 0; members inside a
  // UDT may mix the array and object forms.
  auto member = platform::json::from_json_text<SimUdtMember>(R"(["Poles","Dint"])");
  ASSERT_TRUE(member.ok());
  EXPECT_EQ(*member, (SimUdtMember{"Poles", "Dint", 0}));
  auto udt = platform::json::from_json_text<SimUdtDef>(R"(["T",7,"Name",[["a","Real",1.5],{"name":"b","data_type":"bool"}]])");
  ASSERT_TRUE(udt.ok()) << udt.error().message();
  EXPECT_EQ(*udt, (SimUdtDef{"T", 7, "Name", {{"a", "Real", 1.5}, {"b", "bool", 0}}}));

  struct Case {
    std::string text;
    bool udt;
    std::string message;
  };
  // Each case is one malformed text and the exact message the reader must give, for a member or a
  // whole UDT as the udt flag says.
  const std::vector<Case> cases = {
      {R"(["Poles"])", false, "invalid length 1, expected struct SimUdtMember with 3 elements"},
      {R"(["Poles","Dint",1,2])", false, "invalid length 4, expected fewer elements in array"},
      {R"({"name":"a"})", false, "missing field `data_type`"},
      {R"({"name":"a","data_type":"dint","value":"1"})", false, "invalid type: string \"1\", expected f64"},
      {R"(5)", false, "invalid type: integer `5`, expected struct SimUdtMember"},
      {R"(["T",1,"N"])", true, "invalid length 3, expected struct SimUdtDef with 4 elements"},
      {R"(["T",1,"N",[],1])", true, "invalid length 5, expected fewer elements in array"},
      {R"({"tag":"T","template_id":70000,"template_name":"N","members":[]})", true,
       "invalid value: integer `70000`, expected u16"},
      {R"({"tag":"T","template_id":1,"template_name":"N","members":{}})", true,
       "invalid type: map, expected a sequence"},
      {R"({"tag":"T","template_id":1,"members":[]})", true, "missing field `template_name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = c.udt ? platform::json::from_json_text<SimUdtDef>(c.text).error().message()
                                      : platform::json::from_json_text<SimUdtMember>(c.text).error().message();
    EXPECT_EQ(message, c.message);
  }
  Json twice = Json::object();
  // Appended straight to the object's storage so that the key name appears twice, which the reader
  // must reject.
  twice.get_ref<Json::object_t&>().push_back({"name", "a"});
  twice.get_ref<Json::object_t&>().push_back({"data_type", "dint"});
  twice.get_ref<Json::object_t&>().push_back({"name", "b"});
  EXPECT_EQ(platform::json::from_json<SimUdtMember>(twice).error().message(), "duplicate field `name`");
  // SimInfo writes only its port.
  EXPECT_EQ(types::write_json(platform::json::to_json(SimInfo{44818})), R"({"port":44818})");
}

TEST(SimStructure, LowerCasesMemberTypesAndPacksTheValues) {
  // Type names match without regard to case, and any unknown name, the empty one included, falls
  // back to REAL.
  const std::vector<std::pair<std::string, CipDataType>> types_by_name = {
      {"Real", CipDataType::Real}, {"DINT", CipDataType::Dint}, {"dint", CipDataType::Dint},
      {"Bool", CipDataType::Bool}, {"SInt", CipDataType::Sint}, {"Int", CipDataType::Int},
      {"LINT", CipDataType::Lint}, {"String", CipDataType::Real}, {"dword", CipDataType::Real},
      {"", CipDataType::Real},     {"float", CipDataType::Real},
  };
  for (const auto& [name, type] : types_by_name) EXPECT_EQ(udt_data_type(name), type) << name;

  auto udts = parse_list<SimUdtDef>(fixtures::kMotorUdts);
  ASSERT_EQ(udts.size(), 1u);
  // The fixture's single UDT builds the DriveInfo template with id 1 and a structure tag typed
  // DINT that carries the template id and the packed instance as its initial value.
  auto built = build_sim_structure(udts[0]);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->templ.name, "DriveInfo");
  EXPECT_EQ(built->templ.template_id, 1u);
  ASSERT_EQ(built->templ.members.size(), 4u);
  EXPECT_EQ(built->templ.members[3], (types::CipTemplateMember{"Poles", CipDataType::Dint, 1}));
  EXPECT_EQ(built->tag.name, "Program:Main.Motor1.DriveInfo");
  EXPECT_EQ(built->tag.data_type, CipDataType::Dint);
  EXPECT_EQ(built->tag.template_id, std::optional<std::uint16_t>(1));
  EXPECT_EQ(built->tag.initial_value, CipValue::of_bytes(built->templ.pack_instance({1450, 12.4, 7.5, 4})));

  // A structure too large for the template's sizes is refused, not wrapped.
  SimUdtDef huge{"Big", 2, "Big", std::vector<SimUdtMember>(20000, {"m", "lint", 0})};
  auto refused = build_sim_structure(huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("too large"), std::string::npos);
  Sim sim;
  // The same UDT given to a start fails before any device runs.
  auto answer = sim.start({}, {huge}, free_port());
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(sim.status());
}

}  // namespace
}  // namespace tarnwick_lib::simulator::sim_commands_test
