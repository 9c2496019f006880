// Runs once on the UI thread when the configured windows exist: places the main
// window. Registering the update and process services will go here too.
#pragma once

#include <cstdint>

#include "platform/base/result.hpp"
#include "platform/shell/api.hpp"

namespace tarnwick_lib {

// 1280 logical pixels in physical pixels: rounded half away from zero, kept to
// 0..2^32-1, 0 for a scale that is not a number.
std::uint32_t main_window_width_px(double scale_factor);

platform::Result<void> setup_hook(platform::shell::AppHandle& app);

}  // namespace tarnwick_lib
