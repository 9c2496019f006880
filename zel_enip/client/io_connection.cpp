/*
 * Wraps an EthernetIpClient session as an I/O connection, and reads whole SendUnitData frames from
 * that session's receive buffer. open connects and registers within one limit, applies that limit
 * to the later exchanges, and then runs forward_open. next_sample reads one encapsulation frame,
 * emits it as an Rx packet, parses it and stamps it with the time. close runs forward_close on the
 * same session under its own timeout, while drop replaces the session outright.
 */
#include "zel_enip/client/io_connection.hpp"

#include <utility>

#include "platform/runtime/timeout.hpp"
#include "zel_enip/client/cip_services.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"

namespace zel_enip::client {

namespace pk = zel_enip::packets;

Task<Result<Bytes>> EthernetIpClient::read_one_unit_frame() {
  if (!stream_) co_return platform::fail("Not connected");
  // Waits until the buffer holds at least the fixed header, because the body length is only known
  // from there.
  if (auto got = co_await fill_rx(pk::kEnipHeaderSize); !got) {
    co_return platform::fail("Read UnitData header failed", std::move(got).error());
  }
  // The little-endian length field at offset 2 counts the bytes after the header, so a field of 6
  // makes the frame the header plus 6 bytes.
  const std::size_t total = pk::kEnipHeaderSize + platform::load_u16le(unread().data() + 2);
  if (auto got = co_await fill_rx(total); !got) {
    co_return platform::fail("Read UnitData body failed", std::move(got).error());
  }
  const ByteView whole = unread().first(total);
  // The frame is copied out before consume, because the view points into the receive buffer that
  // consume moves past.
  Bytes frame(whole.begin(), whole.end());
  consume(total);
  co_return frame;
}

Task<Result<OpenedIo>> IoConnection::open(std::string addr, types::ForwardOpenParams params,
                                          platform::rt::Clock::duration connect_limit) {
  EthernetIpClient session(std::move(addr));
  // An empty outer result means the limit passed. Otherwise the inner Result carries connect's own
  // error.
  auto connected = co_await platform::rt::with_timeout(connect_limit, session.connect());
  if (!connected) co_return platform::fail(std::string(kIoConnectTimeoutText));
  if (!connected->ok()) co_return std::move(*connected).error();
  // A device that never answers the Forward Open must not hold io_open for ever.
  session.set_exchange_bounds(connect_limit);
  auto opened = co_await forward_open(session, params);
  if (!opened) co_return std::move(opened).error();
  // The session moves into the connection only on success. On each early return above, the local
  // session is destroyed here instead.
  co_return OpenedIo{IoConnection(std::move(session), std::move(params)), *opened};
}

// The old session is replaced by an unconnected one for the same address. Its stream is empty, so
// read_one_unit_frame fails with "Not connected".
void IoConnection::drop() { session_ = EthernetIpClient(session_.addr()); }

Task<Result<void>> IoConnection::close(platform::rt::Clock::duration limit) {
  // The limit covers the whole Forward Close exchange, not just one read.
  auto closed = co_await platform::rt::with_timeout(
      limit, forward_close(session_, params_.connection_serial, params_.vendor_id, params_.originator_serial,
                           params_.connection_path));
  if (!closed) co_return platform::fail(std::string(kIoCloseTimeoutText));
  co_return std::move(*closed);
}

Task<Result<IoSample>> IoConnection::next_sample() {
  auto frame = co_await session_.read_one_unit_frame();
  if (!frame) co_return std::move(frame).error();
  session_.emit_packet(types::PacketDirection::Rx, pk::kCmdSendUnitData, session_.session_handle(), *frame);
  // A frame of another command, or one whose body does not parse, becomes the error here.
  auto parsed = pk::parse_send_unit_data(*frame);
  if (!parsed) co_return std::move(parsed).error();
  IoSample sample;
  sample.sequence = parsed->sequence;
  sample.connection_id = parsed->connection_id;
  sample.bytes = std::move(parsed->data);
  // The stamp is taken after parsing, not when the bytes arrived.
  sample.timestamp_ms = EthernetIpClient::now_ms();
  co_return sample;
}

}  // namespace zel_enip::client
