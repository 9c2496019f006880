// Soak of the simulated adapter: well-behaved clients write their own DINT tag
// and read it back, first alone, then while hostile clients send malformed
// traffic. Judged by: no lost or mixed write, the server's memory bounded, and
// the well-behaved rate during the attack as a fraction of the rate before it.
// Clients are blocking sockets on their own threads, outside our runtime.
//
//   adapter_soak_bench [--seconds N] [--clients N] [--hostile N]
// The first quarter of the time (at least 2 s) runs without the attack.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/server/server.hpp"

namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
namespace types = zel_enip::types;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using platform::Bytes;

struct Options {
  double seconds = 60;
  int clients = 256;
  int hostile = 32;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (flag == "--seconds") o.seconds = v;
    else if (flag == "--clients") o.clients = static_cast<int>(v);
    else if (flag == "--hostile") o.hostile = static_cast<int>(v);
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      std::exit(2);
    }
  }
  return o;
}

std::string tag_name(int i) { return "Client" + std::to_string(i); }

double rss_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A blocking connection whose reads and writes give up after 2 s.
struct Conn {
  asio::io_context io;
  tcp::socket s{io};
  bool open(std::uint16_t port) {
    std::error_code ec;
    s.close(ec);
    s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    timeval tv{2, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    s.set_option(tcp::no_delay(true), ec);
    return true;
  }
  bool send(platform::ByteView b) {
    std::error_code ec;
    asio::write(s, asio::buffer(b.data(), b.size()), ec);
    return !ec;
  }
  // One whole frame, or empty.
  Bytes frame() {
    Bytes f(24);
    std::error_code ec;
    asio::read(s, asio::buffer(f), ec);
    if (ec) return {};
    f.resize(24 + platform::load_u16le(f.data() + 2));
    asio::read(s, asio::buffer(f.data() + 24, f.size() - 24), ec);
    if (ec) return {};
    return f;
  }
};

struct Totals {
  std::atomic<bool> attack{false};
  std::atomic<bool> stop{false};
  std::atomic<long> before_ops{0};
  std::atomic<long> attack_ops{0};
  std::atomic<long> lost{0};
  std::atomic<long> mixed{0};
  std::atomic<long> failed_reads{0};
  std::atomic<long> reconnects{0};
  std::atomic<long> hostile_frames{0};
};

void well_behaved(int id, std::uint16_t port, Totals& t) {
  Conn c;
  std::uint32_t session = 0;
  auto connect = [&] {
    if (!c.open(port) || !c.send(pk::build_register_session_request())) return false;
    const auto r = c.frame();
    if (r.size() < 8) return false;
    session = platform::load_u32le(r.data() + 4);
    return true;
  };
  if (!connect()) {
    ++t.lost;
    return;
  }
  const auto name = tag_name(id);
  const auto read = *pk::build_send_rr_data(session, *pk::build_read_tag_request(name, 1));
  for (std::int32_t n = 0; !t.stop.load(std::memory_order_relaxed); ++n) {
    const std::int32_t value = id * 1'000'000 + (n % 1'000'000);
    const auto write =
        *pk::build_send_rr_data(session, *pk::build_write_tag_request(name, types::CipValue::of_dint(value), 1));
    const bool sent = c.send(write);
    const auto wr = sent ? c.frame() : Bytes{};
    if (wr.size() != 44 || wr[42] != 0) {
      // A write without its success reply counts as lost; start over.
      ++t.lost;
      ++t.reconnects;
      if (!connect()) return;
      continue;
    }
    const auto rr = c.send(read) ? c.frame() : Bytes{};
    const bool same = rr.size() == 50 && rr[42] == 0 && rr[44] == 0xC4 &&
                      static_cast<std::int32_t>(platform::load_u32le(rr.data() + 46)) == value;
    if (!same) {
      // Another value read back is a mixed write; no reply at all, a failed read.
      ++(rr.empty() ? t.failed_reads : t.mixed);
      ++t.reconnects;
      if (!connect()) return;
      continue;
    }
    (t.attack.load(std::memory_order_relaxed) ? t.attack_ops : t.before_ops).fetch_add(1, std::memory_order_relaxed);
  }
}

Bytes forward_open_frame(std::uint32_t session, std::uint16_t serial) {
  types::ForwardOpenParams p;
  p.connection_serial = serial;
  p.t_to_o_connection_id = serial;
  p.t_to_o_rpi_us = 20'000;
  p.connection_path = {0x01, 0x00, 0x20, 0x04, 0x24, 0x64};
  return *pk::build_send_rr_data(session, *pk::build_forward_open_request(p));
}

// Cycles through kinds of bad behaviour, reconnecting whenever the server
// closes: random bytes, frames that promise more than they send, random CIP in
// valid frames, floods never read, Forward Open floods, connect churn.
void hostile(int id, std::uint16_t port, Totals& t) {
  std::mt19937 rng(static_cast<unsigned>(id) * 7919U + 1U);
  auto bytes = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  };
  Conn c;
  for (int round = 0; !t.stop.load(std::memory_order_relaxed); ++round) {
    if (!c.open(port)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int kind = (id + round) % 6;
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until && !t.stop.load(std::memory_order_relaxed)) {
      bool ok = true;
      switch (kind) {
        case 0:  // garbage
          ok = c.send(bytes(1 + rng() % 4096));
          break;
        case 1: {  // a header that promises a large body, then a trickle
          auto h = *pk::build_enip_header(pk::kCmdSendRRData, 0, {});
          h[2] = 0xFF;
          h[3] = 0xFF;
          ok = c.send(h) && c.send(bytes(100));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          break;
        }
        case 2: {  // random CIP inside well-formed frames, replies read
          ok = c.send(*pk::build_send_rr_data(0, bytes(1 + rng() % 600)));
          ok = ok && !c.frame().empty();
          break;
        }
        case 3:  // a request flood whose replies are never read
          ok = c.send(*pk::build_send_rr_data(0, *pk::build_read_tag_request(tag_name(0), 1)));
          break;
        case 4:  // Forward Opens past every cap, their I/O never read
          ok = c.send(forward_open_frame(0, static_cast<std::uint16_t>(rng())));
          break;
        default:  // connect churn
          ok = false;
          break;
      }
      ++t.hostile_frames;
      if (!ok) break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::vector<types::CipTagDef> defs;
  for (int i = 0; i < o.clients; ++i) defs.push_back({tag_name(i), types::CipDataType::Dint, 1, types::CipValue::of_dint(-1), {}});
  auto started = rt::block_on(zel_enip::server::start_enip_server(types::EnipServerConfig{0, "127.0.0.1"}, defs, {}));
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().message().c_str());
    return 1;
  }
  auto& server = *started;
  const auto port = server.local_endpoint.port();
  // Nobody reads the activity log here; it is bounded and drops what it cannot hold.

  Totals t;
  std::vector<std::thread> good;
  for (int i = 0; i < o.clients; ++i) good.emplace_back(well_behaved, i, port, std::ref(t));
  const double before_s = std::max(2.0, o.seconds / 4);
  const double attack_s = std::max(1.0, o.seconds - before_s);

  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every client connected
  const long warm = t.before_ops.load();
  const double rss_before = rss_mb();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(before_s));
  const double before_rate = static_cast<double>(t.before_ops.load() - warm) /
                             std::chrono::duration<double>(Clock::now() - t0).count();

  t.attack = true;
  std::vector<std::thread> bad;
  for (int i = 0; i < o.hostile; ++i) bad.emplace_back(hostile, i, port, std::ref(t));
  const auto t1 = Clock::now();
  double rss_peak = rss_mb();
  while (Clock::now() - t1 < std::chrono::duration<double>(attack_s)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    rss_peak = std::max(rss_peak, rss_mb());
  }
  const double attack_rate =
      static_cast<double>(t.attack_ops.load()) / std::chrono::duration<double>(Clock::now() - t1).count();
  t.stop = true;
  for (auto& th : bad) th.join();
  for (auto& th : good) th.join();
  const double rss_after = rss_mb();

  const double fraction = before_rate > 0 ? attack_rate / before_rate : 0;
  std::printf("clients %d, hostile %d, %.0f s before + %.0f s attack\n", o.clients, o.hostile, before_s, attack_s);
  std::printf("well-behaved write+read-back pairs/s: before %.0f, during attack %.0f\n", before_rate, attack_rate);
  std::printf("attack fraction (during / before): %.2f\n", fraction);
  std::printf("lost writes: %ld, mixed writes: %ld, failed reads: %ld, reconnects: %ld, hostile frames sent: %ld\n",
              t.lost.load(), t.mixed.load(), t.failed_reads.load(), t.reconnects.load(), t.hostile_frames.load());
  std::printf("process RSS MB: before attack %.1f, peak during %.1f, after %.1f\n", rss_before, rss_peak, rss_after);
  std::printf("load average: %s\n", load_average().c_str());
  server.shutdown.send(true);
  const bool ok = t.lost.load() == 0 && t.mixed.load() == 0 && rss_peak - rss_before < 256;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}
