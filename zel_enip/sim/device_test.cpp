/*
 * Tests the simulated EtherNet/IP device: the check that decides which UDP datagrams get a
 * ListIdentity reply, the UDP responder, the tick loop and its callbacks, the order of write log
 * entries and write reports, and batched log delivery under load. They also cover ports being
 * freed on stop, start failures and set_by_name. Recorder collects every callback under one mutex
 * and wakes waiters through a condition variable, so each test can block until the device has
 * produced what it expects. Running stops the device and waits for it to close when it goes out of
 * scope, and start() binds only to loopback.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "tests/support/test_limits.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/packets/list_identity.hpp"
#include "zel_enip/sim/device.hpp"
#include "zel_enip/sim/identity_responder.hpp"
#include "zel_enip/sim/point_sets_fixture.hpp"
#include "zel_enip/types/json.hpp"

namespace zel_enip::sim::device_test {
namespace {

namespace rt = platform::rt;
using namespace std::chrono_literals;
using platform::Bytes;
using types::CipValue;

// What the callbacks received, in order; `batched` takes the log in runs.
class Recorder {
 public:
  // Fills the callback slots in order: each tick snapshot is copied into ticks_, each point write
  // becomes "written key=value" with the value passed through the JSON writer, and each single log
  // entry becomes "log service message". The last slot stays default unless batched is set; then
  // on_log_batch appends a whole run under one lock and counts it in runs_, so a test can tell
  // runs from entries.
  SimCallbacks callbacks(bool batched = false) {
    SimCallbacks out{[this](const SimSnapshot& s) { add([&] { ticks_.push_back(s); }); },
                     [this](const std::string& key, double value) {
                       // The tests expect the double 1500 to come out here as "speedRef=1500".
                       add([&] { events_.push_back("written " + key + "=" + types::write_json(types::to_json(value))); });
                     },
                     [this](const EnipServerLogEntry& e) { add([&] { events_.push_back(log_text(e)); }); },
                     {}};
    if (batched) {
      out.on_log_batch = [this](std::span<const EnipServerLogEntry> run) {
        add([&] {
          ++runs_;
          for (const auto& e : run) events_.push_back(log_text(e));
        });
      };
    }
    return out;
  }
  // Only batched callbacks raise this count; it stays 0 otherwise.
  std::size_t runs() {
    std::lock_guard lock(m_);
    return runs_;
  }

  // Waits up to `limit` for `done` to hold over the recorder.
  template <class F>
  bool wait_for(F done, std::chrono::milliseconds limit = tarnwick_test::kRoomyLimit) {
    std::unique_lock lock(m_);
    // The predicate runs with m_ held, each time add() notifies and at the start, so it must read
    // the vectors it is handed and never call the locking getters, because m_ is not recursive.
    // Returns false once `limit` passes without the predicate holding.
    return changed_.wait_for(lock, limit, [&] { return done(ticks_, events_); });
  }
  std::size_t tick_count() {
    std::lock_guard lock(m_);
    return ticks_.size();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_);
    return events_;
  }
  // Precondition: at least one tick has arrived, since back() on an empty vector is undefined;
  // callers wait for a tick first.
  SimSnapshot last_tick() {
    std::lock_guard lock(m_);
    return ticks_.back();
  }

 private:
  // Runs the mutation under m_ and notifies only after the lock is released, so a woken waiter can
  // take the mutex at once.
  template <class F>
  void add(F f) {
    {
      std::lock_guard lock(m_);
      f();
    }
    changed_.notify_all();
  }
  std::mutex m_;
  std::condition_variable changed_;
  // The same text is used for single entries and for batched runs, so tests read both kinds of
  // delivery in the same way.
  static std::string log_text(const EnipServerLogEntry& e) { return "log " + e.service + " " + e.message; }
  std::vector<SimSnapshot> ticks_;
  std::vector<std::string> events_;
  std::size_t runs_ = 0;
};

// rfind with position 0 only matches at the start, so this is a prefix test, not a search.
bool has_event(const std::vector<std::string>& events, const std::string& prefix) {
  for (const auto& e : events)
    if (e.rfind(prefix, 0) == 0) return true;
  return false;
}

// A UDP socket on 127.0.0.1 for talking to the responder.
class UdpPeer {
 public:
  explicit UdpPeer(std::uint16_t bind_port = 0) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a = loopback(bind_port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~UdpPeer() { ::close(fd_); }
  bool bound() const { return bound_; }
  // Reads back the port the kernel chose. If getsockname fails the zeroed address yields 0.
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // Send errors are ignored; a lost datagram shows up as a missing reply.
  void send(std::uint16_t to, const Bytes& data) const {
    sockaddr_in a = loopback(to);
    ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // One datagram within `limit`, or none.
  std::optional<Bytes> receive(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 1 when the socket is readable, 0 on timeout and -1 on error; only the first
    // case goes on to read.
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    // A datagram longer than 2048 bytes would be cut to this size by recv.
    Bytes buffer(2048);
    const auto n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  // Builds an IPv4 loopback address with the port in network byte order.
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  int fd_;
  bool bound_ = false;
};

// Builds a 24-byte encapsulation header followed by data_size zero bytes, with command and length
// little-endian in bytes 0..3 and every other byte zero. For example, header(0x0063, 8, 4) is 28
// bytes whose length claims 8 data bytes while only 4 follow.
Bytes header(std::uint16_t command, std::uint16_t length, std::size_t data_size) {
  Bytes out(24 + data_size, 0);
  out[0] = static_cast<std::uint8_t>(command & 0xFF);
  out[1] = static_cast<std::uint8_t>(command >> 8);
  out[2] = static_cast<std::uint8_t>(length & 0xFF);
  out[3] = static_cast<std::uint8_t>(length >> 8);
  return out;
}

// The reply without its sender context (bytes 12..19 change with every build).
Bytes without_context(Bytes frame) {
  // Frames too short to hold the context are returned as they are.
  if (frame.size() >= 20) std::fill(frame.begin() + 12, frame.begin() + 20, 0);
  return frame;
}

// Stops the device and blocks until it has closed, so its ports are free before the next test
// binds.
struct Running {
  EnipSimDevice device;
  ~Running() {
    device.stop();
    rt::block_on(device.wait_closed());
  }
};

std::optional<EnipSimDevice> start(SimDeviceConfig config, Recorder& recorder, bool batched = false) {
  if (config.bind_addr == types::default_bind_addr()) config.bind_addr = "127.0.0.1";
  auto started = rt::block_on(EnipSimDevice::start(std::move(config), recorder.callbacks(batched)));
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message());
  if (!started) return std::nullopt;
  return std::move(*started);
}

// A parse failure fails the expectation and yields an empty point list, so the test goes on with a
// device that has no points.
std::vector<SimPointDef> points_of(std::string_view text) {
  auto read = platform::json::from_json_text<std::vector<SimPointDef>>(text);
  EXPECT_TRUE(read.ok());
  return read.ok() ? *read : std::vector<SimPointDef>{};
}

// Every case is a whole datagram: it gets a reply only with a full 24-byte header, command 0x0063
// and a length no larger than the bytes after the header. Bytes beyond that length are allowed.
TEST(ListIdentityRequest, OnlyAWholeRequestCounts) {
  struct Case {
    std::string what;
    Bytes datagram;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"the scanner's request", packets::build_list_identity_request(), true},
      {"with data that its length covers", header(0x0063, 4, 4), true},
      {"with trailing bytes beyond its length", header(0x0063, 0, 8), true},
      {"two bytes only", Bytes{0x63, 0x00}, false},
      {"one byte", Bytes{0x63}, false},
      {"a header cut short", [] { Bytes b(23, 0); b[0] = 0x63; return b; }(), false},
      {"another command", header(0x0064, 0, 0), false},
      {"a length beyond the datagram", header(0x0063, 8, 4), false},
      {"the largest length", header(0x0063, 0xFFFF, 0), false},
      {"empty", Bytes{}, false},
  };
  // Each case's description is printed with its failure so a broken row can be identified.
  for (const auto& c : cases) EXPECT_EQ(is_list_identity_request(c.datagram), c.answered) << c.what;
}

TEST(IdentityResponder, AnswersWholeRequestsOnLoopbackAndIgnoresTheRest) {
  Recorder recorder;
  auto device = start({}, recorder);
  ASSERT_TRUE(device);
  Running running{std::move(*device)};
  const auto port = running.device.port;
  ASSERT_NE(port, 0u);

  UdpPeer peer;
  // The malformed datagrams go first. A reply to any of them would either be taken as the reply
  // below and fail the comparison, or be caught by the final empty receive.
  for (const Bytes& ignored : {Bytes{0x63, 0x00}, Bytes{0x63}, header(0x0064, 0, 0), header(0x0063, 8, 4)}) {
    peer.send(port, ignored);
  }
  peer.send(port, packets::build_list_identity_request());
  auto reply = peer.receive(tarnwick_test::kRoomyLimit);
  ASSERT_TRUE(reply) << "no reply to a ListIdentity request";
  // Compared byte for byte once the context bytes are zeroed in both the reply and a freshly built
  // response.
  EXPECT_EQ(without_context(*reply), without_context(packets::build_list_identity_response()));
  auto device_seen = packets::parse_list_identity_response(*reply);
  ASSERT_TRUE(device_seen);
  EXPECT_EQ(device_seen->product_name, "ENIP-Sim");
  // The ignored datagrams went first; nothing else may follow the one reply.
  EXPECT_FALSE(peer.receive(300ms));
}

TEST(SimDevice, TicksAtOnceAndForwardsTheAdapterLog) {
  Recorder recorder;
  auto device = start({}, recorder);
  ASSERT_TRUE(device);
  // Timed from the start's return, which binds sockets and may be slow here: a
  // loop that slept first could not tick before a whole 250 ms period.
  const auto started = std::chrono::steady_clock::now();
  Running running{std::move(*device)};
  ASSERT_TRUE(recorder.wait_for([](auto& ticks, auto&) { return !ticks.empty(); }));
  // A loop that slept for its 250 ms period before the first tick would fail this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 250ms);
  const auto first = recorder.last_tick();
  EXPECT_EQ(first.port, running.device.port);
  EXPECT_TRUE(first.running);
  EXPECT_TRUE(first.points.empty());
  // Three ticks show that the loop keeps running after its first tick.
  ASSERT_TRUE(recorder.wait_for([](auto& ticks, auto&) { return ticks.size() >= 3; }));
  EXPECT_TRUE(has_event(recorder.events(), "log server ENIP server listening on 127.0.0.1:"));
  EXPECT_TRUE(running.device.is_running());
}

// The point indexes below follow the order of points in the motor fixture.
TEST(SimDevice, MovesWavePointsAndKeepsWritablesInTheTagTable) {
  Recorder recorder;
  SimDeviceConfig config;
  config.points = points_of(fixtures::kMotorPoints);
  auto device = start(std::move(config), recorder);
  ASSERT_TRUE(device);
  Running running{std::move(*device)};
  ASSERT_TRUE(recorder.wait_for([](auto& ticks, auto&) { return ticks.size() >= 3; }));
  const auto snap = recorder.last_tick();
  ASSERT_EQ(snap.points.size(), 12u);
  EXPECT_EQ(snap.points[10].key, "mode");
  EXPECT_EQ(snap.points[10].value, 2);
  EXPECT_EQ(snap.points[11].value, 1450);
  EXPECT_EQ(snap.points[11].display, "1450 RPM");
  EXPECT_EQ(snap.points[7].display, "On");
  EXPECT_GE(snap.points[1].value, 8);   // current, clamped to 8..18
  EXPECT_LE(snap.points[1].value, 18);
  EXPECT_EQ(snap.points[5].value, 15234);  // runtime: no variance, no noise

  // Copies the tag table out while holding the server state's async lock, so the checks afterwards
  // run without the lock.
  auto tags = rt::block_on([](ServerStatePtr s) -> rt::Task<TagTable> {
    auto locked = co_await s->tags.lock();
    co_return *locked;
  }(running.device.server_state));
  EXPECT_EQ(tags.at("Program:Main.Motor1.Mode").value, CipValue::of_dint(2));
  EXPECT_EQ(tags.at("Program:Main.Motor1.Mode").data_type, types::CipDataType::Dint);
  EXPECT_EQ(tags.at("Program:Main.Motor1.Status.Running").value, CipValue::of_bool(true));
  EXPECT_EQ(tags.at("Program:Main.Motor1.Speed").value.kind(), CipValue::Kind::Real);
}

// The motor's points and a plain DINT "Other" that no point is named after.
SimDeviceConfig motor_and_other() {
  SimDeviceConfig config;
  config.points = points_of(fixtures::kMotorPoints);
  config.extra_tags = {{"Other", types::CipDataType::Dint, 1, CipValue::of_dint(0), std::nullopt}};
  return config;
}

types::EnipConfig loopback_target(std::uint16_t port) {
  types::EnipConfig target;
  target.host = "127.0.0.1";
  target.port = port;
  return target;
}

// The write log entries and write reports, in the order received.
std::vector<std::string> write_events(const std::vector<std::string>& events) {
  // Keeps only write log lines and write reports, in the order received, so other log traffic does
  // not shift the positions the tests check.
  std::vector<std::string> writes;
  for (const auto& e : events)
    if (e.rfind("log write", 0) == 0 || e.rfind("written", 0) == 0) writes.push_back(e);
  return writes;
}

// Writes Other = each of `values` on one connection, and the speed reference
// 1500 right after the value at `ref_after`.
bool write_other_and_ref(const types::EnipConfig& target, std::vector<std::int32_t> values, std::size_t ref_after) {
  // The coroutine lambda takes its inputs by value so they live in its own frame. block_on runs it
  // to completion before returning.
  return rt::block_on([](types::EnipConfig cfg, std::vector<std::int32_t> vs, std::size_t after) -> rt::Task<bool> {
    auto client = co_await client::EnipClient::connect(cfg);
    // A failed connect reports false without attempting any write.
    if (!client) co_return false;
    // Named arguments: g++ 12 mishandles temporaries in a co_await's call.
    types::CipTag other{"Other", types::CipDataType::Dint, 1, std::nullopt};
    types::CipTag ref{"Program:Main.Motor1.SpeedReference", types::CipDataType::Real, 1, std::nullopt};
    bool ok = true;
    // Stops at the first failed write. The reference write goes right after the value at index
    // `after`: values {5} with after 0 send Other = 5, then SpeedReference = 1500.
    for (std::size_t i = 0; i < vs.size() && ok; ++i) {
      auto w = co_await client->write(other, CipValue::of_dint(vs[i]));
      ok = w.ok();
      if (ok && i == after) {
        auto r = co_await client->write(ref, CipValue::of_real(1500));
        ok = r.ok();
      }
    }
    co_await client->disconnect();
    co_return ok;
  }(target, std::move(values), ref_after));
}

TEST(SimDevice, ReportsAClientWriteToAPointAfterItsLogEntry) {
  Recorder recorder;
  auto device = start(motor_and_other(), recorder);
  ASSERT_TRUE(device);
  Running running{std::move(*device)};

  const auto target = loopback_target(running.device.port);
  const bool wrote = write_other_and_ref(target, {5}, 0);
  ASSERT_TRUE(wrote);
  ASSERT_TRUE(recorder.wait_for([](auto&, auto& events) { return has_event(events, "written "); }));
  const auto writes = write_events(recorder.events());
  // Exactly three events: the log line for Other, the log line for the reference write, then the
  // report for the point keyed speedRef, which comes after its own log line.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].rfind("log write Write Other = 5", 0), 0u) << writes[0];
  EXPECT_EQ(writes[1].rfind("log write Write Program:Main.Motor1.SpeedReference", 0), 0u) << writes[1];
  EXPECT_EQ(writes[2], "written speedRef=1500");
}

// Hundreds of entries per tick reach a batch taker in a few runs, in sending
// order, as many as fit a tick listed and the rest counted; a point's write
// report comes once, right after the line or count that holds its write.
TEST(SimDevice, ForwardsABusyLogInRunsInOrderWithEachWriteAfterItsEntry) {
  Recorder recorder;
  auto device = start(motor_and_other(), recorder, /*batched=*/true);
  ASSERT_TRUE(device);
  Running running{std::move(*device)};

  // 600 writes of Other with values 0..599, plus one reference write after value 300, make 601
  // write entries to account for.
  constexpr int kWrites = 600;
  const auto target = loopback_target(running.device.port);
  std::vector<std::int32_t> values(kWrites);
  std::iota(values.begin(), values.end(), 0);
  const bool wrote = write_other_and_ref(target, values, kWrites / 2);
  ASSERT_TRUE(wrote);
  // Every write is accounted for, listed or counted.
  auto accounted = [](const std::vector<std::string>& events) {
    long n = 0;
    for (const auto& e : write_events(events)) {
      long more = 0;
      if (std::sscanf(e.c_str(), "log write %ld more write entr", &more) == 1) n += more;
      else if (e.rfind("log write Write ", 0) == 0) ++n;
    }
    return n;
  };
  // Waits until all 601 writes are accounted for and the reference report has also arrived.
  ASSERT_TRUE(recorder.wait_for([&](auto&, auto& events) {
    return accounted(events) == kWrites + 1 && has_event(events, "written speedRef");
  }));

  const auto writes = write_events(recorder.events());
  // The walk checks four things: listed Other values rise strictly, which shows sending order is
  // kept; a listed reference line is followed at once by its report; the report appears once; and
  // a report for an unlisted reference write follows a count line.
  int last_listed = -1;
  bool ref_written = false;
  bool ref_listed = false;
  for (std::size_t at = 0; at < writes.size(); ++at) {
    const auto& e = writes[at];
    int value = 0;
    if (std::sscanf(e.c_str(), "log write Write Other = %d", &value) == 1) {
      EXPECT_GT(value, last_listed) << at << ": " << e;
      last_listed = value;
    } else if (e.rfind("log write Write Program:Main.Motor1.SpeedReference", 0) == 0) {
      ref_listed = true;
      ASSERT_LT(at + 1, writes.size());
      EXPECT_EQ(writes[at + 1], "written speedRef=1500");
    } else if (e == "written speedRef=1500") {
      EXPECT_FALSE(ref_written) << "reported twice";
      ref_written = true;
      if (!ref_listed) {
        EXPECT_NE(writes[at - 1].find(" more write entr"), std::string::npos) << writes[at - 1];
      }
    } else {
      // Any other write event must be a count line.
      EXPECT_NE(e.find(" more write entr"), std::string::npos) << at << ": " << e;
    }
  }
  EXPECT_TRUE(ref_written);
  // One run per tick and write report, not one per entry.
  EXPECT_LT(recorder.runs(), static_cast<std::size_t>(kWrites) / 10);
}

TEST(SimDevice, StopFreesBothPortsForTheNextStartAtOnce) {
  Recorder first;
  auto device = start({}, first);
  ASSERT_TRUE(device);
  const auto port = device->port;
  device->stop();
  rt::block_on(device->wait_closed());
  EXPECT_FALSE(device->is_running());
  {
    // Binding the same UDP port again succeeds only if the stopped responder has closed its
    // socket.
    UdpPeer probe(port);
    EXPECT_TRUE(probe.bound()) << "the responder's socket is still open";
  }
  // Snapshot of the first recorder's tick count, compared at the end to show that the stopped loop
  // no longer ticks.
  const auto ticks_after_stop = first.tick_count();

  Recorder second;
  SimDeviceConfig again;
  again.port = port;
  auto next = start(std::move(again), second);
  ASSERT_TRUE(next);
  Running running{std::move(*next)};
  EXPECT_EQ(running.device.port, port);
  UdpPeer peer;
  peer.send(port, packets::build_list_identity_request());
  EXPECT_TRUE(peer.receive(tarnwick_test::kRoomyLimit)) << "the new responder does not answer";
  ASSERT_TRUE(second.wait_for([](auto& ticks, auto&) { return ticks.size() >= 2; }));
  // The responder would have logged under this prefix had it failed to bind the reused port.
  EXPECT_FALSE(has_event(second.events(), "log server ListIdentity responder"));
  EXPECT_EQ(first.tick_count(), ticks_after_stop) << "the stopped device still ticks";
}

TEST(SimDevice, LogsAResponderThatCannotBind) {
  // A UDP port held by someone else, with its TCP number free.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The holder gets a free UDP port from the kernel. The TCP port with the same number may be in
    // use, in which case start fails and another port is tried, up to 20 times.
    UdpPeer holder;
    const auto port = holder.port();
    Recorder recorder;
    SimDeviceConfig config;
    config.bind_addr = "127.0.0.1";
    config.port = port;
    auto started = rt::block_on(EnipSimDevice::start(std::move(config), recorder.callbacks()));
    if (!started) continue;  // the TCP number was taken: try another
    Running running{std::move(*started)};
    // The bind failure is logged, not returned, because start succeeded.
    ASSERT_TRUE(recorder.wait_for([](auto&, auto& events) { return has_event(events, "log server ListIdentity"); }));
    const auto events = recorder.events();
    EXPECT_TRUE(has_event(events, "log server ENIP server listening"));
    EXPECT_TRUE(has_event(events, "log server ListIdentity responder could not bind 127.0.0.1:" +
                                      std::to_string(port) + ": "));
    // The adapter itself runs on.
    ASSERT_TRUE(recorder.wait_for([](auto& ticks, auto&) { return ticks.size() >= 2; }));
    return;
  }
  FAIL() << "no free port pair found";
}

TEST(SimDevice, StartFailsWhenTheTcpPortIsTakenAndLeavesNothingRunning) {
  Recorder first;
  auto device = start({}, first);
  ASSERT_TRUE(device);
  Running running{std::move(*device)};
  Recorder second;
  SimDeviceConfig config;
  config.bind_addr = "127.0.0.1";
  config.port = running.device.port;
  // The TCP port is already held by the running device, so this start must fail.
  auto clash = rt::block_on(EnipSimDevice::start(std::move(config), second.callbacks()));
  ASSERT_FALSE(clash.ok());
  EXPECT_FALSE(clash.error().message().empty());
  // Gives any loop that started by mistake time to tick or log before the checks below.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(second.tick_count(), 0u);
  EXPECT_TRUE(second.events().empty());
}

// set_by_name only touches a tag whose name matches exactly: "tag2" in lower case adds nothing, so
// there are still 3 tags. A BOOL value replaces the value of a REAL tag while its declared type
// stays Real, and the point built on it reports 1.
TEST(SimDevice, SetByNameReplacesAnyValueOfAnExistingTagOnly) {
  Recorder recorder;
  SimDeviceConfig config;
  config.points = points_of(fixtures::kDefaultPoints);
  auto device = start(std::move(config), recorder);
  ASSERT_TRUE(device);
  Running running{std::move(*device)};
  rt::block_on(running.device.set_by_name("Program:Main.Tag2", CipValue::of_bool(true)));
  rt::block_on(running.device.set_by_name("Program:Main.tag2", CipValue::of_dint(9)));
  auto tags = rt::block_on([](ServerStatePtr s) -> rt::Task<TagTable> {
    auto locked = co_await s->tags.lock();
    co_return *locked;
  }(running.device.server_state));
  EXPECT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags.at("Program:Main.Tag2").value, CipValue::of_bool(true));
  EXPECT_EQ(tags.at("Program:Main.Tag2").data_type, types::CipDataType::Real);
  ASSERT_TRUE(recorder.wait_for([](auto& ticks, auto&) {
    return !ticks.empty() && ticks.back().points.size() == 3 && ticks.back().points[1].value == 1;
  }));
}

}  // namespace
}  // namespace zel_enip::sim::device_test
