// The adapter commands: start and stop the simulated adapter, and list, write
// or replace its tag table. They act on whichever server the `adapter` cell
// holds (also the simulator's). Each takes the cell first and, keeping it, the
// server's tag-table lock; nothing here takes a cell while holding that lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "app/native/commands.hpp"

namespace tarnwick_lib {

inline constexpr const char* kServerNotRunning = "Server not running";

rt::Task<CommandResult> server_start(CommandContext ctx, ServerStartArgs args);
rt::Task<CommandResult> server_stop(CommandContext ctx, NoArgs args);
rt::Task<CommandResult> server_read_tags(CommandContext ctx, NoArgs args);
rt::Task<CommandResult> server_write_tag(CommandContext ctx, ServerWriteTagArgs args);
rt::Task<CommandResult> server_set_tags(CommandContext ctx, ServerSetTagsArgs args);

// After handing the page what it found, the log pump lets entries gather this
// long before it looks again: a busy adapter then wakes it about 50 times a
// second instead of once per request.
inline constexpr std::chrono::milliseconds kLogGatherPause{20};
// The most entries handed over at once, so a long backlog is forwarded in
// slices between which the pump's loop serves its sockets.
inline constexpr std::size_t kLogBatchLimit = 256;

// Takes the log receiver out of the cell and emits each entry as "server-log",
// in the order of the log, until the server's log closes (its accept loop,
// connections and producers have all ended). Ends at once when the cell holds
// no receiver.
rt::Task<void> log_pump(std::shared_ptr<platform::shell::AppHandle> app, rt::Cell<AdapterServerState> adapter);
// The same for a receiver handed over directly.
rt::Task<void> log_pump(std::shared_ptr<platform::shell::AppHandle> app, zel_enip::server::LogReceiver rx);

}  // namespace tarnwick_lib
