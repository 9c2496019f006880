/*
 * Starts each task on an executor through asio::co_spawn with a shared TaskState that the
 * completion handler, every TaskHandle copy and every join() hold alive. When the task ends, the
 * handler marks it finished, wakes the tasks waiting in join(), and reports any exception to the
 * failure hook or to standard error. abort() only flags the state and posts the cancellation to
 * the task's own loop, because the cancellation signal is touched only there.
 */
#include "platform/runtime/task.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/runtime/wait_list.hpp"

namespace platform::rt {

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
FailureHook& hook_slot() {
  static FailureHook hook;
  return hook;
}

// The hook is copied under the lock and called after releasing it, so a hook may call
// set_failure_hook without deadlocking.
void report_failure(std::string_view task, const std::string& what) {
  FailureHook hook;
  {
    std::lock_guard g(hook_mutex());
    hook = hook_slot();
  }
  if (hook) {
    hook(task, what);
  } else {
    std::fprintf(stderr, "task %.*s failed: %s\n", static_cast<int>(task.size()), task.data(), what.c_str());
  }
}

bool is_operation_aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

namespace detail {

struct TaskState {
  TaskState(Executor ex, std::string n) : executor(std::move(ex)), name(std::move(n)) {}

  Executor executor;
  std::string name;
  std::atomic<bool> finished{false};
  std::atomic<bool> aborted{false};
  // Only touched on the task's loop.
  asio::cancellation_signal signal;
  // Tasks awaiting join(); guarded by `lock`.
  std::mutex lock;
  WaitList joiners;

  // A pending operation ends with operation_aborted; when the task is between
  // two operations, the cancellation is recorded and its next co_await throws.
  void cancel_on_loop() {
    if (finished.load()) return;
    signal.emit(asio::cancellation_type::terminal);
  }

  void on_end(const std::exception_ptr& e) {
    // finished becomes true inside the same locked step that wakes the joiners.
    wake_all_if(lock, joiners, [&] {
      finished.store(true);
      return true;
    });
    // An aborted task that ends with operation_aborted counts as a normal end, but an aborted task
    // that fails with any other error is still reported.
    if (e && !(aborted.load() && is_operation_aborted(e))) report_failure(name, describe(e));
  }
};

}  // namespace detail

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

FailureHook set_failure_hook(FailureHook hook) {
  std::lock_guard g(hook_mutex());
  return std::exchange(hook_slot(), std::move(hook));
}

TaskHandle spawn(std::string name, Task<void> task) { return spawn_on(local_loop(), std::move(name), std::move(task)); }

TaskHandle spawn_on(Executor loop, std::string name, Task<void> task) {
  auto state = std::make_shared<detail::TaskState>(std::move(loop), std::move(name));
  // The handler holds the state, so the task can finish and report after every handle is gone.
  asio::co_spawn(state->executor, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(),
                                              [state](std::exception_ptr e) { state->on_end(e); }));
  return TaskHandle(state);
}

void TaskHandle::abort() const {
  // This check is a fast path; cancel_on_loop checks finished again on the loop.
  if (!s_ || s_->finished.load()) return;
  s_->aborted.store(true);
  asio::post(s_->executor, [s = s_] { s->cancel_on_loop(); });
}

bool TaskHandle::is_finished() const noexcept { return s_ && s_->finished.load(); }

namespace {

// Holds the state itself, so the handle may go before the wait ends.
Task<void> join_state(std::shared_ptr<detail::TaskState> s) {
  if (!s) co_return;
  auto ready = [s] { return s->finished.load(); };
  co_await detail::wait_until(s, s->lock, s->joiners, std::move(ready));
}

}  // namespace

Task<void> TaskHandle::join() const { return join_state(s_); }

}  // namespace platform::rt
