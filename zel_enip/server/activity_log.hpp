// The adapter's activity log: a channel of EnipServerLogEntry with one receiver
// and any number of senders. Sending never waits. The queue is capped so that a
// client flooding requests at a log nobody reads cannot grow memory without
// limit: past the cap entries are dropped, and the receiver gets one line saying
// how many were lost in their place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/channel.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::server {

using types::EnipServerLogEntry;

inline constexpr std::size_t kActivityLogCap = 10000;

namespace detail {
struct LogCounters {
  explicit LogCounters(std::size_t c) : cap(c) {}
  const std::size_t cap;
  std::atomic<std::size_t> queued{0};
  std::atomic<std::uint64_t> dropped{0};
  // A drop note is queued and not yet read.
  std::atomic<bool> note_pending{false};
};
}  // namespace detail

class LogSender {
 public:
  LogSender(platform::rt::Sender<EnipServerLogEntry> tx, std::shared_ptr<detail::LogCounters> counters)
      : tx_(std::move(tx)), counters_(std::move(counters)) {}

  // An entry stamped now_ms(). A failed or dropped send is ignored.
  void log(std::string service, std::string tag_name, std::string message) const;
  void log(std::string service, std::string message) const { log(std::move(service), {}, std::move(message)); }
  void send(EnipServerLogEntry entry) const;

 private:
  platform::rt::Sender<EnipServerLogEntry> tx_;
  std::shared_ptr<detail::LogCounters> counters_;
};

class LogReceiver {
 public:
  LogReceiver(platform::rt::Receiver<EnipServerLogEntry> rx, std::shared_ptr<detail::LogCounters> counters)
      : rx_(std::move(rx)), counters_(std::move(counters)) {}

  // The next entry, or nullopt once every sender is gone and the queue is empty.
  // Throws system_error(operation_aborted) when the task is cancelled.
  platform::rt::Task<std::optional<EnipServerLogEntry>> recv();
  // A queued entry without waiting.
  std::optional<EnipServerLogEntry> try_recv();
  bool is_closed() const { return rx_.is_closed(); }

 private:
  // Counts a taken entry; turns a drop note into its text. False: skip it.
  bool accept(EnipServerLogEntry& entry);

  platform::rt::Receiver<EnipServerLogEntry> rx_;
  std::shared_ptr<detail::LogCounters> counters_;
};

std::pair<LogSender, LogReceiver> make_activity_log(std::size_t cap = kActivityLogCap);

}  // namespace zel_enip::server
