// A scripted EtherNet/IP peer on 127.0.0.1 for scanner tests: it accepts TCP
// connections on an ephemeral port and runs one script per connection, a table
// of steps (read one request, wait, answer with bytes built from the request,
// then go on, close or stay silent). It records every frame it receives.
//
//   FakeEnipPeer peer({session_script(0x1234, {answer(rr_reply(dint_reply(7)))})});
//   ... connect a client to peer.address() ...
//   EXPECT_EQ(peer.frames(0).size(), 2u);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/bytes.hpp"
#include "tests/support/test_limits.hpp"
#include "zel_enip/packets/encapsulation.hpp"

namespace tarnwick_test {

using platform::Bytes;
using platform::ByteView;

// One frame the peer received.
struct Frame {
  zel_enip::packets::EnipHeader header;
  Bytes raw;  // header and data
  ByteView data() const { return ByteView(raw).subspan(zel_enip::packets::kEnipHeaderSize); }
  // The second item's data of a SendRRData layout (the CIP request); empty when absent.
  Bytes cip() const;
};

// The bytes to send back for a request (any number of frames, or none).
using Reply = std::function<Bytes(const Frame& request)>;

struct Step {
  enum class Then { Next, Close, Silent };
  bool read_request = true;            // wait for one request frame first
  std::chrono::milliseconds delay{0};  // before the reply is sent
  Reply reply;                         // nothing is sent when empty
  Then then = Then::Next;
  bool repeat = false;                 // serves every further request the same way
};

// Steps of one connection. When they run out the peer keeps reading and
// recording frames without answering until the client closes.
using Script = std::vector<Step>;

class FakeEnipPeer {
 public:
  // Connection i runs scripts[i]; later connections run the last script.
  explicit FakeEnipPeer(std::vector<Script> scripts);
  ~FakeEnipPeer();
  FakeEnipPeer(const FakeEnipPeer&) = delete;
  FakeEnipPeer& operator=(const FakeEnipPeer&) = delete;

  std::uint16_t port() const;
  std::string host() const { return "127.0.0.1"; }
  // "127.0.0.1:port"
  std::string address() const;

  std::size_t connection_count() const;
  // Frames received on connection i so far, in order.
  std::vector<Frame> frames(std::size_t connection) const;
  // The client closed connection i (the peer read the end of the stream).
  bool client_closed(std::size_t connection) const;

  // Polls `done` every millisecond for at most `limit`.
  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = kRoomyLimit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- Step and reply helpers -------------------------------------------------

// A frame with the given header fields (options 0) and data.
Bytes enip_frame(std::uint16_t command, std::uint32_t session, std::uint32_t status, std::uint64_t context,
                 ByteView data);
// SendRRData data: prefix, null address item, unconnected data item with `cip`.
Bytes rr_data(ByteView cip);

// RegisterSession reply with `handle` (or a failing status), echoing the context.
Reply register_reply(std::uint32_t handle, std::uint32_t status = 0);
// SendRRData reply carrying `cip`, echoing the request's session and context.
Reply rr_reply(Bytes cip);
// SendRRData reply with raw `data` and a header status, echoing session and context.
Reply rr_reply_data(Bytes data, std::uint32_t status = 0);
// Exactly these bytes, whatever the request.
Reply raw_reply(Bytes bytes);
// Several replies back to back.
Reply concat(std::vector<Reply> parts);

// Read Tag replies: DINT value, or a bare error status.
Bytes dint_reply(std::int32_t value);
Bytes cip_status_reply(std::uint8_t service, std::uint8_t status, std::uint8_t ext_words = 0);
// Get_Attributes_All reply of one Symbol instance: a tag called `name`, DINT
// unless another symbol type word is given.
Bytes symbol_reply(const std::string& name, std::uint8_t status = 0, std::uint16_t type_word = 0x00C4);

// Forward Open and Forward Close replies (status 0) that echo the request's
// connection ids and triad (connection serial, vendor id, originator serial),
// from this system's request layout, as its adapter does; a device that reads
// the request `misread` bytes out of step echoes what it finds there instead.
Reply forward_open_echo(std::size_t misread = 0);
Reply forward_close_echo(std::size_t misread = 0);

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
std::uint16_t closed_port();

Step answer(Reply reply);
Step answer_after(std::chrono::milliseconds delay, Reply reply);
// Reads one request, sends nothing, and keeps the connection open.
Step silent();
// Reads one request, answers (when given) and closes.
Step answer_and_close(Reply reply = nullptr);
// Serves every request.
Step serve_all(Reply reply);

// RegisterSession answered with `handle`, then `after`.
Script session_script(std::uint32_t handle, std::vector<Step> after);

}  // namespace tarnwick_test
