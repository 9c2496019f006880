/*
 * Checks the reader by parsing JSON text, reading it as a given type and comparing one line per
 * case. That line is either the reader's message or "ok" followed by the value written back
 * through to_json and write_json, so each case shows both acceptance and what was kept. Probe,
 * Mode and Holder exercise records, unit enumerations and nesting through Schema and Codec
 * specialisations placed in platform::json. Further tests cover the command-argument helpers
 * read_key and read_arg and the raw-text entry from_json_text.
 */
#include <cfloat>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace platform::json::reader_test {
namespace {

// A read as one line: "ok <written value>" or the reader's message.
template <class T>
std::string outcome(const Json& value) {
  // A failed read yields only its message with no prefix, so expected strings equal the reader's
  // own text.
  auto read = from_json<T>(value);
  if (!read) return read.error().message();
  // Writing back shows any normalisation: "3.0" read as u16 prints ok 3, and absent record fields
  // show their defaults.
  return "ok " + write_json(to_json(*read));
}

using Reader = std::string (*)(const Json&);

struct Case {
  const char* text;
  // Any outcome<T> instantiation converts to this pointer, so one table can mix target types.
  Reader read;
  const char* expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json(c.text);
    // Every text must be valid JSON; a failed ASSERT returns from run_cases and skips the rest of
    // that table.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(c.read(*parsed), c.expected);
  }
}

// nlohmann parses the u64 literal one past the maximum as a float, so its refusal comes from the
// float branch (d >= 2^64) and names a floating point. -2147483648.0 is exactly the i32 lower
// bound and is accepted, while 2147483648.0 equals the 2^31 upper bound and is refused.
TEST(JsonReader, IntegersAreCheckedForKindAndRange) {
  run_cases({
      {"5", outcome<std::uint16_t>, "ok 5"},
      {"65535", outcome<std::uint16_t>, "ok 65535"},
      {"65536", outcome<std::uint16_t>, "invalid value: integer `65536`, expected u16"},
      {"70000", outcome<std::uint16_t>, "invalid value: integer `70000`, expected u16"},
      {"-1", outcome<std::uint16_t>, "invalid value: integer `-1`, expected u16"},
      {"5.5", outcome<std::uint16_t>, "invalid type: floating point `5.5`, expected u16"},
      {"true", outcome<std::uint16_t>, "invalid type: boolean `true`, expected u16"},
      {"\"5\"", outcome<std::uint16_t>, "invalid type: string \"5\", expected u16"},
      {"null", outcome<std::uint16_t>, "invalid type: null, expected u16"},
      {"[5]", outcome<std::uint16_t>, "invalid type: sequence, expected u16"},
      {"{}", outcome<std::uint16_t>, "invalid type: map, expected u16"},
      // A float without a fraction is an integer value; out of range it is refused.
      {"3.0", outcome<std::uint16_t>, "ok 3"},
      {"1e2", outcome<std::uint16_t>, "ok 100"},
      {"65536.0", outcome<std::uint16_t>, "invalid value: floating point `65536`, expected u16"},
      {"-0.5", outcome<std::uint16_t>, "invalid type: floating point `-0.5`, expected u16"},
      {"255", outcome<std::uint8_t>, "ok 255"},
      {"256", outcome<std::uint8_t>, "invalid value: integer `256`, expected u8"},
      {"4294967295", outcome<std::uint32_t>, "ok 4294967295"},
      {"4294967296", outcome<std::uint32_t>, "invalid value: integer `4294967296`, expected u32"},
      {"18446744073709551615", outcome<std::uint64_t>, "ok 18446744073709551615"},
      {"18446744073709551616", outcome<std::uint64_t>,
       "invalid value: floating point `18446744073709551616`, expected u64"},
      {"-1", outcome<std::uint64_t>, "invalid value: integer `-1`, expected u64"},
      {"-128", outcome<std::int8_t>, "ok -128"},
      {"127", outcome<std::int8_t>, "ok 127"},
      {"128", outcome<std::int8_t>, "invalid value: integer `128`, expected i8"},
      {"-129", outcome<std::int8_t>, "invalid value: integer `-129`, expected i8"},
      {"-32768", outcome<std::int16_t>, "ok -32768"},
      {"32768", outcome<std::int16_t>, "invalid value: integer `32768`, expected i16"},
      {"2147483647", outcome<std::int32_t>, "ok 2147483647"},
      {"-2147483649", outcome<std::int32_t>, "invalid value: integer `-2147483649`, expected i32"},
      {"-2147483648.0", outcome<std::int32_t>, "ok -2147483648"},
      {"2147483648.0", outcome<std::int32_t>, "invalid value: floating point `2147483648`, expected i32"},
  });
}

TEST(JsonReader, IntegersBuiltInMemoryReadLikeParsedOnes) {
  // Values made in code are signed even when positive; the range check must hold.
  EXPECT_EQ(outcome<std::uint16_t>(Json(std::int64_t{70000})), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(outcome<std::uint16_t>(Json(std::int64_t{7})), "ok 7");
  // Built as unsigned, 200 takes the unsigned branch and exceeds the i8 maximum of 127.
  EXPECT_EQ(outcome<std::int8_t>(Json(std::uint64_t{200})), "invalid value: integer `200`, expected i8");
  // NaN is a float kind, but being non-finite it is refused as a type, not a value, and describe
  // names it NaN.
  EXPECT_EQ(outcome<std::uint8_t>(Json(std::numeric_limits<double>::quiet_NaN())),
            "invalid type: floating point `NaN`, expected u8");
}

TEST(JsonReader, FloatsBooleansAndStrings) {
  // 3.4028236e38 lies past FLT_MAX plus half its last unit, so it becomes infinity, which
  // float_value writes as null. The u64 maximum read as a double becomes 2^64, printed as
  // 18446744073709551616.
  run_cases({
      {"3", outcome<float>, "ok 3"},
      {"1.5", outcome<float>, "ok 1.5"},
      {"0.1", outcome<float>, "ok 0.1"},
      {"-7", outcome<float>, "ok -7"},
      {"3.4028235e38", outcome<float>, "ok 3.4028235e38"},
      {"3.40282356e38", outcome<float>, "ok 3.4028235e38"},  // nearest float is the largest one
      {"3.4028236e38", outcome<float>, "ok null"},          // past the midpoint: infinity
      {"1e300", outcome<float>, "ok null"},                 // beyond it: infinity
      {"-1e300", outcome<float>, "ok null"},
      {"null", outcome<float>, "invalid type: null, expected f32"},
      {"\"1.5\"", outcome<float>, "invalid type: string \"1.5\", expected f32"},
      {"0.1", outcome<double>, "ok 0.1"},
      {"18446744073709551615", outcome<double>, "ok 18446744073709551616"},
      {"false", outcome<double>, "invalid type: boolean `false`, expected f64"},
      {"true", outcome<bool>, "ok true"},
      {"1", outcome<bool>, "invalid type: integer `1`, expected a boolean"},
      {"\"true\"", outcome<bool>, "invalid type: string \"true\", expected a boolean"},
      {"\"a\\\"b\"", outcome<std::string>, "ok \"a\\\"b\""},
      {"5", outcome<std::string>, "invalid type: integer `5`, expected a string"},
      {"null", outcome<std::string>, "invalid type: null, expected a string"},
  });
  // 2^128 is well past the midpoint, so the result is infinity.
  EXPECT_EQ(nearest_float(0x1p128), std::numeric_limits<float>::infinity());
  EXPECT_EQ(nearest_float(-0x1p128 + 0x1p103), -std::numeric_limits<float>::infinity());  // tie goes to even
  // 2^80 below the midpoint is still short of it, so the result stays FLT_MAX.
  EXPECT_EQ(nearest_float(0x1p128 - 0x1p103 - 0x1p80), FLT_MAX);
}

TEST(JsonReader, ListsBytesOptionalsAndTuples) {
  using Row = std::tuple<std::string, std::uint8_t>;
  // In the short Row case the missing element's index, 1, is reported as the length. In the long
  // case every element is read first, and only then is size 3 compared with 2. [1,1] fails on its
  // first element before length matters, and a string is never taken as a byte list.
  run_cases({
      {"[0,1,255]", outcome<std::vector<std::uint8_t>>, "ok [0,1,255]"},
      {"[]", outcome<std::vector<std::uint8_t>>, "ok []"},
      {"[1,256]", outcome<std::vector<std::uint8_t>>, "invalid value: integer `256`, expected u8"},
      {"[-1]", outcome<std::vector<std::uint8_t>>, "invalid value: integer `-1`, expected u8"},
      {"[1.5]", outcome<std::vector<std::uint8_t>>, "invalid type: floating point `1.5`, expected u8"},
      {"\"AQI=\"", outcome<std::vector<std::uint8_t>>, "invalid type: string \"AQI=\", expected a sequence"},
      {"null", outcome<std::vector<std::uint8_t>>, "invalid type: null, expected a sequence"},
      {"[[1],[]]", outcome<std::vector<std::vector<std::uint8_t>>>, "ok [[1],[]]"},
      {"null", outcome<std::optional<std::uint16_t>>, "ok null"},
      {"9", outcome<std::optional<std::uint16_t>>, "ok 9"},
      {"-9", outcome<std::optional<std::uint16_t>>, "invalid value: integer `-9`, expected u16"},
      {"[\"a\",1]", outcome<Row>, "ok [\"a\",1]"},
      {"[\"a\"]", outcome<Row>, "invalid length 1, expected a tuple of size 2"},
      {"[\"a\",1,2]", outcome<Row>, "invalid length 3, expected fewer elements in array"},
      {"[1,1]", outcome<Row>, "invalid type: integer `1`, expected a string"},
      {"{\"a\":1}", outcome<Row>, "invalid type: map, expected a tuple of size 2"},
  });
}

// A record with required fields in the middle and at the end, so that the
// position reported for a short array is the required field's, not the length's.
struct Probe {
  std::string label;
  // When the key is absent the reader keeps this 7, since records are read into a
  // default-constructed value.
  std::uint16_t port = 7;
  std::string host;
  // Absent or null both leave none, which is written back as null.
  std::optional<std::uint8_t> slot;
  bool enabled = true;
  // Required, so an absent path fails and an empty list must be given explicitly.
  std::vector<std::uint8_t> path;
};

enum class Mode : std::uint8_t { Idle, Run };
// Table order is the order in which names appear in the unknown-variant message; matching is by
// exact text.
constexpr EnumName<Mode> kModes[] = {{Mode::Idle, "idle"}, {Mode::Run, "run"}};

struct Holder {
  Probe probe;
  // Optional in the schema, so an absent mode keeps Idle.
  Mode mode = Mode::Idle;
};

}  // namespace
}  // namespace platform::json::reader_test

// Specializations live in the templates' own namespace.
namespace platform::json {

template <>
struct Schema<reader_test::Probe> {
  static constexpr std::string_view name = "Probe";
  using P = reader_test::Probe;
  // Host (position 2) and path (position 5) are required, with optional fields before each, so
  // short arrays report those positions rather than the array's length.
  static constexpr auto fields =
      std::make_tuple(field("label", &P::label), field("port", &P::port), required("host", &P::host),
                      field("slot", &P::slot), field("enabled", &P::enabled), required("path", &P::path));
};

template <>
struct Codec<reader_test::Mode> {
  static std::string expecting() { return "enum Mode"; }
  static Result<reader_test::Mode> read(const Json& value) {
    // Accepts "run" or {"run":null}; the table supplies both the match and the variant list.
    return read_enum(value, expecting(), reader_test::kModes);
  }
  // Writes the bare name, so both accepted forms read back as the string form.
  static Json write(reader_test::Mode value) { return std::string(enum_name(value, reader_test::kModes)); }
};

template <>
struct Schema<reader_test::Holder> {
  static constexpr std::string_view name = "Holder";
  using H = reader_test::Holder;
  static constexpr auto fields = std::make_tuple(required("probe", &H::probe), field("mode", &H::mode));
};

}  // namespace platform::json

namespace platform::json::reader_test {
namespace {

TEST(JsonRecord, ObjectFormTakesDefaultsAndIgnoresUnknownKeys) {
  // The second case shows output keys in declaration order whatever the input order, and an
  // unknown nested key skipped. The port case fails on port even though host and path are also
  // absent, because a field error stops reading and is checked before the missing field.
  run_cases({
      {R"({"host":"h","path":[]})", outcome<Probe>,
       R"(ok {"label":"","port":7,"host":"h","slot":null,"enabled":true,"path":[]})"},
      {R"({"path":[1],"x":{"deep":[1,2]},"host":"h","slot":3,"port":9,"label":"L","enabled":false})",
       outcome<Probe>, R"(ok {"label":"L","port":9,"host":"h","slot":3,"enabled":false,"path":[1]})"},
      {R"({"host":"h","path":[],"slot":null})", outcome<Probe>,
       R"(ok {"label":"","port":7,"host":"h","slot":null,"enabled":true,"path":[]})"},
      // Keys match exactly.
      {R"({"Host":"h","path":[]})", outcome<Probe>, "missing field `host`"},
      // The first absent required field in declaration order, whatever the key order.
      {R"({"label":"L"})", outcome<Probe>, "missing field `host`"},
      {R"({"host":"h"})", outcome<Probe>, "missing field `path`"},
      // A wrong kind inside a field is that field's message, before any missing field.
      {R"({"port":"80"})", outcome<Probe>, "invalid type: string \"80\", expected u16"},
      {R"({"host":"h","path":[],"port":70000})", outcome<Probe>, "invalid value: integer `70000`, expected u16"},
      {R"({"host":null,"path":[]})", outcome<Probe>, "invalid type: null, expected a string"},
  });
}

TEST(JsonRecord, ArrayFormReadsInDeclarationOrder) {
  // [] reports 2, the index of host, since label and port are optional. Five elements report 5 for
  // path, and seven elements pass every field but fail the trailing size check against 6.
  run_cases({
      {R"(["L",9,"h",null,false,[1,2]])", outcome<Probe>,
       R"(ok {"label":"L","port":9,"host":"h","slot":null,"enabled":false,"path":[1,2]})"},
      // Too short: the index of the first required field that is missing.
      {R"([])", outcome<Probe>, "invalid length 2, expected struct Probe with 6 elements"},
      {R"(["L",9])", outcome<Probe>, "invalid length 2, expected struct Probe with 6 elements"},
      {R"(["L",9,"h",1,true])", outcome<Probe>, "invalid length 5, expected struct Probe with 6 elements"},
      {R"(["L",9,"h",1,true,[],0])", outcome<Probe>, "invalid length 7, expected fewer elements in array"},
      {R"(["L","9","h",1,true,[]])", outcome<Probe>, "invalid type: string \"9\", expected u16"},
  });
}

TEST(JsonRecord, OtherKindsAreRefusedWithTheExpectation) {
  // Only objects and arrays are record forms; the expectation uses the Schema's name.
  run_cases({
      {"null", outcome<Probe>, "invalid type: null, expected struct Probe"},
      {"\"Probe\"", outcome<Probe>, "invalid type: string \"Probe\", expected struct Probe"},
      {"3", outcome<Probe>, "invalid type: integer `3`, expected struct Probe"},
  });
}

TEST(JsonRecord, NestedRecordsAndEnumerations) {
  // The second case fails inside the positional probe on its null label before mode is looked at,
  // and an unknown name lists every variant. {"run":1} describes the inner 1, while a two-key
  // object is described as a whole map.
  run_cases({
      {R"({"probe":{"host":"h","path":[]},"mode":"run"})", outcome<Holder>,
       R"(ok {"probe":{"label":"","port":7,"host":"h","slot":null,"enabled":true,"path":[]},"mode":"run"})"},
      {R"([[null,1,"h",null,true,[]],{"run":null}])", outcome<Holder>,
       "invalid type: null, expected a string"},
      {R"([["x",1,"h",null,true,[]],{"run":null}])", outcome<Holder>,
       R"(ok {"probe":{"label":"x","port":1,"host":"h","slot":null,"enabled":true,"path":[]},"mode":"run"})"},
      {R"({"probe":["x",1]})", outcome<Holder>, "invalid length 2, expected struct Probe with 6 elements"},
      {"\"Run\"", outcome<Mode>, "unknown variant `Run`, expected one of `idle`, `run`"},
      {R"({"run":1})", outcome<Mode>, "invalid type: integer `1`, expected unit variant"},
      {R"({"run":null,"idle":null})", outcome<Mode>, "invalid value: map, expected map with a single key"},
      {"1", outcome<Mode>, "invalid type: integer `1`, expected enum Mode"},
  });
}

TEST(JsonArgs, KeysAreMissingInvalidOrRead) {
  // classId overflows u16, attributeId is present but null, and tag holds a map without the Probe
  // fields.
  auto args = *parse_json(R"({"classId":70000,"instanceId":1,"attributeId":null,"max":5,"tag":{"x":1}})");

  auto ok = read_key<std::uint32_t>(args, "instanceId");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), 1u);

  auto bad = read_key<std::uint16_t>(args, "classId");
  EXPECT_TRUE(bad.is_invalid());
  EXPECT_EQ(bad.message(), "invalid value: integer `70000`, expected u16");

  EXPECT_TRUE(read_key<std::uint16_t>(args, "serviceId").is_missing());
  EXPECT_TRUE(read_key<std::uint16_t>(args, "classid").is_missing());  // exact match only
  // Null and array args have no keys, so any key reads as missing.
  EXPECT_TRUE(read_key<std::uint16_t>(Json(), "classId").is_missing());
  EXPECT_TRUE(read_key<std::uint16_t>(Json::array({1}), "classId").is_missing());

  // A present null is not absent for a required key.
  auto null_required = read_key<std::uint16_t>(args, "attributeId");
  EXPECT_TRUE(null_required.is_invalid());
  EXPECT_EQ(null_required.message(), "invalid type: null, expected u16");

  for (const char* key : {"attributeId", "timeoutMs"}) {
    // For an optional, a present null and an absent key both read as none.
    auto none = read_key<std::optional<std::uint16_t>>(args, key);
    ASSERT_TRUE(none.ok()) << key;
    EXPECT_EQ(none.value(), std::nullopt) << key;
  }
  auto some = read_key<std::optional<std::uint32_t>>(args, "max");
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some.value(), 5u);
  // An optional still runs its inner check, and 70000 does not fit u8.
  EXPECT_TRUE(read_key<std::optional<std::uint8_t>>(args, "classId").is_invalid());

  // The record's own message is passed through unchanged.
  auto record = read_key<Probe>(args, "tag");
  EXPECT_TRUE(record.is_invalid());
  EXPECT_EQ(record.message(), "missing field `host`");
}

TEST(JsonArgs, BridgeTexts) {
  // Invalid keys wrap the reader's message with key then command, and missing keys name command
  // then key. An absent optional key succeeds with none.
  auto args = *parse_json(R"({"classId":70000})");
  struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"classId", "invalid args `classId` for command `cip_get_attribute`: invalid value: integer `70000`, "
                  "expected u16"},
      {"instanceId", "command cip_get_attribute missing required key instanceId"},
  };
  for (const auto& c : cases) {
    auto read = read_arg<std::uint16_t>(args, "cip_get_attribute", c.key);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), c.expected);
  }
  auto optional = read_arg<std::optional<std::uint64_t>>(Json::object(), "discover_devices", "timeoutMs");
  ASSERT_TRUE(optional.ok());
  EXPECT_EQ(*optional, std::nullopt);
}

TEST(JsonText, RawTextEntry) {
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"70000", "invalid value: integer `70000`, expected u16"},
      {" 12 ", "ok 12"},
      {"", "invalid JSON at byte 1"},
      {"{", "invalid JSON at byte 2"},
      {"12 13", "invalid JSON at byte 5"},
      {"\"\xff\"", "invalid JSON at byte 2"},
  };
  for (const auto& c : cases) {
    auto read = from_json_text<std::uint16_t>(c.text);
    EXPECT_EQ(read ? "ok " + std::to_string(*read) : read.error().message(), c.expected) << c.text;
  }
  // Deep nesting must neither overflow the stack nor be accepted as a record.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  // The parse succeeds, and the record read looks only at element 0, label, which is an array
  // instead of a string, so the nesting is never descended.
  auto probe = from_json_text<Probe>(deep);
  ASSERT_FALSE(probe.ok());
  EXPECT_EQ(probe.error().message(), "invalid type: sequence, expected a string");
}

}  // namespace
}  // namespace platform::json::reader_test
