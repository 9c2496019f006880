// read_tags of 1, 10, 100 and 1,000 DINT tags against a minimal loopback
// responder, and beside it a raw TCP ping-pong of the same frame sizes with
// blocking sockets: the floor that the client's own cost is measured against.
// Prints, after the run, the median time per tag of each and their ratio.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/figures.hpp"
#include "bench/raw_socket.hpp"

#include "platform/runtime/task.hpp"
#include "zel_enip/client/enip_client.hpp"
#include "zel_enip/packets/cip_requests.hpp"
#include "zel_enip/packets/cpf.hpp"
#include "zel_enip/packets/encapsulation.hpp"

namespace {

namespace rt = platform::rt;
namespace pk = zel_enip::packets;
using platform::Bytes;

using bench_raw::no_delay;
using bench_raw::read_exact;
using bench_raw::write_all;

// Answers RegisterSession and every SendRRData with a DINT Read Tag reply,
// one blocking thread per connection; the reply echoes the request's context.
class Responder {
 public:
  Responder() {
    listener_ = bench_raw::listen_loopback(port_, 8);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Responder() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : workers_) t.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      no_delay(fd);
      workers_.emplace_back([fd] { serve(fd); });
    }
  }
  static void serve(int fd) {
    Bytes frame(pk::kEnipHeaderSize);
    // Read Tag reply: CC 00 00 00, type C4 00, the value.
    const Bytes cip{0xCC, 0x00, 0x00, 0x00, 0xC4, 0x00, 0x2A, 0x00, 0x00, 0x00};
    const Bytes reply_data = *pk::build_send_rr_data_body(cip);
    for (;;) {
      frame.resize(pk::kEnipHeaderSize);
      if (!read_exact(fd, frame.data(), frame.size())) break;
      const auto header = *pk::parse_enip_header(frame);
      frame.resize(pk::kEnipHeaderSize + header.length);
      if (!read_exact(fd, frame.data() + pk::kEnipHeaderSize, header.length)) break;
      pk::EnipHeader out = header;
      ByteWriterReply reply;
      if (header.command == pk::kCmdRegisterSession) {
        out.session_handle = 0x1234;
        reply.write(out, pk::kRegisterSessionData);
      } else if (header.command == pk::kCmdSendRRData) {
        reply.write(out, reply_data);
      } else {
        continue;
      }
      if (!write_all(fd, reply.bytes.data(), reply.bytes.size())) break;
    }
    ::close(fd);
  }
  struct ByteWriterReply {
    Bytes bytes;
    void write(pk::EnipHeader header, platform::ByteView data) {
      platform::ByteWriter w;
      header.length = static_cast<std::uint16_t>(data.size());
      pk::write_enip_header(w, header);
      w.bytes(data);
      bytes = std::move(w).take();
    }
  };

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

Responder& responder() {
  static Responder r;
  return r;
}

std::vector<zel_enip::types::CipTag> dint_tags(std::size_t n) {
  std::vector<zel_enip::types::CipTag> tags;
  for (std::size_t i = 0; i < n; ++i) tags.push_back({"Tag_" + std::to_string(i), {}, 1, {}});
  return tags;
}

using BenchClock = std::chrono::steady_clock;

// The per_tag counter, and the same figure in µs kept for the ratios.
void set_per_tag(benchmark::State& state, const char* series, std::size_t tags, BenchClock::time_point began) {
  state.counters["per_tag"] = benchmark::Counter(static_cast<double>(state.iterations() * tags),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (state.iterations() == 0) return;
  const double us = std::chrono::duration<double, std::micro>(BenchClock::now() - began).count();
  bench_figures::record(series, static_cast<long>(tags), us / static_cast<double>(state.iterations() * tags));
}

// A client registered with the responder, or nothing (the state then says why).
std::optional<zel_enip::client::EnipClient> connect_client(benchmark::State& state) {
  zel_enip::types::EnipConfig config;
  config.host = "127.0.0.1";
  config.port = responder().port();
  auto connected = rt::block_on(zel_enip::client::EnipClient::connect(config));
  if (!connected) {
    state.SkipWithError(connected.error().display().c_str());
    return std::nullopt;
  }
  return std::move(connected).value();
}

void BM_ReadTags(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto client = connect_client(state);
  if (!client) return;
  const auto tags = dint_tags(n);
  const auto began = BenchClock::now();
  for (auto _ : state) {
    // Started on the socket's loop, as the read_tags command is.
    auto values = rt::block_on(client->loop(), client->read(tags));
    if (!values) {
      state.SkipWithError(values.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(values.value().data());
  }
  set_per_tag(state, "read_tags", n, began);
}

// The same request and reply frames over a blocking socket, no client stack.
void BM_RawPingPong(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const int fd = bench_raw::connect_loopback(responder().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  Bytes reply(pk::kEnipHeaderSize + 16 + 10);
  const Bytes request = *pk::build_send_rr_data(0x1234, *pk::build_read_tag_request("Tag_0", 1));
  const auto began = BenchClock::now();
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!write_all(fd, request.data(), request.size()) || !read_exact(fd, reply.data(), reply.size())) {
        state.SkipWithError("ping-pong failed");
        break;
      }
    }
  }
  ::close(fd);
  set_per_tag(state, "raw", n, began);
}

// The same exchanges through the session directly, under its lock on the
// socket's loop: what EnipClient::read adds is the difference to BM_ReadTags.
void BM_SessionReadTag(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto client = connect_client(state);
  if (!client) return;
  auto read_n = [](zel_enip::client::EnipClient& c, std::size_t k) -> rt::Task<bool> {
    auto session = co_await c.lock_session();
    for (std::size_t i = 0; i < k; ++i) {
      auto value = co_await session->read_tag("Tag_" + std::to_string(i), 1);
      if (!value) co_return false;
    }
    co_return true;
  };
  const auto began = BenchClock::now();
  for (auto _ : state) {
    // On the socket's loop, as read_tags runs its exchanges.
    if (!rt::block_on(client->loop(), read_n(*client, n))) {
      state.SkipWithError("read failed");
      break;
    }
  }
  set_per_tag(state, "session", n, began);
}

// A call's visit to the socket's loop and back with no exchange at all: the
// fixed cost of every call, two thread wake-ups that the floor (its I/O on
// the calling thread) does not have.
void BM_HandOff(benchmark::State& state) {
  auto client = connect_client(state);
  if (!client) return;
  auto nothing = []() -> rt::Task<int> { co_return 1; };
  const auto began = BenchClock::now();
  for (auto _ : state) benchmark::DoNotOptimize(rt::block_on(client->loop(), nothing()));
  set_per_tag(state, "hand-off", 1, began);
}

BENCHMARK(BM_HandOff)->UseRealTime();
BENCHMARK(BM_ReadTags)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(BM_SessionReadTag)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Judged by: read_tags per tag / raw ping-pong per tag (goal <= 1.2 at 10 to
  // 1,000 tags, <= 2 at 1 tag).
  bench_figures::print_ratios("per tag, median of the runs", "read_tags", "raw", {1, 10, 100, 1000}, "us");
  bench_figures::print_ratios("through the session directly", "session", "raw", {1, 10, 100, 1000}, "us");
  bench_figures::print_ratios("a call's hand-offs alone against one round trip", "hand-off", "raw", {1}, "us");
  bench_figures::print_load_average();
  return 0;
}
