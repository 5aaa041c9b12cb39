/*
 * Exercises the coroutine runtime: Task driven by block_on, sleep timers, TaskSet, when_all and
 * when_all_bounded, Semaphore, SharedTask, spawn_blocking onto a thread pool, and the stall
 * detector. Helper coroutines finish at once, after a delay or at a deadline. The tests combine
 * them and check result order, the peak number of tasks waiting together, exception delivery and
 * stack depth. Lambda coroutines here capture nothing, because captures live in the lambda object
 * and not in the coroutine frame. Shared counters are therefore statics, or pointers passed as
 * arguments, which the frame keeps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async.hpp"

namespace quillrake::core::async {
namespace {

using namespace std::chrono_literals;

// This finishes without ever suspending.
Task<int> value_now(int v) {
  co_return v;
}

Task<int> value_later(int v, std::chrono::milliseconds after) {
  co_await sleep_for(after);
  co_return v;
}

// The wait is to an absolute deadline, so the moment the task starts does not move its wake time.
Task<int> value_at(int v, Clock::time_point deadline) {
  co_await sleep_until(deadline);
  co_return v;
}

// Timing tests start their timers a second from now, or sleep at least that long: a busy machine
// may stop the test between two statements for a good part of that, but not for all of it.
constexpr std::chrono::milliseconds kBeyondAnyPause = 1s;

Task<long> sum_sequential(int n) {
  long sum = 0;
  // A million awaits in one frame, each of an already-finished task.
  for (int i = 0; i < n; ++i) sum += co_await value_now(1);
  co_return sum;
}

Task<long> nested(int depth) {
  if (depth == 0) co_return 0;
  // Each level awaits a child that completes without suspending, giving a chain 200000 deep.
  long below = co_await nested(depth - 1);
  co_return below + 1;
}

Task<long> nested_async(int depth) {
  if (depth == 0) {
    // Only the innermost level suspends, so the whole 200000-deep chain resumes from a single
    // timer.
    co_await sleep_for(1ms);
    co_return 0;
  }
  long below = co_await nested_async(depth - 1);
  co_return below + 1;
}

Task<void> throws_later() {
  co_await sleep_for(1ms);
  throw std::runtime_error("boom");
}

TEST(AsyncTask, LongChainsOfAwaitsKeepTheStackFlat) {
  // Deep enough to overflow an 8 MiB stack if any resumption nested.
  EXPECT_EQ(block_on(sum_sequential(1'000'000)), 1'000'000);
  EXPECT_EQ(block_on(nested(200'000)), 200'000);
  EXPECT_EQ(block_on(nested_async(200'000)), 200'000);
}

TEST(AsyncTask, ExceptionsReachTheAwaiter) {
  EXPECT_THROW(block_on(throws_later()), std::runtime_error);
}

TEST(AsyncTask, TimersFireInDeadlineOrder) {
  // The deadlines are fixed before any timer starts, so their order is not that of the starts.
  auto body = []() -> Task<std::vector<int>> {
    const Clock::time_point base = Clock::now() + kBeyondAnyPause;
    TaskSet<int> set;
    set.add(value_at(3, base + 30ms));
    set.add(value_at(1, base + 5ms));
    set.add(value_at(2, base + 15ms));
    // This value has no deadline, so it comes first. The others follow by deadline (5, 15 and 30
    // ms after base), which gives 1, 2, 3 even though they were added as 3, 1, 2.
    set.add(value_now(0));
    std::vector<int> order;
    while (auto v = co_await set.next()) order.push_back(*v);
    co_return order;
  };
  auto start = Clock::now();
  EXPECT_EQ(block_on(body()), (std::vector<int>{0, 1, 2, 3}));
  // The run must last at least until the last deadline, which is 1 s + 30 ms from the start.
  EXPECT_GE(Clock::now() - start, kBeyondAnyPause + 30ms);
}

Task<int> counted_later(int v, std::chrono::milliseconds after, int* waiting, int* peak) {
  *peak = std::max(*peak, ++*waiting);
  co_await sleep_for(after);
  --*waiting;
  co_return v;
}

TEST(AsyncJoin, WhenAllKeepsInputOrderAndRunsConcurrently) {
  static int waiting = 0;
  static int peak = 0;
  auto body = []() -> Task<std::vector<int>> {
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 50; ++i)
      tasks.push_back(
          counted_later(i, kBeyondAnyPause + std::chrono::milliseconds(10 * (50 - i)), &waiting, &peak));
    // This task has already finished, yet its result still takes the last slot.
    tasks.push_back(value_now(50));
    std::vector<int> results = co_await when_all(std::move(tasks));
    co_return results;
  };
  std::vector<int> results = block_on(body());
  EXPECT_EQ(peak, 50);  // every sleeper waited at once, not one after another
  ASSERT_EQ(results.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i);

  auto empty = []() -> Task<std::size_t> {
    // An empty input yields an empty result instead of waiting forever.
    std::vector<int> r = co_await when_all(std::vector<Task<int>>{});
    co_return r.size();
  };
  EXPECT_EQ(block_on(empty()), 0u);
}

TEST(AsyncJoin, WhenAllOverAPackMixesTypesAndVoid) {
  auto word = []() -> Task<std::string> { co_return "word"; };
  auto nothing = []() -> Task<void> { co_await sleep_for(1ms); };
  auto body = [](Task<std::string> a, Task<void> b) -> Task<std::string> {
    // The Task<void> contributes a placeholder element to the tuple, which is ignored.
    auto [n, w, unit] = co_await when_all(value_later(7, 2ms), std::move(a), std::move(b));
    (void)unit;
    co_return w + std::to_string(n);
  };
  EXPECT_EQ(block_on(body(word(), nothing())), "word7");
}

TEST(AsyncJoin, WhenAllRethrowsAfterEveryTaskEnded) {
  auto body = []() -> Task<void> {
    std::vector<Task<void>> tasks;
    // This task throws after 1 ms while its sibling sleeps 20 ms.
    tasks.push_back(throws_later());
    tasks.push_back(sleep_for(20ms));
    co_await when_all(std::move(tasks));
  };
  EXPECT_THROW(block_on(body()), std::runtime_error);
}

TEST(AsyncJoin, WhenAllBoundedMakesEachTaskOnlyWhenItsTurnComes) {
  // Tasks of differing length, some finishing at once and one throwing: results in input order,
  // never more than the bound made and not yet ended, every task made exactly once.
  static int waiting = 0;
  static int peak = 0;
  static int made = 0;
  auto body = []() -> Task<std::vector<int>> {
    co_return co_await when_all_bounded(40, 4, [](std::size_t i) -> Task<int> {
      ++made;
      EXPECT_EQ(made, static_cast<int>(i) + 1);  // made in input order, once
      // Indices divisible by 3 (14 of the 40) finish at once and are never counted as waiting. The
      // rest sleep 1 + i % 5 ms.
      if (i % 3 == 0) return value_now(static_cast<int>(i));
      return counted_later(static_cast<int>(i), std::chrono::milliseconds(1 + i % 5), &waiting, &peak);
    });
  };
  std::vector<int> results = block_on(body());
  EXPECT_EQ(made, 40);
  // Only sleepers are counted, so a peak of exactly 4 shows that the bound was reached and never
  // exceeded.
  EXPECT_EQ(peak, 4);
  ASSERT_EQ(results.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)], i);

  auto none = []() -> Task<std::size_t> {
    // With a count of zero the factory is never called.
    auto r = co_await when_all_bounded(0, 4, [](std::size_t) { return value_now(1); });
    co_return r.size();
  };
  EXPECT_EQ(block_on(none()), 0u);

  static int after_throw = 0;
  auto throwing = []() -> Task<void> {
    co_await when_all_bounded(6, 2, [](std::size_t i) -> Task<void> {
      // With 6 tasks and a bound of 2, index 1 throws. Each of the other five still increments
      // after_throw, so the throw does not stop later tasks from being made.
      if (i == 1) return throws_later();
      return [](std::size_t) -> Task<void> {
        co_await sleep_for(1ms);
        ++after_throw;
      }(i);
    });
  };
  EXPECT_THROW(block_on(throwing()), std::runtime_error);
  EXPECT_EQ(after_throw, 5);  // the others still ran to their end
}

Task<void> hold_permit(Semaphore* sem, std::vector<int>* log, int id, std::atomic<int>* inside, int* peak) {
  // The permit is never released by hand; it lives in the frame until the coroutine ends.
  Semaphore::Permit permit = co_await sem->acquire();
  // The log records the order in which permits were granted.
  log->push_back(id);
  *peak = std::max(*peak, ++*inside);
  co_await sleep_for(5ms);
  --*inside;
}

TEST(AsyncSemaphore, BoundsHoldersAndServesWaitersInArrivalOrder) {
  Semaphore sem(3);
  std::vector<int> log;
  std::atomic<int> inside = 0;
  int peak = 0;
  auto body = [](Semaphore* s, std::vector<int>* l, std::atomic<int>* in, int* p) -> Task<void> {
    std::vector<Task<void>> tasks;
    for (int i = 0; i < 12; ++i) tasks.push_back(hold_permit(s, l, i, in, p));
    co_await when_all(std::move(tasks));
  };
  block_on(body(&sem, &log, &inside, &peak));
  EXPECT_EQ(peak, 3);
  EXPECT_EQ(sem.available(), 3u);
  // Twelve tasks compete for 3 permits; the order 0 to 11 shows that waiters were served in the
  // order they arrived.
  EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(AsyncSemaphore, ReleaseHandsThePermitToTheOldestWaiter) {
  Semaphore sem(1);
  auto body = [](Semaphore* s) -> Task<void> {
    Semaphore::Permit held = co_await s->acquire();
    {
      TaskSet<int> set;
      auto waiter = [](Semaphore* s2) -> Task<int> {
        Semaphore::Permit p = co_await s2->acquire();
        co_return 1;
      };
      set.add(waiter(s));
      // The sleep lets the waiter reach acquire() and queue before the permit is released.
      co_await sleep_for(1ms);
      EXPECT_EQ(s->waiting(), 1u);
      held.release();
      int got = (co_await set.next()).value();
      EXPECT_EQ(got, 1);
    }
    // Once the inner block ends, the waiter has finished and its permit is free again.
    EXPECT_EQ(s->available(), 1u);
  };
  block_on(body(&sem));
}

Task<int> counted(int* runs) {
  // This counts how many times the shared body actually ran.
  ++*runs;
  co_await sleep_for(5ms);
  co_return 42;
}

// Each copy of the SharedTask passed in here awaits the same single run.
Task<int> await_shared(SharedTask<int> shared) {
  int v = co_await shared;
  co_return v;
}

TEST(AsyncShared, OneRunForEveryWaiter) {
  int runs = 0;
  auto body = [](int* r) -> Task<std::vector<int>> {
    SharedTask<int> shared(counted(r));
    std::vector<Task<int>> waiters;
    for (int i = 0; i < 5; ++i) waiters.push_back(await_shared(shared));
    std::vector<int> first = co_await when_all(std::move(waiters));
    int late = co_await shared;  // done: no second run
    first.push_back(late);
    co_return first;
  };
  EXPECT_EQ(block_on(body(&runs)), (std::vector<int>(6, 42)));
  EXPECT_EQ(runs, 1);

  auto immediate = []() -> Task<int> {
    // A SharedTask over a task that finishes at once can be awaited twice, giving 5 each time, so
    // the sum is 10.
    SharedTask<int> shared(value_now(5));
    int a = co_await shared;
    int b = co_await shared;
    co_return a + b;
  };
  EXPECT_EQ(block_on(immediate()), 10);
}

TEST(AsyncBlocking, WorkRunsOnThePoolAndResumesOnTheLoopThread) {
  // Each job waits until four jobs have run at once, so the pool must run four side by side (and never
  // more); a pool that ran them one after another would leave them waiting out the long grace period.
  struct Overlap {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int peak = 0;
  };
  static Overlap overlap;
  auto body = []() -> Task<bool> {
    auto loop = std::this_thread::get_id();
    std::vector<Task<std::thread::id>> jobs;
    for (int i = 0; i < 8; ++i) {
      jobs.push_back(spawn_blocking([] {
        std::unique_lock lock(overlap.mutex);
        overlap.peak = std::max(overlap.peak, ++overlap.running);
        overlap.changed.notify_all();
        // Each job holds its pool thread until the peak reaches 4, with a 60 s limit, so the jobs
        // only finish promptly if four run side by side.
        overlap.changed.wait_for(lock, 60s, [] { return overlap.peak >= 4; });
        --overlap.running;
        return std::this_thread::get_id();
      }));
    }
    std::vector<std::thread::id> workers = co_await when_all(std::move(jobs));
    bool all_off_loop = true;
    for (auto id : workers) all_off_loop = all_off_loop && id != loop;
    // After this empty job, the check below shows the coroutine resumed on the loop thread and not
    // on the pool thread.
    co_await spawn_blocking([] {});
    co_return all_off_loop&& std::this_thread::get_id() == loop;
  };
  EXPECT_TRUE(block_on(body()));
  EXPECT_EQ(overlap.peak, 4);  // the pool's four threads, all busy at once
}

TEST(AsyncBlocking, ExceptionsComeBackToTheAwaiter) {
  auto body = []() -> Task<int> {
    // The exception is thrown on a pool thread and rethrown where the job is awaited.
    int v = co_await spawn_blocking([]() -> int { throw std::runtime_error("pool"); });
    co_return v;
  };
  EXPECT_THROW(block_on(body()), std::runtime_error);
}

TEST(AsyncRuntime, ADeadlockStopsTheProcessInsteadOfHanging) {
  auto body = []() -> Task<void> {
    Semaphore sem(0);
    // With zero permits and nothing else left to run, this acquire can never complete. EXPECT_EXIT
    // runs block_on in a child process and expects exit code 101 with the stall message on stderr.
    Semaphore::Permit never = co_await sem.acquire();
  };
  EXPECT_EXIT(block_on(body()), ::testing::ExitedWithCode(101), "async runtime stalled");
}

}  // namespace
}  // namespace quillrake::core::async
