// Stand-in until forward_open.cpp lands: Forward Open is refused, Forward Close
// still stops the connection's producers.
#include "zel_enip/server/forward_open.hpp"

namespace zel_enip::server {

ForwardOpenReply handle_forward_open(ByteView, const SenderContext& context, ConnectionContext& conn) {
  return {build_rr_error(conn.session_handle, context), std::nullopt};
}

platform::rt::Task<Bytes> handle_forward_close(ByteView, const SenderContext& context, ConnectionContext& conn) {
  auto list = co_await conn.producers->lock();
  for (const auto& h : *list) h.task.abort();
  list->clear();
  static constexpr std::uint8_t kReply[] = {0xCE, 0x00, 0x00, 0x00};
  co_return build_rr_reply(conn.session_handle, context, kReply);
}

}  // namespace zel_enip::server
