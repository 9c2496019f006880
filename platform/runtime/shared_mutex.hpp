// An asynchronous reader-writer mutex. Readers share it and take it with one
// atomic operation while no writer holds it or queues for it, so many loops
// reading one table never wait for each other. A writer queues; from then on
// new readers queue behind it, so a stream of readers cannot starve it. When a
// writer lets go, the readers that queued meanwhile all come in before the
// next writer; with no reader queued the next writer is handed the lock. A
// waiter whose task is cancelled leaves the queue without taking the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wait_list.hpp"

namespace platform::rt {

class SharedMutex {
 public:
  // Releases on destruction: the shared or the exclusive hold it was made for.
  class Guard {
   public:
    Guard() : m_(nullptr, Unlock{false}) {}

    bool owns_lock() const noexcept { return m_ != nullptr; }
    void release() { m_.reset(); }

   private:
    friend class SharedMutex;
    struct Unlock {
      bool shared;
      void operator()(SharedMutex* m) const {
        if (shared) {
          m->unlock_shared();
        } else {
          m->unlock();
        }
      }
    };
    Guard(SharedMutex* m, bool shared) : m_(m, Unlock{shared}) {}
    std::unique_ptr<SharedMutex, Unlock> m_;
  };

  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  // Each throws system_error(operation_aborted) when the task is cancelled while waiting.
  Task<Guard> lock();
  Task<Guard> lock_shared();
  std::optional<Guard> try_lock();
  std::optional<Guard> try_lock_shared();

  bool is_locked() const noexcept { return (state_.load(std::memory_order_acquire) & (kWriter | kReaders)) != 0; }
  // Tasks waiting, readers and writers (for diagnostics and tests).
  std::size_t queued() const;

 private:
  // state_: readers holding it in the low bits, a writer holding it, writers queued.
  static constexpr std::uint64_t kReaders = (std::uint64_t{1} << 32) - 1;
  static constexpr std::uint64_t kWriter = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kWritersQueued = std::uint64_t{1} << 63;

  void unlock();
  void unlock_shared();
  // Under m_: what the state becomes when the lock passes on from a writer
  // (or from the last reader) to whoever is queued; the waiters to wake.
  std::vector<detail::WaiterPtr> pass_on();
  std::uint64_t queued_bit() const noexcept { return writers_.empty() ? 0 : kWritersQueued; }

  std::atomic<std::uint64_t> state_{0};
  mutable std::mutex m_;
  detail::WaitList writers_;
  detail::WaitList readers_;
};

// A value behind its own SharedMutex: Locked gives write access while the lock
// is held exclusively, SharedLocked read access while it is shared.
template <class T>
class SharedGuarded {
 public:
  class Locked {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class SharedGuarded;
    Locked(SharedMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    SharedMutex::Guard guard_;
    T* value_;
  };
  class SharedLocked {
   public:
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }

   private:
    friend class SharedGuarded;
    SharedLocked(SharedMutex::Guard g, const T* v) : guard_(std::move(g)), value_(v) {}
    SharedMutex::Guard guard_;
    const T* value_;
  };

  SharedGuarded() = default;
  explicit SharedGuarded(T value) : value_(std::move(value)) {}

  // A free lock is taken here, without the mutex's own waiting task: a request
  // that finds the table free pays for one coroutine frame, not two.
  Task<Locked> lock() {
    if (auto g = mutex_.try_lock()) co_return Locked(std::move(*g), &value_);
    co_return Locked(co_await mutex_.lock(), &value_);
  }
  Task<SharedLocked> lock_shared() {
    if (auto g = mutex_.try_lock_shared()) co_return SharedLocked(std::move(*g), &value_);
    co_return SharedLocked(co_await mutex_.lock_shared(), &value_);
  }
  std::optional<Locked> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Locked(std::move(*g), &value_);
  }
  std::optional<SharedLocked> try_lock_shared() {
    auto g = mutex_.try_lock_shared();
    if (!g) return std::nullopt;
    return SharedLocked(std::move(*g), &value_);
  }
  std::size_t queued() const { return mutex_.queued(); }
  bool is_locked() const noexcept { return mutex_.is_locked(); }

 private:
  SharedMutex mutex_;
  T value_{};
};

}  // namespace platform::rt
