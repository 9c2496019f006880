/*
 * Builds the device panel's window settings and runs open_device_panel. That body focuses the
 * window that already has the panel's label or builds a new one from those settings, answering
 * null either way.
 */
#include "app/native/device_panel.hpp"

#include "app/native/sim_commands.hpp"

namespace tarnwick_lib {

platform::shell::WindowSpec device_panel_window() {
  platform::shell::WindowSpec spec;
  spec.label = std::string(simulator::kDevicePanelLabel);
  spec.url = "index.html#/sim";
  spec.title = "Device Control Panel";
  spec.width = 440;
  spec.height = 700;
  spec.min_width = 360;
  spec.min_height = 480;
  return spec;
}

rt::Task<CommandResult> open_device_panel(CommandContext ctx, NoArgs) {
  // This fails when the row did not inject the app.
  if (!ctx.app) co_return platform::fail("no application to open the window in");
  if (ctx.app->has_window(simulator::kDevicePanelLabel)) {
    // The focus result is discarded, so a refused focus still answers null.
    static_cast<void>(ctx.app->focus_window(simulator::kDevicePanelLabel));
    co_return Json(nullptr);
  }
  if (auto made = ctx.app->create_window(device_panel_window()); !made) {
    co_return platform::fail(made.error().message());
  }
  co_return Json(nullptr);
}

}  // namespace tarnwick_lib
