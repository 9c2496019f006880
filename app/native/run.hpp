// The program's start-up; the event loop owns the main thread from here on.
#pragma once

namespace tarnwick_lib {

// Builds the application state, the command handler, the setup hook and the
// compiled-in configuration, then builds and runs the window shell. Ends the
// process when the event loop ends; start-up failures end it with status 101.
[[noreturn]] void run();

}  // namespace tarnwick_lib
