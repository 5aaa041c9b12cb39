// Lazy coroutine tasks for the single-threaded runtime.
//
// Every resumption runs through `detail::drive`, a trampoline: a coroutine that wants another one
// to run next (a parent starting its child, a finished child handing back to its parent) stores it
// in `next_handle` and suspends, and the trampoline resumes it in a loop. Symmetric transfer would
// do the same, but g++ only turns it into a tail call with optimisation on, so a long chain of
// awaits would grow the stack at -O0 and under the sanitizers.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillrake::core::async {

namespace detail {

inline thread_local std::coroutine_handle<> next_handle = nullptr;

// Runs `h` and every coroutine handed over after it until none is left.
inline void drive(std::coroutine_handle<> h) noexcept {
  while (h) {
    h.resume();
    h = std::exchange(next_handle, nullptr);
  }
}

struct PromiseBase {
  std::coroutine_handle<> continuation = nullptr;
  std::exception_ptr error;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    void await_suspend(std::coroutine_handle<Promise> h) const noexcept {
      next_handle = h.promise().continuation;
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct ValuePromise : PromiseBase {
  std::optional<T> value;
  void return_value(T v) { value.emplace(std::move(v)); }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

struct VoidPromise : PromiseBase {
  void return_void() const noexcept {}
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A lazily started coroutine producing a T (or nothing). Move-only; awaiting it starts it and
// yields its result, rethrowing what escaped its body.
template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : std::conditional_t<std::is_void_v<T>, detail::VoidPromise, detail::ValuePromise<T>> {
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  bool done() const noexcept { return h_ && h_.done(); }
  Handle handle() const noexcept { return h_; }

  struct Awaiter {
    Handle h;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> parent) const noexcept {
      h.promise().continuation = parent;
      detail::next_handle = h;
    }
    T await_resume() const { return h.promise().take(); }
  };
  Awaiter operator co_await() & noexcept { return Awaiter{h_}; }
  Awaiter operator co_await() && noexcept { return Awaiter{h_}; }

  // The result of a finished task (used by block_on).
  T take_result() { return h_.promise().take(); }

 private:
  explicit Task(Handle h) noexcept : h_(h) {}
  void reset() noexcept {
    if (h_) h_.destroy();
    h_ = nullptr;
  }
  Handle h_ = nullptr;
};

// The value a task of T yields when results are collected (void becomes an empty value).
template <class T>
using ResultOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace quillrake::core::async
