// The simulator commands: sim_start, sim_stop, sim_set_value, sim_set_bool and
// sim_status, and the callbacks that turn the device's reports into the
// "sim-tick", "server-log" and "sim-written" events.
//
// Locks: sim_start and sim_stop keep sim_device for their whole run, so that
// starting and stopping never overlap and at most one device ever runs; inside
// it they take adapter, then sim_points, one at a time. Nothing takes sim_device
// while holding adapter or sim_points, so this cannot deadlock.
//   sim_set_value, sim_set_bool: sim_points, released, then sim_device kept
//                                across the tag-table lock
//   sim_status:                  sim_device only
#pragma once

#include <memory>
#include <string_view>

#include "app/native/commands.hpp"
#include "zel_enip/sim/device.hpp"

namespace tarnwick_lib::simulator {

inline constexpr std::string_view kDevicePanelLabel = "device-panel";

rt::Task<CommandResult> sim_start(CommandContext ctx, SimStartArgs args);
rt::Task<CommandResult> sim_stop(CommandContext ctx, NoArgs args);
rt::Task<CommandResult> sim_set_value(CommandContext ctx, SimSetValueArgs args);
rt::Task<CommandResult> sim_set_bool(CommandContext ctx, SimSetBoolArgs args);
rt::Task<CommandResult> sim_status(CommandContext ctx, NoArgs args);

// The callbacks that emit the device's reports to every window (none without an app).
zel_enip::sim::SimCallbacks event_callbacks(std::shared_ptr<platform::shell::AppHandle> app);

// sim_start with the address to bind (the command binds "0.0.0.0").
rt::Task<CommandResult> sim_start_on(std::string bind_addr, std::shared_ptr<platform::shell::AppHandle> app,
                                     AppStatePtr state, SimStartArgs args);

}  // namespace tarnwick_lib::simulator
