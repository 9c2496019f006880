// One EtherNet/IP session of the scanner: one TCP connection, registered once,
// over which unconnected CIP requests travel one at a time in SendRRData frames.
// Every frame sent or received after registration can be offered to a capture
// channel. The client has no lock of its own: its owner serialises access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/base/bytes.hpp"
#include "platform/base/result.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "zel_enip/types/types.hpp"

namespace zel_enip::client {

using platform::Bytes;
using platform::ByteView;
using platform::Result;
using platform::rt::Task;

// The sending end of a packet channel: unbounded, never waits.
using PacketSink = platform::rt::Sender<types::PacketRecord>;
using PacketReceiver = platform::rt::Receiver<types::PacketRecord>;

// Browse walks stop after this instance.
inline constexpr std::uint32_t kMaxBrowseInstances = 10000;

class EthernetIpClient {
 public:
  // Keeps the address ("host:port"); opens nothing.
  explicit EthernetIpClient(std::string addr);
  EthernetIpClient(EthernetIpClient&&) noexcept = default;
  EthernetIpClient& operator=(EthernetIpClient&&) noexcept = default;

  const std::string& addr() const noexcept { return addr_; }
  std::uint32_t session_handle() const noexcept { return session_handle_; }
  bool has_stream() const noexcept { return stream_.has_value(); }

  // TCP connect, no-delay, RegisterSession. No time limit of its own.
  Task<Result<void>> connect();
  // The RegisterSession exchange; called only by connect().
  Task<Result<void>> register_session();
  // One SendRRData exchange: the CIP reply bytes.
  Task<Result<Bytes>> send_rr_data(ByteView cip_request);
  // UnRegisterSession (no reply read) and close; never fails.
  Task<void> disconnect();

  // Replaces (and drops) the sink installed before.
  void set_packet_sink(PacketSink sink);
  void emit_packet(types::PacketDirection direction, std::uint16_t command, std::uint32_t session, ByteView frame);
  static std::uint64_t now_ms() noexcept;

  // Read Tag / Write Tag on this session.
  Task<Result<types::CipValue>> read_tag(std::string name, std::uint16_t elements);
  Task<Result<void>> write_tag(std::string name, types::CipValue value, std::uint16_t elements);

  // Walks Symbol instances 1..10000 until the first that yields no record; never fails.
  Task<std::vector<types::CipTag>> browse_tags();

  // The next whole frame (header and body), whatever its command: the data
  // frames of an I/O session. Defined in io_connection.cpp.
  Task<Result<Bytes>> read_one_unit_frame();

 private:
  // Makes at least `n` unread bytes available in rx_. Bytes that arrive are
  // kept even when the read is cancelled, so an abandoned exchange loses nothing.
  Task<Result<void>> fill_rx(std::size_t n);
  ByteView unread() const noexcept;
  void consume(std::size_t n) noexcept;
  Task<Result<void>> write_all(ByteView frame, const char* failure_text);
  void close_stream() noexcept;

  std::optional<asio::ip::tcp::socket> stream_;
  std::string addr_;
  std::uint32_t session_handle_ = 0;
  std::optional<PacketSink> packet_sink_;
  // Received bytes not yet consumed: rx_[rx_pos_..].
  Bytes rx_;
  std::size_t rx_pos_ = 0;
  // Sender context of a request whose reply has not been read yet (its
  // exchange was abandoned); while set, frames of another context are skipped.
  std::optional<std::uint64_t> unanswered_context_;
};

}  // namespace zel_enip::client
