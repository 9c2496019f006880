/*
 * Tests the simulation tick in tick.hpp against hand-worked numbers. It covers drive points easing
 * toward a set-point under a mode, and wave points following a sine with noise, clamps and
 * per-type storage. It also covers the xorshift generator and its clock seed, snapshots and their
 * exact JSON, write reports built from server log entries, and sim_tag_defs. Most tests build a
 * few points with the helpers, give them a table of Real tags and a fixed-seed Rng, call
 * update_points, then read the tags back as numbers.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zel_enip/sim/device.hpp"
#include "zel_enip/sim/point_sets_fixture.hpp"
#include "zel_enip/sim/tick.hpp"
#include "zel_enip/types/json.hpp"

namespace zel_enip::sim::tick_test {
namespace {

using server::build_tag_table;
using types::CipValue;

// Defaults to data type "real" and source "wave", not writable; passing "drive" as the source
// makes a drive point instead.
Point point(std::string key, std::string name, std::string source = "wave") {
  Point p;
  p.key = std::move(key);
  p.name = std::move(name);
  p.data_type = "real";
  p.source = std::move(source);
  return p;
}

// Built on point(), so the source stays "wave"; only the writable flag keeps update_points from
// moving it.
Point writable(std::string key, std::string name, std::string type = "real") {
  Point p = point(std::move(key), std::move(name));
  p.writable = true;
  p.data_type = std::move(type);
  return p;
}

// A table holding one Real tag per name, all 0.
TagTable table(const std::vector<Point>& points) {
  std::vector<types::CipTagDef> defs;
  // Every tag is Real whatever the point's data_type, so a test wanting another stored kind relies
  // on update_points writing the point's own type.
  for (const auto& p : points) defs.push_back({p.name, types::CipDataType::Real, 1, CipValue::of_real(0), {}});
  return build_tag_table(defs);
}

// The .value() throws when the tag is missing or holds no number, which fails the test instead of
// reading a silent 0.
double number(const TagTable& tags, const std::string& name) { return tag_number(tags, name).value(); }

TEST(DrivePoints, ApproachTheSetPointByAQuarterEachTick) {
  Point speed = point("speed", "Speed", "drive");
  std::vector<Point> points = {speed, writable("speedRef", "Ref")};
  auto tags = table(points);
  tags["Ref"].value = CipValue::of_real(1000);
  Rng rng(1);
  // Gap to 1000 shrinks by a quarter per tick: 0+250=250, 250+750·0.25=437.5,
  // 437.5+562.5·0.25=578.125, then 683.59375; t_ms plays no part for drive points.
  const std::vector<double> expected = {250, 437.5, 578.125, 683.59375};
  for (double e : expected) {
    update_points(points, tags, 0, rng);
    EXPECT_DOUBLE_EQ(number(tags, "Speed"), e);
  }
  EXPECT_DOUBLE_EQ(number(tags, "Ref"), 1000);  // writable: never moved
}

// Regression: a quarter of a gap under 2 rounds back to the same whole
// number, so INT and DINT points settled one short of the set-point.
TEST(DrivePoints, IntegerPointsReachTheSetPointFromEitherSide) {
  for (const char* type : {"sint", "int", "dint", "lint", "real"}) {
    for (const double start : {0.0, 120.0}) {
      SCOPED_TRACE(std::string(type) + " from " + std::to_string(start));
      Point drive = point("speed", "Speed", "drive");
      drive.data_type = type;
      std::vector<Point> points = {drive, writable("speedRef", "Ref")};
      // The Speed tag starts in its own type from tag_type_of, while the set-point Ref is a Real
      // 100.
      auto tags = build_tag_table(
          {{"Speed", tag_type_of(type), 1, number_as_tag_value(tag_type_of(type), start), {}},
           {"Ref", types::CipDataType::Real, 1, CipValue::of_real(100), {}}});
      Rng rng(1);
      update_points(points, tags, 0, rng);
      // Far from the set-point the step is the quarter, as before.
      EXPECT_DOUBLE_EQ(number(tags, "Speed"), start + (100 - start) * 0.25);
      for (int tick = 0; tick < 40; ++tick) update_points(points, tags, 0, rng);
      if (std::string(type) == "real") {
        // A Real only closes in geometrically: after 41 ticks from 0 the gap is 100·0.75^41, about
        // 7.5e-4, hence the 1e-3 tolerance rather than equality.
        EXPECT_NEAR(number(tags, "Speed"), 100, 1e-3);
      } else {
        EXPECT_EQ(number(tags, "Speed"), 100);
        update_points(points, tags, 0, rng);
        EXPECT_EQ(number(tags, "Speed"), 100) << "stays once there";
      }
    }
  }
}

TEST(DrivePoints, FollowModeAndSpeedReference) {
  struct Case {
    std::string what;
    std::optional<CipValue> mode;  // none: no mode point
    bool with_ref;
    double start;
    double noise;
    double expected;  // NaN: noisy, within `noise` of the step
    double noiseless_step;
  };
  constexpr double kNoisy = std::numeric_limits<double>::quiet_NaN();
  // Worked steps, all with Ref 1000 when present: mode off aims at 0, so 400−400·0.25=300 and the
  // 50 noise is not applied; mode on from 0 gives 0+1000·0.25=250; with no Ref the target is 0, so
  // 400 steps to 300.
  const std::vector<Case> cases = {
      {"mode 0 heads for 0 without noise", CipValue::of_dint(0), true, 400, 50, 300, 300},
      {"mode 0.5 counts as off", CipValue::of_real(0.5f), true, 400, 50, 300, 300},
      {"mode 1 follows the reference", CipValue::of_dint(1), true, 0, 0, 250, 250},
      {"mode as text counts as 2", CipValue::of_string("on"), true, 0, 0, 250, 250},
      {"no mode point counts as 2", std::nullopt, true, 0, 0, 250, 250},
      {"no reference point: target 0", CipValue::of_dint(2), false, 400, 0, 300, 300},
      {"mode on adds noise", CipValue::of_dint(2), true, 0, 10, kNoisy, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Point drive = point("speed", "Speed", "drive");
    drive.noise = c.noise;
    std::vector<Point> points = {drive};
    if (c.with_ref) points.push_back(writable("speedRef", "Ref"));
    if (c.mode) points.push_back(writable("mode", "Mode", "dint"));
    auto tags = table(points);
    tags["Speed"].value = CipValue::of_real(static_cast<float>(c.start));
    if (c.with_ref) tags["Ref"].value = CipValue::of_real(1000);
    if (c.mode) tags["Mode"].value = *c.mode;
    // The fixed seed makes the noisy case repeatable; it must land off 250 but no further from it
    // than the noise amplitude.
    Rng rng(12345);
    update_points(points, tags, 0, rng);
    const double got = number(tags, "Speed");
    if (std::isnan(c.expected)) {
      EXPECT_NE(got, c.noiseless_step);
      EXPECT_LE(std::fabs(got - c.noiseless_step), c.noise);
    } else {
      EXPECT_DOUBLE_EQ(got, c.expected);
    }
  }
}

// Ref1 (400) with Mode1 (1) gives 0+400·0.25=100; taking Ref2 would give 1000, and Mode2 (0) would
// aim at 0 and leave 0.
TEST(DrivePoints, OnlyTheFirstPointOfAKeyCouples) {
  std::vector<Point> points = {point("speed", "Speed", "drive"), writable("speedRef", "Ref1"),
                               writable("speedRef", "Ref2"), writable("mode", "Mode1"), writable("mode", "Mode2")};
  auto tags = table(points);
  tags["Ref1"].value = CipValue::of_real(400);
  tags["Ref2"].value = CipValue::of_real(4000);
  tags["Mode1"].value = CipValue::of_dint(1);
  tags["Mode2"].value = CipValue::of_dint(0);
  Rng rng(1);
  update_points(points, tags, 0, rng);
  EXPECT_DOUBLE_EQ(number(tags, "Speed"), 100);
}

TEST(DrivePoints, AMissingMovedTagIsNotCreatedAndAMissingDriveStartsAtZero) {
  std::vector<Point> points = {point("speed", "Gone", "drive"), writable("speedRef", "Ref")};
  auto tags = table({points[1]});
  tags["Ref"].value = CipValue::of_real(1000);
  Rng rng(1);
  update_points(points, tags, 0, rng);
  // The drive's tag "Gone" is absent, so the update must look the tag up without inserting it, and
  // the table keeps its one tag.
  EXPECT_EQ(tags.count("Gone"), 0u);
  EXPECT_EQ(tags.size(), 1u);
}

TEST(WavePoints, FollowTheSineAtTheGivenTime) {
  struct Case {
    double t_ms;
    std::uint64_t period;
    double expected;
  };
  // Consistent with base + variance·sin(2π·t/period): 1000 ms of 4000 is a quarter turn, giving
  // 10+5=15. With period 0 taken as 1 ms, t=500 is whole turns, giving 10, and t=250.25 is a
  // quarter past a whole turn, giving 15.
  const std::vector<Case> cases = {
      {0, 4000, 10}, {1000, 4000, 15}, {2000, 4000, 10}, {3000, 4000, 5}, {500, 0, 10},  // period 0 acts as 1 ms
      {250.25, 0, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t_ms);
    SimPointDef def;
    def.key = "w";
    def.name = "W";
    def.base = 10;
    def.variance = 5;
    def.period_ms = c.period;
    std::vector<Point> points = {Point::from_def(def)};
    auto tags = table(points);
    Rng rng(7);
    update_points(points, tags, c.t_ms, rng);
    EXPECT_NEAR(number(tags, "W"), c.expected, 1e-4);
    EXPECT_EQ(tags["W"].value.kind(), CipValue::Kind::Real);
  }
}

TEST(WavePoints, StoreByTypeClampAndLeaveWritablesAlone) {
  struct Case {
    std::string what;
    std::string type;
    bool is_bool;
    double base;
    std::optional<double> min, max;
    CipValue expected;
  };
  // Each case reads at t=0, so the value is just the base. "Dint" differs from "dint" and is
  // stored as Real. Crossed bounds 50/40 turn 45 into 40, the max. lint −2 becomes eight
  // little-endian two's-complement bytes, and dword 258 is 0x0102 as four little-endian bytes.
  const std::vector<Case> cases = {
      {"dint rounds half away", "dint", false, 2.5, {}, {}, CipValue::of_dint(3)},
      {"dint saturates", "dint", false, 3e9, {}, {}, CipValue::of_dint(2147483647)},
      {"Dint is Real", "Dint", false, 2.5, {}, {}, CipValue::of_real(2.5f)},
      {"clamped to max", "real", false, 120, 0.0, 100.0, CipValue::of_real(100)},
      {"crossed bounds give max", "real", false, 45, 50.0, 40.0, CipValue::of_real(40)},
      {"digital from 0.5, in its tag's type", "real", true, 0.5, {}, {}, CipValue::of_real(1)},
      {"digital below 0.5, in its tag's type", "dint", true, 0.49, {}, {}, CipValue::of_dint(0)},
      {"digital bool", "bool", true, 0.5, {}, {}, CipValue::of_bool(true)},
      {"sint holds a SINT", "sint", false, -100.4, {}, {}, CipValue::of_sint(-100)},
      {"int holds an INT", "int", false, 40000, {}, {}, CipValue::of_int(32767)},
      {"lint holds 8 bytes", "lint", false, -2, {}, {}, CipValue::of_bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"dword holds 4 bytes", "dword", false, 258, {}, {}, CipValue::of_bytes({0x02, 0x01, 0x00, 0x00})},
      {"string holds text", "string", false, 12.5, {}, {}, CipValue::of_string("12.5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Point p = point("w", "W");
    p.data_type = c.type;
    p.is_bool = c.is_bool;
    p.base = c.base;
    p.min = c.min;
    p.max = c.max;
    Point held = writable("h", "H");
    std::vector<Point> points = {p, held};
    auto tags = table(points);
    tags["H"].value = CipValue::of_string("kept");
    Rng rng(3);
    update_points(points, tags, 0, rng);
    EXPECT_EQ(tags["W"].value, c.expected);
    EXPECT_EQ(tags["H"].value, CipValue::of_string("kept"));
  }
}

TEST(WavePoints, NoiseStaysWithinItsAmplitudeAndDrawsForEveryWavePoint) {
  Point noisy = point("n", "N");
  noisy.noise = 2;
  Point quiet = point("q", "Q");
  std::vector<Point> points = {quiet, noisy};
  auto tags = table(points);
  Rng rng(99);
  Rng twin(99);
  bool moved = false;
  for (int i = 0; i < 200; ++i) {
    update_points(points, tags, 0, rng);
    // Both points draw every tick, the quiet one first because it comes first in the list, so a
    // twin with the same seed must skip one draw before predicting the noisy value in [−2, 2).
    twin.next_unit();  // the quiet point's draw
    const double expected = twin.noise(2);
    EXPECT_NEAR(number(tags, "N"), expected, 1e-6);
    EXPECT_GE(number(tags, "N"), -2.0);
    EXPECT_LT(number(tags, "N"), 2.0);
    EXPECT_EQ(number(tags, "Q"), 0.0);
    moved = moved || number(tags, "N") != 0.0;
  }
  EXPECT_TRUE(moved);
}

TEST(WavePoints, TwoPointsOnOneTagLetTheLaterWin) {
  Point a = point("a", "Same");
  a.base = 1;
  Point b = point("b", "Same");
  b.base = 2;
  std::vector<Point> points = {a, b};
  auto tags = table({a});
  Rng rng(1);
  update_points(points, tags, 0, rng);
  // Only one tag exists for both points; the later point in list order overwrites it, leaving b's
  // base 2.
  EXPECT_EQ(number(tags, "Same"), 2.0);
}

TEST(Rng, DrawsTheXorshiftSequence) {
  Rng rng(1);
  // 1 -> 8193 -> 8257 -> 8257 ^ (8257 << 17) = 1082269761.
  const double u = rng.next_unit();
  EXPECT_EQ(rng.state(), 1082269761u);
  // The unit value keeps the top 53 bits of the state and scales by 2^−53, so it lies in [0, 1);
  // the all-ones seed probes the upper end.
  EXPECT_EQ(u, std::ldexp(static_cast<double>(1082269761u >> 11), -53));
  Rng wide(0xFFFFFFFFFFFFFFFFull);
  for (int i = 0; i < 1000; ++i) {
    const double v = wide.next_unit();
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

TEST(Rng, SeedsFromTheClockWithBitZeroSet) {
  // seed_for gives seconds·1e9 + nanos with bit 0 forced on: (2, 6) gives 2000000006|1 =
  // 2000000007, and (0, 0) gives 1. The set bit keeps the seed non-zero, which xorshift needs
  // because zero maps to zero.
  EXPECT_EQ(Rng::seed_for(0, 0), 1u);
  EXPECT_EQ(Rng::seed_for(2, 6), 2000000007u);
  EXPECT_EQ(Rng::seed_for(-1, 0), Rng::kFallbackSeed);
  // Wraps modulo 2^64: 2^64 / 1e9 is about 18446744073.7 seconds.
  EXPECT_EQ(Rng::seed_for(18446744074, 0), (18446744074ull * 1000000000ull) | 1u);
  EXPECT_EQ(Rng::from_clock().state() & 1u, 1u);
}

TEST(Snapshot, CarriesEveryPointWithItsTagNumberAndWritesTheExactJson) {
  SimPointDef def;
  def.key = "speed";
  def.name = "Motor.Speed";
  def.unit = "RPM";
  def.decimals = 1;
  def.max = 1800;
  Point speed = Point::from_def(def);
  Point flag = writable("run", "Run", "bool");
  flag.is_bool = true;
  Point text = writable("label", "Label");
  Point missing = point("gone", "Gone");
  std::vector<Point> points = {speed, flag, text, missing};
  auto tags = table({speed, flag, text});
  tags["Motor.Speed"].value = CipValue::of_real(1449.75f);
  tags["Run"].value = CipValue::of_bool(true);
  tags["Label"].value = CipValue::of_string("x");

  const auto snap = make_snapshot(points, tags, 44818);
  // Keys follow Schema declaration order. 1449.75 at one decimal with a unit shows "1449.8 RPM",
  // and true shows "On" with value 1. The text "x" and the missing tag both give 0, shown as "0".
  EXPECT_EQ(types::write_json(types::to_json(snap)),
            R"({"port":44818,"running":true,"points":[)"
            R"({"key":"speed","name":"Motor.Speed","data_type":"real","unit":"RPM","value":1449.75,)"
            R"("display":"1449.8 RPM","writable":false,"is_bool":false,"decimals":1,"min":null,"max":1800},)"
            R"({"key":"run","name":"Run","data_type":"bool","unit":"","value":1,"display":"On","writable":true,)"
            R"("is_bool":true,"decimals":0,"min":null,"max":null},)"
            R"({"key":"label","name":"Label","data_type":"real","unit":"","value":0,"display":"0","writable":true,)"
            R"("is_bool":false,"decimals":0,"min":null,"max":null},)"
            R"({"key":"gone","name":"Gone","data_type":"real","unit":"","value":0,"display":"0","writable":false,)"
            R"("is_bool":false,"decimals":0,"min":null,"max":null}]})");
}

// The panel keeps seeing numbers in points of every type, through the update
// that stores them in their tag's own type.
TEST(Snapshot, ReadsNumbersFromTagsOfEveryDeclaredType) {
  std::vector<SimPointDef> defs;
  for (const char* type : {"sint", "int", "lint", "dword", "string", "bool"}) {
    SimPointDef def;
    def.key = type;
    def.name = std::string("P_") + type;
    def.data_type = type;
    def.base = 100.4;
    defs.push_back(def);
  }
  std::vector<Point> points;
  for (const auto& d : defs) points.push_back(Point::from_def(d));
  auto tags = build_tag_table(sim_tag_defs(defs, {}));
  Rng rng(3);
  update_points(points, tags, 0, rng);
  EXPECT_EQ(tags["P_lint"].value, CipValue::of_bytes({100, 0, 0, 0, 0, 0, 0, 0}));
  const auto snap = make_snapshot(points, tags, 1);
  ASSERT_EQ(snap.points.size(), 6u);
  // Integer types round 100.4 to 100, the string tag holds text that reads back as 100.4, and the
  // bool tag reads back as 1.
  const double expected[] = {100, 100, 100, 100, 100.4, 1};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(snap.points[i].value, expected[i]) << snap.points[i].key;
}

TEST(Snapshot, WritesANonFiniteValueAsNull) {
  std::vector<Point> points = {writable("w", "W")};
  auto tags = table(points);
  tags["W"].value = CipValue::of_real(std::numeric_limits<float>::infinity());
  const auto json = types::to_json(make_snapshot(points, tags, 1));
  EXPECT_TRUE(json["points"][0]["value"].is_null());
  EXPECT_EQ(types::write_json(types::to_json(SimWritten{"w", std::numeric_limits<double>::infinity()})),
            R"({"key":"w","value":null})");
  EXPECT_EQ(types::write_json(types::to_json(SimWritten{"speedRef", 1500})), R"({"key":"speedRef","value":1500})");
}

TEST(WrittenReports, NameTheFirstPointOfAWrittenTag) {
  std::vector<Point> points = {writable("first", "T"), writable("second", "T"), point("w", "Other")};
  auto tags = table({points[0]});
  tags["T"].value = CipValue::of_dint(1500);
  struct Case {
    std::string service, tag;
    std::optional<SimWritten> expected;
  };
  // Service and tag name must match exactly, so "Write" and "t" miss. "Other" names a point, but
  // its tag is absent, so written_point finds it and written_report declines.
  const std::vector<Case> cases = {
      {"write", "T", SimWritten{"first", 1500}},
      {"read", "T", std::nullopt},
      {"write", "t", std::nullopt},
      {"Write", "T", std::nullopt},
      {"write", "Other", std::nullopt},  // a point, but its tag is not in the table
      {"write", "Nobody", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service + " " + c.tag);
    const Point* p = written_point(points, {0, c.service, c.tag, "m"});
    const auto report = p ? written_report(*p, tags) : std::nullopt;
    EXPECT_EQ(report, c.expected);
  }
  tags["T"].value = CipValue::of_string("text");
  // A tag holding text reports 0 rather than no report.
  EXPECT_EQ(written_report(points[0], tags), (SimWritten{"first", 0}));
}

TEST(SimTagDefs, PointTagsInOrderThenTheExtraTags) {
  auto defs = platform::json::from_json_text<std::vector<SimPointDef>>(fixtures::kDefaultPoints);
  ASSERT_TRUE(defs.ok());
  (*defs)[0].base = 2.5;
  (*defs)[1].data_type = "Dint";
  (*defs)[2].base = 1;
  const std::vector<types::CipTagDef> extra = {
      {"Program:Main.Motor1.DriveInfo", types::CipDataType::Dint, 1, CipValue::of_bytes({1, 2}), 1}};
  const auto tags = sim_tag_defs(*defs, extra);
  // The expected list shows Tag1's base 2.5 rounding to Dint 3 and "Dint" falling back to Real 0.
  // Tag3's base 1 becomes Bool true, and the extra tags follow unchanged.
  const std::vector<types::CipTagDef> expected = {
      {"Program:Main.Tag1", types::CipDataType::Dint, 1, CipValue::of_dint(3), std::nullopt},
      {"Program:Main.Tag2", types::CipDataType::Real, 1, CipValue::of_real(0), std::nullopt},
      {"Program:Main.Tag3", types::CipDataType::Bool, 1, CipValue::of_bool(true), std::nullopt},
      extra[0],
  };
  EXPECT_EQ(tags, expected);
}

}  // namespace
}  // namespace zel_enip::sim::tick_test
