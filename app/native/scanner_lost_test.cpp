// A scanner session that the device ends is ended and reported to the page;
// a refused request or a silent device leaves it connected.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/native/events.hpp"
#include "app/native/scanner_commands.hpp"
#include "app/native/scanner_lost.hpp"
#include "app/native/scanner_services.hpp"
#include "app/native/test_support.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/packets/encapsulation.hpp"

namespace tarnwick_lib::scanner::scanner_lost_test {
namespace {

using namespace std::chrono_literals;
using namespace tarnwick_test;
namespace pk = zel_enip::packets;
using zel_enip::types::CipTag;
using zel_enip::types::EnipConfig;

constexpr std::uint32_t kHandle = 0x5A5A;
// Room for what should succeed; the one silent read below runs its limit out.
constexpr ClientLimits kLimits{kRoomyLimit, kRunOutLimit};

struct Scanner {
  std::shared_ptr<testing::FakeAppHandle> app = std::make_shared<testing::FakeAppHandle>();
  AppStatePtr state = make_app_state();

  CommandContext ctx(std::string_view name) const { return {name, app, state}; }
  std::string connect(const FakeEnipPeer& peer) const {
    EnipConfig config;
    config.host = peer.host();
    config.port = peer.port();
    return text_of(rt::block_on(connect_with(app, state, config, kLimits)));
  }
  std::string read() const {
    return text_of(rt::block_on(read_tags(ctx("read_tags"), ReadTagsArgs{{CipTag{"A", {}, 1, {}}}})));
  }
  std::string identity() const { return text_of(rt::block_on(get_device_identity(ctx("get_device_identity"), {}))); }
  bool installed() const {
    return rt::block_on([](AppStatePtr s) -> rt::Task<bool> {
      auto cell = co_await s->scanner.client->lock();
      co_return cell->has_value();
    }(state));
  }
  std::shared_ptr<zel_enip::client::SessionStop> installed_stop() const {
    return rt::block_on([](AppStatePtr s) -> rt::Task<std::shared_ptr<zel_enip::client::SessionStop>> {
      auto cell = co_await s->scanner.client->lock();
      co_return cell->has_value() ? (*cell)->stop_handle() : nullptr;
    }(state));
  }
  // The payloads of every event named `name`, in order.
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : app->events())
      if (e.name == name) out.push_back(e.payload.dump());
    return out;
  }

  static std::string text_of(const CommandResult& r) { return r.ok() ? r->dump() : r.error().message(); }
};

std::string lost(std::string_view reason) { return R"({"reason":")" + std::string(reason) + R"("})"; }

// The peer closes its side without reading a request: between two polls.
Step close_unasked() { return Step{false, 0ms, nullptr, Step::Then::Close}; }

// Regression: a stopped device left the session installed; every poll failed
// and the page kept showing it connected.
TEST(ScannerSessionLost, TheDeviceEndingTheSessionEndsItAndTellsThePage) {
  struct Case {
    const char* name;
    Step end;
    std::string answer_prefix;  // of the read that finds the end
    std::string_view reason;
  };
  const Bytes reply = enip_frame(pk::kCmdSendRRData, kHandle, 0, 0, rr_data(dint_reply(1)));
  const std::vector<Case> cases = {
      {"closed before the reply", answer_and_close(), "Read failed: Read SendRRData header failed",
       zel_enip::client::kDeviceClosedText},
      {"closed inside the reply", answer_and_close(raw_reply(Bytes(reply.begin(), reply.begin() + 30))),
       "Read failed: Read SendRRData body failed", zel_enip::client::kDeviceClosedText},
      // The write may go out or fail at once, and the device's close read as a
      // close or, for the write, a reset.
      {"closed between polls", close_unasked(), "Read failed: ", {}},
      {"session unknown to the device", answer(rr_reply_data(rr_data(dint_reply(9)), pk::kStatusInvalidSessionHandle)),
       "Read failed: SendRRData ENIP status 0x00000064", zel_enip::client::kSessionUnknownText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnipPeer device({session_script(kHandle, {answer(rr_reply(dint_reply(7))), c.end})});
    Scanner s;
    ASSERT_EQ(s.connect(device), "null");
    ASSERT_EQ(s.read(), R"([{"Dint":7}])");
    // Its close has arrived before the next poll.
    if (!c.end.read_request) std::this_thread::sleep_for(50ms);
    EXPECT_THAT(s.read(), ::testing::StartsWith(c.answer_prefix));
    // Told before the command answered.
    const auto told = s.events(kSessionLostEvent);
    ASSERT_EQ(told.size(), 1u);
    if (!c.reason.empty()) {
      EXPECT_EQ(told[0], lost(c.reason));
    } else {
      EXPECT_THAT(told[0], ::testing::AnyOf(lost(zel_enip::client::kDeviceClosedText),
                                            lost(zel_enip::client::kDeviceResetText)));
    }
    ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return !s.installed(); }));
    EXPECT_FALSE(s.state->scanner.control->session_loop().has_value());
    EXPECT_EQ(s.read(), "Not connected");
    EXPECT_EQ(s.events(kSessionLostEvent).size(), 1u);
  }
}

TEST(ScannerSessionLost, ARefusedTagOrASilentDeviceLeavesTheSessionConnected) {
  FakeEnipPeer device({session_script(kHandle, {answer(rr_reply(cip_status_reply(0xCC, 0x04))),
                                                answer(rr_reply(dint_reply(5))), silent()})});
  Scanner s;
  ASSERT_EQ(s.connect(device), "null");
  EXPECT_EQ(s.read(), "Read failed: CIP Read Tag error: status=0x04, ext=0x00");
  EXPECT_EQ(s.read(), R"([{"Dint":5}])");
  EXPECT_EQ(s.read(), "Timeout: Read timeout for tag 'A'");
  EXPECT_TRUE(s.installed());
  EXPECT_TRUE(s.events(kSessionLostEvent).empty());
}

TEST(ScannerSessionLost, DisconnectIsNoLoss) {
  FakeEnipPeer device({session_script(kHandle, {serve_all(rr_reply(dint_reply(1)))})});
  Scanner s;
  ASSERT_EQ(s.connect(device), "null");
  ASSERT_EQ(s.read(), R"([{"Dint":1}])");
  ASSERT_EQ(Scanner::text_of(rt::block_on(disconnect(s.ctx("disconnect"), {}))), "null");
  EXPECT_EQ(s.read(), "Not connected");
  EXPECT_TRUE(s.events(kSessionLostEvent).empty());
}

// Any command on the session finds the end, and the session's I/O ends with it.
TEST(ScannerSessionLost, AnyCommandFindsItAndTheIoConnectionEndsWithTheSession) {
  FakeEnipPeer device({session_script(kHandle, {answer_and_close()})});
  Scanner s;
  ASSERT_EQ(s.connect(device), "null");
  auto sleeper = []() -> rt::Task<void> { co_await rt::sleep_for(1h); };
  const rt::TaskHandle reader = rt::spawn("reader", sleeper());
  rt::block_on([](AppStatePtr st, rt::TaskHandle r, std::shared_ptr<platform::shell::AppHandle> app) -> rt::Task<void> {
    auto io = co_await st->io->lock();
    *io = IoState{r, nullptr, std::make_shared<IoEndNotice>(std::move(app))};
  }(s.state, reader, s.app));

  EXPECT_EQ(s.identity(), "Protocol error: Read SendRRData header failed");
  EXPECT_THAT(s.events(kSessionLostEvent), ::testing::ElementsAre(lost(zel_enip::client::kDeviceClosedText)));
  // The page hears of it once the reader has ended.
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return !s.events(kIoEndedEvent).empty(); }));
  EXPECT_TRUE(reader.is_finished());
  EXPECT_THAT(s.events(kIoEndedEvent), ::testing::ElementsAre(lost(kIoEndedBySessionLossText)));
  EXPECT_FALSE(s.installed());
  EXPECT_EQ(s.identity(), "Not connected");
}

// The loss is handled after the failing command lets the session go; a connect
// that came first keeps its own session and I/O.
TEST(ScannerSessionLost, ALaterSessionIsNeverTakenOut) {
  FakeEnipPeer first({session_script(kHandle, {serve_all(rr_reply(dint_reply(1)))})});
  FakeEnipPeer second({session_script(kHandle + 1, {serve_all(rr_reply(dint_reply(2)))})});
  Scanner s;
  ASSERT_EQ(s.connect(first), "null");
  const auto first_stop = s.installed_stop();
  ASSERT_EQ(s.connect(second), "null");
  auto sleeper = []() -> rt::Task<void> { co_await rt::sleep_for(1h); };
  const rt::TaskHandle reader = rt::spawn("reader", sleeper());
  rt::block_on([](AppStatePtr st, rt::TaskHandle r) -> rt::Task<void> {
    auto io = co_await st->io->lock();
    *io = IoState{r};
  }(s.state, reader));

  EXPECT_FALSE(rt::block_on(end_lost_session(s.state, first_stop)));
  EXPECT_EQ(s.read(), R"([{"Dint":2}])");
  EXPECT_FALSE(reader.is_finished());
  EXPECT_TRUE(rt::block_on(end_lost_session(s.state, s.installed_stop())));
  EXPECT_EQ(s.read(), "Not connected");
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return reader.is_finished(); }));
}

}  // namespace
}  // namespace tarnwick_lib::scanner::scanner_lost_test
