// The program's own scanner against its own simulator on 127.0.0.1, through the
// command table as the page calls it: connect, browse, structure template
// reads, polling, a write reported as "sim-written", identity, and discovery
// aimed at the responder (never a broadcast here).
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/commands.hpp"
#include "app/native/sim_commands.hpp"
#include "app/native/test_support.hpp"
#include "tests/support/test_limits.hpp"
#include "zel_enip/client/discovery.hpp"
#include "zel_enip/sim/point_sets_fixture.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::sim_scanner_e2e_test {
namespace {

using namespace std::chrono_literals;
using tarnwick_test::kRoomyLimit;
namespace fixtures = zel_enip::sim::fixtures;
using testing::FakeAppHandle;
using testing::FakeResponder;
using types::CipDataType;
using Events = std::vector<FakeAppHandle::Event>;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kMotor = "Program:Main.Motor1.";

std::string motor(std::string_view member) { return std::string(kMotor) + std::string(member); }

Json tag_json(std::string name, std::string_view data_type) {
  return {{"name", std::move(name)}, {"data_type", data_type}};
}

// One program: its state and window handle, a simulator on loopback and the
// page's commands.
struct Program {
  AppStatePtr state = make_app_state();
  std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
  std::uint16_t port = 0;

  ~Program() {
    call("disconnect", Json::object());
    call("sim_stop", Json::object());
  }

  FakeResponder::Answer call(const std::string& command, Json args) {
    auto responder = std::make_shared<FakeResponder>();
    EXPECT_TRUE(dispatch_command(state, {command, std::move(args), "main", responder, app})) << command;
    auto answer = responder->wait();
    EXPECT_TRUE(answer) << command << " was never answered";
    return answer.value_or(FakeResponder::Answer{false, nullptr, "<no answer>"});
  }

  // The page's sim_start keys, read as the command reads them, on loopback.
  // Another test may take the free port before the simulator binds it: try a few.
  bool start(std::string_view points, std::string_view udts) {
    std::string failures;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = testing::free_loopback_port();
      if (port == 0) continue;
      const Json keys = {{"points", Json::parse(points)}, {"udts", Json::parse(udts)}, {"port", port}};
      auto args = read_args<SimStartArgs>("sim_start", keys);
      if (!args) {
        ADD_FAILURE() << args.error().message();
        return false;
      }
      auto started = rt::block_on(simulator::sim_start_on(std::string(kLoopback), app, state, std::move(*args)));
      if (started.ok()) return true;
      failures += std::to_string(port) + ": " + started.error().message() + "; ";
    }
    ADD_FAILURE() << "the simulator did not start: " << failures;
    return false;
  }

  FakeResponder::Answer connect() {
    return call("connect", {{"config", {{"host", kLoopback}, {"port", port}}}});
  }

  // Waits, bounded, until `done` holds over the events so far.
  bool wait_events(const std::function<bool(const Events&)>& done, std::chrono::milliseconds limit = kRoomyLimit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (done(app->events())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done(app->events());
  }
};

std::vector<std::string> names_of(const Json& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) out.push_back(t["name"].get<std::string>());
  return out;
}

const Json* find_named(const Json& tags, std::string_view name) {
  for (const auto& t : tags)
    if (t["name"] == name) return &t;
  return nullptr;
}

platform::Bytes bytes_of(const Json& list) { return list.get<platform::Bytes>(); }

const types::CipTemplateDef kDriveInfo{"DriveInfo",
                                       {{"RatedSpeed", CipDataType::Real, 1},
                                        {"RatedCurrent", CipDataType::Real, 1},
                                        {"RatedPower", CipDataType::Real, 1},
                                        {"Poles", CipDataType::Dint, 1}},
                                       1};

TEST(ScannerAgainstSimulator, BrowsesReadsAndWritesTheDefaultTags) {
  Program program;
  ASSERT_TRUE(program.start(fixtures::kDefaultPoints, "[]"));
  auto connected = program.connect();
  ASSERT_TRUE(connected.ok) << connected.error;

  auto browsed = program.call("browse_tags", Json::object());
  ASSERT_TRUE(browsed.ok) << browsed.error;
  const std::vector<types::CipTag> expected = {{"Program:Main.Tag1", CipDataType::Dint, 1, std::nullopt},
                                               {"Program:Main.Tag2", CipDataType::Real, 1, std::nullopt},
                                               {"Program:Main.Tag3", CipDataType::Bool, 1, std::nullopt}};
  EXPECT_EQ(browsed.value["tags"], platform::json::to_json(expected));
  EXPECT_EQ(browsed.value["skipped"], 0);

  const Json all = {{"tags", Json::array({tag_json("Program:Main.Tag1", "dint"), tag_json("Program:Main.Tag2", "real"),
                                          tag_json("Program:Main.Tag3", "bool")})}};
  auto values = program.call("read_tags", all);
  ASSERT_TRUE(values.ok) << values.error;
  EXPECT_EQ(types::write_json(values.value), R"([{"Dint":0},{"Real":0},{"Bool":false}])");

  // The writable point keeps what the scanner wrote; the update loop leaves it alone.
  auto wrote =
      program.call("write_tag", {{"tag", tag_json("Program:Main.Tag2", "real")}, {"value", {{"Real", 2.5}}}});
  ASSERT_TRUE(wrote.ok) << wrote.error;
  ASSERT_TRUE(program.wait_events([](const Events& events) {
    for (const auto& e : events)
      if (e.name == "sim-written") return true;
    return false;
  }));
  auto again = program.call("read_tags", all);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(types::write_json(again.value), R"([{"Dint":0},{"Real":2.5},{"Bool":false}])");

  // A name the device does not have fails the whole poll with the device's status.
  auto missing = program.call("read_tags", {{"tags", Json::array({tag_json("Program:Main.Tag1", "dint"),
                                                                  tag_json("Program:Main.NoSuchTag", "dint")})}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error.rfind("Read failed: CIP Read Tag error: status=0x", 0), 0u) << missing.error;
}

// A stopped simulator serves no one: the scanner's next poll fails instead of
// reading the stopped device's frozen values.
TEST(ScannerAgainstSimulator, StoppingTheSimulatorEndsTheScannersSession) {
  Program program;
  ASSERT_TRUE(program.start(fixtures::kDefaultPoints, "[]"));
  ASSERT_TRUE(program.connect().ok);
  const Json one = {{"tags", Json::array({tag_json("Program:Main.Tag1", "dint")})}};
  ASSERT_TRUE(program.call("read_tags", one).ok);
  ASSERT_TRUE(program.call("sim_stop", Json::object()).ok);
  auto after = program.call("read_tags", one);
  EXPECT_FALSE(after.ok) << types::write_json(after.value);
}

TEST(ScannerAgainstSimulator, BrowsesPollsAndWritesTheMotorDrive) {
  Program program;
  ASSERT_TRUE(program.start(fixtures::kMotorPoints, fixtures::kMotorUdts));
  auto connected = program.connect();
  ASSERT_TRUE(connected.ok) << connected.error;

  // Browse: the twelve points and the structure tag, in the table's name order.
  auto browsed = program.call("browse_tags", Json::object());
  ASSERT_TRUE(browsed.ok) << browsed.error;
  const Json& tags = browsed.value["tags"];
  const auto names = names_of(tags);
  EXPECT_EQ(names.size(), 13u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto& point : Json::parse(fixtures::kMotorPoints))
    EXPECT_NE(find_named(tags, point["name"].get<std::string>()), nullptr) << point["name"];
  const Json* drive_info = find_named(tags, motor("DriveInfo"));
  ASSERT_NE(drive_info, nullptr);
  EXPECT_EQ(types::write_json(*drive_info),
            R"({"name":"Program:Main.Motor1.DriveInfo","data_type":"dint","element_count":1,"template_id":1})");
  // Its template's name, read from the adapter's Template object.
  EXPECT_EQ(types::write_json(browsed.value["templates"]), R"([{"template_id":1,"name":"DriveInfo"}])");
  const Json* running = find_named(tags, motor("Status.Running"));
  ASSERT_NE(running, nullptr);
  EXPECT_EQ((*running)["data_type"], "bool");

  // The structure's template, read as the object browser reads it: the
  // attributes, then the definition, then the tag's packed instance.
  const Json attribute_list = Json::array({4, 0, 4, 0, 5, 0, 2, 0, 1, 0});
  auto attrs = program.call("cip_generic", {{"service", 0x03}, {"classId", 0x6C}, {"instanceId", 1},
                                            {"attributeId", nullptr}, {"data", attribute_list}});
  ASSERT_TRUE(attrs.ok) << attrs.error;
  platform::ByteWriter expected_attrs;
  // Each entry: attribute id, status 0, the value.
  expected_attrs.u16(4)
      .u16(4).u16(0)
      .u32(kDriveInfo.obj_definition_size_words())
      .u16(5).u16(0)
      .u32(kDriveInfo.structure_size_bytes())
      .u16(2).u16(0)
      .u16(4)
      .u16(1).u16(0)
      .u16(1);
  EXPECT_EQ(bytes_of(attrs.value), expected_attrs.view());

  const Json whole_definition = Json::array({0, 0, 0, 0, 0xFF, 0xFF});  // offset 0, bytes to read
  auto definition = program.call("cip_generic", {{"service", 0x4C}, {"classId", 0x6C}, {"instanceId", 1},
                                                 {"attributeId", nullptr}, {"data", whole_definition}});
  ASSERT_TRUE(definition.ok) << definition.error;
  EXPECT_EQ(bytes_of(definition.value), kDriveInfo.build_definition_blob());

  // Regression: the structure size that the reply carries ahead of the
  // instance bytes stayed at the front of the value. The value is the instance.
  auto instance = program.call("read_tags", {{"tags", Json::array({{{"name", motor("DriveInfo")}}})}});
  ASSERT_TRUE(instance.ok) << instance.error;
  platform::ByteWriter expected_instance;
  expected_instance.bytes(kDriveInfo.pack_instance({1450, 12.4, 7.5, 4}));
  ASSERT_EQ(instance.value.size(), 1u);
  EXPECT_EQ(instance.value[0], Json({{"Bytes", expected_instance.view()}}));

  // Poll until the wave points have moved (bounded), the writable ones staying.
  const Json polled = {{"tags", Json::array({tag_json(motor("Current"), "real"), tag_json(motor("Torque"), "real"),
                                             tag_json(motor("Mode"), "dint"),
                                             tag_json(motor("SpeedReference"), "real")})}};
  std::set<std::string> currents, torques;
  const auto poll_until = Clock::now() + kRoomyLimit;
  while (Clock::now() < poll_until && (currents.size() < 3 || torques.size() < 3)) {
    auto values = program.call("read_tags", polled);
    ASSERT_TRUE(values.ok) << values.error;
    ASSERT_EQ(values.value.size(), 4u);
    currents.insert(values.value[0].dump());
    torques.insert(values.value[1].dump());
    EXPECT_EQ(values.value[2], Json({{"Dint", 2}}));
    EXPECT_EQ(values.value[3], Json({{"Real", 1450}}));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(currents.size(), 3u);
  EXPECT_GE(torques.size(), 3u);
  for (const auto& text : currents) {
    const double v = Json::parse(text)["Real"].get<double>();
    EXPECT_TRUE(v >= 8 && v <= 18) << text;  // the point's clamp
  }

  // A write to the set-point comes back as "server-log", then "sim-written".
  auto wrote =
      program.call("write_tag", {{"tag", tag_json(motor("SpeedReference"), "real")}, {"value", {{"Real", 1500}}}});
  ASSERT_TRUE(wrote.ok) << wrote.error;
  ASSERT_TRUE(program.wait_events([](const Events& events) {
    for (const auto& e : events)
      if (e.name == "sim-written") return true;
    return false;
  }));
  const auto events = program.app->events();
  std::optional<std::size_t> write_log, written;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!write_log && events[i].name == "server-log" && events[i].payload["service"] == "write") write_log = i;
    if (!written && events[i].name == "sim-written") written = i;
  }
  ASSERT_TRUE(write_log && written);
  EXPECT_LT(*write_log, *written);
  EXPECT_EQ(events[*write_log].payload["tag_name"], motor("SpeedReference"));
  EXPECT_EQ(types::write_json(events[*written].payload), R"({"key":"speedRef","value":1500})");

  // The device panel's snapshot shows it too.
  EXPECT_TRUE(program.wait_events([](const Events& so_far) {
    for (auto e = so_far.rbegin(); e != so_far.rend(); ++e) {
      if (e->name != "sim-tick") continue;
      for (const auto& point : e->payload["points"])
        if (point["key"] == "speedRef") return point["value"] == 1500;
      return false;
    }
    return false;
  }));

  // The drive points follow the new set-point (a quarter of the gap per tick).
  const Json speed = {{"tags", Json::array({tag_json(motor("Speed"), "real")})}};
  double last_speed = 0;
  const auto follow_until = Clock::now() + kRoomyLimit;
  while (Clock::now() < follow_until && last_speed <= 1480) {
    auto value = program.call("read_tags", speed);
    ASSERT_TRUE(value.ok) << value.error;
    last_speed = value.value[0]["Real"].get<double>();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(last_speed, 1480);

  // The session's frames reached the page's packet log, requests and replies.
  std::set<std::string> directions;
  for (const auto& e : program.app->events())
    if (e.name == "enip://packet" && e.payload["command"] == 0x6F) directions.insert(e.payload["direction"]);
  EXPECT_EQ(directions, (std::set<std::string>{"Rx", "Tx"}));

  auto identity = program.call("get_device_identity", Json::object());
  ASSERT_TRUE(identity.ok) << identity.error;
  EXPECT_EQ(identity.value["product_name"], "ENIP-Sim");
  EXPECT_EQ(identity.value["serial_number"], 0x12345678);

  auto disconnected = program.call("disconnect", Json::object());
  EXPECT_TRUE(disconnected.ok) << disconnected.error;
  auto after = program.call("read_tags", polled);
  ASSERT_FALSE(after.ok);
  EXPECT_EQ(after.error, "Not connected");
}

// The Tank's names hold an element in the middle (Program:Main.Tank[1].Level),
// which the scanner sends as 91 "Program:Main" 91 "Tank" 28 01 91 "Level".
TEST(ScannerAgainstSimulator, BrowsesReadsAndWritesTheTank) {
  Program program;
  ASSERT_TRUE(program.start(fixtures::kTankPoints, "[]"));
  ASSERT_TRUE(program.connect().ok);
  auto browsed = program.call("browse_tags", Json::object());
  ASSERT_TRUE(browsed.ok) << browsed.error;
  const Json& tags = browsed.value["tags"];
  ASSERT_EQ(tags.size(), 8u);

  auto values = program.call("read_tags", {{"tags", tags}});
  ASSERT_TRUE(values.ok) << values.error;
  ASSERT_EQ(values.value.size(), 8u);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string name = tags[i]["name"];
    const bool is_bool = tags[i]["data_type"] == "bool";
    EXPECT_TRUE(values.value[i].contains(is_bool ? "Bool" : "Real")) << name << ": " << values.value[i];
    if (name == "Program:Main.Tank[1].InletValve") {
      EXPECT_EQ(values.value[i], Json({{"Bool", true}}));
    }
  }

  const Json valve = *find_named(tags, "Program:Main.Tank[1].InletValve");
  auto wrote = program.call("write_tag", {{"tag", valve}, {"value", {{"Bool", false}}}});
  ASSERT_TRUE(wrote.ok) << wrote.error;
  auto again = program.call("read_tags", {{"tags", Json::array({valve})}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(types::write_json(again.value), R"([{"Bool":false}])");
}

TEST(ScannerAgainstSimulator, DiscoveryAimedAtTheResponderListsTheSimulator) {
  Program program;
  ASSERT_TRUE(program.start(fixtures::kDefaultPoints, "[]"));
  const asio::ip::udp::endpoint responder(asio::ip::make_address_v4(std::string(kLoopback)), program.port);
  auto found = rt::block_on(zel_enip::client::discover_devices(1000, responder)).devices;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].product_name, "ENIP-Sim");
  EXPECT_EQ(found[0].host, kLoopback);
  EXPECT_EQ(found[0].port, program.port);
  EXPECT_EQ(found[0].serial_number, 0x12345678u);
}

}  // namespace
}  // namespace tarnwick_lib::sim_scanner_e2e_test
