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

#include <algorithm>
#include <atomic>
#include <chrono>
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

namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
namespace shell = platform::shell;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTripsPerIteration = 40000;
constexpr char kTagName[] = "Bench";

platform::Bytes read_request() { return *pk::build_send_rr_data(0, *pk::build_read_tag_request(kTagName, 1)); }
// The adapter's reply: 24 + 16 + CC 00 00 00 C4 00 and 4 value bytes.
constexpr std::size_t kReplySize = 24 + 16 + 10;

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
  void evaluate(shell::ViewId, const std::string& script) override { bytes += script.size(); }
  bool has_window(std::string_view) override { return true; }
  platform::Result<void> create_window(const shell::WindowSpec&) override { return {}; }
  platform::Result<void> focus_window(std::string_view) override { return {}; }
  platform::Result<void> close_window(std::string_view) override { return {}; }
  platform::Result<void> set_window_size_px(std::string_view, std::uint32_t, std::uint32_t) override { return {}; }
  platform::Result<void> center_window(std::string_view) override { return {}; }
  std::optional<shell::MonitorInfo> primary_monitor() override { return std::nullopt; }
  std::size_t bytes = 0;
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

void run_clients(benchmark::State& state, const char* series, std::uint16_t port) {
  const int clients = static_cast<int>(state.range(0));
  const int per_client = std::max(100, kRoundTripsPerIteration / clients);
  const auto request = read_request();
  std::vector<double> latencies;
  double rps_sum = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
    std::atomic<int> ready{0};
    std::atomic<int> failed{0};
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        const int fd = bench_raw::connect_loopback(port);
        std::vector<std::uint8_t> reply(kReplySize);
        auto& mine = per[static_cast<std::size_t>(c)];
        mine.reserve(static_cast<std::size_t>(per_client));
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; fd >= 0 && i < per_client; ++i) {
          const auto t0 = Clock::now();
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
      state.SkipWithError(refused.load() != 0 ? "a client could not connect" : "a client lost its connection");
      return;
    }
    state.SetIterationTime(seconds);
    const double rps = static_cast<double>(clients) * per_client / seconds;
    rps_sum += rps;
    bench_figures::record(series, clients, rps / 1000.0);
    for (auto& v : per) latencies.insert(latencies.end(), v.begin(), v.end());
  }
  std::sort(latencies.begin(), latencies.end());
  const double p99 = latencies[latencies.size() * 99 / 100];
  state.counters["rps"] = rps_sum / static_cast<double>(state.iterations());
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = p99;
  bench_figures::record(std::string(series) + " p99", clients, p99);
}

void BM_RawEcho(benchmark::State& state) { run_clients(state, "echo", start_echo()); }
void BM_ServerStartReadTag(benchmark::State& state) { run_clients(state, "server_start", start_server_command()); }
void BM_SimStartReadTag(benchmark::State& state) { run_clients(state, "sim_start", start_sim_command()); }

#define CONNECTIONS Arg(1)->Arg(8)->Arg(64)->Arg(256)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_RawEcho)->CONNECTIONS;
BENCHMARK(BM_ServerStartReadTag)->CONNECTIONS;
BENCHMARK(BM_SimStartReadTag)->CONNECTIONS;
#undef CONNECTIONS

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Judged by: server rps / echo rps (goal >= 0.8 on 1 connection, >= 0.5 on 8
  // and 64), p99 at 64 connections (< 2 ms), and no fall from 64 to 256.
  const std::vector<long> connections = {1, 8, 64, 256};
  bench_figures::print_ratios("k round trips/s, server_start against the echo", "server_start", "echo", connections, "k");
  bench_figures::print_ratios("k round trips/s, sim_start against the echo", "sim_start", "echo", connections, "k");
  bench_figures::print_ratios("p99 latency", "server_start p99", "echo p99", connections, "us");
  bench_figures::print_ratios("p99 latency", "sim_start p99", "echo p99", connections, "us");
  bench_figures::print_load_average();
  return 0;
}
