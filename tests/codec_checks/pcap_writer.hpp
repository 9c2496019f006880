// A minimal pcap writer for checking our frames with an independent dissector:
// Ethernet + IPv4 + TCP or UDP on 127.0.0.1, with a TCP handshake and sequence
// numbers that follow the bytes, so the dissector reassembles and tracks the stream.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/bytes.hpp"

namespace codec_checks {

inline constexpr std::uint16_t kEnipPort = 44818;

enum class Side : std::uint8_t { Client, Server };

class PcapWriter {
 public:
  explicit PcapWriter(std::uint16_t client_port = 50000);

  // Opens the TCP stream with SYN, SYN-ACK, ACK; tcp() opens it on first use.
  void open_tcp();
  // One TCP segment of payload from `from` to the other side.
  void tcp(Side from, platform::ByteView payload);
  // One UDP datagram between the client port + 1 and the EtherNet/IP port.
  void udp(Side from, platform::ByteView payload);

  std::size_t frame_count() const noexcept { return frames_; }
  const platform::Bytes& bytes() const noexcept { return out_.view(); }
  bool write_file(const std::string& path) const;

 private:
  void tcp_segment(Side from, std::uint8_t flags, platform::ByteView payload);
  void ip_frame(std::uint8_t protocol, platform::ByteView transport);
  void record(platform::ByteView frame);

  platform::ByteWriter out_;
  std::uint16_t client_port_;
  std::uint32_t seq_[2] = {0x1000, 0x8000};  // next sequence number per side
  bool tcp_open_ = false;
  std::uint16_t ip_id_ = 1;
  std::uint64_t clock_us_ = 1'700'000'000'000'000ULL;
  std::size_t frames_ = 0;
};

}  // namespace codec_checks
