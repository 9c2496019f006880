// A blocking loopback client of the adapter for the producer's tests and its
// benchmark: every read is bounded by a time limit, so nothing waits forever.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/bytes.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"

namespace zel_enip::test {

namespace pk = zel_enip::packets;
using namespace std::chrono_literals;

// Room for a loaded machine: reached only when nothing comes.
inline constexpr std::chrono::milliseconds kReadLimit = 30s;

// Owns one blocking TCP socket to the adapter on loopback. Tests call register_session first, pass
// its handle to forward_open, and then pull frames with read_io. Copying is deleted because the
// destructor closes the descriptor.
class ProducerClient {
 public:
  explicit ProducerClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect result is stored rather than checked, so a test can assert connected() itself.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~ProducerClient() { close(); }
  ProducerClient(const ProducerClient&) = delete;
  ProducerClient& operator=(const ProducerClient&) = delete;

  bool connected() const { return connected_; }
  // Setting fd_ to -1 makes a second close, such as the destructor's after a test's own call, do
  // nothing.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(platform::ByteView frame) {
    std::size_t sent = 0;
    while (sent < frame.size()) {
      // MSG_NOSIGNAL turns a send to a vanished peer into an error return instead of SIGPIPE. The
      // loop covers sends that take only part of the frame.
      const auto n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One whole frame, or nothing when none began within `limit`.
  std::optional<platform::Bytes> read_frame(std::chrono::milliseconds limit = kReadLimit) {
    platform::Bytes frame(24);
    if (!read_exact(frame.data(), 24, limit)) return std::nullopt;
    // Bytes 2..3 of the 24-byte header give the length of what follows. A length of 16, for
    // example, grows the buffer to 40.
    frame.resize(24 + platform::load_u16le(frame.data() + 2));
    // Only the wait for the header uses `limit`. Once a frame has begun, its body gets the full
    // read limit, so a short limit never splits a frame.
    if (frame.size() > 24 && !read_exact(frame.data() + 24, frame.size() - 24, kReadLimit)) return std::nullopt;
    return frame;
  }

  // The next SendRRData reply, with any I/O frames read before it appended to `io`.
  std::optional<platform::Bytes> read_reply(std::vector<pk::SendUnitData>* io = nullptr) {
    // I/O frames from running producers can arrive between a request and its reply. Up to 1000 of
    // them are skipped, and the first frame with another command is returned.
    for (int i = 0; i < 1000; ++i) {
      auto frame = read_frame();
      if (!frame) return std::nullopt;
      if (platform::load_u16le(frame->data()) != pk::kCmdSendUnitData) return frame;
      if (io != nullptr) io->push_back(*pk::parse_send_unit_data(*frame));
    }
    return std::nullopt;
  }

  std::uint32_t register_session() {
    send(pk::build_register_session_request());
    auto reply = read_reply();
    // The session handle sits at header offset 4; without a reply this gives 0.
    return reply ? platform::load_u32le(reply->data() + 4) : 0;
  }

  // Sends a Forward Open and gives the CIP reply.
  platform::Bytes forward_open(std::uint32_t session, std::uint32_t t_to_o_id, std::uint32_t rpi_us, platform::Bytes path,
                     std::vector<pk::SendUnitData>* io = nullptr, std::uint16_t connection_serial = 0) {
    types::ForwardOpenParams p;
    p.connection_serial = connection_serial;
    p.t_to_o_connection_id = t_to_o_id;
    p.t_to_o_rpi_us = rpi_us;
    p.connection_path = std::move(path);
    send(*pk::build_send_rr_data(session, *pk::build_forward_open_request(p)));
    auto reply = read_reply(io);
    // Strips the 40 bytes in front of the CIP reply. A missing or shorter reply yields empty
    // bytes, so the tests' at(0) throws.
    return reply && reply->size() >= 40 ? platform::Bytes(reply->begin() + 40, reply->end()) : platform::Bytes{};
  }

  // The next I/O frame within `limit`.
  std::optional<pk::SendUnitData> read_io(std::chrono::milliseconds limit = kReadLimit) {
    auto frame = read_frame(limit);
    // A reply frame read here is consumed and lost.
    if (!frame || platform::load_u16le(frame->data()) != pk::kCmdSendUnitData) return std::nullopt;
    auto parsed = pk::parse_send_unit_data(*frame);
    if (!parsed) return std::nullopt;
    // Only frames that parse update the sender context, taken from header offset 12.
    last_context_ = platform::load_u64le(frame->data() + 12);
    return *parsed;
  }
  std::uint64_t last_context() const { return last_context_; }

 private:
  bool read_exact(std::uint8_t* out, std::size_t n, std::chrono::milliseconds limit) {
    timeval tv{};
    // For example, 1500 ms becomes 1 s and 500000 us. The timeout applies to each recv, so a
    // trickling peer can stretch the whole wait.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (n > 0) {
      const auto got = ::recv(fd_, out, n, 0);
      // Zero means the peer closed; a timeout also lands here as negative.
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::uint64_t last_context_ = 0;
};

}  // namespace zel_enip::test
