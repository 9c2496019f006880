#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "platform/runtime/timeout.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/server/forward_open.hpp"

namespace zel_enip::server {
namespace {

namespace rt = platform::rt;
using test::hex;

constexpr std::uint32_t kSession = 0x11223344;
constexpr SenderContext kContext{1, 2, 3, 4, 5, 6, 7, 8};

types::ForwardOpenParams params(Bytes path, std::uint32_t rpi_us = 50'000) {
  types::ForwardOpenParams p;
  p.o_to_t_connection_id = 0xA1A2A3A4;
  p.t_to_o_connection_id = 0x12345678;
  p.connection_serial = 0x00AB;
  p.vendor_id = 0x1337;
  p.originator_serial = 0xCAFEF00D;
  p.t_to_o_rpi_us = rpi_us;
  p.connection_path = std::move(path);
  return p;
}

Bytes rr_body(ByteView cip) { return *packets::build_send_rr_data_body(cip); }

struct Fixture {
  std::pair<LogSender, LogReceiver> log = make_activity_log();
  ConnectionContext conn{{}, nullptr, std::make_shared<ProducerList>(), kSession, make_server_state({}, {}),
                         log.first};

  std::vector<EnipServerLogEntry> entries() {
    std::vector<EnipServerLogEntry> out;
    while (auto e = log.second.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

// The CIP reply inside a SendRRData reply frame, after checking the frame's framing.
Bytes cip_of(const Bytes& frame) {
  const auto header = packets::parse_enip_header(frame);
  EXPECT_TRUE(header.has_value());
  if (!header) return {};
  EXPECT_EQ(header->command, packets::kCmdSendRRData);
  EXPECT_EQ(header->session_handle, kSession);
  EXPECT_EQ(header->sender_context, platform::load_u64le(kContext.data()));
  EXPECT_EQ(header->length, frame.size() - 24);
  EXPECT_EQ(platform::load_u16le(frame.data() + 24 + 14), frame.size() - 40);
  return Bytes(frame.begin() + 40, frame.end());
}

TEST(ForwardOpen, EchoesTheIdsAndAsksForAProducerOnlyForTheAssemblyClass) {
  const char* kEcho = "D4 00 00 00 A4 A3 A2 A1 78 56 34 12 AB 00 37 13 0D F0 FE CA";
  struct Case {
    Bytes path;
    bool producer;
  };
  const std::vector<Case> cases = {
      {hex("01 00 20 04 24 64"), true},  // the implicit I/O dialog's path
      {hex("20 04 24 65 2C 64"), true},
      {hex("01 00 20 02 24 01"), false},
      {hex("04 20 24 04"), false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::hex_bytes(c.path));
    Fixture f;
    const auto body = rr_body(*packets::build_forward_open_request(params(c.path)));
    const auto reply = handle_forward_open(body, kContext, f.conn);
    EXPECT_EQ(platform::hex_bytes(cip_of(reply.frame)), platform::hex_bytes(hex(kEcho)));
    if (c.producer) {
      ASSERT_TRUE(reply.producer.has_value());
      EXPECT_EQ(*reply.producer, (ProducerRequest{0x12345678, 50'000}));
    } else {
      EXPECT_FALSE(reply.producer.has_value());
    }
    const auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].service, "forward_open");
    EXPECT_EQ(entries[0].tag_name, "");
    EXPECT_EQ(entries[0].message, "ForwardOpen conn_serial=0x00AB t_to_o=0x12345678 rpi=50000us");
  }
}

// Requests cut at a given CIP length L (the item length says L, the body holds
// L bytes): which fields are read, and where the connection path is looked for.
TEST(ForwardOpen, ShortRequestsReadOnlyWhatTheyHold) {
  const Bytes full = *packets::build_forward_open_request(params(hex("20 04 24 64"), 20'999));
  ASSERT_EQ(full.size(), 46u);  // path size 2: fields end at 23, interval at 33..36, path from 42
  struct Case {
    std::size_t length;
    const char* rpi;
    bool producer;
  };
  const std::vector<Case> cases = {
      {23, "1000000", false},  // ids and serials only
      {36, "1000000", false},  // interval not whole
      {37, "20999", false},    // interval read; the connection path range is empty
      {41, "20999", false},
      {43, "20999", false},    // 20 in the range, 04 past its end
      {44, "20999", true},
      {46, "20999", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Fixture f;
    Bytes cip(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.length));
    Bytes body = rr_body(cip);
    // Bytes beyond the item are not part of the request.
    body.insert(body.end(), full.begin() + static_cast<std::ptrdiff_t>(c.length), full.end());
    const auto reply = handle_forward_open(body, kContext, f.conn);
    EXPECT_EQ(cip_of(reply.frame).at(0), 0xD4);
    EXPECT_EQ(reply.producer.has_value(), c.producer);
    const auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, std::string("ForwardOpen conn_serial=0x00AB t_to_o=0x12345678 rpi=") + c.rpi + "us");
  }
}

// Regression: an item length between the interval and the connection path made
// an inverted path range; it is empty, and a 20 04 inside the fixed fields
// never counts.
TEST(ForwardOpen, AssemblyBytesInsideTheFixedFieldsDoNotAskForAProducer) {
  Fixture f;
  auto p = params({});
  p.t_to_o_params = 0x0420;  // 20 04 at 37..38
  const Bytes full = *packets::build_forward_open_request(p);
  for (std::size_t length : {std::size_t{39}, std::size_t{40}, full.size()}) {
    SCOPED_TRACE(length);
    const auto reply = handle_forward_open(rr_body(ByteView(full).first(length)), kContext, f.conn);
    EXPECT_EQ(cip_of(reply.frame).at(0), 0xD4);
    EXPECT_FALSE(reply.producer.has_value());
  }
}

TEST(ForwardOpen, MalformedRequestsGetTheErrorReplyAndNothingElse) {
  const Bytes full = *packets::build_forward_open_request(params(hex("20 04 24 64")));
  auto with_length = [&](std::size_t item_length, std::size_t cip_bytes) {
    Bytes body = rr_body(ByteView(full).first(cip_bytes));
    body[14] = static_cast<std::uint8_t>(item_length);
    body[15] = static_cast<std::uint8_t>(item_length >> 8);
    return body;
  };
  Bytes huge_path = full;
  huge_path[1] = 0xFF;  // 2P + 19 = 529 bytes needed
  struct Case {
    const char* name;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {"item longer than the body", with_length(47, 46)},
      {"item of 3 bytes", with_length(3, 46)},
      {"item of 0 bytes", with_length(0, 46)},
      {"item shorter than the fixed fields", with_length(22, 46)},
      {"path size past the request", rr_body(huge_path)},
      {"body of 16 bytes", Bytes(16, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto reply = handle_forward_open(c.body, kContext, f.conn);
    EXPECT_EQ(platform::hex_bytes(cip_of(reply.frame)), "80 00 01 00");
    EXPECT_FALSE(reply.producer.has_value());
    EXPECT_TRUE(f.entries().empty());
  }
}

rt::Task<void> park() { co_await rt::sleep_for(std::chrono::hours(1)); }

TEST(ForwardClose, AbortsEveryProducerOfTheConnectionAndCountsThem) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(n);
    Fixture f;
    std::vector<rt::TaskHandle> handles;
    {
      auto list = f.conn.producers->try_lock();
      ASSERT_TRUE(list.has_value());
      for (std::size_t i = 0; i < n; ++i) (*list)->push_back(rt::spawn("parked", park()));
      handles = **list;
    }
    // Whatever connection it names.
    const auto body = rr_body(*packets::build_forward_close_request(0x7777, 1, 2, hex("20 04 24 01")));
    const auto frame = rt::block_on(handle_forward_close(body, kContext, f.conn));
    EXPECT_EQ(platform::hex_bytes(cip_of(frame)), "ce 00 00 00 77 77 01 00 02 00 00 00 00 00");
    EXPECT_TRUE((*f.conn.producers->try_lock())->empty());
    for (const auto& h : handles) {
      EXPECT_TRUE(rt::block_on(rt::with_timeout(std::chrono::seconds(5), h.join())).has_value());
    }
    const auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].service, "forward_close");
    EXPECT_EQ(entries[0].message, "ForwardClose \u2014 aborted " + std::to_string(n) + " producer(s)");
  }
}

// The published reply: status 0, the connection serial number, the originator
// vendor id and serial number echoed, application reply size 0, a reserved byte.
TEST(ForwardClose, RepliesWithTheTriadOfEitherRequestLayout) {
  struct Case {
    const char* name;
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      // Published: tick, time-out ticks, triad, u8 path size, reserved, path.
      {"published", "4E 02 20 06 24 01 0A 0E 42 42 33 33 37 13 00 00 02 00 20 02 24 01",
       "ce 00 00 00 42 42 33 33 37 13 00 00 00 00"},
      {"published, routed path", "4E 02 20 06 24 01 07 9B 01 00 4D 00 78 56 34 12 03 00 01 00 20 02 24 01",
       "ce 00 00 00 01 00 4d 00 78 56 34 12 00 00"},
      // This system's scanner: the triad, then a u16 path size in words.
      {"own", "4E 02 20 06 24 01 AB 00 37 13 0D F0 FE CA 02 00 20 04 24 01",
       "ce 00 00 00 ab 00 37 13 0d f0 fe ca 00 00"},
      {"too short for a triad", "4E 02 20 06 24 01 01 02", "ce 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto frame = rt::block_on(handle_forward_close(rr_body(hex(c.request)), kContext, f.conn));
    EXPECT_EQ(platform::hex_bytes(cip_of(frame)), c.reply);
  }
}

TEST(ForwardClose, ProducersThatAlreadyEndedStillCount) {
  Fixture f;
  auto done = rt::spawn("done", []() -> rt::Task<void> { co_return; }());
  rt::block_on(done.join());
  (*f.conn.producers->try_lock())->push_back(done);
  rt::block_on(handle_forward_close(rr_body(hex("4E 02 20 06 24 01")), kContext, f.conn));
  const auto entries = f.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "ForwardClose \u2014 aborted 1 producer(s)");
}

}  // namespace
}  // namespace zel_enip::server
