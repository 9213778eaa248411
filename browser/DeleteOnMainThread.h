#pragma once

// The deleter of reference-counted objects that must go on the main thread (root windows): on
// the main loop's thread the object is deleted at once; elsewhere a task posted to the main
// loop deletes it there.

#include "browser/MainMessageLoop.h"

namespace client {

struct DeleteOnMainThread {
  template <class T>
  static void Destruct(const T* object) {
    MainMessageLoop* loop = MainMessageLoop::Get();
    // Without a loop there is no main thread left to hand the object to.
    if (!loop || loop->RunsTasksOnCurrentThread()) {
      delete object;
      return;
    }
    loop->PostClosure([object] { DeleteOnMainThread::Destruct(object); });
  }
};

}  // namespace client
