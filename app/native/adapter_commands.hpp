// The adapter commands: start and stop the simulated adapter, and list, write
// or replace its tag table. They act on whichever server the `adapter` cell
// holds (also the simulator's). Each takes the cell first and, keeping it, the
// server's tag-table lock; nothing here takes a cell while holding that lock.
#pragma once

#include <memory>

#include "app/native/commands.hpp"

namespace tarnwick_lib {

inline constexpr const char* kServerNotRunning = "Server not running";

rt::Task<CommandResult> server_start(CommandContext ctx, ServerStartArgs args);
rt::Task<CommandResult> server_stop(CommandContext ctx, NoArgs args);
rt::Task<CommandResult> server_read_tags(CommandContext ctx, NoArgs args);
rt::Task<CommandResult> server_write_tag(CommandContext ctx, ServerWriteTagArgs args);
rt::Task<CommandResult> server_set_tags(CommandContext ctx, ServerSetTagsArgs args);

// Takes the log receiver out of the cell and emits each entry as "server-log"
// until the server's log closes (its accept loop, connections and producers
// have all ended). Ends at once when the cell holds no receiver.
rt::Task<void> log_pump(std::shared_ptr<platform::shell::AppHandle> app, rt::Cell<AdapterServerState> adapter);

}  // namespace tarnwick_lib
