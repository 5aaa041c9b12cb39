// Joining many tasks: all of them (results in input order) or as they finish (completion order).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"

namespace quillrake::core::async {

namespace detail {

struct Latch {
  std::size_t remaining = 0;
  std::coroutine_handle<> waiter = nullptr;
};

// Runs one task of a join and counts it off the latch when it ends.
struct JoinDriver {
  struct promise_type {
    Latch* latch = nullptr;
    JoinDriver get_return_object() noexcept {
      return JoinDriver(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    struct Final {
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> h) const noexcept {
        Latch* latch = h.promise().latch;
        if (--latch->remaining == 0) next_handle = latch->waiter;
      }
      void await_resume() const noexcept {}
    };
    Final final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };

  explicit JoinDriver(std::coroutine_handle<promise_type> h) noexcept : h(h) {}
  JoinDriver(JoinDriver&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  JoinDriver& operator=(JoinDriver&&) = delete;
  ~JoinDriver() {
    if (h) h.destroy();
  }
  std::coroutine_handle<promise_type> h;
};

template <class T>
struct Slot {
  std::optional<ResultOf<T>> value;
  std::exception_ptr error;

  ResultOf<T> take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <class T>
JoinDriver join_one(Task<T> task, Slot<T>* slot) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      slot->value.emplace();
    } else {
      T value = co_await task;
      slot->value.emplace(std::move(value));
    }
  } catch (...) {
    slot->error = std::current_exception();
  }
}

// Starts every driver, then suspends the joining task until the last one has ended. Tasks that
// finish at once do not resume the joiner recursively: it simply does not suspend.
struct StartAll {
  std::vector<JoinDriver>* drivers;
  Latch* latch;

  bool await_ready() const noexcept { return drivers->empty(); }
  bool await_suspend(std::coroutine_handle<> joiner) const noexcept {
    latch->waiter = joiner;
    latch->remaining = drivers->size() + 1;
    for (auto& d : *drivers) {
      d.h.promise().latch = latch;
      drive(d.h);
    }
    return --latch->remaining != 0;
  }
  void await_resume() const noexcept {}
};

template <class Tuple, class SlotTuple, std::size_t... I>
void make_drivers(Tuple& tasks, SlotTuple& slots, std::vector<JoinDriver>& drivers,
                  std::index_sequence<I...>) {
  (drivers.push_back(join_one(std::move(std::get<I>(tasks)), &std::get<I>(slots))), ...);
}

template <class SlotTuple, std::size_t... I>
auto take_all(SlotTuple& slots, std::index_sequence<I...>) {
  return std::tuple<decltype(std::get<I>(slots).take())...>(std::get<I>(slots).take()...);
}

}  // namespace detail

// Runs all tasks concurrently; the results come in input order. An exception that escaped a task
// is rethrown after all of them have ended (the first in input order).
template <class T>
Task<std::vector<ResultOf<T>>> when_all(std::vector<Task<T>> tasks) {
  std::vector<detail::Slot<T>> slots(tasks.size());
  std::vector<detail::JoinDriver> drivers;
  drivers.reserve(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i)
    drivers.push_back(detail::join_one(std::move(tasks[i]), &slots[i]));
  detail::Latch latch;
  detail::StartAll start{&drivers, &latch};
  co_await start;
  drivers.clear();
  std::vector<ResultOf<T>> results;
  results.reserve(slots.size());
  for (auto& slot : slots) results.push_back(slot.take());
  co_return results;
}

// The same over a fixed set of tasks of different types; void tasks give std::monostate.
template <class... Ts>
Task<std::tuple<ResultOf<Ts>...>> when_all(Task<Ts>... tasks) {
  std::tuple<Task<Ts>...> owned(std::move(tasks)...);
  std::tuple<detail::Slot<Ts>...> slots;
  std::vector<detail::JoinDriver> drivers;
  drivers.reserve(sizeof...(Ts));
  detail::make_drivers(owned, slots, drivers, std::index_sequence_for<Ts...>{});
  detail::Latch latch;
  detail::StartAll start{&drivers, &latch};
  co_await start;
  drivers.clear();
  std::tuple<ResultOf<Ts>...> results = detail::take_all(slots, std::index_sequence_for<Ts...>{});
  co_return results;
}

namespace detail {

template <class T, class Make>
struct BoundedJoin {
  Make make;
  std::size_t count = 0;
  std::size_t next = 0;
  std::vector<Slot<T>> slots;
};

// Takes the next index until none is left, so that a task is made only when one before it ended.
template <class T, class Make>
Task<void> bounded_worker(BoundedJoin<T, Make>* join) {
  while (join->next < join->count) {
    const std::size_t i = join->next++;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await join->make(i);
        join->slots[i].value.emplace();
      } else {
        join->slots[i].value.emplace(co_await join->make(i));
      }
    } catch (...) {
      join->slots[i].error = std::current_exception();
    }
  }
}

template <class Make>
using MadeValue = decltype(std::declval<Make&>()(std::size_t{}).take_result());

}  // namespace detail

// Runs make(0) ... make(count - 1) with at most `limit` of them under way at a time; the results
// come in input order. A task is made only when it starts, so those still waiting hold no
// coroutine frame: thousands of lookups queued behind a few connections cost a few bytes each.
template <class Make>
Task<std::vector<ResultOf<detail::MadeValue<Make>>>> when_all_bounded(std::size_t count, std::size_t limit,
                                                                      Make make) {
  using T = detail::MadeValue<Make>;
  detail::BoundedJoin<T, Make> join{std::move(make), count, 0, std::vector<detail::Slot<T>>(count)};
  std::vector<Task<void>> workers;
  const std::size_t started = std::min(count, std::max<std::size_t>(limit, 1));
  workers.reserve(started);
  for (std::size_t w = 0; w < started; ++w) workers.push_back(detail::bounded_worker(&join));
  co_await when_all(std::move(workers));
  std::vector<ResultOf<T>> results;
  results.reserve(count);
  for (auto& slot : join.slots) results.push_back(slot.take());
  co_return results;
}

// A set of running tasks whose results are taken in the order the tasks finish. Tasks start
// when added (on the current runtime). Drain the set before dropping it: a task still running
// then finishes unobserved.
template <class T>
class TaskSet {
 public:
  TaskSet() : state_(std::make_shared<State>()) {}
  TaskSet(TaskSet&&) noexcept = default;
  TaskSet& operator=(TaskSet&&) noexcept = default;

  void add(Task<T> task) {
    ++state_->running;
    Runtime::current().schedule(run(std::move(task), state_).h);
  }

  // Pending plus finished but not yet taken.
  std::size_t size() const { return state_->running + state_->finished.size(); }
  bool empty() const { return size() == 0; }

  // The next result in completion order; nothing once the set is empty. Rethrows what escaped a task.
  Task<std::optional<ResultOf<T>>> next() { return next_of(state_); }

 private:
  struct State;

  static Task<std::optional<ResultOf<T>>> next_of(std::shared_ptr<State> state) {
    if (state->finished.empty() && state->running > 0) {
      NextAwaiter awaiter{state.get()};
      co_await awaiter;
    }
    if (state->finished.empty()) co_return std::nullopt;
    detail::Slot<T> slot = std::move(state->finished.front());
    state->finished.pop_front();
    std::optional<ResultOf<T>> result(slot.take());
    co_return result;
  }

  struct State {
    std::size_t running = 0;
    std::deque<detail::Slot<T>> finished;
    std::coroutine_handle<> waiter = nullptr;
  };

  struct NextAwaiter {
    State* state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
  };

  // A self-destroying driver: it owns a share of the state, so the set may go first.
  struct Detached {
    struct promise_type {
      Detached get_return_object() noexcept {
        return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
      }
      std::suspend_always initial_suspend() const noexcept { return {}; }
      std::suspend_never final_suspend() const noexcept { return {}; }
      void return_void() const noexcept {}
      void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> h;
  };

  static Detached run(Task<T> task, std::shared_ptr<State> state) {
    detail::Slot<T> slot;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await task;
        slot.value.emplace();
      } else {
        T value = co_await task;
        slot.value.emplace(std::move(value));
      }
    } catch (...) {
      slot.error = std::current_exception();
    }
    --state->running;
    state->finished.push_back(std::move(slot));
    if (auto waiter = std::exchange(state->waiter, nullptr)) Runtime::current().schedule(waiter);
  }

  std::shared_ptr<State> state_;
};

}  // namespace quillrake::core::async
