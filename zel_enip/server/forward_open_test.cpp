#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "platform/runtime/timeout.hpp"
#include "tests/support/test_limits.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cip_test_support.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/server/forward_open.hpp"

namespace zel_enip::server::forward_open_test {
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
      EXPECT_EQ(*reply.producer, (ProducerRequest{0x12345678, 50'000, {0x00AB, 0x1337, 0xCAFEF00D}}));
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

// A producer is ended by the triad of its Forward Open, read in the layout
// whose connection path size accounts for the request's length.
TEST(ForwardOpen, TheProducerIsNamedByTheTriadOfTheRequestsLayout) {
  const Bytes own = *packets::build_forward_open_request(params(hex("01 00 20 04 24 64")));
  // The published layout: tick, time-out ticks, the ids and triad, multiplier,
  // reserved, intervals and parameters, transport, a u8 path size, the path.
  const Bytes published = hex(
      "54 02 20 06 24 01 0A 0E  A4 A3 A2 A1 78 56 34 12  42 42 33 33 78 56 03 00  01 00 00 00"
      "20 A1 07 00 F4 43  20 A1 07 00 F4 43  A3 03 01 00 20 04 24 64");
  struct Case {
    const char* what;
    Bytes cip;
    ConnectionTriad triad;
  };
  const std::vector<Case> cases = {
      {"own", own, {0x00AB, 0x1337, 0xCAFEF00D}},
      {"published", published, {0x4242, 0x3333, 0x00035678}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const auto reply = handle_forward_open(rr_body(c.cip), kContext, f.conn);
    ASSERT_TRUE(reply.producer.has_value());
    EXPECT_EQ(reply.producer->triad, c.triad);
  }
}

rt::Task<void> park() { co_await rt::sleep_for(std::chrono::hours(1)); }

constexpr ConnectionTriad kFirst{0x7777, 1, 2};
constexpr ConnectionTriad kSecond{0x0101, 0x1337, 0x0A0B0C0D};

TEST(ForwardClose, EndsOnlyTheProducersOfTheConnectionItNames) {
  struct Case {
    const char* what;
    Bytes request;
    std::size_t aborted;
    std::vector<ConnectionTriad> left;
  };
  const std::vector<Case> cases = {
      {"the first, own layout", *packets::build_forward_close_request(0x7777, 1, 2, hex("20 04 24 01")), 2, {kSecond}},
      {"the second, published layout",
       hex("4E 02 20 06 24 01 0A 0E 01 01 37 13 0D 0C 0B 0A 02 00 20 04 24 65"), 1, {kFirst, kFirst}},
      {"none of them", *packets::build_forward_close_request(0x4242, 9, 9, hex("20 04 24 01")), 0,
       {kFirst, kSecond, kFirst}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    std::vector<ProducerHandle> started;
    {
      auto list = f.conn.producers->try_lock();
      ASSERT_TRUE(list.has_value());
      // Two opens with one triad are one connection to close.
      for (const auto& t : {kFirst, kSecond, kFirst}) (*list)->push_back({rt::spawn("parked", park()), t});
      started = **list;
    }
    rt::block_on(handle_forward_close(rr_body(c.request), kContext, f.conn));
    std::vector<ConnectionTriad> left;
    for (const auto& h : **f.conn.producers->try_lock()) left.push_back(h.triad);
    EXPECT_EQ(left, c.left);
    for (auto& h : started) {
      const bool ended = std::find(left.begin(), left.end(), h.triad) == left.end();
      if (ended) {
        EXPECT_TRUE(rt::block_on(rt::with_timeout(tarnwick_test::kRoomyLimit, h.task.join())).has_value());
      } else {
        EXPECT_FALSE(h.task.is_finished());
      }
      h.task.abort();
    }
    const auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].service, "forward_close");
    EXPECT_EQ(entries[0].message, "ForwardClose \u2014 aborted " + std::to_string(c.aborted) + " producer(s)");
  }
}

// The layout is decided by the request's length against each layout's path
// size; the published reply echoes the triad: status 0, the connection serial
// number, the originator vendor id and serial number, application reply size
// 0, a reserved byte. A request that fits neither layout names nothing.
TEST(ForwardClose, RepliesWithTheTriadOfTheLayoutTheRequestFits) {
  struct Case {
    const char* name;
    Bytes request;
    const char* reply;
  };
  const std::vector<Case> cases = {
      // Published: tick, time-out ticks, triad, u8 path size, reserved, path.
      {"published", hex("4E 02 20 06 24 01 0A 0E 42 42 33 33 37 13 00 00 02 00 20 02 24 01"),
       "ce 00 00 00 42 42 33 33 37 13 00 00 00 00"},
      {"published, routed path", hex("4E 02 20 06 24 01 07 9B 01 00 4D 00 78 56 34 12 03 00 01 00 20 02 24 01"),
       "ce 00 00 00 01 00 4d 00 78 56 34 12 00 00"},
      // Regression: a serial whose high word is the path size + 1 reads as a
      // u16 path size that fits too; the published reading stands.
      {"published, serial 0x00035678", hex("4E 02 20 06 24 01 0A 0E 42 42 33 33 78 56 03 00 02 00 20 02 24 01"),
       "ce 00 00 00 42 42 33 33 78 56 03 00 00 00"},
      {"published, no path", hex("4E 02 20 06 24 01 0A 0E 42 42 33 33 37 13 00 00 00 00"),
       "ce 00 00 00 42 42 33 33 37 13 00 00 00 00"},
      // This system's scanner: the triad, then a u16 path size in words.
      {"own", hex("4E 02 20 06 24 01 AB 00 37 13 0D F0 FE CA 02 00 20 04 24 01"),
       "ce 00 00 00 ab 00 37 13 0d f0 fe ca 00 00"},
      {"own, odd path padded", *packets::build_forward_close_request(0x00AB, 0x1337, 0xCAFEF00D, hex("20 04 24")),
       "ce 00 00 00 ab 00 37 13 0d f0 fe ca 00 00"},
      {"own, no path", *packets::build_forward_close_request(0x00AB, 0x1337, 0xCAFEF00D, {}),
       "ce 00 00 00 ab 00 37 13 0d f0 fe ca 00 00"},
      {"too short for a triad", hex("4E 02 20 06 24 01 01 02"), "ce 00 13 00"},
      {"only the request path", hex("4E 02 20 06 24 01"), "ce 00 13 00"},
      {"path size past the request", hex("4E 09 20 06 24 01 AB 00 37 13 0D F0 FE CA 00 00"), "ce 00 13 00"},
      {"a byte more than either layout", hex("4E 02 20 06 24 01 0A 0E 42 42 33 33 37 13 00 00 01 00 20 02 24"),
       "ce 00 13 00"},
      // Read-Modify-Write Tag shares the service code: Tag1, DINT masks.
      {"a Read-Modify-Write Tag", hex("4E 03 91 04 54 61 67 31 04 00 FF 00 00 00 00 FF FF FF"), "ce 00 13 00"},
      {"a path shorter than its size", hex("4E 02 20 06 24 01 0A 0E 42 42 33 33 37 13 00 00 03 00 20 02 24 01"),
       "ce 00 13 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    {
      auto list = f.conn.producers->try_lock();
      (*list)->push_back({rt::spawn("parked", park()), {0x4242, 0x3333, 0x1337}});
    }
    const auto frame = rt::block_on(handle_forward_close(rr_body(c.request), kContext, f.conn));
    EXPECT_EQ(platform::hex_bytes(cip_of(frame)), c.reply);
    // A refused request ends nothing and is not logged.
    const bool refused = std::string_view(c.reply) == "ce 00 13 00";
    EXPECT_EQ(f.entries().size(), refused ? 0u : 1u);
    auto list = f.conn.producers->try_lock();
    if (refused) {
      ASSERT_EQ((*list)->size(), 1u);
    }
    for (const auto& h : **list) h.task.abort();
  }
  // An item longer than the body holds names nothing either.
  Fixture f;
  Bytes body = rr_body(hex("4E 02 20 06 24 01 AB 00 37 13 0D F0 FE CA 00 00"));
  body[14] += 1;
  EXPECT_EQ(platform::hex_bytes(cip_of(rt::block_on(handle_forward_close(body, kContext, f.conn)))), "ce 00 13 00");
}

// Where both layouts account for the length, the one whose triad names a
// producer of the connection decides; with none named, the published one.
TEST(ForwardClose, ARequestBothLayoutsFitEndsTheProducerItNames) {
  // Own layout with the 2-word path 01 00 20 02: its first path byte reads as
  // a published path size of 1, which fits the same length.
  const Bytes request = *packets::build_forward_close_request(0x00AB, 0x1337, 0xCAFEF00D, hex("01 00 20 02"));
  const auto layouts = forward_close_layouts(request);
  ASSERT_TRUE(layouts.own && layouts.published);
  const ConnectionTriad own{0x00AB, 0x1337, 0xCAFEF00D};
  const ConnectionTriad published{0x1337, 0xF00D, 0x0002CAFE};
  EXPECT_EQ(*layouts.own, own);
  EXPECT_EQ(*layouts.published, published);
  struct Case {
    const char* what;
    std::optional<ConnectionTriad> producer;
    const char* reply;
    std::size_t aborted;
  };
  const std::vector<Case> cases = {
      {"a producer of the own reading", own, "ce 00 00 00 ab 00 37 13 0d f0 fe ca 00 00", 1},
      {"a producer of the published reading", published, "ce 00 00 00 37 13 0d f0 fe ca 02 00 00 00", 1},
      {"no producer", std::nullopt, "ce 00 00 00 37 13 0d f0 fe ca 02 00 00 00", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    if (c.producer) (*f.conn.producers->try_lock())->push_back({rt::spawn("parked", park()), *c.producer});
    const auto frame = rt::block_on(handle_forward_close(rr_body(request), kContext, f.conn));
    EXPECT_EQ(platform::hex_bytes(cip_of(frame)), c.reply);
    EXPECT_TRUE((*f.conn.producers->try_lock())->empty());
    const auto entries = f.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "ForwardClose \u2014 aborted " + std::to_string(c.aborted) + " producer(s)");
  }
}

TEST(ForwardClose, ProducersThatAlreadyEndedStillCount) {
  Fixture f;
  auto done = rt::spawn("done", []() -> rt::Task<void> { co_return; }());
  rt::block_on(done.join());
  (*f.conn.producers->try_lock())->push_back({done, kFirst});
  rt::block_on(handle_forward_close(rr_body(*packets::build_forward_close_request(0x7777, 1, 2, {})), kContext, f.conn));
  const auto entries = f.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "ForwardClose \u2014 aborted 1 producer(s)");
}

}  // namespace
}  // namespace zel_enip::server::forward_open_test
