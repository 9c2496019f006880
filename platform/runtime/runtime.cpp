#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::rt {

std::size_t worker_count() noexcept {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

namespace {

// MEASURE-ONLY: TARNWICK_RT_MODE=pool|shared1 for the comparison runs.
enum class Mode { Loops, Pool, Shared1 };
Mode mode_from_env() {
  const char* m = std::getenv("TARNWICK_RT_MODE");
  if (m == nullptr) return Mode::Loops;
  if (std::strcmp(m, "pool") == 0) return Mode::Pool;
  if (std::strcmp(m, "shared1") == 0) return Mode::Shared1;
  return Mode::Loops;
}

struct Loops {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  Mode mode = mode_from_env();
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::unique_ptr<asio::io_context> side;
  std::vector<Guard> guards;
  std::vector<std::thread> threads;
  std::atomic<std::size_t> next{0};
};

thread_local asio::io_context* this_thread_loop = nullptr;
std::atomic<bool> loops_started{false};

Loops& loops() {
  // Never destroyed: loop threads may still be running tasks while the process
  // exits, and joining them from an exit path (or a forked child) would hang.
  static Loops* const instance = [] {
    auto* l = new Loops();
    const std::size_t n = worker_count();
    const std::size_t context_count = l->mode == Mode::Loops ? n : 1;
    // One thread per loop: asio then never wakes a second thread to take over
    // the poll while the first runs a completion.
    const int hint = l->mode == Mode::Pool ? static_cast<int>(n) : 1;
    for (std::size_t i = 0; i < context_count; ++i) {
      l->contexts.push_back(std::make_unique<asio::io_context>(hint));
      // The poller and its descriptors exist from the start, not from a loop's
      // first socket: a process out of descriptors later still has every loop.
      asio::steady_timer make_poller(*l->contexts.back());
      l->guards.emplace_back(l->contexts.back()->get_executor());
    }
    l->side = std::make_unique<asio::io_context>(1);
    {
      asio::steady_timer make_poller(*l->side);
    }
    l->guards.emplace_back(l->side->get_executor());
    auto run = [&l](asio::io_context* ctx) {
      l->threads.emplace_back([ctx] {
        this_thread_loop = ctx;
        ctx->run();
      });
    };
    for (std::size_t i = 0; i < n; ++i) run(l->contexts[i % context_count].get());
    run(l->side.get());
    loops_started = true;
    return l;
  }();
  return *instance;
}

}  // namespace

Executor next_loop() {
  auto& l = loops();
  const std::size_t i = l.next.fetch_add(1, std::memory_order_relaxed) % l.contexts.size();
  return l.contexts[i]->get_executor();
}

Executor side_loop() { return loops().side->get_executor(); }

std::optional<Executor> current_loop() {
  if (this_thread_loop == nullptr) return std::nullopt;
  return Executor(this_thread_loop->get_executor());
}

void shutdown() {
  if (!loops_started) return;
  auto& l = loops();
  for (auto& g : l.guards) g.reset();
  for (auto& c : l.contexts) c->stop();
  l.side->stop();
  for (auto& t : l.threads) {
    if (t.joinable()) t.join();
  }
}

Executor local_loop() {
  if (this_thread_loop != nullptr) return this_thread_loop->get_executor();
  return next_loop();
}

Executor make_task_executor() { return make_task_executor(local_loop()); }

Executor make_task_executor(Executor loop) {
  if (loops().mode != Mode::Loops) return asio::make_strand(loop);
  return loop;
}

bool same_loop(const Executor& a, const Executor& b) noexcept {
  return &asio::query(a, asio::execution::context) == &asio::query(b, asio::execution::context);
}

Task<void> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(Executor executor, Clock::duration period)
    : timer_(std::move(executor)), period_(period) {}

Task<void> Interval::tick() {
  auto now = Clock::now();
  if (!started_) {
    started_ = true;
    next_ = now + period_;
    co_return;
  }
  timer_.expires_at(next_);
  co_await timer_.async_wait(asio::use_awaitable);
  next_ += period_;
  if (next_ + period_ < Clock::now()) next_ = Clock::now() + period_;
}

}  // namespace platform::rt
