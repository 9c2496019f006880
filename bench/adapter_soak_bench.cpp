// Soak of the simulated adapter: well-behaved clients write their own DINT tag
// and read it back, first alone, then while hostile clients send malformed
// traffic. Judged by: no lost or mixed write, the server's memory bounded, and
// the well-behaved rate during the attack as a fraction of the rate before it.
// Clients are blocking sockets on their own threads, outside our runtime.
//
//   adapter_soak_bench [--seconds N] [--clients N] [--hostile N] [--kinds MASK]
// The first quarter of the time (at least 2 s) runs without the attack.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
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

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/server/server.hpp"

namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
namespace types = zel_enip::types;
using Clock = std::chrono::steady_clock;
using platform::Bytes;

struct Options {
  double seconds = 60;
  int clients = 256;
  int hostile = 32;
  // Which kinds of bad behaviour the hostile clients take turns at (bits 0-5).
  unsigned kinds = 0x3F;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const double v = std::atof(argv[i + 1]);
    if (flag == "--seconds") o.seconds = v;
    else if (flag == "--clients") o.clients = static_cast<int>(v);
    else if (flag == "--hostile") o.hostile = static_cast<int>(v);
    else if (flag == "--kinds") o.kinds = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      std::exit(2);
    }
  }
  return o;
}

std::string tag_name(int i) { return "Client" + std::to_string(i); }

long thread_cpu_us() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

long process_cpu_us() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000L + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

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

// A blocking raw socket whose reads and writes give up after 2 s.
struct Conn {
  int fd = -1;
  ~Conn() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open(std::uint16_t port) {
    close();
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  bool send(platform::ByteView b) {
    for (std::size_t at = 0; at < b.size();) {
      const auto n = ::send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool recv_exact(std::uint8_t* out, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
      const auto got = ::recv(fd, out + at, n - at, 0);
      if (got <= 0) return false;
      at += static_cast<std::size_t>(got);
    }
    return true;
  }
  // One whole frame, or empty.
  Bytes frame() {
    Bytes f(24);
    if (!recv_exact(f.data(), 24)) return {};
    f.resize(24 + platform::load_u16le(f.data() + 2));
    if (!recv_exact(f.data() + 24, f.size() - 24)) return {};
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
  // CPU time of the client threads themselves, in microseconds.
  std::atomic<long> hostile_cpu_us{0};
  std::atomic<long> good_cpu_us{0};
};

void well_behaved(int id, std::uint16_t port, Totals& t) {
  struct Cpu {
    Totals& t;
    ~Cpu() { t.good_cpu_us += thread_cpu_us(); }
  } cpu{t};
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
void hostile(int id, std::uint16_t port, unsigned kinds, Totals& t) {
  struct Cpu {
    Totals& t;
    ~Cpu() { t.hostile_cpu_us += thread_cpu_us(); }
  } cpu{t};
  std::mt19937 rng(static_cast<unsigned>(id) * 7919U + 1U);
  // Random bytes come from one pool made up front, so the attackers spend their
  // time sending, not drawing random numbers.
  Bytes pool(1 << 16);
  for (auto& x : pool) x = static_cast<std::uint8_t>(rng());
  auto bytes = [&](std::size_t n) {
    const std::size_t at = rng() % (pool.size() - n);
    return platform::ByteView(pool.data() + at, n);
  };
  const Bytes flood = *pk::build_send_rr_data(0, *pk::build_read_tag_request(tag_name(0), 1));
  const Bytes open_io = forward_open_frame(0, static_cast<std::uint16_t>(id));
  Conn c;
  for (int round = 0; !t.stop.load(std::memory_order_relaxed); ++round) {
    if (!c.open(port)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int kind = (id + round) % 6;
    while ((kinds >> kind & 1U) == 0) kind = (kind + 1) % 6;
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
          ok = c.send(flood);
          break;
        case 4:  // Forward Opens past every cap, their I/O never read
          ok = c.send(open_io);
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
  for (int i = 0; i < o.hostile; ++i) bad.emplace_back(hostile, i, port, o.kinds, std::ref(t));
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
  const double total_cpu = static_cast<double>(process_cpu_us()) / 1e6;
  const double hostile_cpu = static_cast<double>(t.hostile_cpu_us.load()) / 1e6;
  const double good_cpu = static_cast<double>(t.good_cpu_us.load()) / 1e6;

  const double fraction = before_rate > 0 ? attack_rate / before_rate : 0;
  std::printf("clients %d, hostile %d, %.0f s before + %.0f s attack\n", o.clients, o.hostile, before_s, attack_s);
  std::printf("well-behaved write+read-back pairs/s: before %.0f, during attack %.0f\n", before_rate, attack_rate);
  std::printf("attack fraction (during / before): %.2f\n", fraction);
  std::printf("lost writes: %ld, mixed writes: %ld, failed reads: %ld, reconnects: %ld, hostile frames sent: %ld\n",
              t.lost.load(), t.mixed.load(), t.failed_reads.load(), t.reconnects.load(), t.hostile_frames.load());
  std::printf("process RSS MB: before attack %.1f, peak during %.1f, after %.1f\n", rss_before, rss_peak, rss_after);
  std::printf("CPU s: hostile client threads %.1f, well-behaved client threads %.1f, server and the rest %.1f\n",
              hostile_cpu, good_cpu, total_cpu - hostile_cpu - good_cpu);
  std::printf("load average: %s\n", load_average().c_str());
  server.shutdown.send(true);
  const bool ok = t.lost.load() == 0 && t.mixed.load() == 0 && rss_peak - rss_before < 256;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}
