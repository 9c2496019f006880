// What the router's service files share: taking the tags lock and the reply head.
#pragma once

#include <cstdint>

#include "platform/base/bytes.hpp"
#include "platform/runtime/shared_mutex.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server::detail {

// The tags lock, without a trip through the scheduler when it is free: shared
// with other readers, or taken alone to write.
inline platform::rt::Task<platform::rt::SharedGuarded<TagTable>::SharedLocked> read_tags(EnipServerState& state) {
  return state.tags.lock_shared();
}
inline platform::rt::Task<platform::rt::SharedGuarded<TagTable>::Locked> write_tags(EnipServerState& state) {
  if (auto locked = state.tags.try_lock()) co_return std::move(*locked);
  co_return co_await state.tags.lock();
}

// A writer holding the 4 reply bytes [service | 0x80, 0, status, 0].
inline platform::ByteWriter reply_head(std::uint8_t service, std::uint8_t status, std::size_t reserve = 0) {
  platform::ByteWriter out(4 + reserve);
  out.u8(static_cast<std::uint8_t>(service | 0x80)).u8(0).u8(status).u8(0);
  return out;
}

}  // namespace zel_enip::server::detail
