// Start-up helpers: the fatal exit and the configuration thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/base/result.hpp"

namespace tarnwick_lib {

inline constexpr int kFatalExitStatus = 101;
inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;

// Writes `message` and a newline to standard error and ends the process with
// status 101 at once: runtime threads may be running, so no destructors run.
[[noreturn]] void fatal(std::string_view message);

// Large blocks are mapped and unmapped on their own, and freed memory is given
// back, however large the blocks freed before: a device's huge answer (an
// instance listing of megabytes) must not keep the process grown after it.
void return_freed_memory_promptly() noexcept;

// pthread_create's shape, so that tests can make thread creation fail.
using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Runs `work` on a new thread with an 8 MiB stack and waits for it. When the
// thread cannot be created: "unable to create thread with 8MiB stack: <reason>",
// status 101.
void run_on_config_thread(std::function<void()> work, ThreadCreate create = &pthread_create);

// Builds the configuration on the configuration thread and moves it back. A
// failed build writes its own message, then a line saying that creating the
// configuration failed, and ends the process with status 101.
template <class T>
T build_config_or_exit(std::function<platform::Result<T>()> build, ThreadCreate create = &pthread_create) {
  std::optional<T> built;
  run_on_config_thread(
      [&] {
        try {
          auto result = build();
          if (!result) {
            std::fprintf(stderr, "%s\n", result.error().chain().c_str());
            return;
          }
          built.emplace(std::move(*result));
        } catch (const std::exception& e) {
          // Would otherwise end the thread, and the process, outside the status 101.
          std::fprintf(stderr, "%s\n", e.what());
        }
      },
      create);
  if (!built) fatal("creating the application configuration failed");
  return std::move(*built);
}

}  // namespace tarnwick_lib
