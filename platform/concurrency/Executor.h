#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace platform::concurrency {

// Where work runs: the main loop's executor, a serial executor (strand) or a dispatch queue.
// Timers, promises and coroutines take one of these; it must be serial (one handler at a time).
using Executor = boost::asio::any_io_executor;

}  // namespace platform::concurrency
