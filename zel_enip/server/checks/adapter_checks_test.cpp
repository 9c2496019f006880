// The adapter against independent EtherNet/IP implementations: st-ethernet-ip
// (npm, tests/node) as a foreign client, and Wireshark's dissector (tshark) over
// a recorded session. Each check skips when its peer is not installed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "platform/runtime/task.hpp"
#include "tests/codec_checks/subprocess.hpp"
#include "tests/codec_checks/tshark_driver.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/server.hpp"
#include "zel_enip/server/server_test_support.hpp"
#include "zel_enip/sim/device.hpp"

namespace zel_enip::server::adapter_checks_test {
namespace {

using namespace zel_enip::server::test;
namespace pk = zel_enip::packets;

StartedServer start(std::vector<CipTagDef> tags) {
  auto started = platform::rt::block_on(
      start_enip_server(types::EnipServerConfig{0, "127.0.0.1"}, std::move(tags), {}));
  if (!started) throw std::runtime_error(started.error().message());
  return std::move(*started);
}

TagTable table_of(const StartedServer& server) {
  auto copy = [](ServerStatePtr s) -> platform::rt::Task<TagTable> {
    auto t = co_await s->tags.lock();
    co_return *t;
  };
  return platform::rt::block_on(copy(server.state));
}

// The node command line that runs the st-ethernet-ip check, or why it cannot run.
struct ClientCheck {
  std::vector<std::string> command;
  std::string skip;
};

ClientCheck client_check_command() {
  const auto dir = std::filesystem::path(TW_SOURCE_DIR) / "tests" / "node";
  if (!std::filesystem::exists(dir / "node_modules" / "st-ethernet-ip" / "package.json")) {
    return {{}, "tests/node/node_modules is missing (run npm ci in tests/node)"};
  }
  const auto node = codec_checks::find_program("node");
  if (!node) return {{}, "node is not installed"};
  return {{*node, (dir / "adapter_client_check.js").string()}, {}};
}

// The tags the script's default steps read and write.
std::vector<CipTagDef> four_tags() {
  return {{"DintTag", CipDataType::Dint, 1, CipValue::of_dint(42), {}},
          {"RealTag", CipDataType::Real, 1, CipValue::of_real(1.25F), {}},
          {"BoolTag", CipDataType::Bool, 1, CipValue::of_bool(true), {}},
          {"SintTag", CipDataType::Sint, 1, CipValue::of_sint(11), {}}};
}

// What st-ethernet-ip can do against this adapter in unconnected mode:
// - connect (RegisterSession), read DINT, REAL and BOOL tags, write them: must pass;
// - read the identity (Get_Attributes_All inside Unconnected Send): passes with the
//   identity object's product name and serial number;
// - list the tags (Get_Instance_Attribute_List): passes; it also asks each
//   "Program:" entry for its scope, which this adapter answers.
TEST(ForeignClient, StEthernetIpReadsAndWritesTags) {
  const auto script = client_check_command();
  if (!script.skip.empty()) GTEST_SKIP() << script.skip;

  auto tags = four_tags();
  tags.push_back({"Program:Main.Speed", CipDataType::Real, 1, CipValue::of_real(0), {}});
  auto server = start(tags);
  auto command = script.command;
  command.push_back(std::to_string(server.local_endpoint.port()));
  const auto run = codec_checks::run_program(command, std::chrono::seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto r = nlohmann::json::parse(run.out);
  ASSERT_TRUE(r["connect"].contains("ok")) << r.dump();

  EXPECT_EQ(r["read_dint"]["ok"], 42) << r.dump();
  EXPECT_EQ(r["read_real"]["ok"], 1.25) << r.dump();
  EXPECT_EQ(r["read_bool"]["ok"], true) << r.dump();
  // Reads answer a SINT in this system's 4-byte form, which a standard client
  // takes as four elements.
  EXPECT_EQ(r["read_sint"]["ok"], nlohmann::json::parse("[11,0,0,0]")) << r.dump();
  for (const char* step : {"write_dint", "write_real", "write_bool", "write_sint", "disconnect"}) {
    EXPECT_EQ(r[step]["ok"], true) << step << ": " << r.dump();
  }
  EXPECT_EQ(r["reread_dint"]["ok"], -123456) << r.dump();
  EXPECT_EQ(r["reread_real"]["ok"], 2.5) << r.dump();
  EXPECT_EQ(r["reread_bool"]["ok"], false) << r.dump();
  // A standard client writes one SINT as one byte.
  EXPECT_EQ(r["reread_sint"]["ok"], nlohmann::json::parse("[-5,0,0,0]")) << r.dump();

  const auto table = table_of(server);
  EXPECT_EQ(table.at("DintTag").value, CipValue::of_dint(-123456));
  EXPECT_EQ(table.at("RealTag").value, CipValue::of_real(2.5F));
  EXPECT_EQ(table.at("BoolTag").value, CipValue::of_bool(false));
  EXPECT_EQ(table.at("SintTag").value, CipValue::of_sint(-5));

  EXPECT_EQ(r["identity"]["ok"]["name"], "ENIP-Sim") << r.dump();
  EXPECT_EQ(r["identity"]["ok"]["serial"], 0x12345678) << r.dump();
  ASSERT_TRUE(r["tag_list"].contains("ok")) << r.dump();
  std::vector<std::string> names;
  for (const auto& t : r["tag_list"]["ok"]) names.push_back(t["name"].get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "DintTag"), names.end()) << r.dump();
  EXPECT_NE(std::find(names.begin(), names.end(), "Speed"), names.end()) << r.dump();
}

nlohmann::json run_check(const ClientCheck& script, const StartedServer& server, const char* mode) {
  auto command = script.command;
  command.push_back(std::to_string(server.local_endpoint.port()));
  command.push_back(mode);
  const auto run = codec_checks::run_program(command, std::chrono::seconds(60));
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  auto r = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_FALSE(r.is_discarded()) << run.out << run.err;
  return r;
}

// A structure of three members, template id 1.
types::CipTemplateDef drive_info() {
  return {"DriveInfo",
          {{"RatedSpeed", CipDataType::Real, 1}, {"RatedCurrent", CipDataType::Real, 1}, {"Poles", CipDataType::Dint, 1}},
          1};
}

// What a standard client reads and writes of the simulator's point tags of
// each declared type, of array elements and of a whole structure.
TEST(ForeignClient, StEthernetIpWritesEachDeclaredTypeElementZeroAndWholeStructures) {
  const auto script = client_check_command();
  if (!script.skip.empty()) GTEST_SKIP() << script.skip;
  const auto drive = drive_info();
  // The point tags as the simulator makes them, then an array and a structure.
  std::vector<sim::SimPointDef> points;
  for (const auto& [name, type, base] : {std::tuple{"SintTag", "sint", 11.0}, std::tuple{"IntTag", "int", -2.0},
                                         std::tuple{"LintTag", "lint", 5e9}}) {
    sim::SimPointDef p;
    p.key = name;
    p.name = name;
    p.data_type = type;
    p.base = base;
    points.push_back(p);
  }
  const auto tags = sim::sim_tag_defs(
      points, {{"DintArr", CipDataType::Dint, 10, CipValue::of_dint(5), {}},
               {"Drive", CipDataType::Dint, 1, CipValue::of_bytes(drive.pack_instance({1450, 12.4, 4})), 1}});
  auto started =
      platform::rt::block_on(start_enip_server(types::EnipServerConfig{0, "127.0.0.1"}, tags, {drive}));
  ASSERT_TRUE(started) << started.error().message();
  auto& server = *started;
  const auto r = run_check(script, server, "types");
  ASSERT_TRUE(r["connect"].contains("ok")) << r.dump();

  // Each tag answers its declared type (a SINT in this system's 4-byte form).
  EXPECT_EQ(r["read_sint"]["ok"], nlohmann::json::parse(R"({"type":"SINT","value":[11,0,0,0]})")) << r.dump();
  EXPECT_EQ(r["read_int"]["ok"], nlohmann::json::parse(R"({"type":"INT","value":-2})")) << r.dump();
  EXPECT_EQ(r["read_lint"]["ok"], nlohmann::json::parse(R"({"type":"LINT","value":"5000000000"})")) << r.dump();
  for (const char* step : {"write_sint", "write_int", "write_lint", "write_element_0", "write_structure", "disconnect"}) {
    EXPECT_EQ(r[step]["ok"], true) << step << ": " << r.dump();
  }
  EXPECT_EQ(r["reread_sint"]["ok"]["value"][0], -100) << r.dump();
  EXPECT_EQ(r["reread_lint"]["ok"]["value"], "-5000000000") << r.dump();
  EXPECT_EQ(r["write_real_to_sint"]["error"], "status 0xff") << r.dump();
  // No element but 0 is served or changed.
  EXPECT_EQ(r["write_element_3"]["error"], "status 0x5") << r.dump();
  EXPECT_EQ(r["read_element_3"]["error"], "status 0x5") << r.dump();
  EXPECT_EQ(r["read_element_0"]["ok"], 10) << r.dump();
  // The template as the library reads it, attribute by attribute.
  auto template_read = nlohmann::json::parse(
      R"({"name":"DriveInfo","members":["RatedSpeed","RatedCurrent","Poles"],"size":12,"count":3,"handle":1})");
  template_read["words"] = drive.obj_definition_size_words();
  EXPECT_EQ(r["template"]["ok"], template_read) << r.dump();
  // The structure written in the published form reads back member for member.
  EXPECT_EQ(r["reread_structure"]["ok"]["RatedSpeed"], 1500) << r.dump();
  EXPECT_EQ(r["reread_structure"]["ok"]["Poles"], 4) << r.dump();
  EXPECT_EQ(r["read_member"]["ok"], 1500) << r.dump();
  // Refused, and the table below shows they changed nothing.
  EXPECT_EQ(r["write_structure_other_handle"]["ok"], nlohmann::json::parse(R"({"status":255,"ext":[8455]})"))
      << r.dump();
  EXPECT_EQ(r["write_dint_8_bytes"]["ok"]["status"], 0x15) << r.dump();

  const auto table = table_of(server);
  EXPECT_EQ(table.at("SintTag").value, CipValue::of_sint(-100));
  EXPECT_EQ(table.at("IntTag").value, CipValue::of_int(-1000));
  EXPECT_EQ(table.at("LintTag").value, CipValue::of_bytes(hex("00 0E FA D5 FE FF FF FF")));
  EXPECT_EQ(table.at("DintArr").value, CipValue::of_dint(10));
  EXPECT_EQ(table.at("Drive").value, CipValue::of_bytes(drive.pack_instance({1500, 12.4, 4})));
}

// A standard client reaches the Tank set's names, which hold an element in the
// middle, by the whole name its path spells, whether it names the program in
// the tag or apart; every tag it lists reads back; counts other than one are
// refused as past the end, and it reads one element instead.
TEST(ForeignClient, StEthernetIpReadsNamesWithElementsAndOneElementOnly) {
  const auto script = client_check_command();
  if (!script.skip.empty()) GTEST_SKIP() << script.skip;
  const auto drive = drive_info();
  const std::vector<CipTagDef> tags = {
      {"Program:Main.Tank[1].Level", CipDataType::Real, 1, CipValue::of_real(72.5F), {}},
      {"Program:Main.Tank[1].InletValve", CipDataType::Bool, 1, CipValue::of_bool(true), {}},
      {"DintArr", CipDataType::Dint, 10, CipValue::of_dint(5), {}},
      {"Drive", CipDataType::Dint, 1, CipValue::of_bytes(drive.pack_instance({1450, 12.4, 4})), 1}};
  auto started = platform::rt::block_on(start_enip_server(types::EnipServerConfig{0, "127.0.0.1"}, tags, {drive}));
  ASSERT_TRUE(started) << started.error().message();
  auto& server = *started;
  const auto r = run_check(script, server, "paths");
  ASSERT_TRUE(r["connect"].contains("ok")) << r.dump();

  EXPECT_EQ(r["read_whole_name"]["ok"], 72.5) << r.dump();
  EXPECT_EQ(r["read_program_scoped"]["ok"], 72.5) << r.dump();
  EXPECT_EQ(r["write_valve"]["ok"], true) << r.dump();
  EXPECT_EQ(r["reread_valve"]["ok"], false) << r.dump();
  EXPECT_EQ(r["read_other_tank"]["error"], "status 0x5") << r.dump();
  // A member path answers the member, never its parent.
  EXPECT_EQ(r["read_member_after_element_0"]["ok"], 1450) << r.dump();
  EXPECT_EQ(r["read_member_of_array"]["error"], "status 0x4") << r.dump();
  EXPECT_EQ(r["listed_reads"]["ok"],
            nlohmann::json::parse(R"({"DintArr":5,"Program:Main.Tank[1].InletValve":false,)"
                                  R"("Program:Main.Tank[1].Level":72.5})"))
      << r.dump();

  // Ten elements read or three written: refused as past the end (0x2105).
  const auto beyond = nlohmann::json::parse(R"({"status":255,"ext":[8453]})");
  EXPECT_EQ(r["read_10_elements"]["ok"], beyond) << r.dump();
  EXPECT_EQ(r["read_1_element"]["ok"], nlohmann::json::parse(R"({"status":0,"data":[196,0,5,0,0,0]})")) << r.dump();
  EXPECT_EQ(r["write_3_elements"]["ok"], beyond) << r.dump();
  EXPECT_EQ(r["reread_array"]["ok"], 5) << r.dump();

  const auto table = table_of(server);
  EXPECT_EQ(table.at("Program:Main.Tank[1].InletValve").value, CipValue::of_bool(false));
  EXPECT_EQ(table.at("DintArr").value, CipValue::of_dint(5));
  EXPECT_EQ(table.at("Program:Main.Tank[1].Level").value, CipValue::of_real(72.5F));
}

// STRING writes: the published CIP STRING (built here) and STRING structure
// (built by the library from a STRING template) and this system's own form are
// stored as written; a 1-byte length, the SHORT_STRING type and a text longer
// than a STRING holds are refused and change nothing.
TEST(ForeignClient, StEthernetIpWritesStringsOnlyInTheKnownForms) {
  const auto script = client_check_command();
  if (!script.skip.empty()) GTEST_SKIP() << script.skip;
  std::vector<CipTagDef> tags;
  for (const char* name : {"TextCip", "TextStruct", "TextOwn", "TextShort", "TextShortType", "TextLong"}) {
    tags.push_back({name, CipDataType::String, 1, CipValue::of_string("x"), {}});
  }
  auto server = start(tags);
  const auto r = run_check(script, server, "strings");
  ASSERT_TRUE(r["connect"].contains("ok")) << r.dump();
  for (const char* step : {"write_cip_string", "write_string_structure", "write_own_string", "disconnect"}) {
    EXPECT_EQ(r[step]["ok"], true) << step << ": " << r.dump();
  }
  EXPECT_EQ(r["write_one_byte_length"]["error"], "status 0xff") << r.dump();
  EXPECT_EQ(r["write_short_string_type"]["error"], "status 0xff") << r.dump();
  EXPECT_EQ(r["write_too_long"]["error"], "status 0x15") << r.dump();

  const auto table = table_of(server);
  EXPECT_EQ(table.at("TextCip").value, CipValue::of_string("hello world"));
  EXPECT_EQ(table.at("TextStruct").value, CipValue::of_string("hello world"));
  EXPECT_EQ(table.at("TextOwn").value, CipValue::of_string("hello world"));
  for (const char* unchanged : {"TextShort", "TextShortType", "TextLong"}) {
    EXPECT_EQ(table.at(unchanged).value, CipValue::of_string("x")) << unchanged;
  }
}

// Connected messaging: reads and writes travel in SendUnitData, and the
// disconnect's Forward Close reply is one the client can read.
TEST(ForeignClient, StEthernetIpDisconnectsAConnectedSession) {
  const auto script = client_check_command();
  if (!script.skip.empty()) GTEST_SKIP() << script.skip;
  auto server = start(four_tags());
  const auto r = run_check(script, server, "connected");
  ASSERT_TRUE(r["connect"].contains("ok")) << r.dump();
  EXPECT_EQ(r["read_dint"]["ok"], 42) << r.dump();
  EXPECT_EQ(r["reread_dint"]["ok"], -123456) << r.dump();
  EXPECT_EQ(r["disconnect"]["ok"], true) << r.dump();
}

// A client reading while the server is stopped sees its connection end.
TEST(ForeignClient, StEthernetIpReadingAcrossAStopSeesTheConnectionEnd) {
  const auto script = client_check_command();
  if (!script.skip.empty()) GTEST_SKIP() << script.skip;
  auto server = start({{"DintTag", CipDataType::Dint, 1, CipValue::of_dint(42), {}}});
  nlohmann::json r;
  std::thread client([&] { r = run_check(script, server, "until-closed"); });
  // Stop once the client has read a few times; bounded by the client's own 30 s.
  std::size_t reads = 0;
  for (int i = 0; i < 3000 && reads < 5; ++i) {
    for (const auto& e : drain(server.log_rx)) reads += e.service == "read" ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.shutdown.send(true);
  client.join();
  ASSERT_TRUE(r.contains("until_closed")) << r.dump();
  EXPECT_GE(r["until_closed"]["reads"].get<int>(), 5) << r.dump();
  EXPECT_TRUE(r["until_closed"]["error"].is_string()) << r.dump();
  EXPECT_EQ(r["until_closed"]["ended"], true) << r.dump();
}

// A table too large for one reply: the client pages on status 0x06 from its
// last instance + 1 and must end with every tag exactly once.
TEST(ForeignClient, StEthernetIpPagesThroughALargeTagList) {
  const auto script = client_check_command();
  if (!script.skip.empty()) GTEST_SKIP() << script.skip;

  std::vector<CipTagDef> defs;
  for (int i = 0; i < 1500; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Line%04d_Station_Conveyor_Speed_Setpoint", i);
    defs.push_back({name, CipDataType::Dint, 1, CipValue::of_dint(i), {}});
  }
  auto server = start(defs);
  auto command = script.command;
  command.push_back(std::to_string(server.local_endpoint.port()));
  command.push_back("list");
  const auto run = codec_checks::run_program(command, std::chrono::seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto r = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << run.out.substr(0, 300) << " ... " << run.out.substr(run.out.size() - 600) << run.err.substr(0, 2000);
  ASSERT_TRUE(r["tag_list"].contains("ok")) << r.dump().substr(0, 2000);
  std::vector<std::string> names;
  for (const auto& t : r["tag_list"]["ok"]) names.push_back(t["name"].get<std::string>());
  ASSERT_EQ(names.size(), defs.size());
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(names[i], defs[i].name) << i;
}

// A session as a client runs it, decoded by Wireshark: lengths, item lengths and
// echoed contexts agree and no conforming reply is malformed.
TEST(Dissector, TsharkAgreesWithEveryAdapterReply) {
  const auto tshark = codec_checks::find_tshark();
  if (!tshark) GTEST_SKIP() << "tshark is not installed";
  auto server = start({{"Motor", CipDataType::Dint, 1, CipValue::of_dint(3), {}},
                       {"Text", CipDataType::String, 1, CipValue::of_string("hello"), {}}});
  LoopbackClient client(server.local_endpoint.port());
  codec_checks::PcapWriter capture;
  std::vector<Bytes> sent;
  std::vector<Bytes> replies;
  auto exchange = [&](const Bytes& request) {
    capture.tcp(codec_checks::Side::Client, request);
    auto reply = client.exchange(request);
    ASSERT_FALSE(reply.empty());
    capture.tcp(codec_checks::Side::Server, reply);
    sent.push_back(request);
    replies.push_back(std::move(reply));
  };
  exchange(pk::build_register_session_request());
  const auto session = platform::load_u32le(replies.back().data() + 4);
  for (const auto& cip : {*pk::build_read_tag_request("Motor", 1), *pk::build_read_tag_request("Text", 1),
                          *pk::build_write_tag_request("Motor", CipValue::of_dint(9), 1),
                          *pk::build_read_tag_request("Missing", 1), pk::build_get_attribute_all_request(0x6B, 1),
                          pk::build_get_attribute_single_request(0x01, 1, 7)}) {
    exchange(*pk::build_send_rr_data(session, cip));
  }
  // A Forward Close as standard clients send it: tick, time-out, triad, path size, reserved, path.
  const std::size_t close_at = replies.size();
  exchange(*pk::build_send_rr_data(session, hex("4E 02 20 06 24 01 0A 0E 42 42 33 33 37 13 00 00 02 00 20 02 24 01")));
  exchange(*pk::build_send_unit_data(session, 0x42, 5, *pk::build_read_tag_request("Motor", 1)));

  codec_checks::TempDir dir;
  const auto out = codec_checks::decode_with_tshark(*tshark, capture, dir.file("adapter.pcap"),
                                                    {"enip.command", "enip.length", "enip.context", "enip.cpf.length", "cip.cm.conn_serial_num",
                                                     "cip.cm.vendor", "cip.cm.orig_serial_num", "cip.cm.app_reply_size"});
  ASSERT_TRUE(out.error.empty()) << out.error;
  // Three handshake frames come first, then request and reply alternate.
  ASSERT_EQ(out.frames.size(), 3 + 2 * replies.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const auto& request = out.frames[3 + 2 * i];
    const auto& reply = out.frames[3 + 2 * i + 1];
    const auto& bytes = replies[i];
    EXPECT_EQ(codec_checks::dissector_complaints(reply), "") << i;
    EXPECT_TRUE(codec_checks::field_matches(reply.at("enip.length"), std::to_string(bytes.size() - 24))) << i;
    if (platform::load_u16le(bytes.data()) != 0x70) {
      EXPECT_EQ(reply.at("enip.context"), request.at("enip.context")) << i;
    }
    if (platform::load_u16le(bytes.data()) == 0x6F) {
      EXPECT_TRUE(codec_checks::field_matches(reply.at("enip.cpf.length"), "0," + std::to_string(bytes.size() - 40)))
          << i << ": " << reply.at("enip.cpf.length");
    }
  }
  // The Forward Close reply carries the triad of its request and an empty application reply.
  const auto& closed = out.frames[3 + 2 * close_at + 1];
  EXPECT_TRUE(codec_checks::field_matches(closed.at("cip.cm.conn_serial_num"), "0x4242")) << closed.at("cip.cm.conn_serial_num");
  EXPECT_TRUE(codec_checks::field_matches(closed.at("cip.cm.vendor"), "0x3333"));
  EXPECT_TRUE(codec_checks::field_matches(closed.at("cip.cm.orig_serial_num"), "0x00001337"));
  EXPECT_TRUE(codec_checks::field_matches(closed.at("cip.cm.app_reply_size"), "0"));
}

}  // namespace
}  // namespace zel_enip::server::adapter_checks_test
