/*
 * Advances the simulated points by one tick and reads them back out. update_points reads mode and
 * speed reference from the tags of the points keyed for them. Non-writable drive points move
 * toward that reference, or toward 0 when mode is at most 0.5. Non-writable wave points are set to
 * a sine of t_ms plus noise, and writable points are left unchanged. Each store clamps and
 * converts into an existing tag, and a point whose tag is missing is skipped. make_snapshot,
 * written_point and written_report read the same tag table.
 */
#include "zel_enip/sim/tick.hpp"

#include <cmath>
#include <numbers>

namespace zel_enip::sim {

namespace {

constexpr double kDriveGain = 0.25;
constexpr double kModeOnAbove = 0.5;
// Without a mode point the drive counts as on.
constexpr double kModeWithoutPoint = 2.0;

// The number of the first point with `key`, or `fallback`.
double coupling(const std::vector<Point>& points, const TagTable& tags, std::string_view key, double fallback) {
  for (const auto& p : points) {
    if (p.key != key) continue;
    return tag_number(tags, p.name).value_or(fallback);
  }
  return fallback;
}

// Whether the point's tag holds whole numbers only (a digital point aside).
bool holds_integers(const Point& p) noexcept {
  if (p.is_bool) return false;
  const auto type = tag_type_of(p.data_type);
  return type != types::CipDataType::Real && type != types::CipDataType::String &&
         type != types::CipDataType::Bool;
}

// A quarter of the way to the target rounds back to the current whole number
// once the gap is small: the last units are taken one per tick, so the point
// reaches the target instead of settling short of it.
double integer_step(double current, double target, double x) noexcept {
  const double goal = std::round(target);
  // Example: current 1449 and target 1450 give x = 1449.25, which rounds back to 1449. The step
  // then moves one unit to 1450.
  if (std::isnan(goal) || goal == current || std::round(x) != current) return x;
  return current + (goal > current ? 1.0 : -1.0);
}

void store(TagTable& tags, const Point& p, double x) {
  auto it = tags.find(p.name);
  if (it == tags.end()) return;
  it->second.value = point_to_cip_value(clamp_value(x, p.min, p.max), p.is_bool, p.data_type);
}

}  // namespace

std::optional<double> tag_number(const TagTable& tags, const std::string& name) {
  auto it = tags.find(name);
  if (it == tags.end()) return std::nullopt;
  return cip_value_number(it->second.value, it->second.data_type);
}

void update_points(const std::vector<Point>& points, TagTable& tags, double t_ms, Rng& rng) {
  const double mode = coupling(points, tags, kModeKey, kModeWithoutPoint);
  const double speed = coupling(points, tags, kSpeedRefKey, 0.0);
  const bool drive_on = mode > kModeOnAbove;
  const double target = drive_on ? speed : 0.0;

  for (const auto& p : points) {
    if (p.writable || !p.is_drive()) continue;
    const double current = tag_number(tags, p.name).value_or(0.0);
    // Each tick closes a quarter of the gap: from 0 toward 1450 it reads 362.5, then 634.375,
    // before noise and clamping.
    double x = (target - current) * kDriveGain + current;
    if (holds_integers(p)) x = integer_step(current, target, x);
    // Noise is added only while the drive is on, so a stopped drive settles exactly at 0.
    if (drive_on) x = x + rng.noise(p.noise);
    store(tags, p, x);
  }
  for (const auto& p : points) {
    if (p.writable || p.is_drive()) continue;
    // period_ms is never 0 after from_def. Example: base 72.5 and variance 1.2 with a 45000 ms
    // period give 73.7 at t = 11250 ms, before noise.
    const double s = std::sin((t_ms / p.period_ms) * 2.0 * std::numbers::pi);
    const double x = rng.noise(p.noise) + (s * p.variance + p.base);
    store(tags, p, x);
  }
}

SimSnapshot make_snapshot(const std::vector<Point>& points, const TagTable& tags, std::uint16_t port) {
  SimSnapshot snap;
  snap.port = port;
  snap.running = true;
  snap.points.reserve(points.size());
  for (const auto& p : points) {
    const double value = tag_number(tags, p.name).value_or(0.0);
    snap.points.push_back({p.key, p.name, p.data_type, p.unit, value, display_text(p, value), p.writable, p.is_bool,
                           p.decimals, p.min, p.max});
  }
  return snap;
}

const Point* written_point(const std::vector<Point>& points, const EnipServerLogEntry& entry) {
  if (entry.service != "write") return nullptr;
  for (const auto& p : points)
    if (p.name == entry.tag_name) return &p;
  return nullptr;
}

std::optional<SimWritten> written_report(const Point& point, const TagTable& tags) {
  auto it = tags.find(point.name);
  if (it == tags.end()) return std::nullopt;
  // A tag value with no number is reported as 0.
  return SimWritten{point.key, cip_value_number(it->second.value, it->second.data_type).value_or(0.0)};
}

}  // namespace zel_enip::sim
