// Runs once on the UI thread when the configured windows exist: registers the
// self-update service and then the process service (a failure of either is
// fatal), then places the main window.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/result.hpp"
#include "platform/shell/api.hpp"

namespace tarnwick_lib {

// 1280 logical pixels in physical pixels: rounded half away from zero, kept to
// 0..2^32-1, 0 for a scale that is not a number.
std::uint32_t main_window_width_px(double scale_factor);

// How each service registers itself with the running shell.
struct ServiceRegistrations {
  std::function<platform::Result<void>(platform::shell::AppHandle&)> updater;
  std::function<platform::Result<void>(platform::shell::AppHandle&)> process;
};

platform::Result<void> setup_hook(platform::shell::AppHandle& app, const ServiceRegistrations& services);

}  // namespace tarnwick_lib
