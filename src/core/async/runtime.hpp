// The single-threaded event loop: ready queue, timers, libcurl transfers and a small pool of
// threads for blocking work whose completions come back to the loop thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async/task.hpp"

namespace quillrake::core::async {

using Clock = std::chrono::steady_clock;

// One libcurl transfer waiting on the loop: `code` holds the CURLcode once `finished` is set.
struct TransferWaiter {
  std::coroutine_handle<> handle = nullptr;
  int code = 0;
  bool finished = false;
};

class Runtime {
 public:
  // A failure to set up the loop is a broken invariant ("Failed building the Runtime: ...").
  explicit Runtime(std::size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` and everything it awaits on this thread until it finishes; returns its result or
  // rethrows what escaped it. Not reentrant.
  template <class T>
  T block_on(Task<T> task) {
    run_until_done(task.handle());
    return task.take_result();
  }

  // The runtime driving the current thread; a broken invariant when there is none.
  static Runtime& current();

  // Loop thread only: resume `h` soon, from the loop.
  void schedule(std::coroutine_handle<> h);
  // Any thread: resume `h` on the loop thread and wake the loop.
  void post(std::coroutine_handle<> h);
  // Runs `job` on the blocking pool.
  void submit_blocking(std::move_only_function<void()> job);

  // Timers; the id cancels a timer that has not fired yet. When it fires, the loop clears the
  // waiter's id and resumes its handle.
  struct TimerWaiter {
    std::coroutine_handle<> handle = nullptr;
    bool pending = false;
  };
  using TimerId = std::multimap<Clock::time_point, TimerWaiter*>::iterator;
  TimerId add_timer(Clock::time_point deadline, TimerWaiter* waiter);
  void cancel_timer(TimerId id);

  // `easy` is a CURL*; the waiter is resumed once the transfer has ended.
  void add_transfer(void* easy, TransferWaiter* waiter);
  // Abandons a transfer that has not ended (its waiter is not resumed).
  void remove_transfer(void* easy);

 private:
  void run_until_done(std::coroutine_handle<> root);
  void take_posted();
  void run_ready();
  void collect_transfers();
  void fire_timers();
  void pool_worker();

  void* multi_ = nullptr;
  std::deque<std::coroutine_handle<>> ready_;
  std::multimap<Clock::time_point, TimerWaiter*> timers_;
  std::size_t transfers_ = 0;

  std::mutex posted_mutex_;
  std::vector<std::coroutine_handle<>> posted_;
  std::size_t blocking_in_flight_ = 0;  // guarded by posted_mutex_

  std::size_t pool_size_;
  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::deque<std::move_only_function<void()>> pool_jobs_;
  std::vector<std::thread> pool_threads_;
  std::size_t idle_workers_ = 0;
  bool pool_stopping_ = false;

  Runtime* previous_ = nullptr;
};

// Runs `task` to completion on a fresh runtime.
template <class T>
T block_on(Task<T> task) {
  Runtime runtime;
  return runtime.block_on(std::move(task));
}

// Suspends the calling task for at least `duration`.
Task<void> sleep_for(Clock::duration duration);
Task<void> sleep_until(Clock::time_point deadline);

namespace detail {

struct TimerAwaiter {
  Clock::time_point deadline;
  Runtime* runtime = nullptr;
  Runtime::TimerWaiter waiter;
  Runtime::TimerId id;

  explicit TimerAwaiter(Clock::time_point at) : deadline(at) {}
  TimerAwaiter(const TimerAwaiter&) = delete;
  ~TimerAwaiter();
  bool await_ready() const noexcept { return Clock::now() >= deadline; }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() const noexcept {}
};

template <class R>
struct BlockingAwaiter {
  std::move_only_function<R()> fn;
  std::optional<ResultOf<R>> value;
  std::exception_ptr error;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    Runtime* runtime = &Runtime::current();
    runtime->submit_blocking([this, h, runtime] {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          value.emplace();
        } else {
          value.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // The awaiter may be gone as soon as the loop resumes `h`: touch nothing after this.
      runtime->post(h);
    });
  }
  R await_resume() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) return std::move(*value);
  }
};

}  // namespace detail

// Runs `fn` on the blocking pool; the awaiting task resumes on the loop thread with its result.
template <class F>
Task<std::invoke_result_t<F&>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  detail::BlockingAwaiter<R> awaiter{std::move_only_function<R()>(std::move(fn)), std::nullopt, nullptr};
  if constexpr (std::is_void_v<R>) {
    co_await awaiter;
  } else {
    R result = co_await awaiter;
    co_return result;
  }
}

}  // namespace quillrake::core::async
