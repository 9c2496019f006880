#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace platform::rt {

std::size_t worker_count() noexcept {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

namespace {

struct Loops {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::unique_ptr<asio::io_context> side;
  std::vector<Guard> guards;
  std::vector<std::thread> threads;
  std::atomic<std::size_t> next{0};

  // The loops connections may lease: `contexts`, then those grown for
  // connections, each with the connections it serves; all under grow_lock but
  // the counts themselves.
  struct ConnectionLoop {
    explicit ConnectionLoop(asio::io_context* c) : ctx(c) {}
    asio::io_context* ctx;
    std::atomic<std::size_t> users{0};
  };
  std::mutex grow_lock;
  std::deque<ConnectionLoop> connection_loops;
  std::vector<std::unique_ptr<asio::io_context>> grown;
  std::vector<Guard> grown_guards;
  std::vector<std::thread> grown_threads;
  bool stopping = false;
};

// One thread's loop (concurrency hint 1: asio then never wakes a second thread
// to take over the poll while the first runs a completion). Its poller and
// descriptors exist from the start, not from its first socket: a process out
// of descriptors later still has every loop.
std::unique_ptr<asio::io_context> make_loop(std::vector<Loops::Guard>& guards) {
  auto loop = std::make_unique<asio::io_context>(1);
  { asio::steady_timer make_poller(*loop); }
  guards.emplace_back(loop->get_executor());
  return loop;
}

thread_local asio::io_context* this_thread_loop = nullptr;

std::thread start_loop_thread(asio::io_context* ctx, std::string name) {
  return std::thread([ctx, name = std::move(name)] {
    // Named for top, perf and debuggers (at most 15 characters).
    pthread_setname_np(pthread_self(), name.c_str());
    this_thread_loop = ctx;
    ctx->run();
  });
}
std::atomic<bool> loops_started{false};

Loops& loops() {
  // Never destroyed: loop threads may still be running tasks while the process
  // exits, and joining them from an exit path (or a forked child) would hang.
  static Loops* const instance = [] {
    auto* l = new Loops();
    const std::size_t n = worker_count();
    for (std::size_t i = 0; i < n; ++i) l->contexts.push_back(make_loop(l->guards));
    l->side = make_loop(l->guards);
    auto run = [&l](asio::io_context* ctx, std::string name) { l->threads.push_back(start_loop_thread(ctx, name)); };
    for (std::size_t i = 0; i < l->contexts.size(); ++i) run(l->contexts[i].get(), "loop-" + std::to_string(i));
    run(l->side.get(), "side-loop");
    for (auto& c : l->contexts) l->connection_loops.emplace_back(c.get());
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

std::size_t max_connection_loops() noexcept {
  return std::clamp<std::size_t>(32 * worker_count(), worker_count(), 512);
}

LoopLease lease_connection_loop() {
  auto& l = loops();
  std::lock_guard g(l.grow_lock);
  auto users = [](const Loops::ConnectionLoop& c) { return c.users.load(std::memory_order_relaxed); };
  auto* best = &*std::min_element(l.connection_loops.begin(), l.connection_loops.end(),
                                  [&](const auto& a, const auto& b) { return users(a) < users(b); });
  if (users(*best) > 0 && l.connection_loops.size() < max_connection_loops() && !l.stopping) {
    l.grown.push_back(make_loop(l.grown_guards));
    l.grown_threads.push_back(
        start_loop_thread(l.grown.back().get(), "loop-" + std::to_string(l.connection_loops.size())));
    best = &l.connection_loops.emplace_back(l.grown.back().get());
  }
  best->users.fetch_add(1, std::memory_order_relaxed);
  return LoopLease(best->ctx->get_executor(), &best->users);
}

Executor side_loop() { return loops().side->get_executor(); }

namespace {
constexpr std::size_t kBlockingThreads = 2;
std::atomic<bool> blocking_started{false};

asio::thread_pool& blocking_pool() {
  // Never destroyed, like the loops.
  static asio::thread_pool* const pool = [] {
    auto* p = new asio::thread_pool(kBlockingThreads);
    blocking_started = true;
    return p;
  }();
  return *pool;
}
}  // namespace

void post_blocking(std::function<void()> job) { asio::post(blocking_pool(), std::move(job)); }

std::optional<Executor> current_loop() {
  if (this_thread_loop == nullptr) return std::nullopt;
  return Executor(this_thread_loop->get_executor());
}

void shutdown() {
  if (blocking_started) {
    blocking_pool().stop();
    blocking_pool().join();
  }
  if (!loops_started) return;
  auto& l = loops();
  for (auto& g : l.guards) g.reset();
  for (auto& c : l.contexts) c->stop();
  l.side->stop();
  for (auto& t : l.threads) {
    if (t.joinable()) t.join();
  }
  std::lock_guard g(l.grow_lock);
  l.stopping = true;
  for (auto& guard : l.grown_guards) guard.reset();
  for (auto& c : l.grown) c->stop();
  for (auto& t : l.grown_threads) {
    if (t.joinable()) t.join();
  }
}

Executor local_loop() {
  if (this_thread_loop != nullptr) return this_thread_loop->get_executor();
  return next_loop();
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
