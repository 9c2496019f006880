// Test helpers of the adapter: requests from parts, a fixture table, draining
// the activity log, and a blocking loopback client with a read time limit.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "platform/runtime/task.hpp"
#include "tests/support/readable_within.hpp"
#include "tests/support/test_limits.hpp"
#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/server/activity_log.hpp"
#include "zel_enip/server/router.hpp"
#include "zel_enip/server/server_state.hpp"

namespace zel_enip::server::test {

using platform::Bytes;
using zel_enip::test::hex;

// A request with the given service, symbolic segments and data.
inline Bytes symbolic_request(std::uint8_t service, std::initializer_list<std::string_view> names,
                              const Bytes& data = {}) {
  Bytes path;
  for (auto n : names) {
    path.push_back(0x91);
    path.push_back(static_cast<std::uint8_t>(n.size()));
    path.insert(path.end(), n.begin(), n.end());
    if (n.size() % 2 != 0) path.push_back(0);
  }
  platform::ByteWriter out(2 + path.size() + data.size());
  out.u8(service).u8(static_cast<std::uint8_t>(path.size() / 2)).bytes(path).bytes(data);
  return std::move(out).take();
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<EnipServerLogEntry> drain(LogReceiver& rx) {
  std::vector<EnipServerLogEntry> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

inline Bytes route(const ServerStatePtr& state, const LogSender& log, Bytes request) {
  return platform::rt::block_on(route_cip(state, log, std::move(request)));
}

// A blocking client on 127.0.0.1 whose reads give up after `limit`.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port, std::chrono::milliseconds limit = tarnwick_test::kRoomyLimit)
      : limit_(limit), socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }

  void send(platform::ByteView bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

  // One whole frame; empty at end of stream, time-out or error.
  Bytes read_frame() {
    Bytes frame(packets::kEnipHeaderSize);
    if (!read_exact(frame.data(), frame.size())) return {};
    frame.resize(packets::kEnipHeaderSize + platform::load_u16le(frame.data() + 2));
    if (!read_exact(frame.data() + packets::kEnipHeaderSize, frame.size() - packets::kEnipHeaderSize)) return {};
    return frame;
  }

  Bytes exchange(platform::ByteView frame) {
    send(frame);
    return read_frame();
  }

  // RegisterSession; gives the handle.
  std::uint32_t register_session() {
    const auto reply = exchange(packets::build_register_session_request());
    session_ = reply.size() >= 8 ? platform::load_u32le(reply.data() + 4) : 0;
    return session_;
  }

  // The CIP reply of one SendRRData exchange; empty when the frame is not ours.
  Bytes request(platform::ByteView cip) {
    const auto reply = exchange(*packets::build_send_rr_data(session_, cip));
    if (reply.size() < 40) return {};
    return Bytes(reply.begin() + 40, reply.end());
  }

  // True when the server closed the stream (end of stream before the limit).
  bool closed_by_peer() {
    std::uint8_t b;
    std::error_code ec;
    if (!tarnwick_test::readable_within(socket_.native_handle(), limit_)) return false;
    socket_.read_some(asio::buffer(&b, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  asio::ip::tcp::socket& socket() { return socket_; }
  std::uint32_t session() const { return session_; }

 private:
  // Each wait for bytes gives up after the limit.
  bool read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (!tarnwick_test::readable_within(socket_.native_handle(), limit_)) return false;
      std::error_code ec;
      const auto got = socket_.read_some(asio::buffer(out, n), ec);
      if (ec) return false;
      out += got;
      n -= got;
    }
    return true;
  }

  std::chrono::milliseconds limit_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::uint32_t session_ = 0;
};

}  // namespace zel_enip::server::test
