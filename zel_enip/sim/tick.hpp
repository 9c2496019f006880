// One tick of the simulated points as pure functions over a tag table: the
// caller holds the table's lock, supplies the time and the noise source, and
// calls the callbacks after unlocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "zel_enip/server/server_state.hpp"
#include "zel_enip/sim/rng.hpp"
#include "zel_enip/sim/sim_point.hpp"

namespace zel_enip::sim {

using server::TagTable;
using types::EnipServerLogEntry;

struct SimSnapPoint {
  std::string key;
  std::string name;
  std::string data_type;
  std::string unit;
  double value = 0;  // written as null when not finite
  std::string display;
  bool writable = false;
  bool is_bool = false;
  std::uint32_t decimals = 0;
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const SimSnapPoint&, const SimSnapPoint&) = default;
};

struct SimSnapshot {
  std::uint16_t port = 0;
  bool running = true;
  std::vector<SimSnapPoint> points;
  friend bool operator==(const SimSnapshot&, const SimSnapshot&) = default;
};

// A client write to a point's tag, as the drain reports it.
struct SimWritten {
  std::string key;
  double value = 0;
  friend bool operator==(const SimWritten&, const SimWritten&) = default;
};

// The number a point's tag holds, if the tag exists and holds one.
std::optional<double> tag_number(const TagTable& tags, const std::string& name);

// Moves the drive points, then the wave points, at `t_ms` since the loop began;
// writable points and points without a tag are left alone.
void update_points(const std::vector<Point>& points, TagTable& tags, double t_ms, Rng& rng);

// Every point with its tag's current number (0 when it has none).
SimSnapshot make_snapshot(const std::vector<Point>& points, const TagTable& tags, std::uint16_t port);

// The point named by the tag of a "write" entry, first in list order; null for
// other entries. The tag must exist for a report.
const Point* written_point(const std::vector<Point>& points, const EnipServerLogEntry& entry);
std::optional<SimWritten> written_report(const Point& point, const TagTable& tags);

}  // namespace zel_enip::sim

namespace platform::json {

template <>
struct Schema<zel_enip::sim::SimSnapPoint> {
  using T = zel_enip::sim::SimSnapPoint;
  static constexpr std::string_view name = "SimSnapPoint";
  static constexpr auto fields = std::make_tuple(
      field("key", &T::key), field("name", &T::name), field("data_type", &T::data_type), field("unit", &T::unit),
      field("value", &T::value), field("display", &T::display), field("writable", &T::writable),
      field("is_bool", &T::is_bool), field("decimals", &T::decimals), field("min", &T::min), field("max", &T::max));
};

template <>
struct Schema<zel_enip::sim::SimSnapshot> {
  using T = zel_enip::sim::SimSnapshot;
  static constexpr std::string_view name = "SimSnapshot";
  static constexpr auto fields =
      std::make_tuple(field("port", &T::port), field("running", &T::running), field("points", &T::points));
};

// The "sim-written" payload.
template <>
struct Schema<zel_enip::sim::SimWritten> {
  using T = zel_enip::sim::SimWritten;
  static constexpr std::string_view name = "SimWritten";
  static constexpr auto fields = std::make_tuple(field("key", &T::key), field("value", &T::value));
};

}  // namespace platform::json
