// Our encoders next to st-ethernet-ip's (an independent EtherNet/IP library, run
// by tests/node/encode_check.js), byte for byte, where both follow the published
// form; and our Read Tag replies decoded by both. Left out: names of 256 bytes or
// more, dotted names (the library splits them at dots, we keep one segment), BOOL
// and SINT write data (4 bytes here), STRING values (88 bytes here), and instance
// ids above 65535 (the library cannot build them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/codec_checks/check_support.hpp"
#include "tests/codec_checks/subprocess.hpp"
#include "zel_enip/packets/cip_path.hpp"
#include "zel_enip/packets/cip_replies.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"

namespace codec_checks::st_ethernet_ip_check_test {
namespace {

using namespace zel_enip::packets;
using Json = nlohmann::ordered_json;
using platform::Bytes;
using zel_enip::types::CipValue;

// The library writes a zero sender context; ours comes from the counter.
Bytes without_context(Bytes frame) {
  // Bytes 12 to 19 of the encapsulation header are the 8-byte sender context; shorter frames pass
  // through unchanged.
  if (frame.size() >= kEnipHeaderSize) std::fill(frame.begin() + 12, frame.begin() + 20, 0);
  return frame;
}

// One case: what the library is asked to do, and our bytes for the same thing.
struct EncodeCase {
  // Printed with each failure to name the case.
  std::string label;
  // The request sent to encode_check.js; its "op" selects what the library builds.
  Json op;
  // Our encoder's bytes for the same request, compared in hex with the library's.
  Bytes ours;
};

std::vector<EncodeCase> encode_cases() {
  std::vector<EncodeCase> cases;
  auto read = [&](const std::string& name, std::uint16_t elements) {
    // The name is cut to 16 characters in the label, so the 40-byte name still gives a short
    // label.
    cases.push_back({"Read Tag " + name.substr(0, 16) + " x" + std::to_string(elements),
                     {{"op", "read_tag"}, {"name", name}, {"elements", elements}},
                     must(build_read_tag_request(name, elements), "read " + name)});
  };
  read("Motor", 1);
  read("Ab", 1);
  // 300 elements needs both bytes of the count; 65535 below is the largest count a uint16 holds.
  read("Speeds", 300);
  read("_Hidden1", 65535);
  read(std::string(40, 'T'), 1);  // the longest name the library's Tag takes
  // Longer names through the library's own symbolic segment builder.
  for (const std::size_t n : {41, 254, 255}) {
    const std::string name(n, 'N');
    cases.push_back({"Read Tag, " + std::to_string(n) + "-byte name",
                     {{"op", "read_tag_segment"}, {"name", name}, {"elements", 2}},
                     must(build_read_tag_request(name, 2), "read long name")});
  }

  auto write = [&](const std::string& label, const std::string& name, const CipValue& v, std::uint8_t code,
                   double number) {
    // The value travels as a JSON number (a double), so the library gets the type code to know the
    // width.
    cases.push_back({"Write Tag " + label,
                     {{"op", "write_tag"}, {"name", name}, {"type", code}, {"value", number}, {"elements", 1}},
                     must(build_write_tag_request(name, v, 1), "write " + name)});
  };
  write("DINT 5", "X", CipValue::of_dint(5), kCipCodeDint, 5);
  // INT32_MIN converts exactly to double, so both sides encode the same bit pattern.
  write("DINT min", "Count", CipValue::of_dint(INT32_MIN), kCipCodeDint, INT32_MIN);
  write("INT -2", "Level", CipValue::of_int(-2), kCipCodeInt, -2);
  write("INT max", "Level", CipValue::of_int(32767), kCipCodeInt, 32767);
  write("REAL 12.5", "Speed", CipValue::of_real(12.5F), kCipCodeReal, 12.5);
  // Passing the float widened to double hands the library the value the float actually holds, not
  // the decimal 0.1.
  write("REAL 0.1", "Speed", CipValue::of_real(0.1F), kCipCodeReal, static_cast<double>(0.1F));

  auto path = [&](std::uint16_t cls, std::uint32_t inst, std::optional<std::uint16_t> attr) {
    Json op = {{"op", "epath"}, {"class", cls}, {"instance", inst}};
    // With no attribute, the key is left out of the JSON entirely.
    if (attr) op["attribute"] = *attr;
    const auto ours = build_epath(cls, inst, attr);
    // size_words counts 16-bit words, so it must be half the path's byte length.
    EXPECT_EQ(ours.size_words * 2U, ours.path.size()) << "size in words of " << hex(ours.path);
    cases.push_back({"EPATH " + op.dump(), op, ours.path});
  };
  path(0x6B, 5, std::nullopt);
  path(0x0300, 0x1234, 3);
  path(0x01, 1, 7);
  // Values on both sides of the 0xFF/0x100 boundary and at the 16-bit maximum.
  path(0xFF, 0xFF, 0xFF);
  path(0x100, 0x100, 0x100);
  path(0xFFFF, 0xFFFF, 0xFFFF);

  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05};
  cases.push_back({"Get_Attribute_Single",
                   {{"op", "cip_request"}, {"service", 0x0E}, {"class", 1}, {"instance", 1}, {"attribute", 7}},
                   build_get_attribute_single_request(1, 1, 7)});
  cases.push_back({"Set_Attribute_Single",
                   {{"op", "cip_request"}, {"service", 0x10}, {"class", 0x64}, {"instance", 0x200},
                    {"attribute", 2}, {"data", hex(data)}},
                   must(build_set_attribute_single_request(0x64, 0x200, 2, data), "set attribute")});
  cases.push_back({"generic, no attribute",
                   {{"op", "cip_request"}, {"service", 0x01}, {"class", 1}, {"instance", 1}},
                   must(build_generic_cip_request(0x01, 1, 1, std::nullopt, {}), "generic")});
  cases.push_back({"generic, attribute and data",
                   {{"op", "cip_request"}, {"service", 0x4B}, {"class", 0x2AB}, {"instance", 3}, {"attribute", 300},
                    {"data", hex(data)}},
                   must(build_generic_cip_request(0x4B, 0x2AB, 3, 300, data), "generic with data")});

  // A real Read Tag request is used as the SendRRData payload.
  const Bytes cip = must(build_read_tag_request("Motor", 1), "read Motor");
  // Encapsulation frames go through without_context because the two libraries fill the sender
  // context differently.
  cases.push_back({"RegisterSession", {{"op", "register_session"}}, without_context(build_register_session_request())});
  cases.push_back({"UnRegisterSession", {{"op", "unregister_session"}, {"session", kSession}},
                   without_context(build_unregister_session_request(kSession))});
  cases.push_back({"SendRRData", {{"op", "send_rr_data"}, {"session", kSession}, {"data", hex(cip)}},
                   without_context(must(build_send_rr_data(kSession, cip), "SendRRData"))});
  const Bytes io = {0xAA, 0xBB};
  cases.push_back({"SendUnitData",
                   {{"op", "send_unit_data"}, {"session", kSession}, {"connection_id", 0x11223344U},
                    {"sequence", 7}, {"data", hex(io)}},
                   without_context(must(build_send_unit_data(kSession, 0x11223344U, 7, io), "SendUnitData"))});
  // Cases come back in the order they were added; the tests match them to the library's results by
  // index.
  return cases;
}

// Our decoded value in the library's terms: a number, a boolean, or a LINT as text.
Json as_library_value(const CipValue& v, std::uint8_t code) {
  // Each alternative is tried in turn; a LINT arrives as raw bytes and is matched only by its type
  // code and 8-byte length.
  if (const auto* b = v.get_if<bool>()) return *b;
  if (const auto* i = v.get_if<std::int16_t>()) return *i;
  if (const auto* i = v.get_if<std::int32_t>()) return *i;
  if (const auto* f = v.get_if<float>()) return static_cast<double>(*f);
  if (const auto* bytes = v.get_if<Bytes>(); bytes && code == kCipCodeLint && bytes->size() == 8) {
    // A LINT is given as decimal text because a JSON number read as a double is exact only up to
    // 2^53, and the test LINT lies far above that.
    return std::to_string(static_cast<std::int64_t>(platform::load_u64le(bytes->data())));
  }
  // No library value equals this string, so an unexpected case fails the comparison and shows its
  // name.
  return "unexpected " + std::string(v.case_name());
}

struct DecodeCase {
  std::string label;
  Bytes reply;
  // The type code the library is expected to report for the reply.
  std::uint8_t code;
};

std::vector<DecodeCase> decode_cases() {
  const Bytes lint = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  return {
      {"DINT 42", read_tag_reply(CipValue::of_dint(42)), kCipCodeDint},
      {"DINT -5", read_tag_reply(CipValue::of_dint(-5)), kCipCodeDint},
      {"INT -2", read_tag_reply(CipValue::of_int(-2)), kCipCodeInt},
      {"REAL 12.5", read_tag_reply(CipValue::of_real(12.5F)), kCipCodeReal},
      {"REAL 0.1", read_tag_reply(CipValue::of_real(0.1F)), kCipCodeReal},
      // Our BOOL is 4 bytes; the library reads the first, which is all that counts.
      {"BOOL true", read_tag_reply(CipValue::of_bool(true)), kCipCodeBool},
      {"BOOL false", read_tag_reply(CipValue::of_bool(false)), kCipCodeBool},
      {"LINT", read_tag_reply(kCipCodeLint, lint), kCipCodeLint},
  };
}

class StEthernetIpCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // TW_SOURCE_DIR must be defined at build time and point to the source tree.
    const std::filesystem::path dir = std::filesystem::path(TW_SOURCE_DIR) / "tests" / "node";
    script_ = (dir / "encode_check.js").string();
    // Missing node modules or a missing node binary skips the tests instead of failing them.
    if (!std::filesystem::exists(dir / "node_modules" / "st-ethernet-ip" / "package.json")) {
      GTEST_SKIP() << "tests/node/node_modules is missing (run npm ci in tests/node)";
    }
    const auto node = find_program("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    node_ = *node;
  }

  // Runs the library over the cases; one result object per case.
  std::vector<Json> run_library(const std::vector<Json>& ops) {
    // Cases are written to a file in the fixture's temporary directory, and the script is given
    // the file's path.
    const std::string input = dir_.file("cases.json");
    std::ofstream(input) << Json{{"cases", ops}}.dump();
    const auto run = run_program({node_, script_, input});
    // A nonzero exit is recorded as a failure, but the output is still parsed for a more useful
    // message.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // With exceptions off, malformed output comes back as a discarded value and is not thrown.
    const Json out = Json::parse(run.out, nullptr, false);
    // Results are matched to cases by index, so the count must equal the number of requests.
    if (out.is_discarded() || !out.contains("results") || out["results"].size() != ops.size()) {
      ADD_FAILURE() << "unreadable output from encode_check.js: " << run.out << run.err;
      // An empty vector makes the callers' ASSERT_EQ on the size stop the test.
      return {};
    }
    return out["results"].get<std::vector<Json>>();
  }

  std::string node_, script_;
  TempDir dir_;
};

TEST_F(StEthernetIpCheck, EncodersAgreeByteForByte) {
  const auto cases = encode_cases();
  std::vector<Json> ops;
  for (const auto& c : cases) ops.push_back(c.op);
  const auto results = run_library(ops);
  // This stops the test before indexing if run_library failed.
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(results[i].contains("hex")) << cases[i].label << ": " << results[i].dump();
    // Comparing hex strings prints both encodings on a mismatch.
    EXPECT_EQ(hex(cases[i].ours), results[i]["hex"].get<std::string>()) << cases[i].label;
  }
}

TEST_F(StEthernetIpCheck, ReadTagRepliesDecodeTheSame) {
  const auto cases = decode_cases();
  std::vector<Json> ops;
  for (const auto& c : cases) ops.push_back({{"op", "read_tag_reply"}, {"reply", hex(c.reply)}});
  const auto results = run_library(ops);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Our parser reads the same reply bytes that went to the library.
    const auto ours = parse_read_tag_response(c.reply);
    ASSERT_TRUE(ours.ok()) << c.label << ": " << ours.error().message();
    ASSERT_TRUE(results[i].contains("value")) << c.label << ": " << results[i].dump();
    // The type code the library decodes must match the one the reply was built with.
    EXPECT_EQ(results[i]["type"], c.code) << c.label;
    EXPECT_EQ(as_library_value(*ours, c.code), results[i]["value"]) << c.label << " reply " << hex(c.reply);
  }
}

// Several elements in one reply: the library gives them all, we take the first.
TEST_F(StEthernetIpCheck, MultiElementReplyStartsWithOurValue) {
  // Three little-endian DINTs, which the library reports as [7,8,-9].
  const Bytes values = {0x07, 0, 0, 0, 0x08, 0, 0, 0, 0xF7, 0xFF, 0xFF, 0xFF};
  const Bytes reply = read_tag_reply(kCipCodeDint, values);
  const auto results = run_library({{{"op", "read_tag_reply"}, {"reply", hex(reply)}}});
  ASSERT_EQ(results.size(), 1U);
  ASSERT_TRUE(results[0]["value"].is_array()) << results[0].dump();
  EXPECT_EQ(results[0]["value"], Json::parse("[7,8,-9]"));
  const auto ours = parse_read_tag_response(reply);
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  // Our single decoded value must equal the library's first element.
  EXPECT_EQ(as_library_value(*ours, kCipCodeDint), results[0]["value"][0]);
}

}  // namespace
}  // namespace codec_checks::st_ethernet_ip_check_test
