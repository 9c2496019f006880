/*
 * Builds a pcap capture in memory from synthetic Ethernet/IPv4 frames between two loopback
 * endpoints. tcp() and udp() build the transport header and payload and fill in its checksum.
 * ip_frame wraps the result in Ethernet and IPv4 headers, and record appends it as a pcap record
 * with a clock that advances 1 ms per frame. The writer's state carries across calls: per-side TCP
 * sequence numbers, the IP identification counter, the clock and whether the handshake has been
 * sent, so frames must be written in capture order.
 */
#include "tests/codec_checks/pcap_writer.hpp"

#include <fstream>

namespace codec_checks {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
constexpr std::uint8_t kTcpFin = 0x01, kTcpSyn = 0x02, kTcpPsh = 0x08, kTcpAck = 0x10;
constexpr std::uint8_t kProtoTcp = 6, kProtoUdp = 17;

// Network byte order, which the pcap headers (little-endian) do not use.
void put_be16(platform::Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(platform::Bytes& b, std::uint32_t v) {
  put_be16(b, static_cast<std::uint16_t>(v >> 16));
  put_be16(b, static_cast<std::uint16_t>(v));
}

// Sums big-endian 16-bit words into a 32-bit accumulator; an odd last byte is padded with a zero
// low byte. The acc argument lets the pseudo header and segment be summed as one stream.
std::uint32_t sum16(platform::ByteView data, std::uint32_t acc = 0) {
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) acc += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (data.size() % 2 == 1) acc += static_cast<std::uint32_t>(data.back() << 8);
  return acc;
}
std::uint16_t fold(std::uint32_t acc) {
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return static_cast<std::uint16_t>(~acc);
}

// TCP and UDP checksums cover a pseudo header of addresses, protocol and length.
std::uint16_t transport_checksum(std::uint8_t protocol, platform::ByteView segment) {
  platform::Bytes pseudo;
  put_be32(pseudo, kLoopback);
  put_be32(pseudo, kLoopback);
  // The protocol goes out as 16 bits, which gives the zero byte and protocol byte of the pseudo
  // header.
  put_be16(pseudo, protocol);
  put_be16(pseudo, static_cast<std::uint16_t>(segment.size()));
  // The segment's own checksum field must still be zero here; callers patch it afterwards.
  return fold(sum16(segment, sum16(pseudo)));
}

}  // namespace

PcapWriter::PcapWriter(std::uint16_t client_port) : client_port_(client_port) {
  // Magic, version 2.4, zone and accuracy 0, and a snapshot length of 65535.
  out_.u32(0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(65535).u32(1);  // Ethernet link type
}

void PcapWriter::record(platform::ByteView frame) {
  clock_us_ += 1000;
  // Captured and original lengths are both the full frame, so nothing is truncated; the first
  // record is stamped 1000 µs past the starting second.
  out_.u32(static_cast<std::uint32_t>(clock_us_ / 1'000'000))
      .u32(static_cast<std::uint32_t>(clock_us_ % 1'000'000))
      .u32(static_cast<std::uint32_t>(frame.size()))
      .u32(static_cast<std::uint32_t>(frame.size()))
      .bytes(frame);
  ++frames_;
}

void PcapWriter::ip_frame(std::uint8_t protocol, platform::ByteView transport) {
  // Twelve zero MAC bytes plus the IPv4 EtherType make the 14-byte Ethernet header.
  platform::Bytes f(12, 0);  // both MAC addresses zero, as on loopback captures
  put_be16(f, 0x0800);
  const std::size_t ip_at = f.size();
  // 0x45 is version 4 with a 5-word (20-byte) header and no options.
  f.push_back(0x45);
  f.push_back(0);
  put_be16(f, static_cast<std::uint16_t>(20 + transport.size()));
  // The identification field increments per frame and wraps at 65535.
  put_be16(f, ip_id_++);
  put_be16(f, 0x4000);  // don't fragment
  f.push_back(64);
  f.push_back(protocol);
  put_be16(f, 0);
  put_be32(f, kLoopback);
  put_be32(f, kLoopback);
  // The IPv4 checksum covers only the 20 header bytes, computed while the checksum field is still
  // zero; the transport bytes are appended after it.
  const std::uint16_t sum = fold(sum16(platform::ByteView(f).subspan(ip_at, 20)));
  f[ip_at + 10] = static_cast<std::uint8_t>(sum >> 8);
  f[ip_at + 11] = static_cast<std::uint8_t>(sum);
  f.insert(f.end(), transport.begin(), transport.end());
  record(f);
}

void PcapWriter::tcp_segment(Side from, std::uint8_t flags, platform::ByteView payload) {
  // Index 0 is the client's sequence number and index 1 the server's.
  const int me = from == Side::Client ? 0 : 1;
  const bool client = from == Side::Client;
  platform::Bytes s;
  put_be16(s, client ? client_port_ : kEnipPort);
  put_be16(s, client ? kEnipPort : client_port_);
  put_be32(s, seq_[me]);
  // The acknowledgment is the peer's next sequence number, set only when ACK is in the flags.
  put_be32(s, (flags & kTcpAck) ? seq_[1 - me] : 0);
  s.push_back(0x50);  // 20-byte header
  s.push_back(flags);
  put_be16(s, 65535);
  put_be16(s, 0);
  put_be16(s, 0);
  s.insert(s.end(), payload.begin(), payload.end());
  const std::uint16_t sum = transport_checksum(kProtoTcp, s);
  s[16] = static_cast<std::uint8_t>(sum >> 8);
  s[17] = static_cast<std::uint8_t>(sum);
  // SYN and FIN each use one sequence number. For example, the client SYN at 0x1000 moves the
  // client to 0x1001, so the SYN-ACK acknowledges 0x1001 and the final ACK carries seq 0x1001 and
  // ack 0x8001.
  seq_[me] += static_cast<std::uint32_t>(payload.size()) + ((flags & (kTcpSyn | kTcpFin)) ? 1 : 0);
  ip_frame(kProtoTcp, s);
}

void PcapWriter::open_tcp() {
  // The flag is set before the segments go out, so the handshake appears only once in the capture.
  if (tcp_open_) return;
  tcp_open_ = true;
  tcp_segment(Side::Client, kTcpSyn, {});
  tcp_segment(Side::Server, kTcpSyn | kTcpAck, {});
  tcp_segment(Side::Client, kTcpAck, {});
}

void PcapWriter::tcp(Side from, platform::ByteView payload) {
  open_tcp();
  tcp_segment(from, kTcpPsh | kTcpAck, payload);
}

void PcapWriter::udp(Side from, platform::ByteView payload) {
  // UDP uses a port one above the TCP client port, wrapping at 65535, so the two flows stay apart.
  const auto client_port = static_cast<std::uint16_t>(client_port_ + 1);
  const bool client = from == Side::Client;
  platform::Bytes d;
  put_be16(d, client ? client_port : kEnipPort);
  put_be16(d, client ? kEnipPort : client_port);
  // The UDP length field counts the 8-byte header plus the payload.
  put_be16(d, static_cast<std::uint16_t>(8 + payload.size()));
  put_be16(d, 0);
  d.insert(d.end(), payload.begin(), payload.end());
  std::uint16_t sum = transport_checksum(kProtoUdp, d);
  if (sum == 0) sum = 0xFFFF;  // 0 means "no checksum" in UDP
  d[6] = static_cast<std::uint8_t>(sum >> 8);
  d[7] = static_cast<std::uint8_t>(sum);
  ip_frame(kProtoUdp, d);
}

bool PcapWriter::write_file(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  const auto& b = out_.view();
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  // False if the file could not be opened or the write failed.
  return static_cast<bool>(f);
}

}  // namespace codec_checks
