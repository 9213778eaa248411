#include "platform/concurrency/MainLoop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace platform::concurrency {

MainLoop::MainLoop() : context_(1), thread_(std::this_thread::get_id()) {
  // Starting the context's reactor (any timer does) makes a waiting pump block in the reactor,
  // which other threads wake from inside the context's lock. Without it the pump waits on a
  // condition variable that a posting thread signals after unlocking, a moment at which the
  // pump may already have run the posted handler and destroyed the loop.
  boost::asio::steady_timer reactorStarter(context_);
}

MainLoop::~MainLoop() = default;

MainLoop& MainLoop::main() {
  // Never destroyed: other threads may still post to it while the process exits.
  static auto* loop = new MainLoop;
  return *loop;
}

Executor MainLoop::executor() { return context_.get_executor(); }

void MainLoop::post(std::function<void()> task) { boost::asio::post(context_, std::move(task)); }

void MainLoop::claimThread() { thread_.store(std::this_thread::get_id()); }

// An io_context that ran out of work is stopped and returns at once from every later run or
// poll until restarted, so each pump restarts it first.
std::size_t MainLoop::runOne() {
  claimThread();
  context_.restart();
  return context_.poll_one();
}

std::size_t MainLoop::runUntilIdle() {
  claimThread();
  context_.restart();
  return context_.poll();
}

void MainLoop::run() {
  claimThread();
  context_.restart();
  auto work = boost::asio::make_work_guard(context_);
  context_.run();
}

void MainLoop::quit() {
  boost::asio::post(context_, [this] { context_.stop(); });
}

bool MainLoop::isCurrentThread() const {
  return const_cast<boost::asio::io_context&>(context_).get_executor().running_in_this_thread() ||
         thread_.load() == std::this_thread::get_id();
}

}  // namespace platform::concurrency
