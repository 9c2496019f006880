// The capture channel of a scanner session: every frame it sends or receives,
// for the page's packet log. Sending never waits. The queue is capped in records
// and in bytes, so that no peer can grow the program's memory through captured
// frames: beyond the cap records are dropped, and the receiver gets one notice
// saying how many were lost in their place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "platform/json/json.hpp"
#include "platform/runtime/channel.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

inline constexpr std::size_t kCaptureRecordCap = 4096;
inline constexpr std::size_t kCaptureByteCap = std::size_t{8} << 20;

// In place of the records dropped since the last notice.
struct DroppedPackets {
  std::uint64_t dropped = 0;
  friend bool operator==(const DroppedPackets&, const DroppedPackets&) = default;
};

using Captured = std::variant<types::PacketRecord, DroppedPackets>;

namespace detail {
struct CaptureCounters {
  CaptureCounters(std::size_t r, std::size_t b) : record_cap(r), byte_cap(b) {}
  const std::size_t record_cap;
  const std::size_t byte_cap;
  std::atomic<std::size_t> records{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::uint64_t> dropped{0};
  // A drop notice is queued and not yet read.
  std::atomic<bool> note_pending{false};
};
// An empty optional marks a drop notice.
using CaptureItem = std::optional<types::PacketRecord>;
}  // namespace detail

class PacketSink {
 public:
  PacketSink(platform::rt::Sender<detail::CaptureItem> tx, std::shared_ptr<detail::CaptureCounters> counters)
      : tx_(std::move(tx)), counters_(std::move(counters)) {}
  // Queues the record, or counts it as dropped when the queue is full.
  void send(types::PacketRecord record) const;

 private:
  platform::rt::Sender<detail::CaptureItem> tx_;
  std::shared_ptr<detail::CaptureCounters> counters_;
};

class PacketReceiver {
 public:
  PacketReceiver(platform::rt::Receiver<detail::CaptureItem> rx, std::shared_ptr<detail::CaptureCounters> counters)
      : rx_(std::move(rx)), counters_(std::move(counters)) {}

  // The next record or drop notice; nullopt once the sink is gone and the queue
  // is empty. Throws system_error(operation_aborted) when the task is cancelled.
  platform::rt::Task<std::optional<Captured>> recv();
  std::optional<Captured> try_recv();

 private:
  // Uncounts a taken record; turns a notice marker into its count (none: skip).
  std::optional<Captured> accept(detail::CaptureItem item);

  platform::rt::Receiver<detail::CaptureItem> rx_;
  std::shared_ptr<detail::CaptureCounters> counters_;
};

std::pair<PacketSink, PacketReceiver> make_capture_channel(std::size_t record_cap = kCaptureRecordCap,
                                                           std::size_t byte_cap = kCaptureByteCap);

}  // namespace zel_enip::client

namespace platform::json {

template <>
struct Schema<zel_enip::client::DroppedPackets> {
  using T = zel_enip::client::DroppedPackets;
  static constexpr std::string_view name = "DroppedPackets";
  static constexpr auto fields = std::make_tuple(field("dropped", &T::dropped));
};

}  // namespace platform::json
