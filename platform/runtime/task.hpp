// Tasks on the runtime. spawn() starts a task on a loop and gives a
// handle; dropping the handle leaves the task running, abort() cancels it. A task
// that ends with an exception is reported to the failure hook, never silently;
// only the operation_aborted of an aborted task counts as a normal end.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace platform::rt {

namespace detail {
struct TaskState;
}

class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : s_(std::move(s)) {}

  // Cancels the task's pending operation; a task caught between two operations
  // ends at its next co_await. Safe from any thread; does nothing once the task
  // has finished.
  void abort() const;
  bool is_finished() const noexcept;
  bool valid() const noexcept { return s_ != nullptr; }
  // Completes when the task has ended (at once when it already has).
  Task<void> join() const;

 private:
  std::shared_ptr<detail::TaskState> s_;
};

// Receives the name of a task that failed and the failure's text.
using FailureHook = std::function<void(std::string_view task, std::string_view what)>;

// Replaces the hook; an empty function restores the default, which writes
// "task {name} failed: {what}" to standard error. Returns the previous hook.
FailureHook set_failure_hook(FailureHook hook);

// Text of an exception for reports.
std::string describe(const std::exception_ptr& e);

// On the calling thread's loop, otherwise on the next loop.
TaskHandle spawn(std::string name, Task<void> task);
// On the loop of `loop` (the loop of the socket the task serves).
TaskHandle spawn_on(Executor loop, std::string name, Task<void> task);

// Runs `task` on the loop of `loop` and waits for it on the calling thread.
// For tests, benchmarks and start-up code only: never from a runtime thread.
// A task that talks to one socket runs best on that socket's loop: the call
// then costs one hand-off there and one back.
template <class T>
T block_on(Executor loop, Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  auto wrapper = [](Task<T> t, std::promise<T> p) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        p.set_value();
      } else {
        p.set_value(co_await std::move(t));
      }
    } catch (...) {
      p.set_exception(std::current_exception());
    }
  };
  spawn_on(std::move(loop), "block_on", wrapper(std::move(task), std::move(done)));
  return result.get();
}

// The same on the next loop.
template <class T>
T block_on(Task<T> task) {
  return block_on(local_loop(), std::move(task));
}

}  // namespace platform::rt
