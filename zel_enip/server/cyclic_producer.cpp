// The producer holds the tags lock only while it copies one frame's data and the
// write-half lock only while it writes one frame, never both; an abort lands at
// its next wait, so frames leave whole.
#include "zel_enip/server/cyclic_producer.hpp"

#include <algorithm>
#include <system_error>

#include "zel_enip/packets/cip_value.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/forward_open.hpp"
#include "zel_enip/server/router_support.hpp"

namespace zel_enip::server {

namespace rt = platform::rt;

namespace {

constexpr std::chrono::milliseconds kFastestPeriod{20};
constexpr std::chrono::milliseconds kSlowestPeriod{10'000};

}  // namespace

std::chrono::milliseconds producer_period(std::uint32_t rpi_us) noexcept {
  const std::chrono::milliseconds asked{rpi_us / 1000};
  return std::clamp(asked, kFastestPeriod, kSlowestPeriod);
}

platform::Bytes snapshot_input_assembly_locked(const TagTable& tags) {
  platform::ByteWriter out;
  for (const auto& [name, entry] : tags) out.bytes(packets::encode_cip_value(entry.value).bytes);
  return std::move(out).take();
}

rt::Task<platform::Bytes> snapshot_input_assembly(EnipServerState& state) {
  auto tags = co_await state.tags.lock_shared();
  co_return snapshot_input_assembly_locked(*tags);
}

rt::Task<void> cyclic_producer(CyclicProducerState st) {
  try {
    const rt::Clock::duration period = producer_period(st.t_to_o_rpi_us);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Fixed rate: the first frame leaves at once, and ticks missed while the
    // task was late follow one another until the schedule is caught up.
    auto next = rt::Clock::now();
    std::uint16_t sequence = 0;
    for (;;) {
      if (next > rt::Clock::now()) {
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
      }
      next += period;
      const platform::Bytes data = co_await snapshot_input_assembly(*st.state);
      // A table whose values no frame can carry sends nothing this tick rather
      // than a frame whose lengths disagree with its data.
      auto frame = packets::build_send_unit_data(st.session_handle, st.t_to_o_connection_id, sequence, data);
      if (!frame) continue;
      if (!co_await st.writer->write_frame(*frame)) co_return;
      ++sequence;
    }
  } catch (const std::system_error& e) {
    // Aborted by a Forward Close or the end of the connection.
    if (e.code() != asio::error::operation_aborted) throw;
  }
}

}  // namespace zel_enip::server
