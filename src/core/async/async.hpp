// The coroutine runtime: tasks, the loop, timers, joins, semaphores, shared tasks, blocking pool.
#pragma once

#include "core/async/runtime.hpp"
#include "core/async/semaphore.hpp"
#include "core/async/shared_task.hpp"
#include "core/async/task.hpp"
#include "core/async/when_all.hpp"
