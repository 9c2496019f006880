#include "app/native/scanner_services.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/native/scanner_commands.hpp"
#include "app/native/test_support.hpp"
#include "platform/runtime/task.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"
#include "zel_enip/server/server.hpp"

namespace tarnwick_lib::scanner::scanner_services_test {
namespace {

using namespace std::chrono_literals;
using namespace tarnwick_test;
namespace pk = zel_enip::packets;
using zel_enip::types::EnipConfig;
using zel_enip::types::ForwardOpenParams;

constexpr std::uint32_t kIoHandle = 0x00000D0D;

struct Scanner {
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>();
  AppStatePtr state = make_app_state();
  // A scanner session for io_open to open for, to a device that answers nothing.
  std::shared_ptr<FakeEnipPeer> quiet = std::make_shared<FakeEnipPeer>(std::vector<Script>{session_script(0x5C, {})});

  CommandContext ctx(std::string_view name) const { return {name, app, state}; }

  // A session open (to the quiet device, when none is), its settings then
  // pointing at host and port: where io_open opens.
  void set_config(const std::string& host, std::uint16_t port) const {
    if (!state->scanner.control->has_session()) {
      EXPECT_TRUE(connect(quiet->host(), quiet->port()).ok());
    }
    rt::block_on([](AppStatePtr s, EnipConfig c) -> rt::Task<void> {
      auto current = co_await s->scanner.current_config->lock();
      *current = std::move(c);
    }(state, EnipConfig{"dev", host, port, 1000}));
  }
  CommandResult connect(const std::string& host, std::uint16_t port) const {
    return rt::block_on(connect_with(app, state, EnipConfig{"dev", host, port, 1000}, {kRoomyLimit, kRoomyLimit}));
  }
  CommandResult io_open(ForwardOpenParams params, rt::Clock::duration limit = kRoomyLimit) const {
    return rt::block_on(io_open_with(app, state, std::move(params), limit));
  }
  CommandResult io_stop() const { return rt::block_on(scanner::io_stop(ctx("io_stop"), {})); }
  CommandResult disconnect() const { return rt::block_on(scanner::disconnect(ctx("disconnect"), {})); }
  // The reader's handle in the io cell, if any.
  std::optional<rt::TaskHandle> reader() const {
    return rt::block_on([](AppStatePtr s) -> rt::Task<std::optional<rt::TaskHandle>> {
      auto io = co_await s->io->lock();
      if (!io->has_value()) co_return std::nullopt;
      co_return (*io)->reader;
    }(state));
  }
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : app->events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
};

std::string text_of(const CommandResult& r) { return r ? platform::json::write_json(*r) : r.error().message(); }

Bytes forward_open_reply() {
  Bytes out{0xD4, 0x00, 0x00, 0x00};
  const Bytes data{0x01, 0x00, 0x00, 0x80, 0x02, 0x01, 0x00, 0x00, 0x34, 0x12, 0x2A, 0x00, 0x78, 0x56, 0x34, 0x12,
                   0x40, 0x42, 0x0F, 0x00, 0x40, 0x42, 0x0F, 0x00, 0x00, 0x00};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes unit_frames(std::uint16_t first, std::uint16_t count) {
  Bytes out;
  for (std::uint16_t i = 0; i < count; ++i) {
    const Bytes f = *pk::build_send_unit_data(kIoHandle, 258, static_cast<std::uint16_t>(first + i), Bytes{1, 2});
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The I/O session: Forward Open answered with `frames` behind it, then `then`.
Script io_script(Bytes frames, Step::Then then) {
  Step step = answer(concat({rr_reply(forward_open_reply()), raw_reply(std::move(frames))}));
  step.then = then;
  return session_script(kIoHandle, {std::move(step)});
}

ForwardOpenParams assembly_params(std::uint32_t rpi_us = 100000) {
  ForwardOpenParams params;
  params.o_to_t_connection_id = 0x11111111;
  params.t_to_o_connection_id = 0x22222222;
  // The triad that forward_open_reply() echoes.
  params.connection_serial = 0x1234;
  params.vendor_id = 42;
  params.originator_serial = 0x12345678;
  params.o_to_t_rpi_us = rpi_us;
  params.t_to_o_rpi_us = rpi_us;
  params.connection_path = {0x20, 0x04, 0x24, 0x65};
  return params;
}

TEST(ScannerServices, SessionCommandsWithoutAClientAnswerNotConnected) {
  Scanner s;
  struct Case {
    const char* name;
    CommandResult result;
  };
  const std::vector<Case> cases = {
      {"get_device_identity", rt::block_on(get_device_identity(s.ctx("get_device_identity"), {}))},
      {"cip_get_attribute", rt::block_on(cip_get_attribute(s.ctx("cip_get_attribute"), {1, 1, 7}))},
      {"cip_set_attribute", rt::block_on(cip_set_attribute(s.ctx("cip_set_attribute"), {1, 1, 7, {1}}))},
      {"cip_generic", rt::block_on(cip_generic(s.ctx("cip_generic"), {0x01, 1, 1, std::nullopt, {}}))},
      {"list_class_instances", rt::block_on(list_class_instances(s.ctx("list_class_instances"), {1, std::nullopt}))},
      {"forward_open", rt::block_on(forward_open(s.ctx("forward_open"), {assembly_params()}))},
      {"forward_close", rt::block_on(forward_close(s.ctx("forward_close"), {1, 1, 1, {}}))},
      {"io_open before any connect", rt::block_on(io_open(s.ctx("io_open"), {assembly_params()}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().message(), "Not connected");
  }
}

TEST(ScannerServices, CommandsAnswerTheDevicesReplyAsJson) {
  FakeEnipPeer peer({session_script(0x77, {
                         answer(rr_reply({0x8E, 0x00, 0x00, 0x00, 0x05, 0x06})),
                         answer(rr_reply({0x81, 0x00, 0x08, 0x00})),
                         answer(rr_reply({0x90, 0x00, 0x00, 0x00})),
                         answer(rr_reply({0x81, 0x00, 0x00, 0x00, 0x09})),
                         answer(rr_reply({0x81, 0x00, 0x14, 0x00})),
                         answer(rr_reply({0x81, 0x00, 0x14, 0x00})),
                         answer(rr_reply({0x81, 0x00, 0x14, 0x00})),
                     })});
  Scanner s;
  ASSERT_TRUE(s.connect(peer.host(), peer.port()).ok());
  EXPECT_EQ(text_of(rt::block_on(cip_get_attribute(s.ctx("cip_get_attribute"), {1, 1, 7}))), "[5,6]");
  EXPECT_EQ(text_of(rt::block_on(cip_generic(s.ctx("cip_generic"), {0x01, 1, 1, std::nullopt, {}}))),
            "Protocol error: CIP error: status=0x08, ext=0x00");
  EXPECT_EQ(text_of(rt::block_on(cip_set_attribute(s.ctx("cip_set_attribute"), {1, 1, 7, {}}))), "null");
  EXPECT_EQ(text_of(rt::block_on(list_class_instances(s.ctx("list_class_instances"), {1, std::nullopt}))),
            R"({"instances":[{"data":[9],"instance":1}],"stopped_early":null,)"
            R"("ended_on_misses":"no answer with data for instances 2)"
            "\u2013"
            R"(4: 0x14 attribute not supported"})");
}

TEST(ScannerServices, IoOpenEmitsSamplesAndNeverCapturesItsSession) {
  FakeEnipPeer peer({io_script(unit_frames(7, 3), Step::Then::Close)});
  Scanner s;
  s.set_config(peer.host(), peer.port());
  const auto opened = s.io_open(assembly_params());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(platform::json::write_json(*opened),
            R"({"o_to_t_connection_id":2147483649,"t_to_o_connection_id":258,"connection_serial":4660,)"
            R"("vendor_id":42,"originator_serial":305419896})");
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.events("enip://io").size() == 3; }));

  // The peer closed after its frames: the reader ends and says so; its handle stays.
  auto reader = s.reader();
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return reader->is_finished(); }));
  const auto io = s.events("enip://io");
  ASSERT_EQ(io.size(), 3u);
  for (std::size_t i = 0; i < io.size(); ++i) {
    EXPECT_EQ(io[i]["sequence"], 7 + i);
    EXPECT_EQ(io[i]["connection_id"], 258);
    EXPECT_EQ(platform::json::write_json(io[i]["bytes"]), "[1,2]");
  }
  EXPECT_TRUE(s.events("enip://packet").empty());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.app->events().size() == 4u; }));
  EXPECT_EQ(platform::json::write_json(s.events("enip://io-ended").at(0)), R"({"reason":"The device closed the I/O connection"})");

  EXPECT_EQ(text_of(s.io_stop()), R"({"forward_close_sent":false})");
  EXPECT_FALSE(s.reader().has_value());
  EXPECT_EQ(text_of(s.io_stop()), R"({"forward_close_sent":false})");
}

// io_stop closes the connection on the device too: a Forward Close with the
// identifiers of the open travels on the I/O session itself, whatever data
// frames arrive before its reply; a device that never answers it holds the stop
// up only for the close limit. The session closes either way, and a failed
// Forward Close is the answer.
TEST(ScannerServices, IoStopSendsTheForwardCloseOfTheOpenOnTheIoSession) {
  struct Case {
    const char* name;
    Step close_step;
    const char* answer;
    rt::Clock::duration limit;  // run out only where the device never answers
  };
  std::vector<Case> cases;
  cases.push_back({"answered behind data frames",
                   answer(concat({raw_reply(unit_frames(50, 3)), rr_reply({0xCE, 0x00, 0x00, 0x00})})), "true",
                   kRoomyLimit});
  cases.push_back(
      {"refused", answer(rr_reply({0xCE, 0x00, 0x01, 0x00})), "CIP error: status=0x01, ext=0x00", kRoomyLimit});
  cases.push_back({"never answered", silent(), "IO ForwardClose timeout", 300ms});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Step open = answer(concat({rr_reply(forward_open_reply()), raw_reply(unit_frames(1, 2))}));
    FakeEnipPeer peer({session_script(kIoHandle, {std::move(open), std::move(c.close_step)})});
    Scanner s;
    s.set_config(peer.host(), peer.port());
    ASSERT_TRUE(s.io_open(assembly_params()).ok());
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.events("enip://io").size() == 2; }));

    const auto start = std::chrono::steady_clock::now();
    const auto closed = rt::block_on(close_io(s.state, c.limit));
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit + kRoomyLimit);
    EXPECT_EQ(closed ? std::string(*closed ? "true" : "false") : closed.error().message(), c.answer);

    const auto frames = peer.frames(0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].cip(),
              *pk::build_forward_close_request(0x1234, 42, 0x12345678, Bytes{0x20, 0x04, 0x24, 0x65}));
    EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
    EXPECT_FALSE(s.reader().has_value());
    // Frames read while closing are never samples, and a stop the page asked
    // for is not told back to it.
    EXPECT_EQ(s.events("enip://io").size(), 2u);
    EXPECT_TRUE(s.events("enip://io-ended").empty());
  }
}

// A reader that ends on its own (here at a frame that is no SendUnitData)
// closes its session at once, as before; io_stop then sends nothing.
TEST(ScannerServices, AReaderThatEndsOnItsOwnClosesItsSessionAndIoStopSendsNothing) {
  Bytes frames = unit_frames(1, 1);
  const Bytes stray = *pk::build_send_rr_data(kIoHandle, Bytes{0x01});
  frames.insert(frames.end(), stray.begin(), stray.end());
  FakeEnipPeer peer({io_script(std::move(frames), Step::Then::Silent)});
  Scanner s;
  s.set_config(peer.host(), peer.port());
  ASSERT_TRUE(s.io_open(assembly_params()).ok());
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
  EXPECT_EQ(s.events("enip://io").size(), 1u);
  EXPECT_EQ(text_of(s.io_stop()), R"({"forward_close_sent":false})");
  EXPECT_EQ(peer.frames(0).size(), 2u);
}

// Regression: a reader that ended (the device closed, a frame it could not
// take, a disconnect) left the page showing its last data as live, and io_stop
// then claimed a Forward Close. Now the page hears once, with the cause, of
// every end it did not ask for, and io_stop says whether a Forward Close went out.
TEST(ScannerServices, TheReadersEndIsToldOnceWithItsCause) {
  const Bytes stray = *pk::build_send_rr_data(kIoHandle, Bytes{0x01});
  struct Case {
    const char* name;
    Bytes frames;
    Step::Then then;
    std::function<void(const Scanner&, const FakeEnipPeer& next)> end;
    std::string reason;  // empty: no event
    std::string io_stop;
  };
  const std::string none_sent = R"({"forward_close_sent":false})";
  const std::vector<Case> cases = {
      {"device closes", unit_frames(1, 1), Step::Then::Close, nullptr, "The device closed the I/O connection", none_sent},
      {"frame not understood", stray, Step::Then::Next, nullptr,
       "I/O frame not understood: not a SendUnitData frame (0x006F)", none_sent},
      {"disconnect", {}, Step::Then::Next,
       [](const Scanner& s, const FakeEnipPeer&) { EXPECT_EQ(text_of(s.disconnect()), "null"); },
       "Ended by disconnect", none_sent},
      {"connect", {}, Step::Then::Next,
       [](const Scanner& s, const FakeEnipPeer& next) { EXPECT_EQ(text_of(s.connect(next.host(), next.port())), "null"); },
       "Ended by a new connect", none_sent},
      {"next io_open", {}, Step::Then::Next,
       [](const Scanner& s, const FakeEnipPeer& next) {
         s.set_config(next.host(), next.port());
         EXPECT_TRUE(s.io_open(assembly_params()).ok());
       },
       "Replaced by a new I/O connection", ""},
      {"io_stop", {}, Step::Then::Next, nullptr, "", R"({"forward_close_sent":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frames = unit_frames(1, 1);
    frames.insert(frames.end(), c.frames.begin(), c.frames.end());
    Step open = answer(concat({rr_reply(forward_open_reply()), raw_reply(std::move(frames))}));
    open.then = c.then;
    FakeEnipPeer peer({session_script(kIoHandle, {std::move(open), answer(rr_reply({0xCE, 0x00, 0x00, 0x00}))})});
    FakeEnipPeer next({io_script({}, Step::Then::Next)});
    Scanner s;
    s.set_config(peer.host(), peer.port());
    ASSERT_TRUE(s.io_open(assembly_params()).ok());
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.events("enip://io").size() >= 1; }));
    if (c.end) c.end(s, next);
    if (!c.reason.empty()) {
      ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return !s.events("enip://io-ended").empty(); }));
    }
    if (!c.io_stop.empty()) {
      EXPECT_EQ(text_of(s.io_stop()), c.io_stop);
    }
    if (c.then != Step::Then::Close) {
      EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
    }
    const auto ended = s.events("enip://io-ended");
    if (c.reason.empty()) {
      EXPECT_TRUE(ended.empty());
    } else {
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0]["reason"], c.reason);
    }
    // A Forward Close went out only where io_stop says so.
    EXPECT_EQ(peer.frames(0).size(), c.io_stop == R"({"forward_close_sent":true})" ? 3u : 2u);
  }
}

// Regression: a disconnect during io_open answered OK while the open went on
// to start its reader, and I/O data kept arriving until an explicit io_stop;
// then, against a silent device, the open ran on for its whole limit after the
// disconnect. A disconnect or connect that begins while io_open runs now ends
// it at once: the device's connection is closed and no sample ever arrives.
TEST(ScannerServices, ADisconnectOrConnectDuringIoOpenEndsItAtOnce) {
  struct Case {
    const char* when;
    Script io;
    bool reconnect;
    std::string answer;
    std::size_t io_frames;  // what the I/O session sent before it was closed
  };
  const Script forward_open_unanswered = session_script(kIoHandle, {silent()});
  const std::vector<Case> cases = {
      {"disconnect, Forward Open unanswered", forward_open_unanswered, false, "Ended by disconnect", 2},
      {"connect, Forward Open unanswered", forward_open_unanswered, true, "Ended by a new connect", 2},
      {"disconnect, RegisterSession unanswered", {silent()}, false, "Ended by disconnect", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    FakeEnipPeer device({c.io});
    FakeEnipPeer other({session_script(0x99, {serve_all(rr_reply({0x81, 0x00, 0x00, 0x00}))})});
    Scanner s;
    s.set_config(device.host(), device.port());
    auto pending = std::make_shared<testing::FakeResponder>();
    // Its limit far beyond the answer's wait: only the disconnect or connect can end it in time.
    rt::spawn("io_open", [](Scanner sc, std::shared_ptr<testing::FakeResponder> r) -> rt::Task<void> {
      auto result = co_await io_open_with(sc.app, sc.state, assembly_params(), kRoomyLimit);
      if (result) r->resolve(*result); else r->reject(result.error().message());
    }(s, pending));
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return device.frames(0).size() == c.io_frames; }));
    EXPECT_EQ(text_of(c.reconnect ? s.connect(other.host(), other.port()) : s.disconnect()), "null");

    auto answer = pending->wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, c.answer);
    EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return device.client_closed(0); }));
    // Nothing more went out (the device confirmed no connection to close); no reader ran.
    EXPECT_EQ(device.frames(0).size(), c.io_frames);
    EXPECT_FALSE(s.reader().has_value());
    EXPECT_TRUE(s.events("enip://io").empty());
  }
}

TEST(ScannerServices, IoOpenAbortsTheRunningReaderFirstEvenWhenItFails) {
  FakeEnipPeer first({io_script(unit_frames(1, 1), Step::Then::Silent)});
  FakeEnipPeer unresponsive({{silent()}});
  Scanner s;
  s.set_config(first.host(), first.port());
  ASSERT_TRUE(s.io_open(assembly_params()).ok());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.events("enip://io").size() == 1; }));
  EXPECT_FALSE(first.client_closed(0));

  s.set_config(unresponsive.host(), unresponsive.port());
  const auto start = std::chrono::steady_clock::now();
  const auto failed = s.io_open(assembly_params(), 400ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(text_of(failed), "IO connect timeout");
  // The old reader was stopped and its session closed; the cell is empty.
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return first.client_closed(0); }));
  EXPECT_FALSE(s.reader().has_value());
}

TEST(ScannerServices, IoOpenFailureTextsCarryNoPrefix) {
  FakeEnipPeer peer({session_script(kIoHandle, {answer(rr_reply({0xD4, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
                                                                  9, 10, 11, 12}))})});
  Scanner s;
  s.set_config(peer.host(), peer.port());
  EXPECT_EQ(text_of(s.io_open(assembly_params())), "ForwardOpen reply too short (12 bytes)");
  EXPECT_FALSE(s.reader().has_value());
}

// Two io_open calls that overlap: the one that stores last displaces the other's
// reader, which must be stopped rather than left running without a handle.
TEST(ScannerServices, OverlappingIoOpenLeavesNoOrphanedReader) {
  // Slow enough for the second open to be served meanwhile.
  Step slow = answer_after(kRunOutLimit, concat({rr_reply(forward_open_reply()), raw_reply(unit_frames(1, 1))}));
  slow.then = Step::Then::Silent;
  FakeEnipPeer slow_peer({session_script(kIoHandle, {std::move(slow)})});
  FakeEnipPeer fast_peer({io_script(unit_frames(100, 1), Step::Then::Silent)});
  Scanner s;
  s.set_config(slow_peer.host(), slow_peer.port());
  auto pending = std::make_shared<testing::FakeResponder>();
  rt::spawn("slow io_open", [](Scanner sc, std::shared_ptr<testing::FakeResponder> r) -> rt::Task<void> {
    auto result = co_await io_open_with(sc.app, sc.state, assembly_params(), kRoomyLimit);
    if (result) r->resolve(*result); else r->reject(result.error().message());
  }(s, pending));
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return slow_peer.frames(0).size() == 2; }));

  s.set_config(fast_peer.host(), fast_peer.port());
  ASSERT_TRUE(s.io_open(assembly_params()).ok());
  auto answer = pending->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok) << answer->error;
  // The fast reader was displaced: stopped, its session closed; the slow one runs.
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return fast_peer.client_closed(0); }));
  EXPECT_FALSE(slow_peer.client_closed(0));
  auto reader = s.reader();
  ASSERT_TRUE(reader.has_value());
  EXPECT_FALSE(reader->is_finished());
  // The slow peer never answers the Forward Close: the stop says so, and the
  // session closes all the same.
  EXPECT_EQ(text_of(s.io_stop()), "IO ForwardClose timeout");
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return slow_peer.client_closed(0); }));
  const auto ended = s.events("enip://io-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["reason"], "Replaced by a new I/O connection");
}

TEST(ScannerServices, DiscoverDevicesDefaultsToThreeSeconds) {
  asio::io_context io;
  asio::ip::udp::socket quiet(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto start = std::chrono::steady_clock::now();
  const auto found = rt::block_on(discover_devices_to({std::nullopt}, quiet.local_endpoint()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text_of(found), R"({"devices":[],"truncated":false,"send_failure":null})");
  EXPECT_GE(took, 3000ms);
  EXPECT_LT(took, 6000ms);
}

// Regression: a limit of 1e12 ms scanned without end, and each closed dialog
// left one such scan holding its socket.
TEST(ScannerServices, DiscoveryRefusesALimitOverSixtySecondsBeforeSending) {
  asio::io_context io;
  asio::ip::udp::socket listener(io, {asio::ip::make_address("127.0.0.1"), 0});
  listener.non_blocking(true);
  // The least refused limit: were it taken, the scan would end after 60 s and fail here.
  const auto found = rt::block_on(discover_devices_to({60'001}, listener.local_endpoint()));
  EXPECT_EQ(text_of(found),
            "invalid args `timeoutMs` for command `discover_devices`: invalid value: integer `60001`, expected at most 60000");
  // Nothing was sent.
  std::array<std::uint8_t, 64> buffer{};
  asio::error_code ec;
  listener.receive(asio::buffer(buffer), 0, ec);
  EXPECT_EQ(ec, asio::error::would_block);
}

TEST(ScannerServices, DiscoveryWhoseRequestCannotBeSentSaysWhy) {
  // Refused by the IPv4 socket before anything is sent.
  const auto found = rt::block_on(discover_devices_to({500}, {asio::ip::make_address("::1"), 44818}));
  EXPECT_EQ(text_of(found), R"({"devices":[],"truncated":false,"send_failure":)"
                            R"("The discovery broadcast could not be sent: Address family not supported by protocol"})");
}

// ---- against the program's own adapter --------------------------------------

struct OwnAdapter {
  std::optional<zel_enip::server::StartedServer> server;
  std::vector<zel_enip::types::EnipServerLogEntry> log;

  explicit OwnAdapter(std::vector<zel_enip::types::CipTagDef> tags = {}) {
    auto started = rt::block_on(zel_enip::server::start_enip_server({0, "127.0.0.1"}, std::move(tags), {}));
    if (!started) throw std::runtime_error(started.error().message());
    server.emplace(std::move(*started));
  }
  std::uint16_t port() const { return server->local_endpoint.port(); }
  std::size_t count(const std::string& service) {
    while (auto e = server->log_rx.try_recv()) log.push_back(std::move(*e));
    std::size_t n = 0;
    for (const auto& e : log) n += e.service == service ? 1 : 0;
    return n;
  }
};

// Regression: a LINT tag of the adapter was read as a DWORD, 4 of its 8 bytes.
// BOOL and SINT go out as one byte per element and read back the same; every
// write of each type is exactly one value, which the adapter takes.
TEST(ScannerServicesOwnAdapter, TagValuesKeepTheirWidths) {
  using zel_enip::types::CipDataType;
  using zel_enip::types::CipTag;
  using zel_enip::types::CipValue;
  const platform::Bytes eight{1, 2, 3, 4, 5, 6, 7, 8};
  OwnAdapter adapter({{"Big", CipDataType::Lint, 1, CipValue::of_bytes(eight), std::nullopt},
                      {"Small", CipDataType::Sint, 1, CipValue::of_sint(11), std::nullopt},
                      {"Flag", CipDataType::Bool, 1, CipValue::of_bool(false), std::nullopt},
                      {"Count", CipDataType::Dint, 1, CipValue::of_dint(4), std::nullopt},
                      {"Level", CipDataType::Int, 1, CipValue::of_int(3), std::nullopt},
                      {"Speed", CipDataType::Real, 1, CipValue::of_real(1.5F), std::nullopt},
                      {"Word", CipDataType::Dword, 1, CipValue::of_bytes({1, 2, 3, 4}), std::nullopt},
                      {"Text", CipDataType::String, 1, CipValue::of_string("x"), std::nullopt}});
  Scanner s;
  ASSERT_TRUE(s.connect("127.0.0.1", adapter.port()).ok());
  const auto read = [&](std::string name, CipDataType type) {
    return text_of(rt::block_on(read_tags(s.ctx("read_tags"), {{CipTag{std::move(name), type, 1, {}}}})));
  };
  const auto write = [&](std::string name, CipDataType type, CipValue value) {
    return text_of(rt::block_on(write_tag(s.ctx("write_tag"), {CipTag{std::move(name), type, 1, {}}, std::move(value)})));
  };
  EXPECT_EQ(read("Big", CipDataType::Lint), R"([{"Bytes":[1,2,3,4,5,6,7,8]}])");
  struct Case {
    const char* tag;
    CipDataType type;
    CipValue value;
    std::string read_back;
  };
  const std::vector<Case> cases = {
      {"Small", CipDataType::Sint, CipValue::of_sint(-5), R"([{"Sint":-5}])"},
      {"Flag", CipDataType::Bool, CipValue::of_bool(true), R"([{"Bool":true}])"},
      {"Big", CipDataType::Lint, CipValue::of_bytes({8, 7, 6, 5, 4, 3, 2, 1}), R"([{"Bytes":[8,7,6,5,4,3,2,1]}])"},
      {"Count", CipDataType::Dint, CipValue::of_dint(-7), R"([{"Dint":-7}])"},
      {"Level", CipDataType::Int, CipValue::of_int(-300), R"([{"Int":-300}])"},
      {"Speed", CipDataType::Real, CipValue::of_real(2.5F), R"([{"Real":2.5}])"},
      {"Text", CipDataType::String, CipValue::of_string("ok"), R"([{"String":"ok"}])"},
      // The editor's widest integer is a DINT: it reaches LINT and DWORD tags so.
      {"Big", CipDataType::Lint, CipValue::of_dint(-2), R"([{"Bytes":[254,255,255,255,255,255,255,255]}])"},
      {"Word", CipDataType::Dword, CipValue::of_dint(7), R"([{"Bytes":[7,0,0,0]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(write(c.tag, c.type, c.value), "null");
    EXPECT_EQ(read(c.tag, c.type), c.read_back);
  }
}

// Names now go as a segment per dotted part and an element segment per index;
// this system's adapter joins the parts with "." and serves element 0, so its
// program tags and plain and indexed names read and write as before.
TEST(ScannerServicesOwnAdapter, DottedAndIndexedNamesStillReach) {
  using zel_enip::types::CipDataType;
  using zel_enip::types::CipTag;
  using zel_enip::types::CipValue;
  OwnAdapter adapter({{"Count", CipDataType::Dint, 1, CipValue::of_dint(4), std::nullopt},
                      {"Program:Main.Speed", CipDataType::Real, 1, CipValue::of_real(1.5F), std::nullopt}});
  Scanner s;
  ASSERT_TRUE(s.connect("127.0.0.1", adapter.port()).ok());
  const auto read = [&](std::string name) {
    return text_of(rt::block_on(read_tags(s.ctx("read_tags"), {{CipTag{std::move(name), {}, 1, {}}}})));
  };
  EXPECT_EQ(read("Count"), R"([{"Dint":4}])");
  EXPECT_EQ(read("Count[0]"), R"([{"Dint":4}])");
  EXPECT_EQ(read("Program:Main.Speed"), R"([{"Real":1.5}])");
  EXPECT_EQ(text_of(rt::block_on(write_tag(s.ctx("write_tag"), {CipTag{"Count[0]", {}, 1, {}}, CipValue::of_dint(9)}))),
            "null");
  EXPECT_EQ(read("Count"), R"([{"Dint":9}])");
}

TEST(ScannerServicesOwnAdapter, IdentityAndInstanceListing) {
  OwnAdapter adapter;
  Scanner s;
  ASSERT_TRUE(s.connect("127.0.0.1", adapter.port()).ok());
  const auto identity = rt::block_on(get_device_identity(s.ctx("get_device_identity"), {}));
  ASSERT_TRUE(identity.ok()) << identity.error().message();
  EXPECT_EQ((*identity)["product_name"], "ENIP-Sim");
  EXPECT_EQ((*identity)["vendor_name"], "Rockwell Automation / Allen-Bradley");
  EXPECT_EQ((*identity)["serial_number"], 0x12345678);
  EXPECT_EQ((*identity)["revision_major"], 20);
  const auto instances = rt::block_on(list_class_instances(s.ctx("list_class_instances"), {1, std::nullopt}));
  ASSERT_TRUE(instances.ok());
  ASSERT_EQ((*instances)["instances"].size(), 1u);
  EXPECT_EQ((*instances)["instances"][0]["instance"], 1);
  EXPECT_FALSE((*instances)["instances"][0]["data"].empty());
  EXPECT_TRUE((*instances)["stopped_early"].is_null());
  // This system's adapter refuses the service for every other instance.
  EXPECT_EQ((*instances)["ended_on_misses"], "no answer with data for instances 2\u20134: 0x08 service not supported");
  // Every frame of these exchanges was captured on the scanner session.
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.events("enip://packet").size() >= 2 * (7 + 4); }));
}

// The adapter echoes the triad of the request: its Forward Open and Forward
// Close replies are taken for the request on the scanner session.
TEST(ScannerServicesOwnAdapter, ForwardOpenAndCloseOnTheScannerSession) {
  OwnAdapter adapter;
  Scanner s;
  ASSERT_TRUE(s.connect("127.0.0.1", adapter.port()).ok());
  ForwardOpenParams params = assembly_params();
  params.connection_path = {0x20, 0x04, 0x24, 0x01};  // no producer asked for
  EXPECT_EQ(text_of(rt::block_on(forward_open(s.ctx("forward_open"), {params}))),
            R"({"o_to_t_connection_id":286331153,"t_to_o_connection_id":572662306,"connection_serial":4660,)"
            R"("vendor_id":42,"originator_serial":305419896})");
  EXPECT_EQ(text_of(rt::block_on(forward_close(s.ctx("forward_close"), {0x1234, 42, 0x12345678, params.connection_path}))),
            "null");
}

TEST(ScannerServicesOwnAdapter, IoSamplesRiseUntilIoStopOrDisconnect) {
  OwnAdapter adapter;
  Scanner s;
  ASSERT_TRUE(s.connect("127.0.0.1", adapter.port()).ok());

  for (const char* ender : {"io_stop", "disconnect"}) {
    SCOPED_TRACE(ender);
    const std::size_t disconnects = adapter.count("disconnect");
    const std::size_t before = s.events("enip://io").size();
    const auto opening = std::chrono::steady_clock::now();
    const auto opened = s.io_open(assembly_params(50000));
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.events("enip://io").size() >= before + 5; }));

    const auto io = s.events("enip://io");
    for (std::size_t i = before + 1; i < io.size(); ++i) {
      EXPECT_GT(io[i]["sequence"].get<std::uint16_t>(), io[i - 1]["sequence"].get<std::uint16_t>());
    }
    // One sample per 50 ms at most, counted since the open: the producer's
    // rhythm, not a timing goal (a busy machine only makes fewer; a burst
    // after a stall cannot make more).
    const auto since_open = std::chrono::steady_clock::now() - opening;
    EXPECT_LE(io.size() - before, static_cast<std::size_t>(since_open / 50ms) + 2);

    const std::size_t closes = adapter.count("forward_close");
    const bool by_io_stop = std::string(ender) == "io_stop";
    const auto stopped = by_io_stop ? s.io_stop() : s.disconnect();
    EXPECT_EQ(text_of(stopped), by_io_stop ? R"({"forward_close_sent":true})" : "null");
    // io_stop's Forward Close reached the adapter and stopped its producer
    // before the session closed; disconnect only drops the session.
    EXPECT_EQ(adapter.count("forward_close"), closes + (by_io_stop ? 1 : 0));
    if (by_io_stop) {
      const auto close = std::find_if(adapter.log.rbegin(), adapter.log.rend(),
                                      [](const auto& e) { return e.service == "forward_close"; });
      ASSERT_NE(close, adapter.log.rend());
      EXPECT_EQ(close->message, "ForwardClose \u2014 aborted 1 producer(s)");
    }
    // The adapter sees the I/O connection close promptly, and the samples end.
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return adapter.count("disconnect") > disconnects; }));
    const std::size_t after = s.events("enip://io").size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.events("enip://io").size(), after);
  }
  // The I/O session is never captured: every captured frame is of the scanner session.
  const auto packets = s.events("enip://packet");
  ASSERT_FALSE(packets.empty());
  for (const auto& p : packets) {
    EXPECT_NE(p["command"], pk::kCmdSendUnitData);
    EXPECT_EQ(p["session"], packets.front()["session"]);
  }
}

}  // namespace
}  // namespace tarnwick_lib::scanner::scanner_services_test
