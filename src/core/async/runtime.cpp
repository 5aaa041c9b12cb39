/*
 * Runs coroutines on one thread: a loop takes handles from a ready queue, drives curl transfers
 * through one multi handle, fires deadline timers, and sleeps in curl_multi_poll when there is
 * nothing to do. Other threads reach the loop only through post, which queues a handle under a
 * mutex and wakes the poll. submit_blocking feeds a thread pool that grows on demand, and each job
 * posts its own completion. Timers and transfers hold waiter records whose handle is scheduled
 * when they finish. run_until_done cycles through these sources until the root task is done and
 * raises a broken invariant when nothing could ever wake a task.
 */
#include "core/async/runtime.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "core/error.hpp"

namespace quillrake::core::async {

namespace {

// Set only while run_until_done runs on this thread, so current() fails outside a running loop.
thread_local Runtime* current_runtime = nullptr;

void global_curl_init() {
  static std::once_flag once;
  // The status is kept, so every later Runtime also fails when the first global init failed.
  static CURLcode status = CURLE_OK;
  std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (status != CURLE_OK) {
    broken_invariant(std::string("Failed building the Runtime: ") + curl_easy_strerror(status));
  }
}

CURLM* as_multi(void* p) {
  return static_cast<CURLM*>(p);
}

}  // namespace

// A pool of zero threads would never run a blocking job, so at least one is allowed.
Runtime::Runtime(std::size_t blocking_threads) : pool_size_(std::max<std::size_t>(1, blocking_threads)) {
  global_curl_init();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) broken_invariant("Failed building the Runtime: cannot create the transfer driver");
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(pool_mutex_);
    // Workers return as soon as they see this flag, so jobs still queued are dropped without
    // running.
    pool_stopping_ = true;
  }
  pool_cv_.notify_all();
  for (auto& t : pool_threads_) t.join();
  // Transfers still registered belong to tasks that were dropped unfinished.
  curl_multi_cleanup(as_multi(multi_));
}

Runtime& Runtime::current() {
  if (current_runtime == nullptr) broken_invariant("no async runtime is running on this thread");
  return *current_runtime;
}

void Runtime::schedule(std::coroutine_handle<> h) {
  // No lock is taken, so only the loop's own thread may call this.
  ready_.push_back(h);
}

void Runtime::post(std::coroutine_handle<> h) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(h);
  }
  // Wakes a curl_multi_poll the loop may be blocked in, so the handle runs without waiting out the
  // poll timeout.
  curl_multi_wakeup(as_multi(multi_));
}

void Runtime::submit_blocking(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(posted_mutex_);
    // Counted before queueing and under the mutex the loop reads it by, so the loop never finds a
    // job that is neither in flight nor posted.
    ++blocking_in_flight_;
  }
  {
    std::lock_guard lock(pool_mutex_);
    pool_jobs_.push_back(std::move(job));
    // Threads start on demand, so runtimes that never block cost no threads.
    if (pool_threads_.size() < pool_size_ && pool_jobs_.size() > idle_workers_) {
      // A thread is added only while queued jobs outnumber idle workers and the pool is below its
      // size.
      pool_threads_.emplace_back([this] { pool_worker(); });
    }
  }
  pool_cv_.notify_one();
}

void Runtime::pool_worker() {
  std::unique_lock lock(pool_mutex_);
  for (;;) {
    ++idle_workers_;
    pool_cv_.wait(lock, [this] { return pool_stopping_ || !pool_jobs_.empty(); });
    --idle_workers_;
    if (pool_stopping_) return;
    auto job = std::move(pool_jobs_.front());
    pool_jobs_.pop_front();
    lock.unlock();
    // The job posts its own completion; the loop sees either the job in flight or its posted handle.
    job();
    // Frees the job's captures before the job stops counting as in flight.
    job = nullptr;
    {
      std::lock_guard done(posted_mutex_);
      --blocking_in_flight_;
    }
    lock.lock();
  }
}

Runtime::TimerId Runtime::add_timer(Clock::time_point deadline, TimerWaiter* waiter) {
  // pending tells ~TimerAwaiter whether the entry is still queued and must be erased.
  waiter->pending = true;
  return timers_.emplace(deadline, waiter);
}

void Runtime::cancel_timer(TimerId id) {
  timers_.erase(id);
}

void Runtime::add_transfer(void* easy, TransferWaiter* waiter) {
  // The waiter is stored on the easy handle so collect_transfers can recover it from the finished
  // message.
  curl_easy_setopt(static_cast<CURL*>(easy), CURLOPT_PRIVATE, static_cast<void*>(waiter));
  CURLMcode rc = curl_multi_add_handle(as_multi(multi_), static_cast<CURL*>(easy));
  if (rc != CURLM_OK) {
    // A handle the multi refuses finishes at once as a failed transfer, is resumed on the next
    // turn, and is not counted.
    waiter->code = CURLE_FAILED_INIT;
    waiter->finished = true;
    schedule(waiter->handle);
    return;
  }
  ++transfers_;
}

void Runtime::remove_transfer(void* easy) {
  // Counts down only when the multi actually released the handle.
  if (curl_multi_remove_handle(as_multi(multi_), static_cast<CURL*>(easy)) == CURLM_OK) --transfers_;
}

void Runtime::take_posted() {
  std::lock_guard lock(posted_mutex_);
  for (auto h : posted_) ready_.push_back(h);
  posted_.clear();
}

void Runtime::run_ready() {
  // Only what is ready now: handles scheduled meanwhile wait for the next turn, after the
  // transfers have had a chance to progress.
  std::size_t n = ready_.size();
  for (std::size_t i = 0; i < n && !ready_.empty(); ++i) {
    auto h = ready_.front();
    ready_.pop_front();
    detail::drive(h);
  }
}

void Runtime::collect_transfers() {
  int running = 0;
  // Advances every transfer, then detaches each finished one and resumes its waiter with curl's
  // result.
  curl_multi_perform(as_multi(multi_), &running);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(as_multi(multi_), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    CURLcode code = msg->data.result;
    void* priv = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
    curl_multi_remove_handle(as_multi(multi_), easy);
    --transfers_;
    auto* waiter = static_cast<TransferWaiter*>(priv);
    waiter->code = code;
    waiter->finished = true;
    schedule(waiter->handle);
  }
}

void Runtime::fire_timers() {
  auto now = Clock::now();
  // Timers are ordered by deadline, so firing stops at the first one still in the future.
  while (!timers_.empty() && timers_.begin()->first <= now) {
    TimerWaiter* waiter = timers_.begin()->second;
    timers_.erase(timers_.begin());
    waiter->pending = false;
    schedule(waiter->handle);
  }
}

void Runtime::run_until_done(std::coroutine_handle<> root) {
  // Re-entering would overwrite previous_ and run a loop inside one of its own tasks.
  if (current_runtime == this) broken_invariant("block_on called from inside the runtime");
  previous_ = current_runtime;
  current_runtime = this;
  // The root runs first, up to its first suspension.
  detail::drive(root);
  while (!root.done()) {
    take_posted();
    run_ready();
    // Leaves before any polling once the root finished during this turn.
    if (root.done()) break;
    if (transfers_ > 0) collect_transfers();
    fire_timers();
    take_posted();
    if (!ready_.empty()) continue;

    bool blocking_pending = false;
    {
      std::lock_guard lock(posted_mutex_);
      // Read under posted_mutex_: at that point a blocking job either still counts as in flight or
      // has already posted its handle.
      blocking_pending = blocking_in_flight_ > 0 || !posted_.empty();
    }
    if (transfers_ == 0 && timers_.empty() && !blocking_pending) {
      // Nothing is left that could wake a waiting task: every task waits on another.
      broken_invariant("async runtime stalled: every task is waiting and nothing can wake one");
    }
    // Waits at most a second, and less when curl or the nearest timer asks. A timer 2.3 ms away
    // rounds up to 3 ms, so the loop never wakes before the timer is due, and an overdue timer
    // gives 0, which skips the poll.
    long wait_ms = 1000;
    if (transfers_ > 0) {
      long curl_ms = -1;
      curl_multi_timeout(as_multi(multi_), &curl_ms);
      if (curl_ms >= 0) wait_ms = std::min(wait_ms, curl_ms);
    }
    if (!timers_.empty()) {
      auto delta = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
      wait_ms = std::min<long>(wait_ms, std::max<long>(0, static_cast<long>(delta.count())));
    }
    if (wait_ms > 0) curl_multi_poll(as_multi(multi_), nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  // Restores whatever runtime was current on this thread before.
  current_runtime = previous_;
}

detail::TimerAwaiter::~TimerAwaiter() {
  // A task dropped while it sleeps must not leave its handle behind in the timer queue.
  if (waiter.pending) runtime->cancel_timer(id);
}

void detail::TimerAwaiter::await_suspend(std::coroutine_handle<> h) {
  runtime = &Runtime::current();
  waiter.handle = h;
  // The awaiter owns the waiter record, which stays valid while the timer entry points at it.
  id = runtime->add_timer(deadline, &waiter);
}

Task<void> sleep_until(Clock::time_point deadline) {
  detail::TimerAwaiter awaiter(deadline);
  co_await awaiter;
}

Task<void> sleep_for(Clock::duration duration) {
  return sleep_until(Clock::now() + duration);
}

}  // namespace quillrake::core::async
