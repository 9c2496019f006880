/*
 * Rasterises the program icon at any size by supersampling a shape defined in unit coordinates.
 * The shape is a rounded dark tile, a thin lighter rim inside its border, and an accent mark. Each
 * pixel takes 4 × 4 samples. The share of samples inside the tile sets alpha, and the colour is
 * the average of those samples only.
 */
#include "app/config/icon.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick_config {
namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kTile{0x11, 0x11, 0x13};
constexpr Rgb kEdge{0x3f, 0x3f, 0x46};
constexpr Rgb kAccent{0x22, 0xc5, 0x5e};
constexpr int kSamples = 4;  // per axis, for smooth edges

// Coordinates are in the unit square.
bool in_rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double radius) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // Clamping into the rectangle shrunk by the radius finds the nearest point of its inner core.
  // Along the sides the distance is zero; near a corner it is measured to that corner's circle
  // centre.
  double cx = std::clamp(x, x0 + radius, x1 - radius);
  double cy = std::clamp(y, y0 + radius, y1 - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool in_circle(double x, double y, double cx, double cy, double r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// A "T" whose stem ends in a bus of three device nodes.
bool in_mark(double x, double y) {
  if (in_rounded_rect(x, y, 0.22, 0.22, 0.78, 0.35, 0.03)) return true;      // bar
  if (in_rounded_rect(x, y, 0.435, 0.22, 0.565, 0.74, 0.03)) return true;    // stem
  if (in_rounded_rect(x, y, 0.26, 0.715, 0.74, 0.765, 0.02)) return true;    // bus
  for (double cx : {0.28, 0.5, 0.72})
    if (in_circle(x, y, cx, 0.74, 0.075)) return true;
  return false;
}

}  // namespace

platform::Bytes render_icon(std::uint32_t size) {
  platform::Bytes out(static_cast<std::size_t>(size) * size * 4);
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      int tile = 0, edge = 0, mark = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Sample centres sit at (s + 0.5) / 4 of a pixel: 0.125, 0.375, 0.625 and 0.875.
          double x = (px + (sx + 0.5) / kSamples) / size;
          double y = (py + (sy + 0.5) / kSamples) / size;
          if (!in_rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2)) continue;
          ++tile;
          // The mark is tested first, so it wins where it overlaps the rim.
          if (in_mark(x, y)) ++mark;
          else if (!in_rounded_rect(x, y, 0.07, 0.07, 0.93, 0.93, 0.17)) ++edge;
        }
      }
      std::uint8_t* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
      if (tile == 0) continue;  // transparent outside the tile
      double r = 0, g = 0, b = 0;
      int body = tile - edge - mark;
      for (auto [n, c] : {std::pair{body, kTile}, std::pair{edge, kEdge}, std::pair{mark, kAccent}}) {
        r += n * c.r;
        g += n * c.g;
        b += n * c.b;
      }
      // Dividing by tile rather than by all 16 samples keeps the colour unpremultiplied, and
      // coverage goes only into alpha: 8 of 16 samples give lround(127.5) = 128.
      p[0] = static_cast<std::uint8_t>(std::lround(r / tile));
      p[1] = static_cast<std::uint8_t>(std::lround(g / tile));
      p[2] = static_cast<std::uint8_t>(std::lround(b / tile));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile / (kSamples * kSamples)));
    }
  }
  return out;
}

}  // namespace tarnwick_config
