// The adapter's activity log: a channel of EnipServerLogEntry with one receiver
// and any number of senders. Sending never waits. The queue is capped so that a
// client flooding requests at a log nobody reads cannot grow memory without
// limit: past the cap entries are dropped, and the receiver gets one line saying
// how many were lost in their place.
//
// Every connection logs every request, from every loop at once: each thread
// queues into a shard of its own, and the receiver merges the shards back into
// the order in which the entries were sent.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wait_list.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::server {

using types::EnipServerLogEntry;

// About 160 ms of entries at 400,000 requests a second: room for a receiver
// that waits for a processor on a busy machine, or forwards every 250 ms at a
// lower rate, while a flood still stays within tens of megabytes.
inline constexpr std::size_t kActivityLogCap = 65536;

namespace detail {
inline constexpr std::size_t kLogShards = 16;

struct SequencedEntry {
  std::uint64_t seq;
  EnipServerLogEntry entry;
};

struct alignas(64) LogShard {
  std::mutex lock;
  std::deque<SequencedEntry> queue;
};

struct LogState {
  explicit LogState(std::size_t c) : cap(c) {}
  const std::size_t cap;
  // Entries (and drop notes) in the shards.
  alignas(64) std::atomic<std::size_t> queued{0};
  alignas(64) std::atomic<std::uint64_t> next_seq{0};
  std::atomic<std::uint64_t> dropped{0};
  // A drop note is queued and not yet read.
  std::atomic<bool> note_pending{false};
  std::atomic<std::size_t> senders{1};
  std::atomic<bool> receiver_alive{true};
  // The receiver is about to wait, or waits: a sender then wakes it.
  alignas(64) std::atomic<bool> receiver_waiting{false};
  std::mutex wait_lock;
  platform::rt::detail::WaitList waiters;
  std::array<LogShard, kLogShards> shards;
};
}  // namespace detail

class LogSender {
 public:
  explicit LogSender(std::shared_ptr<detail::LogState> state) : s_(std::move(state)) {}
  LogSender(const LogSender& o);
  LogSender(LogSender&& o) noexcept : s_(std::move(o.s_)) {}
  LogSender& operator=(LogSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~LogSender();

  // An entry stamped now_ms(). A failed or dropped send is ignored.
  void log(std::string service, std::string tag_name, std::string message) const;
  void log(std::string service, std::string message) const { log(std::move(service), {}, std::move(message)); }
  void send(EnipServerLogEntry entry) const;

 private:
  void push(EnipServerLogEntry entry) const;
  std::shared_ptr<detail::LogState> s_;
};

class LogReceiver {
 public:
  explicit LogReceiver(std::shared_ptr<detail::LogState> state) : s_(std::move(state)) {}
  LogReceiver(LogReceiver&&) noexcept = default;
  LogReceiver& operator=(LogReceiver&& o) noexcept;
  LogReceiver(const LogReceiver&) = delete;
  LogReceiver& operator=(const LogReceiver&) = delete;
  ~LogReceiver() { close(); }

  // The next entry, or nullopt once every sender is gone and the queue is empty.
  // Throws system_error(operation_aborted) when the task is cancelled.
  platform::rt::Task<std::optional<EnipServerLogEntry>> recv();
  // A queued entry without waiting.
  std::optional<EnipServerLogEntry> try_recv();
  bool is_closed() const { return s_->senders.load(std::memory_order_acquire) == 0; }

 private:
  // Moves what the shards hold into ready_, in sending order. False: nothing came.
  bool collect();
  // Counts a taken entry; turns a drop note into its text. False: skip it.
  bool accept(EnipServerLogEntry& entry);
  void close();

  std::shared_ptr<detail::LogState> s_;
  std::deque<EnipServerLogEntry> ready_;
  std::array<std::deque<detail::SequencedEntry>, detail::kLogShards> taken_;
};

std::pair<LogSender, LogReceiver> make_activity_log(std::size_t cap = kActivityLogCap);

}  // namespace zel_enip::server
