// The scanner's reply path fed by a fuzzed byte stream: a peer on loopback
// sends the input as everything the device says (the RegisterSession reply,
// then SendRRData replies, I/O frames or anything else) and closes; the session
// registers and runs a few exchanges on it. Every exchange must end, and a reply
// must come from the stream.
#include <sys/socket.h>

#include <asio.hpp>

#include "fuzz/fuzz_check.hpp"
#include "platform/runtime/task.hpp"
#include "zel_enip/client/ethernet_ip_client.hpp"
#include "zel_enip/client/packet_capture.hpp"

namespace rt = platform::rt;
using zel_enip::client::EthernetIpClient;

namespace {

constexpr int kExchanges = 6;

struct Peer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
};

rt::Task<void> run_session(std::string address, platform::ByteView input) {
  EthernetIpClient client(std::move(address));
  auto [sink, records] = zel_enip::client::make_capture_channel(64, 1 << 16);
  client.set_packet_sink(std::move(sink));
  if (!(co_await client.connect()).ok()) co_return;
  client.set_exchange_bounds(std::chrono::seconds(2));
  const platform::Bytes request{0x4C, 0x02, 0x91, 0x01, 0x41, 0x00, 0x01, 0x00};
  for (int i = 0; i < kExchanges; ++i) {
    auto reply = co_await client.send_rr_data(request);
    if (reply) FUZZ_CHECK(reply->size() <= input.size());
    while (records.try_recv()) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Peer peer;
  const auto input = fuzz::input(data, size);
  auto session = rt::spawn("scanner_reply_stream", run_session(peer.address(), input));
  asio::ip::tcp::socket device(peer.io);
  // A signal (libFuzzer's timers among them) can interrupt the blocking calls:
  // they are tried again rather than taken as failures.
  std::error_code ec;
  do {
    peer.acceptor.accept(device, ec);
  } while (ec == asio::error::interrupted || ec == asio::error::try_again);
  FUZZ_CHECK(!ec);
  for (std::size_t sent = 0; sent < input.size();) {
    sent += device.write_some(asio::buffer(input.data() + sent, input.size() - sent), ec);
    if (ec && ec != asio::error::interrupted && ec != asio::error::try_again) break;
  }
  device.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  rt::block_on(session.join());
  device.close(ec);
  return 0;
}
