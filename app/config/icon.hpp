// The program's icon, drawn in code so every size comes from one picture: the
// default window icon is drawn at 32 × 32, the bundle PNGs in icons/ at their sizes.
#pragma once

#include <cstdint>

#include "platform/base/bytes.hpp"

namespace tarnwick_config {

// size × size pixels, 8-bit RGBA, not premultiplied, rows top to bottom.
platform::Bytes render_icon(std::uint32_t size);

}  // namespace tarnwick_config
