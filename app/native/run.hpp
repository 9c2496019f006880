// The program's start-up; the event loop owns the main thread from here on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/updater/updater.hpp"

namespace tarnwick_lib {

// What a test build of the program changes; the program proper passes none.
struct TestBuildOptions {
  std::optional<std::string> version;
  std::function<void(platform::updater::UpdaterSettings&)> updater;
};

// Builds the application state, the command handler, the setup hook and the
// compiled-in configuration, then builds and runs the window shell. Ends the
// process when the event loop ends (or replaces it with the program again after
// a restart); start-up failures end it with status 101.
[[noreturn]] void run(const TestBuildOptions& test = {});

}  // namespace tarnwick_lib
