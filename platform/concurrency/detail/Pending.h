#pragma once

#include <boost/asio/execution_context.hpp>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform::concurrency::detail {

// Something waiting outside the executor's own queues (a parked coroutine, a timer on a manual
// clock) whose handler must be dropped while its execution context still exists. Asio destroys
// its own pending operations when a context shuts down; waits registered here get the same
// treatment, so a loop destroyed with a coroutine still waiting on a promise or a manual clock
// neither leaks the frame nor touches the dead context later.
class Pending : public std::enable_shared_from_this<Pending> {
 public:
  virtual ~Pending();

  // Drops the handler without running it. Idempotent, thread-safe.
  virtual void abandon() = 0;

  class Registry;

 protected:
  // Registers with the context so that its shutdown abandons this wait. When the context has
  // already shut down, abandons at once.
  void track(boost::asio::execution_context& context);

 private:
  std::weak_ptr<Registry> registry_;
};

}  // namespace platform::concurrency::detail
