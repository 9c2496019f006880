/*
 * Registers the self-update service and then the process service, returning the first failure
 * tagged with the service it came from, before anything touches a window. Only after both succeed
 * is the main window sized and centred on the primary monitor. A missing main window or monitor is
 * no error, and the results of sizing and centring are ignored.
 */
#include "app/native/setup_hook.hpp"

#include <cmath>
#include <limits>

namespace tarnwick_lib {

namespace {
constexpr double kMainWindowWidthLogical = 1280.0;
constexpr const char* kMainWindow = "main";
}  // namespace

std::uint32_t main_window_width_px(double scale_factor) {
  const double width = std::round(kMainWindowWidthLogical * scale_factor);
  // NaN compares false with everything, so it needs its own test; any scale of zero or below gives
  // 0.
  if (std::isnan(width) || width <= 0.0) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Clamped before the cast because converting a double beyond the uint32 range is undefined;
  // 1e300 gives the maximum.
  return width >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(width);
}

platform::Result<void> setup_hook(platform::shell::AppHandle& app, const ServiceRegistrations& services) {
  if (!services.updater) return platform::fail("the self-update service is missing");
  if (auto updater = services.updater(app); !updater)
    return platform::fail("registering the self-update service failed", updater.error());
  if (!services.process) return platform::fail("the process service is missing");
  if (auto process = services.process(app); !process)
    return platform::fail("registering the process service failed", process.error());
  if (!app.has_window(kMainWindow)) return {};
  const auto monitor = app.primary_monitor();
  if (!monitor) return {};
  // The whole display's height, not the work area: the system fits the window.
  (void)app.set_window_size_px(kMainWindow, main_window_width_px(monitor->scale_factor), monitor->height_px);
  (void)app.center_window(kMainWindow);
  return {};
}

}  // namespace tarnwick_lib
