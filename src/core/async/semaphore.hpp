// A counting semaphore with first-come, first-served waiters, for tasks of one runtime.
#pragma once

#include <coroutine>
#include <cstddef>
#include <list>
#include <utility>

#include "core/async/runtime.hpp"

namespace quillrake::core::async {

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Holds one permit until destroyed or released.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (auto* s = std::exchange(owner_, nullptr)) s->release_one();
    }
    bool holds() const { return owner_ != nullptr; }

   private:
    Semaphore* owner_ = nullptr;
  };

  class AcquireAwaiter {
   public:
    explicit AcquireAwaiter(Semaphore* s) : sem_(s) {}
    AcquireAwaiter(const AcquireAwaiter&) = delete;
    ~AcquireAwaiter() {
      // A task dropped while it waits leaves the queue; one dropped after the grant gives it back.
      if (queued_) {
        sem_->waiters_.erase(pos_);
      } else if (granted_ && !taken_) {
        sem_->release_one();
      }
    }
    bool await_ready() {
      // Waiters already queued go first, even when a permit is free.
      if (sem_->waiters_.empty() && sem_->available_ > 0) {
        --sem_->available_;
        granted_ = true;
        return true;
      }
      return false;
    }
    void await_suspend(std::coroutine_handle<> h) {
      handle_ = h;
      pos_ = sem_->waiters_.insert(sem_->waiters_.end(), this);
      queued_ = true;
    }
    Permit await_resume() {
      taken_ = true;
      return Permit(sem_);
    }

   private:
    friend class Semaphore;
    Semaphore* sem_;
    std::coroutine_handle<> handle_ = nullptr;
    std::list<AcquireAwaiter*>::iterator pos_;
    bool queued_ = false;
    bool granted_ = false;
    bool taken_ = false;
  };

  // co_await acquire() yields a Permit.
  AcquireAwaiter acquire() { return AcquireAwaiter(this); }

  std::size_t available() const { return available_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void release_one() {
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    // The permit passes straight to the oldest waiter, so a newcomer cannot overtake it.
    AcquireAwaiter* w = waiters_.front();
    waiters_.pop_front();
    w->queued_ = false;
    w->granted_ = true;
    Runtime::current().schedule(w->handle_);
  }

  std::size_t available_;
  std::list<AcquireAwaiter*> waiters_;
};

}  // namespace quillrake::core::async
