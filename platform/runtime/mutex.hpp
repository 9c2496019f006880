// An asynchronous mutex. Waiters queue in arrival order; on unlock the first
// is woken to take the lock, and a task that comes meanwhile may take it first
// (the woken one then keeps the head of the queue). Handing the lock straight
// on would keep it taken while the next waiter's loop wakes up, and every later
// taker would queue behind that: a convoy, which a hold of a microsecond on
// many loops forms at once. A waiter that has waited 10 ms is handed the lock,
// so nobody is passed over for long. A free lock, or one held for a moment on
// another loop, is taken without suspending. A waiter whose task is cancelled
// leaves the queue without taking the lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wait_list.hpp"

namespace platform::rt {

class Mutex {
 public:
  // Unlocks on destruction or release(); moves hand the hold on.
  class Guard {
   public:
    Guard() = default;

    bool owns_lock() const noexcept { return m_ != nullptr; }
    void release() { m_.reset(); }

   private:
    friend class Mutex;
    struct Unlock {
      void operator()(Mutex* m) const { m->unlock(); }
    };
    explicit Guard(Mutex* m) : m_(m) {}
    std::unique_ptr<Mutex, Unlock> m_;
  };

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Throws system_error(operation_aborted) when the task is cancelled while waiting.
  Task<Guard> lock();
  std::optional<Guard> try_lock();
  bool is_locked() const;
  // Tasks waiting for the lock (for diagnostics and tests).
  std::size_t queued() const;

 private:
  void unlock();
  // try_lock, retried for a few microseconds while another loop holds the lock
  // and nobody queues for it.
  std::optional<Guard> try_lock_spinning();

  mutable std::mutex m_;
  bool locked_ = false;
  // The thread that took the lock, null when it was handed to a waiter.
  const void* holder_ = nullptr;
  detail::WaitList waiters_;
};

// A value behind its own Mutex; Locked gives access while the lock is held.
template <class T>
class Guarded {
 public:
  class Locked {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    T& get() const noexcept { return *value_; }

   private:
    friend class Guarded;
    Locked(Mutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    Mutex::Guard guard_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  Task<Locked> lock() {
    auto g = co_await mutex_.lock();
    co_return Locked(std::move(g), &value_);
  }
  std::optional<Locked> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Locked(std::move(*g), &value_);
  }
  // Tasks waiting for the lock (for diagnostics and tests).
  std::size_t queued() const { return mutex_.queued(); }

 private:
  Mutex mutex_;
  T value_{};
};

// Shared state: a reference-counted pointer to a value behind an async mutex.
template <class T>
using Cell = std::shared_ptr<Guarded<T>>;

template <class T, class... Args>
Cell<T> make_cell(Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::make_shared<Guarded<T>>();
  } else {
    return std::make_shared<Guarded<T>>(T(std::forward<Args>(args)...));
  }
}

}  // namespace platform::rt
