#pragma once

// The main thread's message loop, a process-wide singleton: constructing a loop registers it,
// destroying it clears the registration. Every part of the browser host posts its main-thread
// work through it.

#include "runtime/include/CefTask.h"
#include "runtime/include/base/Callback.h"

namespace client {

class MainMessageLoop {
 public:
  // The registered loop, or null.
  static MainMessageLoop* Get();

  // Runs until Quit(); returns the loop's result.
  virtual int Run() = 0;
  virtual void Quit() = 0;
  // Queues the task for the main thread; callable from any thread.
  virtual void PostTask(CefRefPtr<CefTask> task) = 0;
  // Whether the caller may act at once or must post.
  virtual bool RunsTasksOnCurrentThread() const = 0;
  virtual ~MainMessageLoop();

  void PostClosure(base::OnceClosure closure);

  MainMessageLoop(const MainMessageLoop&) = delete;
  MainMessageLoop& operator=(const MainMessageLoop&) = delete;

 protected:
  MainMessageLoop();
};

// The standard loop: the runtime runs its own loop on the main thread.
class MainMessageLoopStd : public MainMessageLoop {
 public:
  MainMessageLoopStd() = default;

  int Run() override;
  void Quit() override;
  void PostTask(CefRefPtr<CefTask> task) override;
  bool RunsTasksOnCurrentThread() const override;
};

}  // namespace client
