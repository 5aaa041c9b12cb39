// One operation awaited by several tasks: it runs once, every waiter receives a copy of its result.
#pragma once

#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/async/task.hpp"

namespace quillrake::core::async {

// A copyable handle on a lazily started task. The first waiter starts it; it then runs to the end
// even when waiters go away, and later waiters get the stored result at once. T must be copyable.
template <class T>
class SharedTask {
  struct State {
    Task<T> task;
    bool started = false;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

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

 public:
  SharedTask() = default;
  explicit SharedTask(Task<T> task) : state_(std::make_shared<State>()) { state_->task = std::move(task); }

  bool valid() const { return state_ != nullptr; }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> s) : state_(std::move(s)) {}
    Awaiter(const Awaiter&) = delete;
    ~Awaiter() {
      if (queued_) {
        auto& w = state_->waiters;
        w.erase(std::remove(w.begin(), w.end(), handle_), w.end());
      }
    }
    bool await_ready() const noexcept { return state_->done; }
    bool await_suspend(std::coroutine_handle<> h) {
      if (!state_->started) {
        state_->started = true;
        // The operation runs on its own, holding a share of the state, so that it finishes even
        // when this waiter is dropped. When it finishes at once, this waiter need not suspend.
        detail::drive(run(state_).h);
        if (state_->done) return false;
      }
      handle_ = h;
      state_->waiters.push_back(h);
      queued_ = true;
      return true;
    }
    T await_resume() {
      queued_ = false;
      if (state_->error) std::rethrow_exception(state_->error);
      return *state_->value;
    }

   private:
    std::shared_ptr<State> state_;
    std::coroutine_handle<> handle_ = nullptr;
    bool queued_ = false;
  };

  Awaiter operator co_await() const { return Awaiter(state_); }

 private:
  static Detached run(std::shared_ptr<State> state) {
    try {
      T value = co_await state->task;
      state->value.emplace(std::move(value));
    } catch (...) {
      state->error = std::current_exception();
    }
    state->task = Task<T>();
    state->done = true;
    std::vector<std::coroutine_handle<>> waiters = std::move(state->waiters);
    state->waiters.clear();
    for (auto h : waiters) Runtime::current().schedule(h);
  }

  std::shared_ptr<State> state_;
};

}  // namespace quillrake::core::async
