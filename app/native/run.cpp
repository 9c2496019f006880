/*
 * Starts the program and never returns. It reads this process's program file first, builds the one
 * AppState and its command handler, then builds the compiled-in configuration. It then runs the
 * window shell with a setup hook that registers the updater and process services. When the event
 * loop ends, it either replaces the process with the program again on a requested restart or exits
 * with the loop's status. Teardown is skipped.
 */
#include "app/native/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/config/compiled_config.hpp"
#include "app/config/page_assets.hpp"
#include "app/native/app_state.hpp"
#include "app/native/commands.hpp"
#include "app/native/setup_hook.hpp"
#include "app/native/startup.hpp"
#include "platform/shell/api.hpp"
#include "platform/updater/process.hpp"
#include "platform/updater/services.hpp"

namespace tarnwick_lib {

namespace {

using platform::updater::ProcessControl;
using platform::updater::UpdaterSettings;

// Takes only the first listed endpoint and the public key from the "updater" service entry;
// version, target and architecture come from the build.
platform::Result<UpdaterSettings> updater_settings(const tarnwick_config::CompiledConfig& config,
                                                    const std::string& program) {
  const auto& entry = config.services.at("updater");
  UpdaterSettings s;
  s.endpoint = entry.at("endpoints").at(0).get<std::string>();
  s.public_key = entry.at("pubkey").get<std::string>();
  s.current_version = config.version;
  s.target = platform::updater::build_target();
  s.arch = platform::updater::build_arch();
  s.program_path = program;
  return s;
}

// Config and test are captured by reference. That holds because run's locals live until the
// process ends: run never returns.
ServiceRegistrations service_registrations(const tarnwick_config::CompiledConfig& config,
                                           const std::shared_ptr<ProcessControl>& process,
                                           const TestBuildOptions& test) {
  ServiceRegistrations r;
  r.updater = [&config, process, &test](platform::shell::AppHandle& app) -> platform::Result<void> {
    // Without the process control, both services fail their registration instead of running
    // without it.
    if (!process) return platform::fail("the program's own file is unknown");
    auto settings = updater_settings(config, process->program());
    if (!settings) return settings.error();
    // A test build may change the settings before the updater is created from them.
    if (test.updater) test.updater(*settings);
    auto updater = platform::updater::Updater::create(std::move(*settings));
    if (!updater) return updater.error();
    return app.register_service("updater", platform::updater::updater_service(std::move(*updater)));
  };
  r.process = [process](platform::shell::AppHandle& app) -> platform::Result<void> {
    if (!process) return platform::fail("the program's own file is unknown");
    return app.register_service("process", platform::updater::process_service(process));
  };
  return r;
}

}  // namespace

void run(const TestBuildOptions& test) {
  return_freed_memory_promptly();
  // Read before anything can replace the program file.
  auto self = ProcessControl::of_this_process();
  // Stays null when the program file could not be read.
  std::shared_ptr<ProcessControl> process;
  if (self) process = *self;

  // The one AppState; the handler holds it for the life of the process.
  AppStatePtr state = make_app_state();
  platform::shell::CommandHandler handler = make_command_handler(state);

  auto config = build_config_or_exit<tarnwick_config::CompiledConfig>(
      [] { return tarnwick_config::build_app_context(tarnwick_config::page_assets()); });
  // The override lands before the hook runs, and the hook reads config.version through its
  // reference when it builds the updater settings.
  if (test.version) config.version = *test.version;

  platform::shell::SetupHook hook = [services = service_registrations(config, process, test)](
                                        platform::shell::AppHandle& app) { return setup_hook(app, services); };
  auto shell = platform::shell::Shell::build(tarnwick_config::to_shell_config(config), std::move(handler),
                                             std::move(hook));
  if (!shell) fatal("failed to build the window shell: " + shell.error().chain());

  const int status = (*shell)->run();
  // _Exit and exec both skip stdio's own flush, so buffered output is written here.
  std::fflush(nullptr);
  if (process && process->restart_requested()) {
    // The windows are gone; the new program takes this process over.
    shell->reset();
    auto error = process->exec();
    // exec returns only when it failed; that ends the process with the error.
    fatal(error.message());
  }
  // Tasks, sockets and servers end with the process; nothing is torn down.
  std::_Exit(status);
}

}  // namespace tarnwick_lib
