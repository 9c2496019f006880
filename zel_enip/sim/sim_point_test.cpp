/*
 * Pins the point rules to exact expectations. Covered are the SimPointDef JSON codec in object and
 * positional-array form, its error texts and duplicate-key refusal, the built-in point sets,
 * from_def defaults, type-name mapping, the store rules, number reading, clamping and display
 * texts. Most tests run a table of cases in a loop, with SCOPED_TRACE naming the failing case.
 * Error messages are compared as whole strings, so any change in the reader's wording fails them.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/sim/point_sets_fixture.hpp"
#include "zel_enip/sim/sim_point.hpp"
#include "zel_enip/types/json.hpp"

namespace zel_enip::sim::sim_point_test {
namespace {

using platform::json::from_json;
using platform::json::from_json_text;
using platform::json::Json;
using platform::Bytes;
using types::CipValue;
using zel_enip::test::hex;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SimPointDefJson, ObjectAndArrayFormsReadTheSameFields) {
  // Every field differs from its default, so a value read into the wrong slot shows up. The
  // aggregate follows member order, which is also the positional array order.
  SimPointDef full{"speed", "Motor.Speed", "dint", 3, 1450, 12, 3, 15000, 0.0, 1800.0, 1u, "RPM", true, true, "drive"};
  struct Case {
    std::string what;
    std::string text;
    SimPointDef expected;
  };
  SimPointDef bare;
  bare.key = "k";
  bare.name = "N";
  // The "Key" entry differs only in case, so it counts as an unknown key and is ignored. The
  // twelve-element array leaves writable, is_bool and source to their defaults, so it still equals
  // bare.
  const std::vector<Case> cases = {
      {"object with every key",
       R"({"key":"speed","name":"Motor.Speed","data_type":"dint","element_count":3,"base":1450,"variance":12,
           "noise":3,"period_ms":15000,"min":0,"max":1800,"decimals":1,"unit":"RPM","writable":true,
           "is_bool":true,"source":"drive"})",
       full},
      {"array of 15", R"(["speed","Motor.Speed","dint",3,1450,12,3,15000,0,1800,1,"RPM",true,true,"drive"])", full},
      {"object with only the required keys and one unknown", R"({"name":"N","key":"k","Key":"x","extra":[1]})", bare},
      {"array of 2", R"(["k","N"])", bare},
      {"nulls for the optional fields", R"(["k","N","real",1,0,0,0,10000,null,null,null,null])", bare},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = from_json_text<SimPointDef>(c.text);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, c.expected);
  }
  // These checks pin the defaults that bare carries, so the cases above also prove that absent
  // fields take them.
  EXPECT_EQ(bare.data_type, "real");
  EXPECT_EQ(bare.source, "wave");
  EXPECT_EQ(bare.period_ms, 10000u);
  EXPECT_EQ(bare.element_count, 1u);
}

TEST(SimPointDefJson, RefusesWithTheReaderTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The array form takes 2 to 15 elements, and the short-array message still names 15. A null is
  // refused for base and source, which are not optional, though min, max, decimals and unit accept
  // it. 70000 is above the u16 limit of 65535.
  const std::vector<Case> cases = {
      {R"(["k"])", "invalid length 1, expected struct SimPointDef with 15 elements"},
      {R"([])", "invalid length 0, expected struct SimPointDef with 15 elements"},
      {R"(["k","N","real",1,0,0,0,10000,null,null,null,null,false,false,"wave",1])",
       "invalid length 16, expected fewer elements in array"},
      {R"({"name":"N"})", "missing field `key`"},
      {R"({"key":"k"})", "missing field `name`"},
      {R"("k")", "invalid type: string \"k\", expected struct SimPointDef"},
      {R"({"key":"k","name":"N","base":null})", "invalid type: null, expected f64"},
      {R"({"key":"k","name":"N","base":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"key":"k","name":"N","element_count":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"key":"k","name":"N","period_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"key":"k","name":"N","decimals":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"key":"k","name":"N","writable":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"key":"k","name":"N","unit":5})", "invalid type: integer `5`, expected a string"},
      {R"({"key":"k","name":"N","source":null})", "invalid type: null, expected a string"},
      {R"({"key":5,"name":"N"})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = from_json_text<SimPointDef>(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(SimPointDefJson, RefusesAKeyGivenTwice) {
  // A parsed document keeps one of two equal keys; a built one can hold both.
  Json doc = Json::object();
  // Pushing straight into the object storage leaves both "key" entries in place. The check then
  // reports the first key it sees a second time.
  auto& items = doc.get_ref<Json::object_t&>();
  items.push_back({"key", "a"});
  items.push_back({"name", "N"});
  items.push_back({"key", "b"});
  auto read = from_json<SimPointDef>(doc);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "duplicate field `key`");
}

TEST(SimPointDefJson, ReadsTheBuiltInSets) {
  auto motor = from_json_text<std::vector<SimPointDef>>(fixtures::kMotorPoints);
  ASSERT_TRUE(motor.ok()) << motor.error().message();
  ASSERT_EQ(motor->size(), 12u);
  // Index 7 depends on the fixture's order. running sets none of min, max, decimals or unit, while
  // speed sets max without min.
  const auto& running = (*motor)[7];
  EXPECT_EQ(running.key, "running");
  EXPECT_TRUE(running.is_bool);
  EXPECT_FALSE(running.min || running.max || running.decimals || running.unit);
  EXPECT_EQ((*motor)[0].source, "drive");
  EXPECT_EQ((*motor)[0].max, 1800.0);
  EXPECT_FALSE((*motor)[0].min);
  for (auto set : {fixtures::kDefaultPoints, fixtures::kTankPoints}) {
    auto read = from_json_text<std::vector<SimPointDef>>(set);
    EXPECT_TRUE(read.ok()) << read.error().message();
  }
}

TEST(SimPointDefJson, WritesKeysInFieldOrderAndReadsBack) {
  // A period of 0 is written and read back unchanged; only from_def replaces it with 1.
  SimPointDef p{"k", "N", "dint", 2, 1.5, 0, 0, 0, std::nullopt, 3.0, std::nullopt, "A", false, true, "drive"};
  const auto json = platform::json::to_json(p);
  EXPECT_EQ(platform::json::write_json(json),
            R"({"key":"k","name":"N","data_type":"dint","element_count":2,"base":1.5,"variance":0,"noise":0,)"
            R"("period_ms":0,"min":null,"max":3,"decimals":null,"unit":"A","writable":false,"is_bool":true,)"
            R"("source":"drive"})");
  auto back = from_json<SimPointDef>(json);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, p);
}

TEST(PointFromDef, FillsTheRuntimeDefaults) {
  SimPointDef def;
  def.key = "k";
  def.name = "N";
  // A period of 0 and an empty source are the two values that from_def replaces.
  def.period_ms = 0;
  def.source = "";
  const Point p = Point::from_def(def);
  EXPECT_EQ(p.period_ms, 1.0);
  EXPECT_EQ(p.source, "wave");
  EXPECT_EQ(p.unit, "");
  EXPECT_EQ(p.decimals, 0u);
  def.period_ms = 4000;
  def.unit = "RPM";
  def.decimals = 2;
  def.source = "Drive";
  const Point q = Point::from_def(def);
  EXPECT_EQ(q.period_ms, 4000.0);
  EXPECT_EQ(q.unit, "RPM");
  EXPECT_EQ(q.decimals, 2u);
  EXPECT_FALSE(q.is_drive());  // exact text only
}

TEST(DataTypeToCip, MatchesExactLowerCaseNamesOnly) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"bool", 0}, {"sint", 1}, {"int", 2},  {"dint", 3}, {"real", 4}, {"string", 5}, {"dword", 6},
      {"lint", 7}, {"Dint", 4}, {"DINT", 4}, {"", 4},     {"dint ", 4}, {"float", 4},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(data_type_to_cip(name), index) << "[" << name << "]";
}

TEST(PointToCipValue, AppliesTheStoreRules) {
  struct Case {
    double x;
    bool is_bool;
    std::string type;
    CipValue expected;
  };
  // 5e9 is 0x12A05F200, stored low byte first as 00 F2 05 2A 01 00 00 00. -2.5 rounds away from
  // zero to -3, which is FD FF … in LINT form. A digital NaN stores 0 because NaN >= 0.5 is false.
  // "Dint" is not an exact name, so it stores a REAL.
  const std::vector<Case> cases = {
      // A point's tag holds its declared type, a digital point's too.
      {0.5, true, "bool", CipValue::of_bool(true)},
      {0.49, true, "bool", CipValue::of_bool(false)},
      {0.5, false, "bool", CipValue::of_bool(true)},
      {0.5, true, "real", CipValue::of_real(1.0f)},
      {0.49, true, "dint", CipValue::of_dint(0)},
      {kNaN, true, "real", CipValue::of_real(0.0f)},
      {2.5, false, "dint", CipValue::of_dint(3)},
      {-2.5, false, "dint", CipValue::of_dint(-3)},
      {2.49, false, "dint", CipValue::of_dint(2)},
      {3e9, false, "dint", CipValue::of_dint(2147483647)},
      {-3e9, false, "dint", CipValue::of_dint(-2147483647 - 1)},
      {kInf, false, "dint", CipValue::of_dint(2147483647)},
      {kNaN, false, "dint", CipValue::of_dint(0)},
      {-100.4, false, "sint", CipValue::of_sint(-100)},
      {200, false, "sint", CipValue::of_sint(127)},
      {-2.5, false, "int", CipValue::of_int(-3)},
      {1e6, false, "int", CipValue::of_int(32767)},
      {-2.5, false, "lint", CipValue::of_bytes(hex("FD FF FF FF FF FF FF FF"))},
      {5e9, false, "lint", CipValue::of_bytes(hex("00 F2 05 2A 01 00 00 00"))},
      {kNaN, false, "lint", CipValue::of_bytes(Bytes(8, 0))},
      {305419896.4, false, "dword", CipValue::of_bytes(hex("78 56 34 12"))},
      {-5, false, "dword", CipValue::of_bytes(hex("00 00 00 00"))},
      {5e9, false, "dword", CipValue::of_bytes(hex("FF FF FF FF"))},
      {12.5, false, "string", CipValue::of_string("12.5")},
      {1450, false, "string", CipValue::of_string("1450")},
      {2.5, false, "Dint", CipValue::of_real(2.5f)},
      {0.1, false, "real", CipValue::of_real(0.1f)},
      {1e300, false, "real", CipValue::of_real(std::numeric_limits<float>::infinity())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " " + c.type);
    EXPECT_EQ(point_to_cip_value(c.x, c.is_bool, c.type), c.expected);
  }
}

// The REAL case compares with the float widened to double, not with 0.1 itself. The LINT bytes
// read back as signed -3, and four FF bytes of a DWORD read back as 4294967295.
TEST(CipValueNumber, ReadsEveryTypeAPointCanHold) {
  EXPECT_EQ(cip_value_number(CipValue::of_bool(true)), 1.0);
  EXPECT_EQ(cip_value_number(CipValue::of_bool(false)), 0.0);
  EXPECT_EQ(cip_value_number(CipValue::of_sint(-5)), -5.0);
  EXPECT_EQ(cip_value_number(CipValue::of_int(-300)), -300.0);
  EXPECT_EQ(cip_value_number(CipValue::of_dint(70000)), 70000.0);
  EXPECT_EQ(cip_value_number(CipValue::of_real(0.1f)), static_cast<double>(0.1f));
  EXPECT_EQ(cip_value_number(CipValue::of_string("12.5"), CipDataType::String), 12.5);
  EXPECT_FALSE(cip_value_number(CipValue::of_string("5 V"), CipDataType::String));
  EXPECT_EQ(cip_value_number(CipValue::of_bytes(hex("FD FF FF FF FF FF FF FF")), CipDataType::Lint), -3.0);
  EXPECT_EQ(cip_value_number(CipValue::of_bytes(hex("FF FF FF FF")), CipDataType::Dword), 4294967295.0);
  // Bytes of another size, or of a tag of another type, have no number.
  EXPECT_FALSE(cip_value_number(CipValue::of_bytes({1, 2}), CipDataType::Dword));
  // Eight bytes under a DINT tag have no number, because only LINT and DWORD tags give meaning to
  // Bytes.
  EXPECT_FALSE(cip_value_number(CipValue::of_bytes(Bytes(8, 0)), CipDataType::Dint));
}

TEST(ClampValue, MinThenMaxWithNaNGivingTheOtherOperand) {
  struct Case {
    double x;
    std::optional<double> min, max;
    double expected;
  };
  // The rows with min 50 and max 40 show max winning when the bounds cross. A NaN value with min 0
  // becomes 0, and NaN bounds leave 5 unchanged.
  const std::vector<Case> cases = {
      {120, 0.0, 100.0, 100}, {-5, 0.0, 100.0, 0},         {50, 0.0, 100.0, 50},
      {45, 50.0, 40.0, 40},   {10, 50.0, 40.0, 40},        {kNaN, 0.0, 100.0, 0},
      {kNaN, std::nullopt, 100.0, 100}, {5, kNaN, kNaN, 5}, {5, std::nullopt, std::nullopt, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_value(c.x, c.min, c.max), c.expected) << c.x;
  // With no bounds, NaN passes through untouched. EXPECT_EQ cannot match NaN, hence isnan.
  EXPECT_TRUE(std::isnan(clamp_value(kNaN, std::nullopt, std::nullopt)));
}

TEST(DisplayText, FormatsDecimalsUnitsAndDigitalPoints) {
  struct Case {
    double value;
    std::uint32_t decimals;
    std::string unit;
    bool is_bool;
    std::string expected;
  };
  // The exact tie -0.25 prints as "-0.2" at one decimal, so printf's tie rule decides, not
  // rounding half away from zero. 1449.96 carries into "1450.0". A digital point shows On or Off
  // and drops its unit.
  const std::vector<Case> cases = {
      {1450, 0, "RPM", false, "1450 RPM"}, {12.3456, 2, "", false, "12.35"}, {3, 2, "", false, "3.00"},
      {-0.25, 1, "A", false, "-0.2 A"},    {1449.96, 1, "RPM", false, "1450.0 RPM"},
      {0.5, 0, "", true, "On"},            {0.49, 3, "RPM", true, "Off"},  {1, 0, "", true, "On"},
  };
  for (const auto& c : cases) {
    Point p;
    p.decimals = c.decimals;
    p.unit = c.unit;
    p.is_bool = c.is_bool;
    EXPECT_EQ(display_text(p, c.value), c.expected);
  }
}

TEST(DisplayText, CapsTheDigitsOfAHugeDecimalsValue) {
  Point p;
  // The largest u32 is capped to 65535 digits, giving "1." followed by 65535 zeros.
  p.decimals = 4294967295u;
  const std::string text = display_text(p, 1.0);
  EXPECT_EQ(text.size(), 2u + kMaxDisplayDecimals);
  EXPECT_EQ(text.substr(0, 4), "1.00");
}

}  // namespace
}  // namespace zel_enip::sim::sim_point_test
