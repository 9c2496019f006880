// One cyclic producer at an interval of 20 ms, read for 10 s over loopback:
// frames received, sequence gaps (must be 0) and the mean and worst gap
// between frames as the client sees them.
#include <algorithm>
#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "platform/runtime/task.hpp"
#include "zel_enip/server/cyclic_producer_test_client.hpp"
#include "zel_enip/server/server.hpp"

namespace {

namespace rt = platform::rt;
namespace server = zel_enip::server;
using Clock = std::chrono::steady_clock;

// The requested interval in microseconds: 20,000 µs is 20 ms, so a full 10 s run expects about 500
// frames.
constexpr std::uint32_t kRpiUs = 20'000;
constexpr auto kRun = std::chrono::seconds(10);

void BM_CyclicProducerAt20ms(benchmark::State& state) {
  zel_enip::types::EnipServerConfig config;
  config.bind_addr = "127.0.0.1";
  // Port 0 lets the server take a free port, which the client reads back from local_endpoint.
  config.port = 0;
  std::vector<zel_enip::types::CipTagDef> tags;
  for (int i = 0; i < 16; ++i) {
    tags.push_back({"Tag" + std::to_string(i), zel_enip::types::CipDataType::Dint, 1,
                    zel_enip::types::CipValue::of_dint(i), std::nullopt});
  }
  auto started = rt::block_on(server::start_enip_server(config, tags, {}));
  if (!started) {
    state.SkipWithError(started.error().message().c_str());
    return;
  }
  // Iterations(1) makes this body run once, as one timed 10 s read.
  for (auto _ : state) {
    zel_enip::test::ProducerClient client(started->local_endpoint.port());
    const auto session = client.register_session();
    client.forward_open(session, 0x1001, kRpiUs, {0x20, 0x04, 0x24, 0x64});
    std::int64_t frames = 0, gaps = 0;
    std::optional<std::uint16_t> last;
    Clock::duration worst{};
    Clock::time_point first{}, previous{};
    const auto end = Clock::now() + kRun;
    while (Clock::now() < end) {
      // A read that gets no frame within 2 s ends the run early, leaving fewer frames.
      auto io = client.read_io(std::chrono::seconds(2));
      if (!io) break;
      const auto now = Clock::now();
      if (frames == 0) first = now;
      // The worst gap needs a previous frame, so the first frame only sets the start time.
      if (frames > 0) worst = std::max(worst, now - previous);
      // The cast wraps, so sequence 65535 followed by 0 counts as in order.
      if (last && io->sequence != static_cast<std::uint16_t>(*last + 1)) ++gaps;
      last = io->sequence;
      previous = now;
      ++frames;
    }
    // Frames minus one intervals lie between the first and last frame: 501 frames over 10,000 ms
    // give 20 ms. With fewer than two frames, the mean is 0.
    const double mean_ms =
        frames > 1 ? std::chrono::duration<double, std::milli>(previous - first).count() / double(frames - 1) : 0;
    state.counters["frames"] = double(frames);
    state.counters["sequence_gaps"] = double(gaps);
    state.counters["mean_period_ms"] = mean_ms;
    state.counters["worst_gap_ms"] = std::chrono::duration<double, std::milli>(worst).count();
  }
}

BENCHMARK(BM_CyclicProducerAt20ms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
