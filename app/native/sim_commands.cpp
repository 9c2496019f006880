/*
 * Runs the page's simulator commands against one simulated EtherNet/IP device kept in the state's
 * sim_device cell. sim_start_on checks the port and builds every structure type before touching
 * the cell. It then takes the running device out, stops it and waits for its ports, and only then
 * starts the new one. After a good start it hands the device's server state to the adapter cell
 * and its points to sim_points; sim_stop empties all three and tells the windows with a last
 * not-running snapshot. The setters map a point key to its tag name through sim_points and write
 * through the device.
 */
#include "app/native/sim_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/native/events.hpp"
#include "zel_enip/types/json.hpp"

namespace tarnwick_lib::simulator {

namespace sim = zel_enip::sim;
using types::CipValue;

namespace {

// The page's empty port field sends 0, which would start a device on a port
// nobody can know.
constexpr std::string_view kPortZeroText = "Simulator port must be between 1 and 65535";
constexpr std::string_view kNotRunningText = "Simulator not running";

std::string unknown_key_text(const std::string& key) { return "Unknown point key: " + key; }

// Stops a taken-out device and waits until its ports are free again.
rt::Task<void> stop_and_close(std::optional<EnipSimDevice> device) {
  // An empty optional is normal here: the first start and a stop with nothing running both pass
  // std::nullopt.
  if (!device) co_return;
  device->stop();
  // Waiting for the close is what lets the next start bind the same port at once.
  co_await device->wait_closed();
}

struct PointTarget {
  std::string name;
  bool is_bool = false;
  std::string data_type;
};

// Linear scan of sim_points in which the first point with an exactly equal key wins. Only the
// fields the setters need are copied out, so the sim_points lock ends when this returns, before
// sim_device is taken.
rt::Task<std::optional<PointTarget>> find_point(const AppStatePtr& state, const std::string& key) {
  auto points = co_await state->sim_points->lock();
  for (const auto& p : *points)
    if (p.key == key) co_return PointTarget{p.name, p.is_bool, p.data_type};
  co_return std::nullopt;
}

// Both setters: find the point, then store under sim_device.
template <class MakeValue>
rt::Task<CommandResult> set_point(const AppStatePtr& state, const std::string& key, MakeValue make_value) {
  auto target = co_await find_point(state, key);
  // Checked before the device, so a key that sim_points does not hold fails even when no device
  // runs.
  if (!target) co_return platform::fail(unknown_key_text(key));
  auto device = co_await state->sim_device->lock();
  // sim_points can still hold the points of an earlier start while the cell is empty, as after a
  // start whose bind failed.
  if (!device->has_value()) co_return platform::fail(std::string(kNotRunningText));
  CipValue value = make_value(*target);
  co_await (*device)->set_by_name(target->name, std::move(value));
  co_return Json(nullptr);
}

}  // namespace

// The callbacks go by position: snapshot, single write, an empty single-log slot, then the log
// batch. With no app, no callbacks are set.
sim::SimCallbacks event_callbacks(std::shared_ptr<platform::shell::AppHandle> app) {
  if (!app) return {};
  return {
      [app](const sim::SimSnapshot& snapshot) { emit_value(*app, kSimTickEvent, snapshot); },
      [app](const std::string& key, double value) { emit_value(*app, kSimWrittenEvent, sim::SimWritten{key, value}); },
      // The log goes in runs (on_log_batch), so on_log is never called.
      {},
      [app](std::span<const types::EnipServerLogEntry> entries) { emit_server_log(*app, entries); },
  };
}

rt::Task<CommandResult> sim_start_on(std::string bind_addr, std::shared_ptr<platform::shell::AppHandle> app,
                                     AppStatePtr state, SimStartArgs args) {
  // Refused before any lock is taken, so a running device keeps running.
  if (args.port == 0) co_return platform::fail(std::string(kPortZeroText));
  std::vector<types::CipTemplateDef> templates;
  std::vector<types::CipTagDef> structure_tags;
  for (const auto& udt : args.udts) {
    // Every structure is built before the running device is touched; the first failure returns its
    // error with nothing changed.
    auto built = build_sim_structure(udt);
    if (!built) co_return std::move(built).error();
    templates.push_back(std::move(built->templ));
    structure_tags.push_back(std::move(built->tag));
  }

  // Held to the end, so overlapping starts run one after another and each replaces the device the
  // previous one left.
  auto device_cell = co_await state->sim_device->lock();
  // The cell stays empty from here, so if the new start fails no device runs.
  auto old = std::exchange(*device_cell, std::nullopt);
  co_await stop_and_close(std::move(old));

  sim::SimDeviceConfig config;
  config.bind_addr = std::move(bind_addr);
  // Copied because args.points is moved into sim_points further down.
  config.points = args.points;
  config.templates = std::move(templates);
  config.extra_tags = std::move(structure_tags);
  config.port = args.port;
  auto callbacks = event_callbacks(std::move(app));
  auto started = co_await EnipSimDevice::start(std::move(config), std::move(callbacks));
  // On failure the old device is already stopped, while adapter and sim_points keep what the last
  // good start put there.
  if (!started) co_return platform::fail(started.error().message());

  {
    auto adapter = co_await state->adapter->lock();
    // The adapter reads the running device's tag table through this shared server state.
    adapter->server_state = started->server_state;
  }
  {
    auto points = co_await state->sim_points->lock();
    *points = std::move(args.points);
  }
  // Taken before started is moved into the cell.
  const SimInfo info{started->port};
  device_cell->emplace(std::move(*started));
  co_return platform::json::to_json(info);
}

rt::Task<CommandResult> sim_start(CommandContext ctx, SimStartArgs args) {
  return sim_start_on(types::default_bind_addr(), std::move(ctx.app), std::move(ctx.state), std::move(args));
}

rt::Task<CommandResult> sim_stop(CommandContext ctx, NoArgs) {
  std::optional<std::uint16_t> stopped_port;
  {
    auto device_cell = co_await ctx.state->sim_device->lock();
    auto old = std::exchange(*device_cell, std::nullopt);
    // Set only when a device was running, so a stop of nothing sends no snapshot.
    if (old) stopped_port = old->port;
    co_await stop_and_close(std::move(old));
  }
  {
    auto adapter = co_await ctx.state->adapter->lock();
    adapter->server_state.reset();
    adapter->log_rx.reset();
  }
  {
    auto points = co_await ctx.state->sim_points->lock();
    // Cleared so the setters answer Unknown point key until the next start.
    points->clear();
  }
  // A last snapshot, not running, tells every window at once, whichever one
  // stopped the simulator (the main window cannot know of the panel's Stop).
  if (ctx.app && stopped_port) emit_value(*ctx.app, kSimTickEvent, sim::SimSnapshot{*stopped_port, false, {}});
  // Closed only when open; the close's result is ignored.
  if (ctx.app && ctx.app->has_window(kDevicePanelLabel)) {
    static_cast<void>(ctx.app->close_window(kDevicePanelLabel));
  }
  co_return Json(nullptr);
}

rt::Task<CommandResult> sim_set_value(CommandContext ctx, SimSetValueArgs args) {
  const double value = args.value;
  // The point's own type decides the stored value; in the tests 2.5 on a DINT point is stored as
  // 3, and 0.7 on a digital point as true.
  auto convert = [value](const PointTarget& t) { return sim::point_to_cip_value(value, t.is_bool, t.data_type); };
  co_return co_await set_point(ctx.state, args.key, convert);
}

rt::Task<CommandResult> sim_set_bool(CommandContext ctx, SimSetBoolArgs args) {
  const bool active = args.active;
  // On or off in the tag's own type, as a client reading it expects.
  auto convert = [active](const PointTarget& t) { return sim::point_to_cip_value(active ? 1.0 : 0.0, true, t.data_type); };
  co_return co_await set_point(ctx.state, args.key, convert);
}

rt::Task<CommandResult> sim_status(CommandContext ctx, NoArgs) {
  auto device = co_await ctx.state->sim_device->lock();
  // False when the cell is empty or when the device in it reports that it is not running.
  co_return Json(device->has_value() && (*device)->is_running());
}

}  // namespace tarnwick_lib::simulator
