// open_device_panel: the second window that shows the page's device-panel view.
#pragma once

#include "app/native/commands.hpp"

namespace tarnwick_lib {

// The window the command builds; its label is the one sim_stop closes.
platform::shell::WindowSpec device_panel_window();

// Focuses the open panel (a failed focus request is ignored) or builds it; a
// build failure answers the shell's text unchanged.
rt::Task<CommandResult> open_device_panel(CommandContext ctx, NoArgs args);

}  // namespace tarnwick_lib
