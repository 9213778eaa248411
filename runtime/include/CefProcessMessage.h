#pragma once

// A named message between the browser process and a renderer (the page), with an ordered
// argument list. Sending copies the message deeply: later changes by the sender do not reach
// the receiver.

#include "runtime/include/CefBase.h"
#include "runtime/include/CefString.h"
#include "runtime/include/CefValue.h"

class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  // A deep copy: name and arguments.
  virtual CefRefPtr<CefProcessMessage> Copy() = 0;
  virtual CefString GetName() = 0;
  // The message's own argument list, never null.
  virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};
