// The coroutine runtime: tasks, the loop, timers, joins, semaphores, shared tasks, blocking pool.
//
// Rules of use:
// - Everything runs on the thread that called block_on; Semaphore, SharedTask and TaskSet belong
//   to that thread. Only spawn_blocking work runs elsewhere, and it resumes its awaiter here.
// - A Task is awaited once. Coroutine parameters are taken by value (a reference may dangle by
//   the time a lazy task starts), and lambda coroutines capture nothing.
// - g++ 12: keep co_await operands simple (a call or a named awaiter), never inside a braced
//   initializer list or a catch block.
#pragma once

#include "core/async/runtime.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/shared_task.hpp"
#include "core/async/task.hpp"
#include "core/async/when_all.hpp"
