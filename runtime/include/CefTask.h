#pragma once

// Tasks and the runtime's threads. Each thread id is a queue of tasks that run one at a time in
// posting order; TID_UI is the process's main loop (platform::concurrency::MainLoop::main()).
// Posting works between CefInitialize and CefShutdown and fails (false) otherwise.

#include <cstdint>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefTypes.h"
#include "runtime/include/base/Callback.h"

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// True while the calling code runs on that runtime thread.
bool CefCurrentlyOn(CefThreadId thread_id);
bool CefPostTask(CefThreadId thread_id, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread_id, CefRefPtr<CefTask> task, std::int64_t delay_ms);

// A task that runs the closure once.
CefRefPtr<CefTask> CefCreateClosureTask(base::OnceClosure closure);
bool CefPostTask(CefThreadId thread_id, base::OnceClosure closure);
bool CefPostDelayedTask(CefThreadId thread_id, base::OnceClosure closure, std::int64_t delay_ms);

class CefTaskRunner : public virtual CefBaseRefCounted {
 public:
  // The runner of the runtime thread the caller is on; null elsewhere.
  static CefRefPtr<CefTaskRunner> GetForCurrentThread();
  static CefRefPtr<CefTaskRunner> GetForThread(CefThreadId thread_id);

  virtual bool IsSame(CefRefPtr<CefTaskRunner> that) = 0;
  virtual bool BelongsToCurrentThread() = 0;
  virtual bool BelongsToThread(CefThreadId thread_id) = 0;
  virtual bool PostTask(CefRefPtr<CefTask> task) = 0;
  virtual bool PostDelayedTask(CefRefPtr<CefTask> task, std::int64_t delay_ms) = 0;
};
