#pragma once

// Thread-safe reference counting for classes of the browser host that are not runtime
// interfaces, with a trait that decides how the last release destroys the object.

#include "runtime/include/CefBase.h"

namespace base {

template <class T>
struct DefaultRefCountedThreadSafeTraits {
  static void Destruct(const T* object) { delete object; }
};

template <class T, class Traits = DefaultRefCountedThreadSafeTraits<T>>
class RefCountedThreadSafe {
 public:
  void AddRef() const { count_.AddRef(); }
  bool Release() const {
    if (count_.Release()) {
      Traits::Destruct(static_cast<const T*>(this));
      return true;
    }
    return false;
  }
  bool HasOneRef() const { return count_.HasOneRef(); }
  bool HasAtLeastOneRef() const { return count_.HasAtLeastOneRef(); }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() = default;

 private:
  CefRefCount count_;
};

}  // namespace base

template <class T>
using scoped_refptr = CefRefPtr<T>;
