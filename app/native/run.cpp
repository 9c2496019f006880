#include "app/native/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/config/compiled_config.hpp"
#include "app/config/page_assets.hpp"
#include "app/native/app_state.hpp"
#include "app/native/commands.hpp"
#include "app/native/setup_hook.hpp"
#include "app/native/startup.hpp"
#include "platform/shell/api.hpp"

namespace tarnwick_lib {

void run() {
  // The one AppState; the handler holds it for the life of the process.
  AppStatePtr state = make_app_state();
  platform::shell::CommandHandler handler = make_command_handler(state);
  platform::shell::SetupHook hook = &setup_hook;

  auto config = build_config_or_exit<tarnwick_config::CompiledConfig>(
      [] { return tarnwick_config::build_app_context(tarnwick_config::page_assets()); });

  auto shell = platform::shell::Shell::build(tarnwick_config::to_shell_config(config), std::move(handler),
                                             std::move(hook));
  if (!shell) fatal("failed to build the window shell: " + shell.error().chain());

  const int status = (*shell)->run();
  // Tasks, sockets and servers end with the process; nothing is torn down.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tarnwick_lib
