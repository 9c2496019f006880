// The cyclic I/O producer of a Forward Open to the Assembly class: every period
// it sends the value bytes of all tags, in name order, as one SendUnitData frame
// on the connection that asked for it.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/base/bytes.hpp"
#include "platform/runtime/task.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server {

// The requested interval in whole milliseconds, bounded to 20 ms .. 10 s.
std::chrono::milliseconds producer_period(std::uint32_t rpi_us) noexcept;

// The encoded value bytes of every tag in name order, nothing between them.
platform::Bytes snapshot_input_assembly_locked(const TagTable& tags);

// The same under the tags lock, which it gives back before it returns.
platform::rt::Task<platform::Bytes> snapshot_input_assembly(EnipServerState& state);

}  // namespace zel_enip::server
