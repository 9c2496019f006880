#include "zel_enip/client/discovery.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/task.hpp"
#include "tests/support/readable_within.hpp"
#include "tests/support/test_limits.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/list_identity.hpp"
#include "zel_enip/types/json.hpp"

namespace zel_enip::client::discovery_test {
namespace {

using tarnwick_test::kRoomyLimit;
using tarnwick_test::kRunOutLimit;
// A collection window that a responder's replies should reach in: it is
// always waited out, so it has room but no more.
constexpr std::uint64_t kWindowMs = std::chrono::milliseconds(kRunOutLimit).count();

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using namespace std::chrono_literals;
using udp = asio::ip::udp;
using platform::Bytes;

// This system's own reply layout with the given serial number and name.
Bytes identity_reply(std::uint32_t serial, const std::string& name) {
  platform::ByteWriter item;
  item.u16(1).u16(14).u16(80).u8(20).u8(11).u16(0x0020).u32(serial).u8(static_cast<std::uint8_t>(name.size()));
  item.bytes(platform::ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  if ((15 + name.size()) % 2 != 0) item.u8(0);
  item.u8(3);
  const Bytes body = std::move(item).take();
  platform::ByteWriter data;
  data.u32(0).u16(0).u16(1).u16(0x000C).u16(static_cast<std::uint16_t>(body.size())).bytes(body);
  const Bytes d = std::move(data).take();
  platform::ByteWriter frame;
  frame.u16(pk::kCmdListIdentity).u16(static_cast<std::uint16_t>(d.size())).u32(0).u32(0).u64(0).u32(0).bytes(d);
  return std::move(frame).take();
}

// A UDP peer on 127.0.0.1 with several sockets (several source ports). When its
// first socket receives a request it sends each scripted datagram, from the
// socket named, to the request's sender. It stops after one request or 5 s.
class Responder {
 public:
  struct Send {
    std::size_t socket;
    Bytes bytes;
  };

  Responder(std::size_t sockets, std::vector<Send> script) : script_(std::move(script)) {
    for (std::size_t i = 0; i < sockets; ++i) {
      sockets_.emplace_back(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() { thread_.join(); }

  udp::endpoint target() const { return sockets_[0].local_endpoint(); }
  std::uint16_t port(std::size_t socket) const { return sockets_[socket].local_endpoint().port(); }
  const Bytes& request() const { return request_; }
  // Waits for the request to have been read.
  bool got_request() const {
    const auto until = std::chrono::steady_clock::now() + kRoomyLimit;
    while (!got_.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return got_.load();
  }

 private:
  void serve() {
    Bytes buffer(1024);
    udp::endpoint sender;
    std::error_code ec;
    if (!tarnwick_test::readable_within(sockets_[0].native_handle(), kRoomyLimit)) return;
    const std::size_t n = sockets_[0].receive_from(asio::buffer(buffer), sender, 0, ec);
    if (ec) return;
    request_.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    got_ = true;
    for (const auto& s : script_) sockets_[s.socket].send_to(asio::buffer(s.bytes), sender, 0, ec);
  }

  asio::io_context io_;
  std::vector<udp::socket> sockets_;
  std::vector<Send> script_;
  Bytes request_;
  std::atomic<bool> got_{false};
  std::thread thread_;
};

TEST(DiscoverDevices, ListsOneDevicePerSerialWithItsSendersAddress) {
  Responder peer(3, {
                        {1, identity_reply(0x1001, "First")},
                        {0, Bytes{0x63, 0x00, 0x01}},                  // junk
                        {2, identity_reply(0x1001, "Same serial")},   // later reply, same serial: dropped
                        {0, pk::build_list_identity_request()},       // not a reply
                        {2, identity_reply(0x2002, "Second")},
                        {0, pk::build_list_identity_response()},      // the simulated device
                    });
  const auto devices = rt::block_on(discover_devices(kWindowMs, peer.target())).devices;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].product_name, "First");
  EXPECT_EQ(devices[0].serial_number, 0x1001u);
  EXPECT_EQ(devices[0].host, "127.0.0.1");
  EXPECT_EQ(devices[0].port, peer.port(1));
  EXPECT_EQ(devices[0].vendor_name, "Rockwell Automation / Allen-Bradley");
  EXPECT_EQ(devices[1].product_name, "Second");
  EXPECT_EQ(devices[1].port, peer.port(2));
  EXPECT_EQ(devices[2].product_name, "ENIP-Sim");
  EXPECT_EQ(devices[2].port, peer.port(0));
  EXPECT_NE(devices[2].port, 44818);

  // One bare ListIdentity request.
  const Bytes& request = peer.request();
  ASSERT_EQ(request.size(), pk::kEnipHeaderSize);
  EXPECT_EQ(platform::load_u16le(request.data()), pk::kCmdListIdentity);
  EXPECT_EQ(platform::load_u16le(request.data() + 2), 0);
  EXPECT_EQ(platform::load_u32le(request.data() + 4), 0u);
}

TEST(DiscoverDevices, RepliesInThePublishedLayoutAreListed) {
  // Item count first; the identity item starts with protocol version and socket address.
  platform::ByteWriter item;
  item.u16(1).bytes(Bytes(16, 0)).u16(245).u16(12).u16(7).u8(2).u8(1).u16(0).u32(0xABCD).u8(3);
  item.bytes(Bytes{'P', 'L', 'C'}).u8(3);
  const Bytes body = std::move(item).take();
  platform::ByteWriter data;
  data.u16(1).u16(0x000C).u16(static_cast<std::uint16_t>(body.size())).bytes(body);
  const Bytes d = std::move(data).take();
  platform::ByteWriter frame;
  frame.u16(pk::kCmdListIdentity).u16(static_cast<std::uint16_t>(d.size())).u32(0).u32(0).u64(0).u32(0).bytes(d);

  Responder peer(1, {{0, std::move(frame).take()}});
  const auto devices = rt::block_on(discover_devices(kWindowMs, peer.target())).devices;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].vendor_name, "Siemens");
  EXPECT_EQ(devices[0].serial_number, 0xABCDu);
  EXPECT_EQ(devices[0].product_name, "PLC");
}

TEST(DiscoverDevices, NoAnswerGivesAnEmptyListAfterTheLimit) {
  Responder peer(1, {});
  const auto start = std::chrono::steady_clock::now();
  const auto devices = rt::block_on(discover_devices(250, peer.target())).devices;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(peer.got_request());
}

// Regression: a request that could not be sent was dropped silently, and the
// dialog said "no devices" after the whole limit. The answer now says why, at once.
TEST(DiscoverDevices, ARequestThatCannotBeSentSaysWhyAtOnce) {
  // An IPv6 destination for the IPv4 socket: refused locally, nothing leaves.
  const auto start = std::chrono::steady_clock::now();
  const auto window = std::chrono::milliseconds(2 * kRoomyLimit);
  const auto found =
      rt::block_on(discover_devices(window.count(), udp::endpoint(asio::ip::make_address("::1"), 44818)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, window / 2);
  EXPECT_TRUE(found.devices.empty());
  EXPECT_EQ(found.send_failure.value_or("none"),
            "The discovery broadcast could not be sent: Address family not supported by protocol");
}

TEST(DiscoverDevices, ZeroLimitStillSendsTheRequest) {
  Responder peer(1, {{0, identity_reply(1, "Late")}});
  const auto devices = rt::block_on(discover_devices(0, peer.target())).devices;
  EXPECT_TRUE(peer.got_request());
  EXPECT_TRUE(devices.empty() || devices[0].product_name == "Late");
}

TEST(DiscoverDevices, DeadlineIsClampedToTheClock) {
  using Clock = rt::Clock;
  const Clock::time_point now = Clock::now();
  struct Case {
    std::uint64_t timeout_ms;
    Clock::time_point deadline;
  };
  const std::vector<Case> cases = {
      {0, now},
      {3000, now + 3000ms},
      {std::numeric_limits<std::uint64_t>::max(), Clock::time_point::max()},
      {static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), Clock::time_point::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout_ms);
    EXPECT_EQ(discovery_deadline(now, c.timeout_ms), c.deadline);
  }
  // Near the end of the clock's range a modest limit is clamped too.
  const auto late = Clock::time_point::max() - 1s;
  EXPECT_EQ(discovery_deadline(late, 5000), Clock::time_point::max());
}

// Answers the first request with a stream of replies until stopped (at most 90 s):
// each with a new serial number, or all with the same one.
class Flood {
 public:
  explicit Flood(bool distinct) : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, distinct] {
      Bytes buffer(1024);
      udp::endpoint sender;
      std::error_code ec;
      if (!tarnwick_test::readable_within(socket_.native_handle(), kRoomyLimit)) return;
      socket_.receive_from(asio::buffer(buffer), sender, 0, ec);
      if (ec) return;
      const auto until = std::chrono::steady_clock::now() + 3 * kRoomyLimit;
      for (std::uint32_t serial = 1; !stop_.load() && std::chrono::steady_clock::now() < until; ++serial) {
        socket_.send_to(asio::buffer(identity_reply(distinct ? serial : 7, "Flood")), sender, 0, ec);
        ++sent_;
      }
    });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  udp::endpoint target() const { return socket_.local_endpoint(); }
  std::uint64_t sent() const { return sent_.load(); }

 private:
  asio::io_context io_;
  udp::socket socket_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

TEST(DiscoverDevices, AFloodOfRepliesIsCutAndEndsWithinTheLimit) {
  struct Case {
    const char* what;
    bool distinct;
    std::size_t cap;
    bool truncated;
    std::chrono::milliseconds window;
    std::chrono::milliseconds within;  // far less than the flood lasts
  };
  const Case cases[] = {
      // New serial numbers fill the list: it is cut and the collection ends there.
      {"distinct serials", true, 500, true, 2 * kRoomyLimit, kRoomyLimit},
      // One serial over and over never fills it: the deadline still ends the collection.
      {"one serial", false, 500, false, 2 * kRunOutLimit, 2 * kRunOutLimit + kRoomyLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flood flood(c.distinct);
    const auto start = std::chrono::steady_clock::now();
    const auto found = rt::block_on(discover_devices(c.window.count(), flood.target(), c.cap));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, c.within);
    EXPECT_EQ(found.truncated, c.truncated);
    EXPECT_EQ(found.devices.size(), c.truncated ? c.cap : 1u);
    EXPECT_GT(flood.sent(), c.cap);
  }
}

TEST(DiscoverDevices, AnswerStatesWhetherTheListWasCut) {
  Discovery found;
  found.devices.resize(1);
  found.truncated = true;
  const std::string text = platform::json::write_json(platform::json::to_json(found));
  EXPECT_EQ(text.substr(0, 12), R"({"devices":[)");
  EXPECT_NE(text.find(R"(],"truncated":true,"send_failure":null})"), std::string::npos) << text;
}

// ---- a real broadcast, inside a network namespace of its own -----------------

constexpr const char* kChildVariable = "TW_DISCOVERY_NAMESPACE_CHILD";

// Runs in the namespace only: a responder on 0.0.0.0:44818 answers the broadcast.
TEST(DiscoveryNamespaceChild, BroadcastReachesTheResponder) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only inside the namespace that the broadcast test makes";
  asio::io_context io;
  udp::socket responder(io, udp::endpoint(asio::ip::address_v4::any(), kListIdentityPort));
  std::thread serve([&] {
    Bytes buffer(1024);
    udp::endpoint sender;
    std::error_code ec;
    if (!tarnwick_test::readable_within(responder.native_handle(), kRoomyLimit)) return;
    responder.receive_from(asio::buffer(buffer), sender, 0, ec);
    if (!ec) responder.send_to(asio::buffer(pk::build_list_identity_response()), sender, 0, ec);
  });
  const auto devices = rt::block_on(discover_devices(kWindowMs)).devices;
  serve.join();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].product_name, "ENIP-Sim");
  EXPECT_EQ(devices[0].port, kListIdentityPort);
  EXPECT_EQ(devices[0].host, "127.0.0.1");
}

// Runs in the namespace only, which has no route for the broadcast.
TEST(DiscoveryNamespaceChild, UnroutedBroadcastSaysSo) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only inside the namespace that the broadcast test makes";
  const auto found = rt::block_on(discover_devices(1000));
  EXPECT_TRUE(found.devices.empty());
  EXPECT_EQ(found.send_failure.value_or("none"), "The discovery broadcast could not be sent: Network is unreachable");
}

int run_quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Runs this test program's child tests `filter` in a network namespace of its
// own, after `setup` there; nothing it sends leaves the namespace.
void run_in_namespace(const std::vector<std::string>& setup, const std::string& filter) {
  const std::string ns = "twdisc" + std::to_string(::getpid());
  if (::geteuid() != 0 || run_quiet("ip netns add " + ns) != 0) {
    GTEST_SKIP() << "network namespaces cannot be made here (needs root and iproute2's ip netns)";
  }
  struct Cleanup {
    std::string ns;
    ~Cleanup() { run_quiet("ip netns del " + ns); }
  } cleanup{ns};
  for (const auto& step : setup) ASSERT_EQ(run_quiet("ip netns exec " + ns + " " + step), 0) << step;

  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string command = "ip netns exec " + ns + " env " + kChildVariable + "=1 '" + std::string(self, n) +
                              "' --gtest_filter=" + filter + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) output += chunk;
  const int status = ::pclose(pipe.release());
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(DiscoveryBroadcast, InsideANetworkNamespace) {
  run_in_namespace({"ip link set lo up", "ip route add 255.255.255.255/32 dev lo"},
                   "DiscoveryNamespaceChild.BroadcastReachesTheResponder");
}

TEST(DiscoveryBroadcast, WithoutARouteInsideANetworkNamespace) {
  run_in_namespace({"ip link set lo up"}, "DiscoveryNamespaceChild.UnroutedBroadcastSaysSo");
}

}  // namespace
}  // namespace zel_enip::client::discovery_test
