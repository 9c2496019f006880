/*
 * Caps a capture queue by records and by bytes, through counters shared by the sink and the
 * receiver. send reserves a record's count and size before queueing it and undoes the reservation
 * when over a cap. accept releases the reservation once the record is taken. Drops are counted,
 * and a single notice marker stays queued until the receiver reads it and collects the count.
 */
#include "zel_enip/client/packet_capture.hpp"

namespace zel_enip::client {

void PacketSink::send(types::PacketRecord record) const {
  auto& c = *counters_;
  const std::size_t size = record.bytes.size();
  // fetch_add reserves first and then checks the previous value, so concurrent senders cannot all
  // slip under the cap. With a 250-byte cap and 100-byte records, the third send sees 200 + 100 >
  // 250 and is dropped.
  const bool over_records = c.records.fetch_add(1, std::memory_order_relaxed) >= c.record_cap;
  const bool over_bytes = c.bytes.fetch_add(size, std::memory_order_relaxed) + size > c.byte_cap;
  if (over_records || over_bytes) {
    c.records.fetch_sub(1, std::memory_order_relaxed);
    c.bytes.fetch_sub(size, std::memory_order_relaxed);
    c.dropped.fetch_add(1, std::memory_order_relaxed);
    // One notice per burst of drops, queued beyond the cap.
    if (!c.note_pending.exchange(true)) tx_.send(std::nullopt);
    return;
  }
  // A failed send undoes the reservation so the counters stay accurate.
  if (!tx_.send(std::move(record))) {
    c.records.fetch_sub(1, std::memory_order_relaxed);
    c.bytes.fetch_sub(size, std::memory_order_relaxed);
  }
}

std::optional<Captured> PacketReceiver::accept(detail::CaptureItem item) {
  auto& c = *counters_;
  if (item) {
    c.records.fetch_sub(1, std::memory_order_relaxed);
    c.bytes.fetch_sub(item->bytes.size(), std::memory_order_relaxed);
    return Captured(std::move(*item));
  }
  // The flag is cleared before the count is taken, so a drop after this point queues a new notice.
  // A marker whose drops an earlier notice already reported gives nullopt and is skipped.
  c.note_pending.store(false);
  const auto n = c.dropped.exchange(0);
  if (n == 0) return std::nullopt;
  return Captured(DroppedPackets{n});
}

platform::rt::Task<std::optional<Captured>> PacketReceiver::recv() {
  for (;;) {
    auto item = co_await rx_.recv();
    // An empty item from the channel means it is closed and drained.
    if (!item) co_return std::nullopt;
    if (auto taken = accept(std::move(*item))) co_return taken;
  }
}

std::optional<Captured> PacketReceiver::try_recv() {
  for (;;) {
    auto item = rx_.try_recv();
    if (!item) return std::nullopt;
    if (auto taken = accept(std::move(*item))) return taken;
  }
}

std::pair<PacketSink, PacketReceiver> make_capture_channel(std::size_t record_cap, std::size_t byte_cap) {
  // Both ends share this one counters object.
  auto counters = std::make_shared<detail::CaptureCounters>(record_cap, byte_cap);
  auto [tx, rx] = platform::rt::channel<detail::CaptureItem>();
  return {PacketSink(std::move(tx), counters), PacketReceiver(std::move(rx), counters)};
}

}  // namespace zel_enip::client
