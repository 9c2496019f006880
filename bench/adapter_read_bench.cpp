// Read Tag round trips against the simulated adapter with 1, 8 and 64 clients,
// beside a raw loopback TCP echo of the same frame sizes on the same runtime.
// Counters: rps (round trips per second, all clients), p50_us and p99_us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/task.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/server/server.hpp"

namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTripsPerClientTotal = 40000;

platform::Bytes read_request() { return *pk::build_send_rr_data(0, *pk::build_read_tag_request("Bench", 1)); }
// The adapter's reply: 24 + 16 + CC 00 00 00 C4 00 and 4 value bytes.
constexpr std::size_t kReplySize = 24 + 16 + 10;

struct EchoServer {
  tcp::acceptor acceptor{rt::pool().get_executor()};
  std::uint16_t port = 0;
};

rt::Task<void> echo_connection(tcp::socket s, std::size_t request_size) {
  constexpr auto tok = asio::experimental::as_tuple(asio::use_awaitable);
  s.set_option(tcp::no_delay(true));
  std::vector<std::uint8_t> in(request_size), out(kReplySize, 0x5A);
  for (;;) {
    auto [ec, n] = co_await asio::async_read(s, asio::buffer(in), tok);
    if (ec) co_return;
    auto [wec, w] = co_await asio::async_write(s, asio::buffer(out), tok);
    if (wec) co_return;
  }
}

rt::Task<void> echo_accept(std::shared_ptr<EchoServer> server, std::size_t request_size) {
  constexpr auto tok = asio::experimental::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [ec, s] = co_await server->acceptor.async_accept(tok);
    if (ec) co_return;
    rt::spawn("echo", echo_connection(std::move(s), request_size));
  }
}

std::uint16_t start_echo() {
  static std::shared_ptr<EchoServer> server = [] {
    auto s = std::make_shared<EchoServer>();
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    s->acceptor.open(ep.protocol());
    s->acceptor.bind(ep);
    s->acceptor.listen();
    s->port = s->acceptor.local_endpoint().port();
    rt::spawn("echo_accept", echo_accept(s, read_request().size()));
    return s;
  }();
  return server->port;
}

std::uint16_t start_adapter() {
  static auto server = [] {
    auto started = rt::block_on(zel_enip::server::start_enip_server(
        zel_enip::types::EnipServerConfig{0, "127.0.0.1"},
        {{"Bench", zel_enip::types::CipDataType::Dint, 1, zel_enip::types::CipValue::of_dint(7), {}}}, {}));
    if (!started) std::abort();
    return std::make_shared<zel_enip::server::StartedServer>(std::move(*started));
  }();
  // Nobody reads the log here: keep it from filling up with read entries.
  while (server->log_rx.try_recv()) {
  }
  return server->local_endpoint.port();
}

void run_clients(benchmark::State& state, std::uint16_t port) {
  const int clients = static_cast<int>(state.range(0));
  const int per_client = std::max(200, kRoundTripsPerClientTotal / clients);
  const auto request = read_request();
  std::vector<double> latencies;
  double rps_sum = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> per(static_cast<std::size_t>(clients));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        asio::io_context io;
        tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        s.set_option(tcp::no_delay(true));
        std::vector<std::uint8_t> reply(kReplySize);
        auto& mine = per[static_cast<std::size_t>(c)];
        mine.reserve(static_cast<std::size_t>(per_client));
        ++ready;
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < per_client; ++i) {
          const auto t0 = Clock::now();
          asio::write(s, asio::buffer(request));
          asio::read(s, asio::buffer(reply));
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    }
    while (ready.load() < clients) std::this_thread::yield();
    const auto t0 = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    rps_sum += static_cast<double>(clients) * per_client / seconds;
    for (auto& v : per) latencies.insert(latencies.end(), v.begin(), v.end());
    if (port != start_echo()) start_adapter();
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["rps"] = rps_sum / static_cast<double>(state.iterations());
  state.counters["p50_us"] = latencies[latencies.size() / 2];
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

void BM_AdapterReadTag(benchmark::State& state) { run_clients(state, start_adapter()); }
void BM_RawEcho(benchmark::State& state) { run_clients(state, start_echo()); }

BENCHMARK(BM_RawEcho)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdapterReadTag)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
