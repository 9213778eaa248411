#pragma once

#include "platform/concurrency/Executor.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::concurrency {

// An asynchronous operation: a coroutine that produces a T or fails with an exception.
// A task runs on the executor it was spawned on. To run another object's operation on that
// object's executor, await `onExecutor(other, op())`: the operation runs there and the awaiting
// coroutine resumes on its own executor afterwards.
template <class T = void>
using Task = boost::asio::awaitable<T>;

// Runs `task` on `executor` and resumes the awaiting coroutine on its own executor with the
// result (or the exception).
template <class T>
Task<T> onExecutor(const Executor& executor, Task<T> task) {
  return boost::asio::co_spawn(executor, std::move(task), boost::asio::use_awaitable);
}

// The executor of the running coroutine: `Executor ex = co_await currentExecutor();`.
inline constexpr auto& currentExecutor = boost::asio::this_coro::executor;

}  // namespace platform::concurrency
