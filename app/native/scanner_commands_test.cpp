/*
 * Tests the scanner commands against scripted fake EtherNet/IP peers: connect and failed connect,
 * disconnect, status, tag read and write, browse, captured-frame forwarding and the client's time
 * limits. Scanner runs each command body to completion with block_on on one shared AppState and
 * app handle. GatedApp can hold emits shut so captured records pile up in the forwarder. This
 * shows what each command drops, keeps or lets out.
 */
#include "app/native/scanner_commands.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/native/test_support.hpp"
#include "tests/support/fake_enip_peer.hpp"
#include "zel_enip/packets/encapsulation.hpp"

namespace tarnwick_lib::scanner::scanner_commands_test {
namespace {

using namespace std::chrono_literals;
using namespace tarnwick_test;
namespace pk = zel_enip::packets;
using zel_enip::types::EnipConfig;
using EventList = std::vector<testing::FakeAppHandle::Event>;

// Waits that should succeed have room; only a silent peer's case runs out a short limit.
constexpr ClientLimits kRoomy{kRoomyLimit, kRoomyLimit};
// A 300 ms connect limit ends a silent peer's case quickly; the tests show the error text still
// reads "(5s)".
constexpr ClientLimits kConnectRunsOut{300ms, kRoomyLimit};

// An AppHandle whose emit can be held shut, so records queue in the forwarder.
class GatedApp : public testing::FakeAppHandle {
 public:
  // Counts itself as waiting while the gate is shut, so a test can see the forwarder stuck inside
  // an emit before acting.
  void emit(std::string_view event, Json payload) override {
    {
      std::unique_lock lock(m_);
      ++waiting_;
      opened_.wait(lock, [&] { return open_; });
      --waiting_;
    }
    FakeAppHandle::emit(event, std::move(payload));
  }
  // The flag is set under the lock and the waiters are woken after it is released.
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Only later emits block; one already past the gate goes through.
  void close() {
    std::lock_guard lock(m_);
    open_ = false;
  }
  int waiting() {
    std::lock_guard lock(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable opened_;
  bool open_ = true;
  int waiting_ = 0;
};

// Each test gets its own app and AppState. Bodies are called directly, not through the command
// table, so each takes its epoch when it starts.
struct Scanner {
  std::shared_ptr<GatedApp> app = std::make_shared<GatedApp>();
  AppStatePtr state = make_app_state();

  CommandContext ctx(std::string_view name) const { return {name, app, state}; }

  // The id "dev" and the 250 ms poll interval are checked later in the stored settings.
  CommandResult connect(const FakeEnipPeer& peer, ClientLimits limits = kRoomy) const {
    EnipConfig config;
    config.id = "dev";
    config.host = peer.host();
    config.port = peer.port();
    config.poll_interval_ms = 250;
    return connect(config, limits);
  }
  CommandResult connect(EnipConfig config, ClientLimits limits = kRoomy) const {
    return rt::block_on(connect_with(app, state, std::move(config), limits));
  }
  CommandResult read(std::vector<std::string> names) const {
    ReadTagsArgs args;
    // No data type given and one element per tag.
    for (auto& n : names) args.tags.push_back(zel_enip::types::CipTag{std::move(n), {}, 1, {}});
    return rt::block_on(read_tags(ctx("read_tags"), std::move(args)));
  }
  CommandResult write(std::string name, zel_enip::types::CipValue value = zel_enip::types::CipValue::of_dint(3)) const {
    WriteTagArgs args{{std::move(name), {}, 1, {}}, std::move(value)};
    return rt::block_on(write_tag(ctx("write_tag"), std::move(args)));
  }
  CommandResult browse(ClientLimits limits = kRoomy) const { return rt::block_on(browse_tags_with(state, limits)); }
  CommandResult disconnect() const { return rt::block_on(scanner::disconnect(ctx("disconnect"), {})); }

  // Reads the recorded forwarder handle under the scanner_tasks lock.
  std::optional<rt::TaskHandle> forwarder() const {
    return rt::block_on([](AppStatePtr s) -> rt::Task<std::optional<rt::TaskHandle>> {
      auto tasks = co_await s->scanner_tasks->lock();
      co_return tasks->packet_forwarder;
    }(state));
  }
  std::optional<EnipConfig> current_config() const {
    return rt::block_on([](AppStatePtr s) -> rt::Task<std::optional<EnipConfig>> {
      auto current = co_await s->scanner.current_config->lock();
      co_return *current;
    }(state));
  }
  // Waits until at least at_least events have arrived, then returns all of them, which may be
  // more. After a timed-out wait it returns whatever is there.
  EventList packets(std::size_t at_least) const {
    FakeEnipPeer::wait_for([&] { return app->events().size() >= at_least; });
    return app->events();
  }
};

std::string error_of(const CommandResult& r) { return r.ok() ? "ok" : r.error().message(); }

// "Tx 0x006F 0x00000011" for one "enip://packet" payload.
std::string describe(const testing::FakeAppHandle::Event& e) {
  // Direction, then the command as 4 hex digits, then the session handle as 8.
  char text[64];
  std::snprintf(text, sizeof text, "%s 0x%04X 0x%08X", e.payload["direction"].get<std::string>().c_str(),
                e.payload["command"].get<unsigned>(), e.payload["session"].get<unsigned>());
  return e.name + " " + text;
}

std::vector<std::string> describe(const EventList& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

// Looks through every frame the peer received on that connection for an UnRegisterSession command.
bool has_unregister(const FakeEnipPeer& peer, std::size_t connection) {
  for (const auto& f : peer.frames(connection))
    if (f.header.command == pk::kCmdUnRegisterSession) return true;
  return false;
}

// Connect's own exchange produces no event; the first two events are the read's request and reply.
TEST(ScannerConnect, FirstEventsBelongToTheFirstExchange) {
  FakeEnipPeer peer({session_script(0x11, {serve_all(rr_reply(dint_reply(7)))})});
  Scanner s;
  ASSERT_EQ(error_of(s.connect(peer)), "ok");
  auto values = s.read({"A"});
  ASSERT_TRUE(values.ok()) << values.error().message();
  EXPECT_EQ(values->dump(), R"([{"Dint":7}])");

  EXPECT_THAT(describe(s.packets(2)), ::testing::ElementsAre("enip://packet Tx 0x006F 0x00000011",
                                                             "enip://packet Rx 0x006F 0x00000011"));
  const auto first = s.app->events()[0].payload;
  // Frame 0 on the peer is the RegisterSession, so frame 1 is the read whose bytes the first event
  // carries.
  EXPECT_EQ(first["bytes"].size(), peer.frames(0)[1].raw.size());
  EXPECT_TRUE(first["timestamp_ms"].is_number_unsigned());
  ASSERT_TRUE(s.forwarder().has_value());
  EXPECT_EQ(s.current_config()->poll_interval_ms, 250u);
  EXPECT_EQ(s.current_config()->id, "dev");
}

// A silent peer, a refused registration and a closed port each fail without touching the installed
// session.
TEST(ScannerConnect, FailedConnectKeepsTheEarlierSession) {
  FakeEnipPeer good({session_script(0x22, {serve_all(rr_reply(dint_reply(1)))})});
  FakeEnipPeer mute({{silent()}});
  FakeEnipPeer refusing({{answer(register_reply(0, 0x69))}});
  Scanner s;
  ASSERT_EQ(error_of(s.connect(good)), "ok");
  const auto forwarder = s.forwarder();

  EXPECT_EQ(error_of(s.connect(mute, kConnectRunsOut)), "Timeout: EtherNet/IP connect timeout (5s)");
  EXPECT_EQ(error_of(s.connect(refusing)), "Connection failed: RegisterSession failed with status 0x00000069");
  EnipConfig nowhere;
  nowhere.host = "127.0.0.1";
  nowhere.port = closed_port();
  EXPECT_EQ(error_of(s.connect(nowhere)),
            "Connection failed: Failed to connect to 127.0.0.1:" + std::to_string(nowhere.port) + " for EtherNet/IP");

  // The stored settings are still the good peer's.
  EXPECT_EQ(s.current_config()->port, good.port());
  ASSERT_TRUE(s.read({"A"}).ok());
  EXPECT_THAT(describe(s.packets(2)), ::testing::ElementsAre("enip://packet Tx 0x006F 0x00000022",
                                                             "enip://packet Rx 0x006F 0x00000022"));
  ASSERT_TRUE(s.forwarder().has_value());
  EXPECT_FALSE(s.forwarder()->is_finished());
  // The first forwarder is still the recorded one, and it is still running.
  EXPECT_FALSE(forwarder->is_finished());
}

// Gate shut; a two-tag read leaves four records, with the forwarder blocked in its first emit.
TEST(ScannerConnect, SecondConnectDropsTheFirstWhileItsForwarderDrains) {
  FakeEnipPeer first({session_script(0xA1, {serve_all(rr_reply(dint_reply(1)))})});
  FakeEnipPeer second({session_script(0xB2, {serve_all(rr_reply(dint_reply(2)))})});
  Scanner s;
  ASSERT_EQ(error_of(s.connect(first)), "ok");
  const auto old_forwarder = s.forwarder();
  s.app->close();
  ASSERT_TRUE(s.read({"A", "B"}).ok());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.app->waiting() == 1; }));

  // The new connect drops the old session by closing its socket, with no UnRegisterSession, while
  // the old forwarder keeps its queue.
  ASSERT_EQ(error_of(s.connect(second)), "ok");
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return first.client_closed(0); }));
  EXPECT_FALSE(has_unregister(first, 0));
  EXPECT_FALSE(old_forwarder->is_finished());

  s.app->open();
  // When the gate opens, all four queued records of session 0xA1 still reach the page.
  EXPECT_THAT(describe(s.packets(4)), ::testing::ElementsAre(
                                          "enip://packet Tx 0x006F 0x000000A1", "enip://packet Rx 0x006F 0x000000A1",
                                          "enip://packet Tx 0x006F 0x000000A1", "enip://packet Rx 0x006F 0x000000A1"));
  // Its channel closed with the old session, so the old forwarder ends by itself.
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return old_forwarder->is_finished(); }));
  ASSERT_TRUE(s.read({"C"}).ok());
  const auto events = describe(s.packets(6));
  ASSERT_EQ(events.size(), 6u);
  // After the four old events, the next read's request carries the new session handle.
  EXPECT_EQ(events[4], "enip://packet Tx 0x006F 0x000000B2");
  EXPECT_FALSE(s.forwarder()->is_finished());
}

TEST(ScannerDisconnect, UnregistersAbortsTheForwarderAndKeepsTheSettings) {
  FakeEnipPeer peer({session_script(0x33, {serve_all(rr_reply(dint_reply(1)))})});
  Scanner s;
  ASSERT_EQ(error_of(s.connect(peer)), "ok");
  // The tag commands start on the session's loop while it is installed.
  const auto loop = s.state->scanner.control->session_loop();
  ASSERT_TRUE(loop.has_value());
  EXPECT_TRUE(rt::block_on([](AppStatePtr st, rt::Executor l) -> rt::Task<bool> {
    auto cell = co_await st->scanner.client->lock();
    co_return cell->has_value() && rt::same_loop((*cell)->loop(), l);
  }(s.state, *loop)));
  const auto forwarder = s.forwarder();
  s.app->close();
  ASSERT_TRUE(s.read({"A"}).ok());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return s.app->waiting() == 1; }));

  // Unlike a connect that replaces the session, disconnect sends UnRegisterSession before the
  // socket closes.
  auto answer = s.disconnect();
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(0); }));
  EXPECT_TRUE(has_unregister(peer, 0));
  // The forwarder record and the session loop are both cleared.
  EXPECT_FALSE(s.forwarder().has_value());
  EXPECT_FALSE(s.state->scanner.control->session_loop().has_value());

  // Opening the gate lets only the emit already under way finish; the aborted forwarder sends
  // nothing more.
  s.app->open();
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return forwarder->is_finished(); }));
  // Only the run in progress got out (the read's Tx, and its Rx when that was
  // queued by then); the queued UnRegisterSession records did not.
  const auto got = describe(s.app->events());
  ASSERT_GE(got.size(), 1u);
  EXPECT_LE(got.size(), 2u);
  EXPECT_EQ(got[0], "enip://packet Tx 0x006F 0x00000033");
  for (const auto& e : got) EXPECT_EQ(e.find("0x0066"), std::string::npos) << e;

  EXPECT_EQ(error_of(s.read({"A"})), "Not connected");
  // The last settings stay after disconnect, for a later browse.
  EXPECT_EQ(s.current_config()->port, peer.port());
}

// Hour-long sleepers stand in for the recorded forwarder and I/O reader; disconnect must abort
// both even with no session.
TEST(ScannerDisconnect, WithoutASessionStillAbortsRecordedTasks) {
  Scanner s;
  auto sleeper = [](rt::Clock::duration d) -> rt::Task<void> { co_await rt::sleep_for(d); };
  const rt::TaskHandle forwarder = rt::spawn("forwarder", sleeper(1h));
  const rt::TaskHandle reader = rt::spawn("reader", sleeper(1h));
  rt::block_on([](AppStatePtr st, rt::TaskHandle f, rt::TaskHandle r) -> rt::Task<void> {
    {
      auto tasks = co_await st->scanner_tasks->lock();
      tasks->packet_forwarder = f;
    }
    auto io = co_await st->io->lock();
    *io = IoState{r};
  }(s.state, forwarder, reader));

  auto answer = s.disconnect();
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return forwarder.is_finished() && reader.is_finished(); }));
  // Nothing reaches the page from this disconnect.
  EXPECT_TRUE(s.app->events().empty());
}

// The status check must not wait for the client cell.
TEST(ScannerStatus, SaysWhetherASessionIsOpenWithoutWaitingForTheCell) {
  FakeEnipPeer peer({session_script(0x44, {silent()})});
  Scanner s;
  auto status = [&] { return rt::block_on(scanner_status(s.ctx("scanner_status"), {})); };
  EXPECT_EQ(status()->dump(), "false");
  ASSERT_EQ(error_of(s.connect(peer)), "ok");
  // A read the device never answers keeps the client cell; the status answers beside it.
  auto stuck = rt::spawn("read", [](Scanner sc) -> rt::Task<void> {
    ReadTagsArgs args;
    args.tags.push_back(zel_enip::types::CipTag{"A", {}, 1, {}});
    (void)co_await read_tags(sc.ctx("read_tags"), std::move(args));
  }(s));
  // Two frames means the RegisterSession and the read request are in, so the read now holds the
  // cell.
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.frames(0).size() >= 2; }));
  EXPECT_EQ(status()->dump(), "true");
  ASSERT_TRUE(s.disconnect().ok());
  EXPECT_EQ(status()->dump(), "false");
  // The stuck read ends after the disconnect.
  EXPECT_TRUE(FakeEnipPeer::wait_for([&] { return stuck.is_finished(); }));
}

TEST(ScannerTags, CommandsNeedASession) {
  Scanner s;
  // Even an empty tag list answers "Not connected" when there is no session.
  EXPECT_EQ(error_of(s.read({})), "Not connected");
  EXPECT_EQ(error_of(s.read({"A"})), "Not connected");
  EXPECT_EQ(error_of(s.write("A")), "Not connected");
  EXPECT_EQ(error_of(s.browse()), "Not connected");

  // First the write's success reply, then a reply carrying CIP status 0x05 for the second write.
  FakeEnipPeer peer({session_script(0x44, {answer(rr_reply(Bytes{0xCD, 0, 0, 0})),
                                           answer(rr_reply(cip_status_reply(0xCD, 0x05)))})});
  ASSERT_EQ(error_of(s.connect(peer)), "ok");
  auto empty = s.read({});
  ASSERT_TRUE(empty.ok());
  // With a session, an empty read sends nothing and answers an empty list.
  EXPECT_EQ(empty->dump(), "[]");
  auto written = s.write("W");
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_TRUE(written->is_null());
  EXPECT_EQ(error_of(s.write("W")), "Write failed: CIP Write Tag error: status=0x05, ext=0x00");
}

// Regression: a 90-character STRING went out as its first 82 bytes and the
// write answered OK. A text that does not fit is refused with its size before
// anything is sent, connected or not; one that fits goes out whole.
TEST(ScannerTags, AStringThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
  using zel_enip::types::CipValue;
  std::string umlauts = "a";
  // 1 + 50 × 2 = 101 bytes.
  for (int i = 0; i < 50; ++i) umlauts += "\xC3\xA4";
  struct Case {
    std::string text;
    const char* refusal;
  };
  const Case cases[] = {
      {std::string(90, 'x'), "Write failed: Too long for STRING (90 bytes, at most 82)"},
      {umlauts, "Write failed: Too long for STRING (101 bytes, at most 82)"},
  };
  Scanner s;
  // With no session, the size refusal still comes first, not "Not connected".
  for (const auto& c : cases) EXPECT_EQ(error_of(s.write("S", CipValue::of_string(c.text))), c.refusal);

  FakeEnipPeer peer({session_script(0x44, {answer(rr_reply(Bytes{0xCD, 0, 0, 0}))})});
  ASSERT_EQ(error_of(s.connect(peer)), "ok");
  for (const auto& c : cases) EXPECT_EQ(error_of(s.write("S", CipValue::of_string(c.text))), c.refusal);
  EXPECT_EQ(peer.frames(0).size(), 1u);  // RegisterSession only

  // 81 bytes end after the 40th pair (1 + 80), so adding "b" gives exactly 82 bytes with no
  // character cut.
  const std::string fits = umlauts.substr(0, 81) + "b";
  ASSERT_EQ(error_of(s.write("S", CipValue::of_string(fits))), "ok");
  const auto frames = peer.frames(0);
  ASSERT_EQ(frames.size(), 2u);
  const Bytes cip = frames[1].cip();
  // The value's 88 bytes begin at offset 10 with a 4-byte length (82), and the text starts at
  // offset 14.
  ASSERT_EQ(cip.size(), 6u + 4u + 88u);  // 4D 02 91 01 'S' 00, type, count, value
  EXPECT_EQ(platform::load_u32le(cip.data() + 10), 82u);
  EXPECT_EQ(std::string(cip.begin() + 14, cip.begin() + 14 + 82), fits);
}

TEST(ScannerBrowse, RunsBesidePollingOnItsOwnUncapturedSession) {
  // Connection 0: the scanner session; connection 1: the browse, slow to
  // answer, which leaves the poll its slow answers' time to be served.
  const Script browse = session_script(0x66, {answer_after(kRunOutLimit, rr_reply(symbol_reply("One"))),
                                              answer_after(kRunOutLimit, rr_reply(symbol_reply("Two"))),
                                              answer(rr_reply(cip_status_reply(0x81, 0x05)))});
  FakeEnipPeer peer({session_script(0x55, {serve_all(rr_reply(dint_reply(1)))}), browse});
  Scanner s;
  ASSERT_EQ(error_of(s.connect(peer)), "ok");

  std::atomic<bool> browsed{false};
  CommandResult tags = platform::fail("not run");
  auto browse_task = [&]() -> rt::Task<void> {
    // Each slow answer stays within the browse's exchange limit.
    tags = co_await browse_tags_with(s.state, kRoomy);
    browsed = true;
  };
  // The browse task runs beside the test thread, so a read can be made while the browse waits for
  // its slow answers.
  const auto handle = rt::spawn("browse", browse_task());
  // The browse session has registered and sent its first request.
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.frames(1).size() >= 2; }));
  ASSERT_TRUE(s.read({"A"}).ok());
  // The read was served while the browse was still unfinished.
  EXPECT_FALSE(browsed.load());

  rt::block_on(handle.join());
  ASSERT_TRUE(tags.ok()) << tags.error().message();
  EXPECT_EQ(tags->dump(),
            R"({"tags":[{"name":"One","data_type":"dint","element_count":1,"template_id":null},)"
            R"({"name":"Two","data_type":"dint","element_count":1,"template_id":null}],"skipped":0,"templates":[]})");
  ASSERT_TRUE(FakeEnipPeer::wait_for([&] { return peer.client_closed(1); }));
  // The browse's temporary session closes its socket without UnRegisterSession.
  EXPECT_FALSE(has_unregister(peer, 1));
  // Only the poll's two frames were captured.
  EXPECT_EQ(s.app->events().size(), 2u);
}

TEST(ScannerBrowse, UsesTheLastSettingsAfterDisconnect) {
  // Connection 0 serves the connect; the first browse gets connection 1; the second browse meets
  // the silent connection 2.
  FakeEnipPeer peer({session_script(0x77, {}),
                     session_script(0x78, {answer(rr_reply(symbol_reply("Kept"))),
                                           answer(rr_reply(cip_status_reply(0x81, 0x05)))}),
                     {silent()}});
  Scanner s;
  ASSERT_EQ(error_of(s.connect(peer)), "ok");
  ASSERT_TRUE(s.disconnect().ok());
  auto tags = s.browse();
  ASSERT_TRUE(tags.ok()) << tags.error().message();
  ASSERT_EQ((*tags)["tags"].size(), 1u);
  EXPECT_EQ((*tags)["tags"][0]["name"], "Kept");
  // The 300 ms limit runs out, yet the text reads 5 s.
  EXPECT_EQ(error_of(s.browse(kConnectRunsOut)),
            "Timeout: The device did not register the browse's session within 5 s (it may serve only one session at a "
            "time)");
}

// The limits at their real length: one test each.
TEST(ScannerLimits, ConnectGivesUpAfterFiveSeconds) {
  FakeEnipPeer peer({{silent()}});
  Scanner s;
  const auto start = std::chrono::steady_clock::now();
  // Default limits: the connect must give up no earlier than 5 s and well before 10 s.
  EXPECT_EQ(error_of(s.connect(peer, ClientLimits{})), "Timeout: EtherNet/IP connect timeout (5s)");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 10s);
}

TEST(ScannerLimits, EachTagGetsFiveSeconds) {
  FakeEnipPeer peer({session_script(0x88, {answer(rr_reply(dint_reply(1))), silent()})});
  Scanner s;
  ASSERT_EQ(error_of(s.connect(peer, ClientLimits{})), "ok");
  const auto start = std::chrono::steady_clock::now();
  // The answered first tag does not save the read: the whole read fails, naming the first tag that
  // ran out of time.
  EXPECT_EQ(error_of(s.read({"Fast", "Slow", "Never"})), "Timeout: Read timeout for tag 'Slow'");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace tarnwick_lib::scanner::scanner_commands_test
