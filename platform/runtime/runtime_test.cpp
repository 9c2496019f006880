#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/shared_mutex.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/timeout.hpp"
#include "platform/runtime/watch.hpp"
#include "tests/support/test_limits.hpp"

namespace rt = platform::rt;
using namespace std::chrono_literals;

namespace runtime_test {
namespace {

// A limit far beyond any test: reaching it means the behaviour under test failed.
constexpr auto kNever = std::chrono::hours(1);

// Polls `done` on the test thread, with room for a loaded machine.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + tarnwick_test::kRoomyLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Collects failure reports for the life of one test.
class FailureLog {
 public:
  FailureLog() {
    previous_ = rt::set_failure_hook([this](std::string_view task, std::string_view what) {
      std::lock_guard g(m_);
      reports_.push_back(std::string(task) + ": " + std::string(what));
    });
  }
  ~FailureLog() { rt::set_failure_hook(previous_); }
  std::vector<std::string> reports() {
    std::lock_guard g(m_);
    return reports_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> reports_;
  rt::FailureHook previous_;
};

TEST(Runtime, PoolHasAtLeastTwoWorkers) { EXPECT_GE(rt::worker_count(), 2u); }

// Keeps a loop's thread busy until release(): work posted there meanwhile waits.
class LoopBlocker {
 public:
  explicit LoopBlocker(const rt::Executor& loop) {
    std::promise<void> started;
    auto running = started.get_future();
    asio::post(loop, [&started, released = release_.get_future().share()] {
      started.set_value();
      released.wait();
    });
    running.wait();
  }
  ~LoopBlocker() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

// The thread a task runs on, from inside it.
rt::Task<std::thread::id> thread_of_task() { co_return std::this_thread::get_id(); }

// Every loop is one thread: each task stays on the loop it was put on, a child
// beside its parent, and run_on visits another loop and comes back.
TEST(Runtime, TasksStayOnTheirLoop) {
  const auto loop = rt::next_loop();
  const auto loop_thread = rt::block_on(rt::run_on(loop, thread_of_task()));
  EXPECT_NE(loop_thread, std::this_thread::get_id());
  EXPECT_NE(rt::block_on(rt::run_on(rt::side_loop(), thread_of_task())), loop_thread);
  for (std::size_t i = 0; i < rt::worker_count(); ++i) {
    EXPECT_FALSE(rt::same_loop(rt::next_loop(), rt::side_loop())) << "the side loop is never handed out";
  }

  auto body = [](rt::Executor other) -> rt::Task<std::vector<std::thread::id>> {
    std::vector<std::thread::id> seen{std::this_thread::get_id()};
    auto [tx, rx] = rt::channel<std::thread::id>();
    rt::spawn("child", [](rt::Sender<std::thread::id> out) -> rt::Task<void> {
      out.send(std::this_thread::get_id());
      co_return;
    }(std::move(tx)));
    seen.push_back(*co_await rx.recv());
    seen.push_back(co_await rt::run_on(other, thread_of_task()));
    seen.push_back(std::this_thread::get_id());  // back home after the visit
    co_await rt::sleep_for(1ms);
    seen.push_back(std::this_thread::get_id());
    co_return seen;
  };
  auto [tx, rx] = rt::channel<std::vector<std::thread::id>>();
  auto h = rt::spawn_on(loop, "parent", [](auto b, rt::Sender<std::vector<std::thread::id>> out) -> rt::Task<void> {
    out.send(co_await b(rt::side_loop()));
  }(body, std::move(tx)));
  rt::block_on(h.join());
  auto seen = rx.try_recv();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 5u);
  EXPECT_EQ((*seen)[0], loop_thread);
  EXPECT_EQ((*seen)[1], loop_thread) << "a child is spawned beside its parent";
  EXPECT_NE((*seen)[2], loop_thread) << "run_on ran on the other loop";
  EXPECT_EQ((*seen)[3], loop_thread);
  EXPECT_EQ((*seen)[4], loop_thread);
}

// run_on hands back the value or the exception, and a cancelled caller cancels
// the visiting task on its own loop.
// Each connection gets a loop of its own until there are as many loops as
// allowed; the next shares one. A lease given back frees its loop's place.
TEST(Runtime, ConnectionLoopsAreOnePerConnectionUpToTheLimit) {
  auto context_of = [](const rt::LoopLease& l) { return &asio::query(l.loop(), asio::execution::context); };
  std::vector<rt::LoopLease> leases;
  std::set<asio::execution_context*> loops;
  for (std::size_t i = 0; i < rt::max_connection_loops(); ++i) {
    leases.push_back(rt::lease_connection_loop());
    loops.insert(context_of(leases.back()));
  }
  EXPECT_EQ(loops.size(), rt::max_connection_loops());
  auto extra = rt::lease_connection_loop();
  EXPECT_TRUE(loops.count(context_of(extra)) == 1) << "past the limit a loop is shared";
  // A grown loop runs tasks like any other.
  EXPECT_NE(rt::block_on(rt::run_on(leases.back().loop(), thread_of_task())), std::this_thread::get_id());

  auto* freed = context_of(leases[3]);
  leases[3] = rt::LoopLease();
  EXPECT_EQ(context_of(rt::lease_connection_loop()), freed) << "the loop with no connection is taken first";
}

TEST(Runtime, RunOnCarriesResultsFailuresAndCancellation) {
  const auto other = rt::side_loop();
  EXPECT_EQ(rt::block_on(rt::run_on(other, []() -> rt::Task<int> { co_return 7; }())), 7);
  EXPECT_THROW(rt::block_on(rt::run_on(other, []() -> rt::Task<int> {
                 throw std::runtime_error("visit failed");
                 co_return 0;
               }())),
               std::runtime_error);

  auto ended = std::make_shared<std::atomic<int>>(0);
  auto caller = rt::spawn_on(rt::next_loop(), "caller", [](std::shared_ptr<std::atomic<int>> out) -> rt::Task<void> {
    co_await rt::run_on(rt::side_loop(), [](std::shared_ptr<std::atomic<int>> o) -> rt::Task<void> {
      try {
        co_await rt::sleep_for(kNever);
      } catch (const std::system_error& e) {
        if (e.code() == asio::error::operation_aborted) o->store(1);
        throw;
      }
    }(out));
  }(ended));
  std::this_thread::sleep_for(5ms);
  caller.abort();
  EXPECT_TRUE(eventually([&] { return caller.is_finished(); }));
  EXPECT_EQ(ended->load(), 1) << "the visit was cancelled, not left sleeping";
}

TEST(Task, BlockOnReturnsValueAndRethrows) {
  EXPECT_EQ(rt::block_on([]() -> rt::Task<int> { co_return 42; }()), 42);
  EXPECT_THROW(rt::block_on([]() -> rt::Task<int> {
                 throw std::runtime_error("bad");
                 co_return 0;
               }()),
               std::runtime_error);
  // On a chosen loop: the task runs on that loop's thread, wherever the caller is.
  for (const auto& loop : {rt::next_loop(), rt::next_loop(), rt::side_loop()}) {
    const auto there = rt::block_on(rt::run_on(loop, thread_of_task()));
    EXPECT_EQ(rt::block_on(loop, thread_of_task()), there);
    EXPECT_THROW(rt::block_on(loop, []() -> rt::Task<void> {
                   throw std::runtime_error("bad");
                   co_return;
                 }()),
                 std::runtime_error);
  }
}

// Each case blocks a task in a different kind of wait; abort must end it.
TEST(Task, AbortEndsATaskBlockedInAnyWait) {
  struct Case {
    const char* name;
    std::function<rt::Task<void>(std::shared_ptr<void>&)> body;
  };
  const std::vector<Case> cases = {
      {"sleep", [](std::shared_ptr<void>&) -> rt::Task<void> { co_await rt::sleep_for(kNever); }},
      {"channel recv",
       [](std::shared_ptr<void>& keep) -> rt::Task<void> {
         auto ends = rt::channel<int>();
         keep = std::make_shared<rt::Sender<int>>(ends.first);  // keeps the channel open
         co_await ends.second.recv();
       }},
      {"mutex lock",
       [](std::shared_ptr<void>& keep) -> rt::Task<void> {
         auto m = std::make_shared<rt::Mutex>();
         auto held = std::make_shared<rt::Mutex::Guard>(*m->try_lock());
         keep = std::make_shared<std::pair<std::shared_ptr<rt::Mutex>, std::shared_ptr<rt::Mutex::Guard>>>(m, held);
         co_await m->lock();
       }},
      // Raw timer waits back to back: an abort that lands between two waits must
      // still end the task at the next one.
      {"between operations",
       [](std::shared_ptr<void>&) -> rt::Task<void> {
         asio::steady_timer t(co_await asio::this_coro::executor);
         for (;;) {
           t.expires_after(100us);
           co_await t.async_wait(asio::use_awaitable);
         }
       }},
  };
  FailureLog failures;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<void> keep;
    auto h = rt::spawn(c.name, [](auto run, std::shared_ptr<void>& kept) -> rt::Task<void> {
      co_await run(kept);
    }(c.body, keep));
    std::this_thread::sleep_for(5ms);  // let it block
    EXPECT_FALSE(h.is_finished());
    h.abort();
    EXPECT_TRUE(eventually([&] { return h.is_finished(); }));
  }
  EXPECT_TRUE(failures.reports().empty());
}

TEST(Task, DroppingTheHandleDoesNotAbort) {
  auto [tx, rx] = rt::channel<int>();
  auto [done_tx, done_rx] = rt::channel<int>();
  {
    auto h = rt::spawn("echo", [](rt::Receiver<int> in, rt::Sender<int> out) -> rt::Task<void> {
      auto v = co_await in.recv();
      out.send(*v + 1);
    }(std::move(rx), done_tx));
  }
  tx.send(1);
  EXPECT_EQ(rt::block_on(done_rx.recv()), std::optional<int>(2));
}

TEST(Task, JoinWaitsForTheEnd) {
  auto [tx, rx] = rt::channel<int>();
  auto h = rt::spawn("waiter", [](rt::Receiver<int> in) -> rt::Task<void> { co_await in.recv(); }(std::move(rx)));
  auto joined = std::async(std::launch::async, [&] { rt::block_on(h.join()); });
  EXPECT_EQ(joined.wait_for(10ms), std::future_status::timeout);
  tx.send(0);
  joined.get();
  EXPECT_TRUE(h.is_finished());
  rt::block_on(h.join());  // already finished: at once
}

TEST(Task, FailuresReachTheHookButAnAbortIsNoFailure) {
  FailureLog failures;
  auto bad = rt::spawn("bad task", []() -> rt::Task<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  ASSERT_TRUE(eventually([&] { return !failures.reports().empty(); }));
  EXPECT_EQ(failures.reports(), std::vector<std::string>{"bad task: boom"});

  // operation_aborted without an abort (for example a socket closed under the
  // task) is a failure too.
  auto closed = rt::spawn("closed", []() -> rt::Task<void> {
    throw std::system_error(asio::error::operation_aborted);
    co_return;
  }());
  ASSERT_TRUE(eventually([&] { return failures.reports().size() == 2; }));

  auto aborted = rt::spawn("aborted", rt::sleep_for(kNever));
  aborted.abort();
  ASSERT_TRUE(eventually([&] { return aborted.is_finished(); }));
  EXPECT_EQ(failures.reports().size(), 2u);
}

TEST(Mutex, WaitersAreServedInArrivalOrder) {
  rt::Mutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::mutex order_lock;
  std::vector<int> order;
  std::vector<rt::TaskHandle> tasks;
  constexpr int kWaiters = 8;
  for (int i = 0; i < kWaiters; ++i) {
    tasks.push_back(rt::spawn("waiter", [](rt::Mutex& mx, int id, std::mutex& ol, std::vector<int>& out) -> rt::Task<void> {
      auto g = co_await mx.lock();
      co_await rt::sleep_for(100us);  // hold it a little so the others stay queued
      std::lock_guard l(ol);
      out.push_back(id);
    }(m, i, order_lock, order)));
    ASSERT_TRUE(eventually([&] { return m.queued() == static_cast<std::size_t>(i + 1); }));
  }
  held.reset();
  for (auto& t : tasks) ASSERT_TRUE(eventually([&] { return t.is_finished(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_FALSE(m.is_locked());
}

// A waiter woken while its loop is busy may find the lock taken by someone who
// came meanwhile; it then keeps the head of the queue and is served first.
TEST(Mutex, WokenWaiterThatLosesItsTurnStaysFirst) {
  auto waiter = [](rt::Mutex& mx, int id, std::mutex& ol, std::vector<int>& out) -> rt::Task<void> {
    auto g = co_await mx.lock();
    std::lock_guard l(ol);
    out.push_back(id);
  };
  // A round where the first waiter had waited long enough to be handed the
  // lock (a slow machine) shows nothing: it is repeated.
  bool passed_over = false;
  for (int round = 0; round < 20 && !passed_over; ++round) {
    rt::Mutex m;
    auto held = m.try_lock();
    ASSERT_TRUE(held);
    std::mutex order_lock;
    std::vector<int> order;
    const auto first_loop = rt::next_loop();
    auto first = rt::spawn_on(first_loop, "first", waiter(m, 1, order_lock, order));
    ASSERT_TRUE(eventually([&] { return m.queued() == 1; }));
    {
      LoopBlocker busy(first_loop);
      held.reset();  // wakes the first waiter, whose loop cannot run it yet
      held = m.try_lock();
      passed_over = held.has_value();
    }
    if (passed_over) {
      ASSERT_TRUE(eventually([&] { return m.queued() == 1; })) << "the first waiter queues again";
      auto second = rt::spawn("second", waiter(m, 2, order_lock, order));
      ASSERT_TRUE(eventually([&] { return m.queued() == 2; }));
      held.reset();
      ASSERT_TRUE(eventually([&] { return second.is_finished(); }));
      EXPECT_EQ(order, (std::vector<int>{1, 2}));
    }
    ASSERT_TRUE(eventually([&] { return first.is_finished(); }));
    EXPECT_FALSE(m.is_locked());
  }
  EXPECT_TRUE(passed_over) << "a free lock is taken even while a woken waiter is on its way";
}

// A waiter that has waited long is handed the lock: it stays taken while the
// waiter's loop is busy, so nobody can pass it again.
TEST(Mutex, LongWaiterIsHandedTheLock) {
  rt::Mutex m;
  auto held = m.try_lock();
  const auto loop = rt::next_loop();
  auto waiter = rt::spawn_on(loop, "waiter", [](rt::Mutex& mx) -> rt::Task<void> { auto g = co_await mx.lock(); }(m));
  ASSERT_TRUE(eventually([&] { return m.queued() == 1; }));
  std::this_thread::sleep_for(30ms);
  {
    LoopBlocker busy(loop);
    held.reset();
    EXPECT_TRUE(m.is_locked());
    EXPECT_FALSE(m.try_lock().has_value());
  }
  rt::block_on(waiter.join());
  EXPECT_FALSE(m.is_locked());
}

TEST(Mutex, ExcludesUnderContention) {
  rt::Mutex m;
  long counter = 0;  // plain: only the lock protects it
  std::vector<rt::TaskHandle> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(rt::spawn("adder", [](rt::Mutex& mx, long& c) -> rt::Task<void> {
      for (int i = 0; i < 500; ++i) {
        auto g = co_await mx.lock();
        long v = c;
        if (i % 50 == 0) co_await rt::sleep_for(0us);  // yield while holding it
        c = v + 1;
      }
    }(m, counter)));
  }
  for (auto& t : tasks) rt::block_on(t.join());
  EXPECT_EQ(counter, 8 * 500);
}

TEST(Mutex, CancelledWaiterLeavesTheQueue) {
  rt::Mutex m;
  auto held = m.try_lock();
  std::atomic<int> got{0};
  auto body = [](rt::Mutex& mx, std::atomic<int>& n) -> rt::Task<void> {
    auto g = co_await mx.lock();
    ++n;
  };
  auto a = rt::spawn("a", body(m, got));
  ASSERT_TRUE(eventually([&] { return m.queued() == 1; }));
  auto b = rt::spawn("b", body(m, got));
  ASSERT_TRUE(eventually([&] { return m.queued() == 2; }));
  a.abort();
  ASSERT_TRUE(eventually([&] { return a.is_finished(); }));
  EXPECT_EQ(m.queued(), 1u);
  held.reset();
  rt::block_on(b.join());
  EXPECT_EQ(got.load(), 1);
  EXPECT_FALSE(m.is_locked());
}

// Once `waiter` queues on `m`, gives `held` back on another thread while
// aborting the waiter, and waits for the waiter's end.
template <class M, class Held>
void release_while_aborting(M& m, Held& held, rt::TaskHandle& waiter) {
  ASSERT_TRUE(eventually([&] { return m.queued() == 1; }));
  std::thread releaser([&] { held.reset(); });
  waiter.abort();
  releaser.join();
  ASSERT_TRUE(eventually([&] { return waiter.is_finished(); }));
}

// An abort racing with the hand-over must never lose the lock: either the
// waiter takes it and gives it back, or it leaves the queue.
TEST(Mutex, AbortRacingTheHandOverNeverLosesTheLock) {
  rt::Mutex m;
  for (int round = 0; round < 200; ++round) {
    auto held = m.try_lock();
    ASSERT_TRUE(held);
    auto w = rt::spawn("racer", [](rt::Mutex& mx) -> rt::Task<void> {
      auto g = co_await mx.lock();
      co_await rt::sleep_for(kNever);
    }(m));
    release_while_aborting(m, held, w);
    ASSERT_FALSE(m.is_locked()) << "round " << round;
  }
}

TEST(Cell, LockedGivesTheValueAndTryLockSeesTheHolder) {
  auto cell = rt::make_cell<std::vector<int>>();
  rt::block_on([](rt::Cell<std::vector<int>> c) -> rt::Task<void> {
    auto v = co_await c->lock();
    v->push_back(7);
    EXPECT_FALSE(c->try_lock());
  }(cell));
  auto v = cell->try_lock();
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, std::vector<int>{7});
}

TEST(Channel, DeliversInOrderAndClosesWithTheLastSender) {
  auto [tx, rx] = rt::channel<int>();
  auto tx2 = tx;
  tx.send(1);
  tx2.send(2);
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.is_closed());  // tx2 still open
  tx2.send(3);
  { auto gone = std::move(tx2); }
  EXPECT_TRUE(rx.is_closed());
  // Queued values survive the close, then the end.
  std::vector<std::optional<int>> got;
  for (int i = 0; i < 4; ++i) got.push_back(rt::block_on(rx.recv()));
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, 3, std::nullopt}));
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderDrops) {
  auto [tx, rx] = rt::channel<int>();
  auto result = std::async(std::launch::async, [&] { return rt::block_on(rx.recv()); });
  std::this_thread::sleep_for(5ms);
  { auto gone = std::move(tx); }
  EXPECT_EQ(result.get(), std::nullopt);
}

TEST(Channel, ManyProducersLoseNothing) {
  auto [tx, rx] = rt::channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([s = tx, p] {
      for (int i = 0; i < 1000; ++i) s.send(p * 1000 + i);
    });
  }
  { auto gone = std::move(tx); }
  long sum = 0;
  int count = 0;
  std::vector<int> last(4, -1);
  bool ordered = true;
  rt::block_on([](rt::Receiver<int>& r, long& s, int& n, std::vector<int>& l, bool& ok) -> rt::Task<void> {
    while (auto v = co_await r.recv()) {
      s += *v;
      ++n;
      int p = *v / 1000;
      if (*v % 1000 <= l[p]) ok = false;
      l[p] = *v % 1000;
    }
  }(rx, sum, count, last, ordered));
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(sum, 4L * 999 * 1000 / 2 + 1000L * (0 + 1 + 2 + 3) * 1000);
  EXPECT_TRUE(ordered);  // each producer's values in its order
}

TEST(Channel, TryRecvAndSendAfterReceiverGone) {
  auto [tx, rx] = rt::channel<std::string>();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_TRUE(tx.send("a"));
  EXPECT_EQ(rx.try_recv(), std::optional<std::string>("a"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

TEST(Watch, ReceiversWakeOnChangeAndSeeTheEnd) {
  auto [tx, rx] = rt::watch<bool>(false);
  auto rx2 = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());
  auto first = std::async(std::launch::async, [r = rx]() mutable { return rt::block_on(r.changed()); });
  auto second = std::async(std::launch::async, [r = rx2]() mutable { return rt::block_on(r.changed()); });
  std::this_thread::sleep_for(5ms);
  tx.send(true);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(rx.has_changed());  // its own copy has not seen it
  EXPECT_TRUE(rx.borrow_and_update());
  EXPECT_FALSE(rx.has_changed());
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rt::block_on(rx.changed()));
  EXPECT_TRUE(rx.value());
}

TEST(Watch, ChangeSentBeforeTheWaitIsNotMissed) {
  auto [tx, rx] = rt::watch<int>(0);
  tx.send(5);
  EXPECT_TRUE(rt::block_on(rx.changed()));
  EXPECT_EQ(rx.value(), 5);
}

// Marks its end in a flag, to see that the loser was awaited.
struct EndFlag {
  std::shared_ptr<std::atomic<bool>> ended;
  ~EndFlag() { if (ended) ended->store(true); }
};

TEST(WithTimeout, ResultBeforeTheLimit) {
  auto r = rt::block_on(rt::with_timeout(kNever, []() -> rt::Task<int> { co_return 9; }()));
  EXPECT_EQ(r, std::optional<int>(9));
  auto v = rt::block_on(rt::with_timeout(kNever, []() -> rt::Task<void> { co_return; }()));
  EXPECT_TRUE(v.has_value());
}

TEST(WithTimeout, LimitCancelsTheOperationAndAwaitsItFirst) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto slow = [](std::shared_ptr<std::atomic<bool>> flag) -> rt::Task<int> {
    EndFlag f{flag};
    co_await rt::sleep_for(kNever);
    co_return 1;
  };
  auto r = rt::block_on([](auto op, std::shared_ptr<std::atomic<bool>> flag) -> rt::Task<bool> {
    auto res = co_await rt::with_timeout(2ms, std::move(op));
    EXPECT_FALSE(res.has_value());
    co_return flag->load();  // checked right at the return
  }(slow(ended), ended));
  EXPECT_TRUE(r);
}

// A failing operation must fail with its own error at once, not turn into a
// time-out at the limit.
TEST(WithTimeout, FailureBeforeTheLimitIsNotATimeOut) {
  auto failing = []() -> rt::Task<int> {
    throw std::runtime_error("refused");
    co_return 0;
  };
  try {
    // A limit that is reached (rather than hung on) if the failure were ignored.
    (void)rt::block_on(rt::with_timeout(2s, failing()));
    FAIL() << "expected the operation's error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "refused");
  }
}

TEST(WithTimeout, AbortOfTheCallerEndsBoth) {
  FailureLog failures;
  auto h = rt::spawn("limited", []() -> rt::Task<void> {
    co_await rt::with_timeout(kNever, rt::sleep_for(kNever));
  }());
  std::this_thread::sleep_for(5ms);
  h.abort();
  EXPECT_TRUE(eventually([&] { return h.is_finished(); }));
  EXPECT_TRUE(failures.reports().empty());
}

// Limits share one list: a limit must fire on time whether it arrives before
// or after longer ones, and whether the list's timer is waiting for another.
TEST(WithTimeout, EveryPendingLimitFiresWhateverTheOrderOfArrival) {
  auto longest = rt::spawn("longest limit", []() -> rt::Task<void> {
    co_await rt::with_timeout(kNever, rt::sleep_for(kNever));
  }());
  struct Outcome {
    std::atomic<int> timed_out{0};
    std::atomic<int> early{0};
  };
  auto outcome = std::make_shared<Outcome>();
  auto limited = [](rt::Clock::duration limit, std::shared_ptr<Outcome> out) -> rt::Task<void> {
    const auto start = rt::Clock::now();
    auto r = co_await rt::with_timeout(limit, rt::sleep_for(kNever));
    if (rt::Clock::now() - start < limit) out->early.fetch_add(1);
    if (!r) out->timed_out.fetch_add(1);
  };
  const std::vector<rt::Clock::duration> limits = {40ms, 10ms, 1ms, 25ms, 1ms};
  for (auto limit : limits) {
    rt::spawn("limited", limited(limit, outcome));
    std::this_thread::sleep_for(200us);
  }
  EXPECT_TRUE(eventually([&] { return outcome->timed_out.load() == static_cast<int>(limits.size()); }));
  EXPECT_EQ(outcome->early.load(), 0);
  // One more after the list's timer has moved on to the longest limit.
  EXPECT_FALSE(rt::block_on(rt::with_timeout(2ms, rt::sleep_for(kNever))).has_value());
  longest.abort();
  EXPECT_TRUE(eventually([&] { return longest.is_finished(); }));
}

// The limit and the operation end at about the same moment, over and over:
// each call ends one way or the other, a time-out only after the operation has
// ended, and nothing is left on the list of pending limits.
TEST(WithTimeout, LimitRacingCompletionEndsOneWayOrTheOther) {
  const auto pending_before = rt::detail::Deadlines::instance().pending();
  auto counts = rt::block_on([]() -> rt::Task<std::pair<int, int>> {
    int values = 0;
    int timeouts = 0;
    // Limits far off that the operation beats: each must leave the list at once.
    for (int i = 0; i < 50; ++i) {
      if (co_await rt::with_timeout(kNever, rt::sleep_for(0us))) ++values;
    }
    for (int i = 0; i < 300; ++i) {
      auto ended = std::make_shared<std::atomic<bool>>(false);
      auto op = [](std::shared_ptr<std::atomic<bool>> flag) -> rt::Task<int> {
        EndFlag f{flag};
        co_await rt::sleep_for(100us);
        co_return 7;
      };
      auto r = co_await rt::with_timeout(100us, op(ended));
      EXPECT_TRUE(ended->load()) << "the operation ended before the race did";
      if (r) {
        EXPECT_EQ(*r, 7);
        ++values;
      } else {
        ++timeouts;
      }
    }
    co_return std::pair<int, int>(values, timeouts);
  }());
  EXPECT_EQ(counts.first + counts.second, 350);
  EXPECT_EQ(rt::detail::Deadlines::instance().pending(), pending_before);
}

// Operations like socket reads give their cancellation back as an error value
// rather than an exception; the race must still tell a time-out (nullopt) and
// a cancelled caller (operation_aborted) from that value.
TEST(WithTimeout, OperationReturningItsCancellationAsAValue) {
  auto swallowing = []() -> rt::Task<std::error_code> {
    asio::steady_timer t(co_await asio::this_coro::executor, kNever);
    const auto r = co_await t.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return std::get<0>(r);
  };
  EXPECT_FALSE(rt::block_on(rt::with_timeout(2ms, swallowing())).has_value());

  FailureLog failures;
  auto seen = std::make_shared<std::atomic<int>>(0);  // 1: value, 2: aborted
  auto h = rt::spawn("caller", [](auto op, std::shared_ptr<std::atomic<int>> out) -> rt::Task<void> {
    try {
      (void)co_await rt::with_timeout(kNever, std::move(op));
      out->store(1);
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::operation_aborted) out->store(2);
      throw;
    }
  }(swallowing(), seen));
  std::this_thread::sleep_for(5ms);
  h.abort();
  EXPECT_TRUE(eventually([&] { return h.is_finished(); }));
  EXPECT_EQ(seen->load(), 2);
  EXPECT_TRUE(failures.reports().empty());
}

TEST(Interval, FirstTickAtOnceThenOnePeriodApart) {
  auto elapsed = rt::block_on([]() -> rt::Task<rt::Clock::duration> {
    rt::Interval every(co_await asio::this_coro::executor, 3ms);
    co_await every.tick();
    auto start = rt::Clock::now();
    co_await every.tick();
    co_await every.tick();
    co_return rt::Clock::now() - start;
  }());
  EXPECT_GE(elapsed, 3ms);  // the second tick waits about one period, the third one more
}

// A task that takes the lock (shared or not), says so, and holds it until told.
struct Holder {
  std::atomic<bool> in{false};
  std::atomic<bool> go{false};
  rt::TaskHandle task;
  Holder(rt::SharedMutex& m, bool shared, std::mutex& order_lock, std::vector<std::string>& order, std::string name) {
    task = rt::spawn(name, [](rt::SharedMutex& mx, bool sh, Holder& self, std::mutex& ol, std::vector<std::string>& out,
                              std::string id) -> rt::Task<void> {
      // No co_await inside ?: : g++ 12 miscompiles it in coroutines.
      rt::SharedMutex::Guard g;
      if (sh) {
        g = co_await mx.lock_shared();
      } else {
        g = co_await mx.lock();
      }
      {
        std::lock_guard l(ol);
        out.push_back(id);
      }
      self.in = true;
      while (!self.go) co_await rt::sleep_for(100us);
    }(m, shared, *this, order_lock, order, std::move(name)));
  }
};

// Readers share the lock; a queued writer holds back later readers, and when
// it lets go the readers that queued meanwhile all come in before the next writer.
TEST(SharedMutex, ReadersShareAndWritersAreNotStarved) {
  rt::SharedMutex m;
  std::mutex order_lock;
  std::vector<std::string> order;
  auto r1 = m.try_lock_shared();
  auto r2 = m.try_lock_shared();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(m.try_lock().has_value());
  Holder w1(m, false, order_lock, order, "w1");
  ASSERT_TRUE(eventually([&] { return m.queued() == 1; }));
  EXPECT_FALSE(m.try_lock_shared().has_value()) << "a reader waits behind a queued writer";
  Holder r3(m, true, order_lock, order, "r3");
  Holder r4(m, true, order_lock, order, "r4");
  ASSERT_TRUE(eventually([&] { return m.queued() == 3; }));
  Holder w2(m, false, order_lock, order, "w2");
  ASSERT_TRUE(eventually([&] { return m.queued() == 4; }));
  r1.reset();
  std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(w1.in) << "the writer waits for the last reader";
  r2.reset();
  ASSERT_TRUE(eventually([&] { return w1.in.load(); }));
  w1.go = true;
  ASSERT_TRUE(eventually([&] { return r3.in && r4.in; })) << "queued readers come in together";
  EXPECT_FALSE(w2.in);
  r3.go = r4.go = true;
  ASSERT_TRUE(eventually([&] { return w2.in.load(); }));
  w2.go = true;
  for (auto* h : {&w1, &r3, &r4, &w2}) rt::block_on(h->task.join());
  std::sort(order.begin() + 1, order.begin() + 3);
  EXPECT_EQ(order, (std::vector<std::string>{"w1", "r3", "r4", "w2"}));
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock().has_value());
}

// Writers keep two values equal, readers on every loop check them: any reader
// that sees them differ, or any lost increment, means the lock let two in.
TEST(SharedMutex, ExcludesWritersFromReadersUnderContention) {
  rt::SharedGuarded<std::pair<long, long>> cell;
  std::atomic<long> torn{0};
  std::vector<rt::TaskHandle> tasks;
  for (int t = 0; t < 16; ++t) {
    const bool writer = t % 4 == 0;
    tasks.push_back(rt::spawn("user", [](rt::SharedGuarded<std::pair<long, long>>& c, bool w,
                                         std::atomic<long>& bad) -> rt::Task<void> {
      for (int i = 0; i < 400; ++i) {
        if (w) {
          auto g = co_await c.lock();
          ++g->first;
          if (i % 40 == 0) co_await rt::sleep_for(0us);  // yield while holding it
          ++g->second;
        } else {
          auto g = co_await c.lock_shared();
          if (g->first != g->second) ++bad;
        }
      }
    }(cell, writer, torn)));
  }
  for (auto& t : tasks) rt::block_on(t.join());
  EXPECT_EQ(torn.load(), 0);
  auto g = cell.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->first, 4 * 400);
  EXPECT_EQ((*g)->second, 4 * 400);
}

// A cancelled writer leaves the queue, and the readers that queued behind it
// come in; a cancelled reader leaves the queue without taking a share.
TEST(SharedMutex, CancelledWaitersLeaveTheQueue) {
  rt::SharedMutex m;
  std::mutex order_lock;
  std::vector<std::string> order;
  auto r = m.try_lock_shared();
  Holder w(m, false, order_lock, order, "w");
  ASSERT_TRUE(eventually([&] { return m.queued() == 1; }));
  Holder late(m, true, order_lock, order, "late");
  ASSERT_TRUE(eventually([&] { return m.queued() == 2; }));
  w.task.abort();
  ASSERT_TRUE(eventually([&] { return late.in.load(); })) << "the reader behind a cancelled writer comes in";
  late.go = true;
  rt::block_on(late.task.join());
  r.reset();
  EXPECT_FALSE(m.is_locked());

  auto x = m.try_lock();
  ASSERT_TRUE(x);
  Holder reader(m, true, order_lock, order, "reader");
  ASSERT_TRUE(eventually([&] { return m.queued() == 1; }));
  reader.task.abort();
  ASSERT_TRUE(eventually([&] { return reader.task.is_finished(); }));
  EXPECT_EQ(m.queued(), 0u);
  x.reset();
  EXPECT_FALSE(m.is_locked());
  EXPECT_EQ(order, (std::vector<std::string>{"late"}));
}

// An abort racing the hand-over never loses the lock, whichever side gets it.
TEST(SharedMutex, AbortRacingTheHandOverNeverLosesTheLock) {
  rt::SharedMutex m;
  for (int round = 0; round < 200; ++round) {
    const bool shared_holder = round % 2 == 0;
    auto held = shared_holder ? m.try_lock_shared() : m.try_lock();
    ASSERT_TRUE(held);
    auto w = rt::spawn("racer", [](rt::SharedMutex& mx, bool sh) -> rt::Task<void> {
      rt::SharedMutex::Guard g;
      if (sh) {
        g = co_await mx.lock_shared();
      } else {
        g = co_await mx.lock();
      }
      co_await rt::sleep_for(kNever);
    }(m, !shared_holder));
    release_while_aborting(m, held, w);
    ASSERT_FALSE(m.is_locked()) << "round " << round;
    ASSERT_EQ(m.queued(), 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace runtime_test
