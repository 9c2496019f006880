#include "zel_enip/server/activity_log.hpp"

#include <algorithm>
#include <iterator>

#include "zel_enip/packets/format_text.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server {

namespace {

std::atomic<std::size_t> next_shard{0};

// Threads take shards in turn, so the loops' threads each get one of their own.
std::size_t this_thread_shard() noexcept {
  thread_local const std::size_t index = next_shard.fetch_add(1, std::memory_order_relaxed) % detail::kLogShards;
  return index;
}

void wake_receiver(detail::LogState& s) {
  platform::rt::detail::wake_all_if(s.wait_lock, s.waiters, [] { return true; });
}

}  // namespace

LogSender::LogSender(const LogSender& o) : s_(o.s_) {
  if (s_) s_->senders.fetch_add(1, std::memory_order_relaxed);
}

LogSender::~LogSender() {
  if (s_ && s_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) wake_receiver(*s_);
}

void LogSender::log(std::string service, std::string tag_name, std::string message) const {
  send(EnipServerLogEntry{now_ms(), std::move(service), std::move(tag_name), std::move(message)});
}

void LogSender::push(EnipServerLogEntry entry) const {
  auto& s = *s_;
  auto& shard = s.shards[this_thread_shard()];
  {
    std::lock_guard g(shard.lock);
    if (!s.receiver_alive.load(std::memory_order_relaxed)) return;
    // Numbered under the shard's lock: each shard stays in number order.
    shard.queue.push_back({s.next_seq.fetch_add(1, std::memory_order_relaxed), std::move(entry)});
    // Counted before the receiver can take it (it takes the shard's lock), so
    // the count never drops below what is queued. Paired with the receiver's
    // store of receiver_waiting and load of queued: one of the two sides sees
    // the other, so no entry is left unannounced.
    s.queued.fetch_add(1, std::memory_order_seq_cst);
  }
  if (s.receiver_waiting.load(std::memory_order_seq_cst)) wake_receiver(s);
}

void LogSender::send(EnipServerLogEntry entry) const {
  if (!s_) return;
  auto& s = *s_;
  // Senders on other threads may pass the cap by one entry each at most.
  if (s.queued.load(std::memory_order_relaxed) >= s.cap) {
    s.dropped.fetch_add(1, std::memory_order_relaxed);
    // One note per burst of drops, queued beyond the cap; an entry with an
    // empty service marks it (every real entry names its service).
    if (!s.note_pending.exchange(true)) push(EnipServerLogEntry{});
    return;
  }
  push(std::move(entry));
}

LogReceiver& LogReceiver::operator=(LogReceiver&& o) noexcept {
  if (this != &o) {
    close();
    s_ = std::move(o.s_);
    ready_ = std::move(o.ready_);
    taken_ = std::move(o.taken_);
  }
  return *this;
}

void LogReceiver::close() {
  if (!s_) return;
  s_->receiver_alive.store(false);
  for (auto& shard : s_->shards) {
    std::lock_guard g(shard.lock);
    shard.queue.clear();
  }
}

bool LogReceiver::collect() {
  auto& s = *s_;
  // An entry is numbered and queued under its shard's lock, so every entry
  // numbered below `bound` is in its shard by the time the shard is visited.
  // Entries numbered later may sit in a shard visited before they came while
  // a later one is found in a shard visited after: those wait for the next
  // pass, which takes a new bound. A second pass at once when nothing could
  // go: then every entry held back is below the new bound.
  for (int pass = 0; pass < 2; ++pass) {
    const auto bound = s.next_seq.load(std::memory_order_seq_cst);
    std::size_t n = 0;
    for (std::size_t i = 0; i < detail::kLogShards; ++i) {
      std::lock_guard g(s.shards[i].lock);
      auto& queue = s.shards[i].queue;
      n += queue.size();
      if (taken_[i].empty()) {
        taken_[i].swap(queue);
      } else {
        std::move(queue.begin(), queue.end(), std::back_inserter(taken_[i]));
        queue.clear();
      }
    }
    if (n > 0) s.queued.fetch_sub(n, std::memory_order_relaxed);
    std::array<std::deque<detail::SequencedEntry>*, detail::kLogShards> busy{};
    std::size_t busy_count = 0;
    for (auto& q : taken_) {
      if (!q.empty()) busy[busy_count++] = &q;
    }
    if (busy_count == 0) break;
    while (busy_count > 0) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < busy_count; ++i) {
        if (busy[i]->front().seq < busy[best]->front().seq) best = i;
      }
      if (busy[best]->front().seq >= bound) break;
      ready_.push_back(std::move(busy[best]->front().entry));
      busy[best]->pop_front();
      if (busy[best]->empty()) busy[best] = busy[--busy_count];
    }
    if (!ready_.empty()) break;
  }
  return !ready_.empty();
}

bool LogReceiver::accept(EnipServerLogEntry& entry) {
  if (!entry.service.empty()) return true;
  auto& s = *s_;
  s.note_pending.store(false);
  const auto n = s.dropped.exchange(0);
  if (n == 0) return false;
  entry = EnipServerLogEntry{now_ms(), "server", {},
                             packets::format_text("Activity log full: dropped %llu entries",
                                                  static_cast<unsigned long long>(n))};
  return true;
}

std::optional<EnipServerLogEntry> LogReceiver::try_recv() {
  for (;;) {
    if (ready_.empty() && !collect()) return std::nullopt;
    auto entry = std::move(ready_.front());
    ready_.pop_front();
    if (accept(entry)) return entry;
  }
}

platform::rt::Task<std::optional<EnipServerLogEntry>> LogReceiver::recv() {
  for (;;) {
    if (auto entry = try_recv()) co_return entry;
    if (is_closed()) {
      // The last sender may have queued more just before it went.
      co_return try_recv();
    }
    auto s = s_;
    auto ready = [s] {
      s->receiver_waiting.store(true, std::memory_order_seq_cst);
      return s->queued.load(std::memory_order_seq_cst) > 0 || s->senders.load(std::memory_order_acquire) == 0;
    };
    co_await platform::rt::detail::wait_until(s, s->wait_lock, s->waiters, std::move(ready));
    s->receiver_waiting.store(false, std::memory_order_relaxed);
  }
}

std::pair<LogSender, LogReceiver> make_activity_log(std::size_t cap) {
  auto state = std::make_shared<detail::LogState>(cap);
  return {LogSender(state), LogReceiver(state)};
}

}  // namespace zel_enip::server
