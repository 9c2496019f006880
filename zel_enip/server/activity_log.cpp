#include "zel_enip/server/activity_log.hpp"

#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server {

void LogSender::log(std::string service, std::string tag_name, std::string message) const {
  send(EnipServerLogEntry{now_ms(), std::move(service), std::move(tag_name), std::move(message)});
}

void LogSender::send(EnipServerLogEntry entry) const {
  auto& c = *counters_;
  if (c.queued.fetch_add(1, std::memory_order_relaxed) >= c.cap) {
    c.queued.fetch_sub(1, std::memory_order_relaxed);
    c.dropped.fetch_add(1, std::memory_order_relaxed);
    // One note per burst of drops, queued beyond the cap; an entry with an
    // empty service marks it (every real entry names its service).
    if (!c.note_pending.exchange(true)) tx_.send(EnipServerLogEntry{});
    return;
  }
  if (!tx_.send(std::move(entry))) c.queued.fetch_sub(1, std::memory_order_relaxed);
}

bool LogReceiver::accept(EnipServerLogEntry& entry) {
  auto& c = *counters_;
  if (!entry.service.empty()) {
    c.queued.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  c.note_pending.store(false);
  const auto n = c.dropped.exchange(0);
  if (n == 0) return false;
  entry = EnipServerLogEntry{now_ms(), "server", {},
                             packets::format_text("Activity log full: dropped %llu entries",
                                                  static_cast<unsigned long long>(n))};
  return true;
}

platform::rt::Task<std::optional<EnipServerLogEntry>> LogReceiver::recv() {
  for (;;) {
    auto entry = co_await rx_.recv();
    if (!entry) co_return std::nullopt;
    if (accept(*entry)) co_return entry;
  }
}

std::optional<EnipServerLogEntry> LogReceiver::try_recv() {
  for (;;) {
    auto entry = rx_.try_recv();
    if (!entry) return std::nullopt;
    if (accept(*entry)) return entry;
  }
}

std::pair<LogSender, LogReceiver> make_activity_log(std::size_t cap) {
  auto counters = std::make_shared<detail::LogCounters>(cap);
  auto [tx, rx] = platform::rt::channel<EnipServerLogEntry>();
  return {LogSender(std::move(tx), counters), LogReceiver(std::move(rx), counters)};
}

}  // namespace zel_enip::server
