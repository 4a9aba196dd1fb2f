/*
 * Checks the coroutine runtime: timeouts, the blocking pool, task handles, the semaphore, thread
 * names and shutdown. The coroutine tests start work on a Runtime's executor and block the test
 * thread on futures, so the workers make the progress while the test waits. Time limits in the
 * assertions are far wider than the expected delays but shorter than the wait that a failure would
 * cause.
 */
#include "runtime/runtime.h"

#include "util/result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include <asio/use_future.hpp>

namespace aviary::rt {
namespace {

using namespace std::chrono_literals;

// Blocks the caller until the coroutine ends, and get() rethrows what it threw. Call it from
// outside the runtime: on a single worker it would wait for a coroutine that has no thread left to
// run on.
template <class T>
T run_sync(Runtime& rt, asio::awaitable<T> task) {
  return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

asio::awaitable<int> value_after(std::chrono::milliseconds d, int v) {
  co_await sleep_for(d);
  co_return v;
}

TEST(Runtime, WithTimeoutGivesTheValueOrNone) {
  Runtime rt(2, 1);
  EXPECT_EQ(run_sync(rt, with_timeout(value_after(1ms, 7), 2s)), std::optional<int>(7));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_sync(rt, with_timeout(value_after(10s, 7), 50ms)), std::nullopt);
  // The losing sleep is cancelled, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Runtime, OnBlockingRunsOnThePoolAndResumesOnTheWorkers) {
  Runtime rt(2, 1);
  std::string before, inside, after;
  // The closure is a temporary that lives to the end of this full statement. run_sync returns only
  // after the coroutine is done, so the captured references stay valid throughout.
  run_sync(rt, [&]() -> asio::awaitable<void> {
    before = current_thread_name();
    inside = co_await on_blocking(rt.blocking_pool(), [] { return current_thread_name(); });
    after = current_thread_name();
  }());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(before.rfind("rt-worker-", 0), 0u) << before;
  EXPECT_EQ(inside, "");  // pool threads are not ours to name
  EXPECT_EQ(after.rfind("rt-worker-", 0), 0u) << after;
}

TEST(Runtime, OnBlockingCarriesResultsThatHaveNoDefault) {
  Runtime rt(1, 1);
  // Returns a string rather than a Result, because co_spawn needs a result type with a default
  // constructor.
  auto r = run_sync(rt, [&]() -> asio::awaitable<std::string> {
    Result<int> good = co_await on_blocking(rt.blocking_pool(), [] { return Result<int>(4); });
    Result<int> bad =
        co_await on_blocking(rt.blocking_pool(), [] { return Result<int>(err("no")); });
    co_await on_blocking(rt.blocking_pool(), [] {});
    co_return std::to_string(*good) + bad.error();
  }());
  EXPECT_EQ(r, "4no");
}

TEST(TaskHandle, JoinWaitsAtMostItsDeadlineAndALaterJoinCollects) {
  Runtime rt(2, 1);
  auto handle = spawn_task(rt.executor(), value_after(300ms, 42));
  // The 20ms deadline ends this join only. The 300ms task runs on, which is why the 5s join below
  // still gets 42.
  EXPECT_EQ(run_sync(rt, handle.join(20ms)), std::nullopt);
  EXPECT_FALSE(handle.done());
  EXPECT_EQ(run_sync(rt, handle.join(5s)), std::optional<int>(42));
  EXPECT_TRUE(handle.done());
  EXPECT_EQ(handle.peek(), std::optional<int>(42));
  // Already done: no wait at all.
  EXPECT_EQ(run_sync(rt, handle.join(0ms)), std::optional<int>(42));
}

TEST(TaskHandle, ManyJoinersAreAllWoken) {
  Runtime rt(4, 1);
  auto handle = spawn_task(rt.executor(), value_after(50ms, 5));
  std::vector<std::future<std::optional<int>>> joins;
  for (int i = 0; i < 8; ++i) {
    // The 10s deadline is longer than the 5s limit below, so a joiner that was missed and woke
    // only at its deadline would fail the test.
    joins.push_back(asio::co_spawn(rt.executor(), handle.join(10s), asio::use_future));
  }
  auto start = std::chrono::steady_clock::now();
  for (auto& j : joins) EXPECT_EQ(j.get(), std::optional<int>(5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Coroutine lambdas keep their captures in the closure, which dies before the coroutine ends;
// parameters are copied into the frame, so detached test coroutines take theirs explicitly.
asio::awaitable<void> hold_permit(AsyncSemaphore* sem, std::atomic<int>* inside,
                                  std::atomic<int>* most) {
  auto permit = co_await sem->acquire();
  int now = ++*inside;
  int seen = most->load();
  // Raises most to now unless it is already as high. A failed exchange reloads seen: with now 2
  // and seen 1, if another holder stores 3 first, seen becomes 3 and the loop ends.
  while (now > seen && !most->compare_exchange_weak(seen, now)) {
  }
  co_await sleep_for(5ms);
  // Runs while the permit is still held, since permit is released when the frame's locals are
  // destroyed. The next holder therefore never counts this one.
  --*inside;
}

asio::awaitable<void> record_turn(AsyncSemaphore* sem, std::mutex* m, std::vector<int>* order,
                                  int i) {
  auto permit = co_await sem->acquire();
  // Taken after the last co_await, so the mutex is never held across a suspension.
  std::lock_guard lock(*m);
  order->push_back(i);
}

TEST(AsyncSemaphore, OnePermitSerialisesHolders) {
  Runtime rt(4, 1);
  AsyncSemaphore sem(1);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 6; ++i) {
    done.push_back(
        asio::co_spawn(rt.executor(), hold_permit(&sem, &inside, &most), asio::use_future));
  }
  for (auto& d : done) d.get();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, TryAcquireAndRelease) {
  AsyncSemaphore sem(1);
  auto first = sem.try_acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(sem.try_acquire().has_value());
  first->release();
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(sem.try_acquire().has_value());  // released again at the end of the statement
  EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, AWaiterIsHandedThePermitInOrder) {
  Runtime rt(2, 1);
  AsyncSemaphore sem(1);
  // Taken before any waiter starts, so all three have to queue.
  auto held = sem.try_acquire();
  std::vector<int> order;
  std::mutex m;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3; ++i) {
    done.push_back(
        asio::co_spawn(rt.executor(), record_turn(&sem, &m, &order, i), asio::use_future));
    // Give each waiter time to queue before the next one.
    std::this_thread::sleep_for(20ms);
  }
  // Starts the chain: each record_turn gives its permit back on ending, which lets the next waiter
  // in.
  held->release();
  for (auto& d : done) d.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(NamedThread, NameIsVisibleToTheThreadAndTheOs) {
  std::string seen;
  // Room for the 15 bytes and the terminator, which is all the OS returns.
  char os_name[32] = {};
  auto t = start_named_thread("errreport-init-long-name", [&] {
    seen = current_thread_name();
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
  });
  // The thread writes seen and os_name by reference, so they may be read only after the join.
  t.join();
  EXPECT_EQ(seen, "errreport-init-long-name");
  EXPECT_STREQ(os_name, "errreport-init-");  // the OS keeps 15 bytes
  EXPECT_EQ(current_thread_name(), "main");
}

TEST(Runtime, StopEndsPendingWorkAndJoins) {
  auto rt = std::make_unique<Runtime>(2, 1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  spawn_detached(rt->executor(), [](std::shared_ptr<std::atomic<bool>> f) -> asio::awaitable<void> {
    co_await sleep_for(1h);
    *f = true;
  }(finished));
  auto start = std::chrono::steady_clock::now();
  // Destroys the runtime with the coroutine an hour from waking. Returning within 2s shows the
  // sleep is not waited out, and the flag staying false shows the code after it did not run.
  rt.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(finished->load());
}

}  // namespace
}  // namespace aviary::rt
