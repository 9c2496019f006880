/*
 * Routes each shell invocation to its command. A fixed table pairs each command name with what it
 * is given (app, shared state, both or neither), a runner that reads its arguments and calls it,
 * and up to two hooks taking a session ticket and choosing the executor. dispatch_command looks
 * the name up, builds the context, takes the ticket at once, then spawns answer_call, which awaits
 * the runner and settles the responder. Unknown names return false and spawn nothing.
 */
#include "app/native/commands.hpp"

#include <exception>
#include <string>
#include <utility>

#include "app/native/adapter_commands.hpp"
#include "app/native/device_panel.hpp"
#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_services.hpp"
#include "app/native/sim_commands.hpp"

namespace tarnwick_lib {

namespace {

// In the handler's order.
constexpr std::array<CommandEntry, kCommandCount> kCommands{{
    {"connect", kInjectAppState, &run_command<ConnectArgs, &scanner::connect>, &scanner::connect_arrives},
    {"read_tags", kInjectState, &run_command<ReadTagsArgs, &scanner::read_tags>, &scanner::command_arrives,
     &scanner::session_loop},
    {"write_tag", kInjectState, &run_command<WriteTagArgs, &scanner::write_tag>, &scanner::command_arrives,
     &scanner::session_loop},
    {"browse_tags", kInjectState, &run_command<NoArgs, &scanner::browse_tags>, &scanner::command_arrives},
    {"disconnect", kInjectState, &run_command<NoArgs, &scanner::disconnect>, &scanner::disconnect_arrives},
    {"discover_devices", kInjectNone, &run_command<DiscoverDevicesArgs, &scanner::discover_devices>},
    {"get_device_identity", kInjectState, &run_command<NoArgs, &scanner::get_device_identity>,
     &scanner::command_arrives},
    {"cip_get_attribute", kInjectState, &run_command<CipGetAttributeArgs, &scanner::cip_get_attribute>,
     &scanner::command_arrives},
    {"cip_set_attribute", kInjectState, &run_command<CipSetAttributeArgs, &scanner::cip_set_attribute>,
     &scanner::command_arrives},
    {"cip_generic", kInjectState, &run_command<CipGenericArgs, &scanner::cip_generic>, &scanner::command_arrives},
    {"forward_open", kInjectState, &run_command<ForwardOpenArgs, &scanner::forward_open>, &scanner::command_arrives},
    {"forward_close", kInjectState, &run_command<ForwardCloseArgs, &scanner::forward_close>,
     &scanner::command_arrives},
    {"io_open", kInjectAppState, &run_command<ForwardOpenArgs, &scanner::io_open>, &scanner::command_arrives},
    {"io_stop", kInjectState, &run_command<NoArgs, &scanner::io_stop>, &scanner::command_arrives},
    {"list_class_instances", kInjectState, &run_command<ListClassInstancesArgs, &scanner::list_class_instances>,
     &scanner::command_arrives},
    {"server_start", kInjectAppState, &run_command<ServerStartArgs, &server_start>},
    {"server_stop", kInjectState, &run_command<NoArgs, &server_stop>},
    {"server_read_tags", kInjectState, &run_command<NoArgs, &server_read_tags>},
    {"server_write_tag", kInjectState, &run_command<ServerWriteTagArgs, &server_write_tag>},
    {"server_set_tags", kInjectState, &run_command<ServerSetTagsArgs, &server_set_tags>},
    {"sim_start", kInjectAppState, &run_command<SimStartArgs, &simulator::sim_start>},
    {"sim_stop", kInjectAppState, &run_command<NoArgs, &simulator::sim_stop>},
    {"sim_set_value", kInjectState, &run_command<SimSetValueArgs, &simulator::sim_set_value>},
    {"sim_set_bool", kInjectState, &run_command<SimSetBoolArgs, &simulator::sim_set_bool>},
    {"sim_status", kInjectState, &run_command<NoArgs, &simulator::sim_status>},
    {"open_device_panel", kInjectApp, &run_command<NoArgs, &open_device_panel>},
    {"scanner_status", kInjectState, &run_command<NoArgs, &scanner::scanner_status>},
}};

// Runs one call to its end and answers it exactly once, whatever happens.
rt::Task<void> answer_call(CommandRunner run, CommandContext ctx, Json args,
                           std::shared_ptr<platform::shell::Responder> responder) {
  // Kept outside the catch so the responder is answered first and the exception is rethrown
  // afterwards.
  std::exception_ptr failure;
  // Copied before ctx is moved into the runner, since the failure text still needs the name.
  const std::string command(ctx.command);
  try {
    auto task = run(std::move(ctx), std::move(args));
    auto result = co_await std::move(task);
    // A call may arrive without a responder; its result is then dropped.
    if (responder) {
      if (result) {
        responder->resolve(std::move(*result));
      } else {
        // A failed Result rejects with its message only.
        responder->reject(result.error().message());
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The page still gets its answer; the failure hook gets the rest.
    if (responder) responder->reject("Command " + command + " failed: " + rt::describe(failure));
    // Rethrown so that the spawned task itself still ends with the exception.
    std::rethrow_exception(failure);
  }
}

}  // namespace

// A view over the static table, valid for the whole run.
std::span<const CommandEntry> command_table() { return kCommands; }

// Linear scan in table order; the first match wins, so a later entry with the same name is never
// reached. Returns nullptr for an unknown name.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return &entry;
  return nullptr;
}

bool dispatch_command(const AppStatePtr& state, platform::shell::Invocation call, std::span<const CommandEntry> table) {
  const CommandEntry* entry = find_command(table, call.command);
  // Unknown command: nothing is spawned and the caller is told false.
  if (entry == nullptr) return false;
  // The app and state are passed only when the entry's injection asks for them; otherwise the
  // command sees nullptr.
  CommandContext ctx{entry->name, entry->injected.app ? call.app : nullptr,
                     entry->injected.state ? state : nullptr};
  // Here, not in the task: calls arrive one by one, tasks start in any order.
  if (entry->ticket != nullptr && state) ctx.session = entry->ticket(*state);
  std::optional<rt::Executor> loop;
  // An entry with no loop hook, or a call with no state, falls back to local_loop below.
  if (entry->loop != nullptr && state) loop = entry->loop(*state);
  // The task is named after the command.
  rt::spawn_on(loop ? std::move(*loop) : rt::local_loop(), std::string(entry->name),
               answer_call(entry->run, std::move(ctx), std::move(call.args), std::move(call.responder)));
  return true;
}

// Uses the built-in table; the other overload lets a different table be passed in.
bool dispatch_command(const AppStatePtr& state, platform::shell::Invocation call) {
  return dispatch_command(state, std::move(call), command_table());
}

// The handler holds its own shared pointer, so the state lives at least as long as the handler
// does.
platform::shell::CommandHandler make_command_handler(AppStatePtr state) {
  return [state = std::move(state)](platform::shell::Invocation call) {
    return dispatch_command(state, std::move(call));
  };
}

}  // namespace tarnwick_lib
