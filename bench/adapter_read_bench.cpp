// Read Tag round trips against the simulated adapter with 1, 8, 64 and 256
// blocking clients, each on its own connection, beside a blocking raw echo of
// the same frame sizes (a thread per connection, nothing of our runtime): the
// floor. The adapter is started the way the page starts it: through the
// `server_start` command, whose log pump emits every entry through the real
// bridge to a page listening for "server-log", and through `sim_start`, whose
// update loop forwards the log every 250 ms. Counters: rps (round trips per
// second, all clients), p50_us and p99_us (one round trip). Prints, after the
// run, each server's median rps beside the echo's and their ratio.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/native/adapter_commands.hpp"
#include "app/native/sim_commands.hpp"
#include "bench/figures.hpp"
#include "bench/raw_socket.hpp"
#include "platform/runtime/task.hpp"
#include "platform/shell/bridge.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"
#include "zel_enip/packets/send_unit_data.hpp"

namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
namespace shell = platform::shell;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTripsPerIteration = 40000;
constexpr char kTagName[] = "Bench";
// The DINT the clients read; the page benchmark points them at a tag of the
// page's own simulator.
std::string read_tag = kTagName;

platform::Bytes read_request() { return *pk::build_send_rr_data(0, *pk::build_read_tag_request(read_tag, 1)); }
// The adapter's reply: 24 + 16 + CC 00 00 00 C4 00 and 4 value bytes.
constexpr std::size_t kReplySize = 24 + 16 + 10;

// What a client sends over and over after its set-up.
enum class Kind { ReadTag, ConnectedReadTag, GetAttributeSingle };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::ConnectedReadTag: return "sud";
    case Kind::GetAttributeSingle: return "gas";
    default: return "rr";
  }
}

Kind kind_of(std::string_view name) {
  if (name == "sud") return Kind::ConnectedReadTag;
  if (name == "gas") return Kind::GetAttributeSingle;
  return Kind::ReadTag;
}

// One frame, then its reply read by the header's length, or empty.
platform::Bytes round_trip(int fd, const platform::Bytes& request) {
  platform::Bytes reply(pk::kEnipHeaderSize);
  if (!bench_raw::write_all(fd, request.data(), request.size()) ||
      !bench_raw::read_exact(fd, reply.data(), reply.size())) {
    return {};
  }
  const auto header = *pk::parse_enip_header(reply);
  reply.resize(pk::kEnipHeaderSize + header.length);
  if (!bench_raw::read_exact(fd, reply.data() + pk::kEnipHeaderSize, header.length)) return {};
  return reply;
}

// The published Forward Open of a class 3 connection to the Message Router
// (as connected-messaging clients send it), unconnected in SendRRData.
platform::Bytes forward_open_request(std::uint32_t session) {
  platform::ByteWriter w;
  w.u8(0x54).u8(2).u8(0x20).u8(0x06).u8(0x24).u8(0x01);
  w.u8(0x0A).u8(0x0E);                    // priority/time tick, time-out ticks
  w.u32(0).u32(0x20000001);                // O->T id (the target's choice), T->O id
  w.u16(0x1234).u16(0x1337).u32(0xBE7C4);  // connection serial, vendor, originator serial
  w.u8(1).zeros(3);                        // time-out multiplier, reserved
  w.u32(100000).u16(0x43F4);               // O->T interval, point to point, 500 bytes
  w.u32(100000).u16(0x43F4);               // T->O
  w.u8(0xA3);                              // server, application triggered, class 3
  w.u8(3).u8(0x01).u8(0x00).u8(0x20).u8(0x02).u8(0x24).u8(0x01);
  return *pk::build_send_rr_data(session, w.view());
}

// A client's set-up and the frame it then sends; seq_at is where the frame's
// sequence count is (0: none).
struct ClientPlan {
  platform::Bytes request;
  std::size_t reply_size = kReplySize;
  std::size_t seq_at = 0;
  std::uint16_t seq = 0;
};

// RegisterSession, Forward Open and one exchange of the repeated frame (its
// reply's size learnt from it) where the kind needs them; false on failure.
bool plan_client(int fd, Kind kind, ClientPlan& plan) {
  if (kind == Kind::ReadTag) {
    plan.request = read_request();
    return true;
  }
  const auto registered = round_trip(fd, pk::build_register_session_request());
  if (registered.empty()) return false;
  const std::uint32_t session = pk::parse_enip_header(registered)->session_handle;
  if (kind == Kind::GetAttributeSingle) {
    plan.request = *pk::build_send_rr_data(session, pk::build_get_attribute_single_request(0x01, 1, 1));
  } else {
    const auto opened = round_trip(fd, forward_open_request(session));
    // Header, CPF (16), then D4 00 00 00 and the O->T id the adapter gives.
    constexpr std::size_t kIdAt = pk::kEnipHeaderSize + 16 + 4;
    if (opened.size() < kIdAt + 4 || opened[kIdAt - 4] != 0xD4 || opened[kIdAt - 2] != 0) return false;
    const std::uint32_t o_to_t = platform::load_u32le(opened.data() + kIdAt);
    plan.request = *pk::build_send_unit_data(session, o_to_t, 0, *pk::build_read_tag_request(kTagName, 1));
    // Header, CPF prefix (8), address item (8), data item header (4).
    plan.seq_at = pk::kEnipHeaderSize + 8 + 8 + 4;
  }
  const auto first = round_trip(fd, plan.request);
  if (first.size() <= pk::kEnipHeaderSize + 16) return false;
  plan.reply_size = first.size();
  return true;
}

// The floor: answers every request of the adapter's size with a reply of its size.
class BlockingEcho {
 public:
  BlockingEcho() : request_size_(read_request().size()) {
    listener_ = bench_raw::listen_loopback(port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        bench_raw::no_delay(fd);
        std::thread([fd, n = request_size_] {
          std::vector<std::uint8_t> in(n), out(kReplySize, 0x5A);
          while (bench_raw::read_exact(fd, in.data(), n) && bench_raw::write_all(fd, out.data(), out.size())) {
          }
          ::close(fd);
        }).detach();
      }
    });
    acceptor_.detach();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::size_t request_size_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

// A window system with one page that listens for "server-log": the bridge
// serialises every event and builds the page's script as in the program.
class PageBackend final : public shell::WindowBackend {
 public:
  void evaluate(shell::ViewId, const std::string& script) override {
    bytes += script.size();
    // A log pump that cannot keep up drops entries and says how many.
    static constexpr std::string_view kFull = "Activity log full: dropped ";
    for (auto at = script.find(kFull); at != std::string::npos; at = script.find(kFull, at + 1)) {
      dropped += std::strtoull(script.c_str() + at + kFull.size(), nullptr, 10);
    }
  }
  bool has_window(std::string_view) override { return true; }
  platform::Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  platform::Result<void> focus_window(std::string_view) override { return {}; }
  platform::Result<void> close_window(std::string_view) override { return {}; }
  platform::Result<void> set_window_size_px(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
  platform::Result<void> center_window(std::string_view) override { return {}; }
  std::optional<shell::MonitorInfo> primary_monitor() override { return std::nullopt; }
  std::size_t bytes = 0;
  std::atomic<std::uint64_t> dropped{0};
};

// The bridge with a UI thread of its own that drains it whenever it is woken.
class Shell {
 public:
  Shell() {
    bridge_ = std::make_shared<shell::Bridge>(
        nullptr, [](std::string_view, std::string_view) { return true; },
        [this] {
          std::lock_guard g(m_);
          woken_ = true;
          cv_.notify_one();
        });
    std::promise<void> attached;
    auto ready = attached.get_future();
    ui_ = std::thread([this, &attached] {
      bridge_->attach(&backend_);
      bridge_->view_added(1, "main");
      bridge_->page_message(
          1, R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"server-log","target":{"kind":"Any"},"handler":7}})");
      bridge_->drain();
      attached.set_value();
      for (;;) {
        std::unique_lock g(m_);
        cv_.wait(g, [this] { return woken_; });
        woken_ = false;
        g.unlock();
        bridge_->drain();
      }
    });
    ui_.detach();
    ready.wait();
  }
  std::shared_ptr<shell::AppHandle> app() { return bridge_->app(); }
  std::uint64_t log_entries_dropped() const { return backend_.dropped.load(); }

 private:
  std::shared_ptr<shell::Bridge> bridge_;
  PageBackend backend_;
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::thread ui_;
};

Shell& page_shell() {
  static auto* s = new Shell();
  return *s;
}

tarnwick_lib::CommandContext context(std::string_view command, tarnwick_lib::AppStatePtr state) {
  return {command, page_shell().app(), std::move(state)};
}

std::uint16_t start_echo() {
  static auto* echo = new BlockingEcho();
  return echo->port();
}

std::uint16_t start_server_command() {
  static const std::uint16_t port = [] {
    const std::uint16_t p = bench_raw::free_port();
    tarnwick_lib::ServerStartArgs args;
    args.config.port = p;
    args.config.bind_addr = "127.0.0.1";
    args.tags = {{kTagName, zel_enip::types::CipDataType::Dint, 1, zel_enip::types::CipValue::of_dint(7), {}}};
    // Kept for the whole run: the state holds the running server.
    static auto app_state = tarnwick_lib::make_app_state();
    auto started = rt::block_on(tarnwick_lib::server_start(context("server_start", app_state), std::move(args)));
    if (!started) std::abort();
    return p;
  }();
  return port;
}

std::uint16_t start_sim_command() {
  static const std::uint16_t port = [] {
    tarnwick_lib::SimStartArgs args;
    const std::uint16_t p = bench_raw::free_port();
    args.port = p;
    zel_enip::sim::SimPointDef point;
    point.key = "bench";
    point.name = kTagName;
    point.data_type = "DINT";
    point.base = 7;
    args.points = {point};
    static auto app_state = tarnwick_lib::make_app_state();
    auto started = rt::block_on(
        tarnwick_lib::simulator::sim_start_on("127.0.0.1", page_shell().app(), app_state, std::move(args)));
    if (!started) std::abort();
    return p;
  }();
  return port;
}

// The client side of one iteration, run by this program started again with
// --clients, in a session of its own: the scheduler then shares the processors
// between the clients and the server as between two programs, as it would
// with clients on other machines, instead of thread by thread, where 256
// client threads would outweigh a server's few loop threads many times over.
// Prints "ok <seconds> <p50 us> <p99 us>" or the reason it failed.
int clients_main(std::uint16_t port, int clients, int per_client, Kind kind) {
  std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int fd = bench_raw::connect_loopback(port);
      ClientPlan plan;
      if (fd >= 0 && !plan_client(fd, kind, plan)) {
        ::close(fd);
        fd = -1;
      }
      auto& request = plan.request;
      std::vector<std::uint8_t> reply(plan.reply_size);
      auto& mine = per[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(per_client));
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; fd >= 0 && i < per_client; ++i) {
        const auto t0 = Clock::now();
        // Every connected request has the next sequence count.
        if (plan.seq_at != 0) {
          ++plan.seq;
          request[plan.seq_at] = static_cast<std::uint8_t>(plan.seq);
          request[plan.seq_at + 1] = static_cast<std::uint8_t>(plan.seq >> 8);
        }
        if (!bench_raw::write_all(fd, request.data(), request.size()) ||
            !bench_raw::read_exact(fd, reply.data(), reply.size())) {
          ++failed;
          break;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      if (fd < 0) ++refused;
      if (fd >= 0) ::close(fd);
    });
  }
  while (ready.load() < clients) std::this_thread::yield();
  const auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (refused.load() != 0 || failed.load() != 0) {
    std::printf("%s\n", refused.load() != 0 ? "a client could not connect" : "a client lost its connection");
    return 0;
  }
  std::vector<double> latencies;
  for (auto& v : per) latencies.insert(latencies.end(), v.begin(), v.end());
  std::sort(latencies.begin(), latencies.end());
  std::printf("ok %.9f %.3f %.3f\n", seconds, latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]);
  return 0;
}

struct ClientRun {
  std::string error;
  double seconds = 0;
  double p50_us = 0;
  double p99_us = 0;
  // Processor time of the client program.
  double cpu_seconds = 0;
};

// This program's file, for starting it again: argv[0] where it names a path
// (under valgrind /proc/self/exe is the tool), otherwise /proc/self/exe.
std::string self_path = "/proc/self/exe";

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

ClientRun run_client_program(std::uint16_t port, int clients, int per_client, Kind kind) {
  ClientRun run;
  int out[2];
  if (::pipe(out) != 0) return {"pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> args = {"adapter_read_bench", "--clients", std::to_string(port), std::to_string(clients),
                                   std::to_string(per_client), kind_name(kind)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self_path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return {"the client program could not be started"};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  if (std::sscanf(text.c_str(), "ok %lf %lf %lf", &run.seconds, &run.p50_us, &run.p99_us) != 3) {
    run.error = text.empty() ? "the client program failed" : text;
  }
  return run;
}

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

void run_clients(benchmark::State& state, const char* series, std::uint16_t port, Kind kind = Kind::ReadTag) {
  const int clients = static_cast<int>(state.range(0));
  const int per_client = std::max(100, kRoundTripsPerIteration / clients);
  const auto dropped_before = page_shell().log_entries_dropped();
  std::vector<double> p50s;
  std::vector<double> p99s;
  double rps_sum = 0;
  double cpu_sum = 0;
  for (auto _ : state) {
    const double server_cpu0 = process_cpu_seconds();
    const auto run = run_client_program(port, clients, per_client, kind);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    cpu_sum += process_cpu_seconds() - server_cpu0 + run.cpu_seconds;
    state.SetIterationTime(run.seconds);
    const double rps = static_cast<double>(clients) * per_client / run.seconds;
    rps_sum += rps;
    bench_figures::record(series, clients, rps / 1000.0);
    bench_figures::record(std::string(series) + " p99", clients, run.p99_us);
    p50s.push_back(run.p50_us);
    p99s.push_back(run.p99_us);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["rps"] = rps_sum / static_cast<double>(state.iterations());
  state.counters["p50_us"] = median(p50s);
  state.counters["p99_us"] = median(p99s);
  // Both programs' processor time (clients' start-up included) per round trip:
  // less disturbed by other load than the rate, so a change of cost shows.
  state.counters["cpu_us"] = cpu_sum * 1e6 / (static_cast<double>(state.iterations()) * clients * per_client);
  // The pump's last batch reaches the page up to a gather pause later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  state.counters["log_dropped"] = static_cast<double>(page_shell().log_entries_dropped() - dropped_before);
}

void BM_RawEcho(benchmark::State& state) { run_clients(state, "echo", start_echo()); }
void BM_ServerStartReadTag(benchmark::State& state) { run_clients(state, "server_start", start_server_command()); }
void BM_SimStartReadTag(benchmark::State& state) { run_clients(state, "sim_start", start_sim_command()); }
// The same clients after a Forward Open, each request a connected Read Tag in
// SendUnitData with the next sequence count: judged against the unconnected
// Read Tag of BM_ServerStartReadTag on the same adapter.
void BM_ServerStartConnectedReadTag(benchmark::State& state) {
  run_clients(state, "server_start connected", start_server_command(), Kind::ConnectedReadTag);
}
// Get_Attribute_Single of the Identity object's vendor id, unconnected.
void BM_ServerStartGetAttributeSingle(benchmark::State& state) {
  run_clients(state, "server_start get_attribute_single", start_server_command(), Kind::GetAttributeSingle);
}

#define CONNECTIONS Arg(1)->Arg(8)->Arg(64)->Arg(256)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_RawEcho)->CONNECTIONS;
BENCHMARK(BM_ServerStartReadTag)->CONNECTIONS;
BENCHMARK(BM_SimStartReadTag)->CONNECTIONS;
BENCHMARK(BM_ServerStartConnectedReadTag)->CONNECTIONS;
BENCHMARK(BM_ServerStartGetAttributeSingle)->CONNECTIONS;
#undef CONNECTIONS

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 6 || argc == 7) && std::string_view(argv[1]) == "--clients") {
    if (argc == 7) read_tag = argv[6];
    return clients_main(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                        kind_of(argv[5]));
  }
  if (std::string_view(argv[0]).find('/') != std::string_view::npos) self_path = argv[0];
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Judged by: server rps / echo rps (goal >= 0.8 on 1 connection, >= 0.5 on 8
  // and 64), p99 at 64 connections (< 2 ms), and no fall from 64 to 256.
  const std::vector<long> connections = {1, 8, 64, 256};
  bench_figures::print_ratios("k round trips/s, server_start against the echo", "server_start", "echo", connections, "k");
  bench_figures::print_ratios("k round trips/s, sim_start against the echo", "sim_start", "echo", connections, "k");
  bench_figures::print_ratios("k round trips/s, Get_Attribute_Single against the echo",
                              "server_start get_attribute_single", "echo", connections, "k");
  // Judged by: connected / unconnected Read Tag on the same adapter (goal >= 0.95).
  bench_figures::print_ratios("k round trips/s, connected Read Tag (SendUnitData) against unconnected (SendRRData)",
                              "server_start connected", "server_start", connections, "k");
  bench_figures::print_ratios("p99 latency", "server_start p99", "echo p99", connections, "us");
  bench_figures::print_ratios("p99 latency", "sim_start p99", "echo p99", connections, "us");
  // No fall from 64 to 256 connections: 1 or more, judged beside the echo's own.
  std::printf("\nrate at 256 connections / rate at 64\n");
  for (const char* series : {"server_start", "sim_start", "echo"}) {
    const double at64 = bench_figures::median(series, 64);
    const double at256 = bench_figures::median(series, 256);
    if (at64 > 0 && at256 > 0) std::printf("%14s %8.2f\n", series, at256 / at64);
  }
  bench_figures::print_load_average();
  return 0;
}
