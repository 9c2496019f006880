/*
 * Checks the JSON codec of the shared record types and the text helpers of CipValue. Most tables
 * go through outcome, which reads a text as a given type and returns either the reader's error
 * message or the value written back out. Each expected string therefore pins either the exact
 * error or the normalized form, with defaults filled in and unknown keys dropped. Records are read
 * both as objects keyed by field name and as positional arrays in declaration order. Write-only
 * tables compare written text directly, and a round-trip test checks that each record reads back
 * equal to what was written.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zel_enip/types/json.hpp"

namespace zel_enip::types::json_test {
namespace {

// The "ok " prefix keeps a successful read apart from any error text. Writing the value back shows
// what the reader filled in or dropped: for example, {"name":"T","extra":1} as CipTag comes back
// with the default data_type, element_count and template_id, and without extra.
template <class T>
std::string outcome(const char* text) {
  auto read = from_json_text<T>(text);
  if (!read) return read.error().message();
  return "ok " + write_json(to_json(*read));
}

using Reader = std::string (*)(const char*);

// The reader is a function pointer, so one table can mix target types. NamesBothWays, for example,
// runs CipDataType and PacketDirection cases in the same list.
struct Case {
  const char* text;
  Reader read;
  const char* expected;
};

void run_cases(const std::vector<Case>& cases) {
  // Streaming the input text into the failure message shows which table row failed.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// NaN and infinity have no JSON number form; the tables below show how they are written.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(CipValueJson, WrittenAsOneKeyObjects) {
  struct {
    CipValue value;
    const char* expected;
  } cases[] = {
      {CipValue::of_bool(true), R"({"Bool":true})"},
      {CipValue::of_sint(-5), R"({"Sint":-5})"},
      {CipValue::of_int(-32768), R"({"Int":-32768})"},
      {CipValue::of_dint(5), R"({"Dint":5})"},
      {CipValue::of_real(1.5f), R"({"Real":1.5})"},
      {CipValue::of_real(0.1f), R"({"Real":0.1})"},
      {CipValue::of_real(3.4028235e38f), R"({"Real":3.4028235e38})"},
      {CipValue::of_real(1e-45f), R"({"Real":1e-45})"},
      {CipValue::of_real(kNaN), R"({"Real":null})"},
      {CipValue::of_real(-kInf), R"({"Real":null})"},
      {CipValue::of_string("a\"\n\x01"), R"({"String":"a\"\n\u0001"})"},
      {CipValue::of_string("\xc3\xa9\xff"), "{\"String\":\"\xc3\xa9\xef\xbf\xbd\"}"},
      {CipValue::of_bytes({1, 2, 3, 4}), R"({"Bytes":[1,2,3,4]})"},
      {CipValue::of_bytes({}), R"({"Bytes":[]})"},
      {CipValue(), R"({"Dint":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(to_json(c.value)), c.expected);
}

// Reading converts nothing. An integer is not accepted as a Bool, and a float is not accepted as
// an Int. Each integer case is range-checked against its own width, so 200 fails as Sint while
// -128 passes. Bytes must be an array of 0..255, not a string. Real accepts an integer but refuses
// null, which is the text the writer uses for NaN. The object must have exactly one key, and case
// names are matched with their exact case.
TEST(CipValueJson, ReadStrictly) {
  run_cases({
      {R"({"Bool":false})", outcome<CipValue>, R"(ok {"Bool":false})"},
      {R"({"Bool":1})", outcome<CipValue>, "invalid type: integer `1`, expected a boolean"},
      {R"({"Sint":-128})", outcome<CipValue>, R"(ok {"Sint":-128})"},
      {R"({"Sint":200})", outcome<CipValue>, "invalid value: integer `200`, expected i8"},
      {R"({"Int":1.5})", outcome<CipValue>, "invalid type: floating point `1.5`, expected i16"},
      {R"({"Dint":-2147483648})", outcome<CipValue>, R"(ok {"Dint":-2147483648})"},
      {R"({"Dint":2147483648})", outcome<CipValue>, "invalid value: integer `2147483648`, expected i32"},
      {R"({"Real":3})", outcome<CipValue>, R"(ok {"Real":3})"},
      {R"({"Real":0.1})", outcome<CipValue>, R"(ok {"Real":0.1})"},
      {R"({"Real":null})", outcome<CipValue>, "invalid type: null, expected f32"},
      {R"({"String":"x"})", outcome<CipValue>, R"(ok {"String":"x"})"},
      {R"({"String":5})", outcome<CipValue>, "invalid type: integer `5`, expected a string"},
      {R"({"Bytes":[0,255]})", outcome<CipValue>, R"(ok {"Bytes":[0,255]})"},
      {R"({"Bytes":[1,256]})", outcome<CipValue>, "invalid value: integer `256`, expected u8"},
      {R"({"Bytes":"AQ=="})", outcome<CipValue>, "invalid type: string \"AQ==\", expected a sequence"},
      {R"({"Dint":5,"Int":1})", outcome<CipValue>, "invalid value: map, expected map with a single key"},
      {R"({})", outcome<CipValue>, "invalid value: map, expected map with a single key"},
      {R"("Dint")", outcome<CipValue>, "invalid type: string \"Dint\", expected enum CipValue"},
      {R"(null)", outcome<CipValue>, "invalid type: null, expected enum CipValue"},
      {R"([5])", outcome<CipValue>, "invalid type: sequence, expected enum CipValue"},
      {R"({"dint":5})", outcome<CipValue>,
       "unknown variant `dint`, expected one of `Bool`, `Sint`, `Int`, `Dint`, `Real`, `String`, `Bytes`"},
  });
  // The rows above only compare written text; these check the stored float itself. Integer 3
  // becomes 3.0f, and the text 0.1 reads to the same float as the literal 0.1f.
  auto three = from_json_text<CipValue>(R"({"Real":3})");
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(*three, CipValue::of_real(3.0f));
  auto nearest = from_json_text<CipValue>(R"({"Real":0.1})");
  ASSERT_TRUE(nearest.ok());
  EXPECT_EQ(*nearest, CipValue::of_real(0.1f));
}

// Data type names are lowercase and accepted two ways: as a plain string, or as a one-key object
// whose value is null (a unit variant).
TEST(CipDataTypeJson, NamesBothWays) {
  const std::vector<std::pair<CipDataType, const char*>> names = {
      {CipDataType::Bool, "bool"}, {CipDataType::Sint, "sint"},   {CipDataType::Int, "int"},
      {CipDataType::Dint, "dint"}, {CipDataType::Real, "real"},   {CipDataType::String, "string"},
      {CipDataType::Dword, "dword"}, {CipDataType::Lint, "lint"},
  };
  // Fails if a CipDataType member is added without a row here, so every name stays covered.
  ASSERT_EQ(names.size(), kCipDataTypeCount);
  for (const auto& [type, name] : names) {
    EXPECT_EQ(data_type_name(type), name);
    EXPECT_EQ(write_json(to_json(type)), "\"" + std::string(name) + "\"");
    auto read = from_json<CipDataType>(Json(name));
    ASSERT_TRUE(read.ok()) << name;
    EXPECT_EQ(*read, type);
    // Only null is accepted as the value of the one-key form; the table below shows that
    // {"dint":1} is refused.
    auto unit = from_json<CipDataType>(Json::object({{name, nullptr}}));
    ASSERT_TRUE(unit.ok()) << name;
    EXPECT_EQ(*unit, type);
  }
  // Names match exactly: "Dint" fails for CipDataType, whose names are lowercase. PacketDirection
  // works the other way and accepts only "Tx" and "Rx".
  run_cases({
      {R"("Dint")", outcome<CipDataType>,
       "unknown variant `Dint`, expected one of `bool`, `sint`, `int`, `dint`, `real`, `string`, `dword`, `lint`"},
      {R"("")", outcome<CipDataType>,
       "unknown variant ``, expected one of `bool`, `sint`, `int`, `dint`, `real`, `string`, `dword`, `lint`"},
      {R"({"dint":1})", outcome<CipDataType>, "invalid type: integer `1`, expected unit variant"},
      {R"(3)", outcome<CipDataType>, "invalid type: integer `3`, expected enum CipDataType"},
      {R"("Rx")", outcome<PacketDirection>, R"(ok "Rx")"},
      {R"("tx")", outcome<PacketDirection>, "unknown variant `tx`, expected one of `Tx`, `Rx`"},
  });
}

// Object form: omitted fields take the struct defaults (id "", poll_interval_ms 1000), and unknown
// keys such as "more" are ignored. The shown required keys are host for EnipConfig and name for
// CipTag. poll_interval_ms accepts the full u64 range, while port and template_id are limited to
// u16. EnipServerConfig can be read from {}, but no struct accepts a bare string, number or null.
TEST(RecordJson, ObjectForm) {
  run_cases({
      {R"({"host":"10.0.0.5","port":5020})", outcome<EnipConfig>,
       R"(ok {"id":"","host":"10.0.0.5","port":5020,"poll_interval_ms":1000})"},
      {R"({"id":"a","host":"h","port":1,"poll_interval_ms":18446744073709551615,"more":[]})", outcome<EnipConfig>,
       R"(ok {"id":"a","host":"h","port":1,"poll_interval_ms":18446744073709551615})"},
      {R"({"id":"a"})", outcome<EnipConfig>, "missing field `host`"},
      {R"({"host":"h","port":70000})", outcome<EnipConfig>, "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":"44818"})", outcome<EnipConfig>, "invalid type: string \"44818\", expected u16"},
      {R"({"data_type":"int"})", outcome<CipTag>, "missing field `name`"},
      {R"({"name":"T","extra":1})", outcome<CipTag>,
       R"(ok {"name":"T","data_type":"dint","element_count":1,"template_id":null})"},
      {R"({"name":"S","template_id":4660,"element_count":3,"data_type":"real"})", outcome<CipTag>,
       R"(ok {"name":"S","data_type":"real","element_count":3,"template_id":4660})"},
      {R"({"name":"T","data_type":"DINT"})", outcome<CipTag>,
       "unknown variant `DINT`, expected one of `bool`, `sint`, `int`, `dint`, `real`, `string`, `dword`, `lint`"},
      {R"({"name":"T","template_id":65536})", outcome<CipTag>, "invalid value: integer `65536`, expected u16"},
      {R"({"name":"T","data_type":"real"})", outcome<CipTagDef>,
       R"(ok {"name":"T","data_type":"real","element_count":1,"initial_value":{"Dint":0},"template_id":null})"},
      {R"({"name":"T","initial_value":"Dint"})", outcome<CipTagDef>,
       "invalid type: string \"Dint\", expected enum CipValue"},
      {R"({})", outcome<EnipServerConfig>, R"(ok {"port":44818,"bind_addr":"0.0.0.0"})"},
      {R"({"bind_addr":"127.0.0.1"})", outcome<EnipServerConfig>, R"(ok {"port":44818,"bind_addr":"127.0.0.1"})"},
      {R"("0.0.0.0")", outcome<EnipServerConfig>, "invalid type: string \"0.0.0.0\", expected struct EnipServerConfig"},
      {R"(5)", outcome<EnipConfig>, "invalid type: integer `5`, expected struct EnipConfig"},
      {R"(null)", outcome<CipTag>, "invalid type: null, expected struct CipTag"},
  });
}

// Positional form: elements fill fields in declaration order, and trailing fields may be left out
// to take their defaults. The length in a "too short" message is the index of the first missing
// field that has no default. For EnipConfig, [] and ["only-id"] both report 1, because id at index
// 0 has a default and host at index 1 does not. "with 4 elements" is the field count. When an
// array is too long, the message reports its actual length instead.
TEST(RecordJson, PositionalForm) {
  run_cases({
      {R"(["T"])", outcome<CipTag>, R"(ok {"name":"T","data_type":"dint","element_count":1,"template_id":null})"},
      {R"(["T","sint",2,7])", outcome<CipTag>, R"(ok {"name":"T","data_type":"sint","element_count":2,"template_id":7})"},
      {R"([])", outcome<CipTag>, "invalid length 0, expected struct CipTag with 4 elements"},
      {R"(["T","sint",2,7,0])", outcome<CipTag>, "invalid length 5, expected fewer elements in array"},
      {R"([])", outcome<EnipConfig>, "invalid length 1, expected struct EnipConfig with 4 elements"},
      {R"(["only-id"])", outcome<EnipConfig>, "invalid length 1, expected struct EnipConfig with 4 elements"},
      {R"(["c","h"])", outcome<EnipConfig>, R"(ok {"id":"c","host":"h","port":44818,"poll_interval_ms":1000})"},
      {R"(["T","bool",1,{"Bool":true},null])", outcome<CipTagDef>,
       R"(ok {"name":"T","data_type":"bool","element_count":1,"initial_value":{"Bool":true},"template_id":null})"},
      {R"(["T","bool",1,null])", outcome<CipTagDef>, "invalid type: null, expected enum CipValue"},
      {R"([5020])", outcome<EnipServerConfig>, R"(ok {"port":5020,"bind_addr":"0.0.0.0"})"},
      {R"([])", outcome<EnipServerConfig>, R"(ok {"port":44818,"bind_addr":"0.0.0.0"})"},
      {R"(["127.0.0.1"])", outcome<EnipServerConfig>, "invalid type: string \"127.0.0.1\", expected u16"},
      {R"([1,"a",2])", outcome<EnipServerConfig>, "invalid length 3, expected fewer elements in array"},
  });
}

// Leaves out timeout_ticks, timeout_multiplier and transport_class_trigger, so the checks below
// see their defaults: 10, 1 and 0xA3 (163).
constexpr const char* kFullParams =
    R"({"o_to_t_connection_id":1,"t_to_o_connection_id":2,"connection_serial":3,"vendor_id":4,)"
    R"("originator_serial":5,"o_to_t_rpi_us":100000,"o_to_t_params":18436,"t_to_o_rpi_us":200000,)"
    R"("t_to_o_params":18452,"connection_path":[32,4,36,1]})";

TEST(RecordJson, ForwardOpenParams) {
  auto params = from_json_text<ForwardOpenParams>(kFullParams);
  ASSERT_TRUE(params.ok()) << params.error().message();
  EXPECT_EQ(params->timeout_ticks, 10);
  EXPECT_EQ(params->timeout_multiplier, 1);
  EXPECT_EQ(params->transport_class_trigger, 163);
  EXPECT_EQ(params->o_to_t_rpi_us, 100000u);
  EXPECT_EQ(params->connection_path, (Bytes{32, 4, 36, 1}));
  // The writer emits all 13 keys in declaration order, including the three defaulted ones that the
  // input left out.
  EXPECT_EQ(write_json(to_json(*params)),
            R"({"o_to_t_connection_id":1,"t_to_o_connection_id":2,"connection_serial":3,"vendor_id":4,)"
            R"("originator_serial":5,"timeout_ticks":10,"timeout_multiplier":1,"o_to_t_rpi_us":100000,)"
            R"("o_to_t_params":18436,"t_to_o_rpi_us":200000,"t_to_o_params":18452,)"
            R"("transport_class_trigger":163,"connection_path":[32,4,36,1]})");

  // As in PositionalForm, [1,2,3,4,5] reports 7. Indices 5 and 6 (timeout_ticks,
  // timeout_multiplier) have defaults, so o_to_t_rpi_us at index 7 is the first one missing. With
  // 12 elements, connection_path at index 12 is missing. The 256 at index 5 lands on the u8
  // timeout_ticks. The two object cases with one known key show that missing fields are reported
  // in declaration order.
  run_cases({
      {R"([1,2,3,4,5])", outcome<ForwardOpenParams>,
       "invalid length 7, expected struct ForwardOpenParams with 13 elements"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12])", outcome<ForwardOpenParams>,
       "invalid length 12, expected struct ForwardOpenParams with 13 elements"},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,[1],14])", outcome<ForwardOpenParams>,
       "invalid length 14, expected fewer elements in array"},
      {R"([1,2,3,4,5,256,7,8,9,10,11,12,[]])", outcome<ForwardOpenParams>,
       "invalid value: integer `256`, expected u8"},
      {R"({"o_to_t_connection_id":1})", outcome<ForwardOpenParams>, "missing field `t_to_o_connection_id`"},
      {R"({"connection_path":[]})", outcome<ForwardOpenParams>, "missing field `o_to_t_connection_id`"},
      {R"({"o_to_t_connection_id":1,"t_to_o_connection_id":2,"connection_serial":3,"vendor_id":4,)"
       R"("originator_serial":5,"o_to_t_rpi_us":1,"o_to_t_params":1,"t_to_o_rpi_us":1,"t_to_o_params":1})",
       outcome<ForwardOpenParams>, "missing field `connection_path`"},
      {R"({"o_to_t_connection_id":1,"t_to_o_connection_id":2,"connection_serial":3,"vendor_id":4,)"
       R"("originator_serial":5,"o_to_t_rpi_us":1,"o_to_t_params":1,"t_to_o_rpi_us":1,"t_to_o_params":1,)"
       R"("connection_path":"20 04"})",
       outcome<ForwardOpenParams>, "invalid type: string \"20 04\", expected a sequence"},
  });
  // A full positional array also sets the fields that have defaults: 6 goes to timeout_ticks and
  // 12 to transport_class_trigger.
  auto positional = from_json_text<ForwardOpenParams>("[1,2,3,4,5,6,7,8,9,10,11,12,[1,2]]");
  ASSERT_TRUE(positional.ok()) << positional.error().message();
  EXPECT_EQ(positional->timeout_ticks, 6);
  EXPECT_EQ(positional->transport_class_trigger, 12);
  EXPECT_EQ(positional->connection_path, (Bytes{1, 2}));
}

// Write-only checks. Unsigned fields are written in decimal at their full range: 0x3060 is 12384,
// 0x80000001 is 2147483649, 0x6F is 111, and 0x12345678 is 305419896. A NaN inside a list is still
// written as null. ServerTagRow, a tuple, is written as an array rather than an object. Empty
// vectors are written as [].
TEST(RecordJson, ResultsAndPayloads) {
  EnipDevice device{"192.168.1.20", 44818, 1, "Rockwell Automation/Allen-Bradley", 14, 149, 20, 11, 0x3060,
                    0xC0FFEE01, "1756-L71/B", 3};
  IdentityInfo identity{1, "Rockwell", 14, 149, 20, 11, 0x3060, 4294967295u, "PLC \"A\""};
  PacketRecord packet{PacketDirection::Rx, 0x6F, 0x12345678, 1700000000123, {0x6F, 0, 0xFF}};
  struct {
    Json value;
    const char* expected;
  } cases[] = {
      {to_json(std::vector<CipTag>{{"Count", CipDataType::Dint, 1, std::nullopt}}),
       R"([{"name":"Count","data_type":"dint","element_count":1,"template_id":null}])"},
      {to_json(std::vector<CipValue>{CipValue::of_dint(1), CipValue::of_real(kNaN), CipValue::of_bool(false)}),
       R"([{"Dint":1},{"Real":null},{"Bool":false}])"},
      {to_json(device),
       R"({"host":"192.168.1.20","port":44818,"vendor_id":1,"vendor_name":"Rockwell Automation/Allen-Bradley",)"
       R"("device_type":14,"product_code":149,"revision_major":20,"revision_minor":11,"status":12384,)"
       R"("serial_number":3237998081,"product_name":"1756-L71/B","state":3})"},
      {to_json(identity),
       R"({"vendor_id":1,"vendor_name":"Rockwell","device_type":14,"product_code":149,"revision_major":20,)"
       R"("revision_minor":11,"status":12384,"serial_number":4294967295,"product_name":"PLC \"A\""})"},
      {to_json(ForwardOpenResult{0x80000001u, 2, 3, 4, 5}),
       R"({"o_to_t_connection_id":2147483649,"t_to_o_connection_id":2,"connection_serial":3,"vendor_id":4,)"
       R"("originator_serial":5})"},
      {to_json(packet),
       R"({"direction":"Rx","command":111,"session":305419896,"timestamp_ms":1700000000123,"bytes":[111,0,255]})"},
      {to_json(PacketRecord{}), R"({"direction":"Tx","command":0,"session":0,"timestamp_ms":0,"bytes":[]})"},
      {to_json(EnipServerLogEntry{1700000000000, "ReadTag", "", "read \"X\"\n"}),
       R"({"timestamp":1700000000000,"service":"ReadTag","tag_name":"","message":"read \"X\"\n"})"},
      {to_json(std::vector<ServerTagRow>{{"Speed", "REAL", CipValue::of_real(12.5f)},
                                         {"Name", "STRING", CipValue::of_string("pump")}}),
       R"([["Speed","REAL",{"Real":12.5}],["Name","STRING",{"String":"pump"}]])"},
      {to_json(std::vector<EnipDevice>{}), "[]"},
      {to_json(EnipServerConfig{}), R"({"port":44818,"bind_addr":"0.0.0.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.value), c.expected);
}

// What is written reads back as the same value, for every record.
TEST(RecordJson, WrittenValuesReadBack) {
  // std::decay_t strips const and the reference, giving the record type to read back. On a
  // mismatch, the written text is printed.
  auto round_trip = [](const auto& value) {
    using T = std::decay_t<decltype(value)>;
    auto back = from_json_text<T>(write_json(to_json(value)));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, value) << write_json(to_json(value));
  };
  round_trip(CipTag{"Motor.Speed", CipDataType::Real, 10, 0x0FCE});
  round_trip(CipTagDef{"Flag", CipDataType::Bool, 1, CipValue::of_bool(true), std::nullopt});
  round_trip(CipTagDef{"Raw", CipDataType::Lint, 1, CipValue::of_bytes({1, 2, 3, 4, 5, 6, 7, 8}), std::nullopt});
  round_trip(EnipConfig{"x", "plc.local", 2222, 250});
  round_trip(EnipServerConfig{5020, "127.0.0.1"});
  round_trip(ForwardOpenParams{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, {0x20, 0x04}});
  round_trip(EnipDevice{"h", 1, 2, "v", 3, 4, 5, 6, 7, 8, "p", 9});
  round_trip(IdentityInfo{1, "v", 2, 3, 4, 5, 6, 7, "p"});
  round_trip(ForwardOpenResult{1, 2, 3, 4, 5});
  round_trip(PacketRecord{PacketDirection::Tx, 0x65, 1, 2, {1}});
  round_trip(EnipServerLogEntry{1, "a", "b", "c"});
  round_trip(ServerTagRow{"T", "DINT", CipValue::of_dint(-1)});
  // Float edge cases: the smallest subnormal, the largest finite float, and 16777217.0f. That last
  // one is already stored as 16777216 (2^24+1 is not representable), so this case checks the
  // stored float, not the literal.
  for (float f : {0.1f, 1e-45f, 3.4028235e38f, -123.456f, 16777217.0f})
    round_trip(CipValue::of_real(f));
}

// A list may mix positional and object elements. An error inside one element is reported as is,
// and an object where a list is expected is refused.
TEST(RecordJson, ListArgumentsAndCommandKeys) {
  run_cases({
      {R"([["A"],{"name":"B","data_type":"bool"}])", outcome<std::vector<CipTag>>,
       R"(ok [{"name":"A","data_type":"dint","element_count":1,"template_id":null},)"
       R"({"name":"B","data_type":"bool","element_count":1,"template_id":null}])"},
      {R"([["A"],{}])", outcome<std::vector<CipTag>>, "missing field `name`"},
      {R"({"name":"A"})", outcome<std::vector<CipTag>>, "invalid type: map, expected a sequence"},
  });

  // read_arg keeps a missing key apart from a key that fails to parse. Only the parse error is
  // wrapped with the argument and command names, around the reader's own message.
  auto args = *platform::json::parse_json(R"({"tag":{"name":"A"},"config":{"port":1}})");
  auto value = platform::json::read_arg<CipValue>(args, "write_tag", "value");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), "command write_tag missing required key value");
  auto config = platform::json::read_arg<EnipConfig>(args, "connect", "config");
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "invalid args `config` for command `connect`: missing field `host`");
  auto tag = platform::json::read_arg<CipTag>(args, "write_tag", "tag");
  ASSERT_TRUE(tag.ok());
  EXPECT_EQ(tag->name, "A");
}

// A Real always shows four decimals, rounded from the stored float. 123456.79f is stored as
// 123456.7890625, so it shows 123456.7891, not 123456.7900. Bytes show as two-digit lowercase hex
// in brackets.
TEST(CipValueText, DisplayValue) {
  struct {
    CipValue value;
    const char* expected;
  } cases[] = {
      {CipValue::of_bool(true), "true"},
      {CipValue::of_bool(false), "false"},
      {CipValue::of_sint(-5), "-5"},
      {CipValue::of_int(32767), "32767"},
      {CipValue::of_dint(-2147483647 - 1), "-2147483648"},
      {CipValue::of_real(1.5f), "1.5000"},
      {CipValue::of_real(2.0f), "2.0000"},
      {CipValue::of_real(-0.25f), "-0.2500"},
      {CipValue::of_real(0.1f), "0.1000"},
      {CipValue::of_real(123456.79f), "123456.7891"},
      {CipValue::of_real(kNaN), "NaN"},
      {CipValue::of_real(kInf), "inf"},
      {CipValue::of_real(-kInf), "-inf"},
      {CipValue::of_string("Line 1"), "Line 1"},
      {CipValue::of_string(""), ""},
      {CipValue::of_bytes({1, 171}), "[01, ab]"},
      {CipValue::of_bytes({0x0A, 0xFF}), "[0a, ff]"},
      {CipValue::of_bytes({}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.display_value(), c.expected);
}

TEST(CipValueText, CaseNames) {
  struct {
    CipValue value;
    const char* expected;
  } cases[] = {
      {CipValue::of_bool(true), "Bool"}, {CipValue::of_sint(1), "Sint"},     {CipValue::of_int(1), "Int"},
      {CipValue::of_dint(1), "Dint"},    {CipValue::of_real(1), "Real"},     {CipValue::of_string("s"), "String"},
      {CipValue::of_bytes({}), "Bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.case_name(), c.expected);
}

// Two system_clock readings taken before and after now_ms must bracket its result, so now_ms reads
// the same clock in whole milliseconds.
TEST(TypesHelpers, BindAddressAndClock) {
  EXPECT_EQ(default_bind_addr(), "0.0.0.0");
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t now = now_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

}  // namespace
}  // namespace zel_enip::types::json_test
