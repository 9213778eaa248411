#pragma once

// Adopted by the application delegate: the application object asks the browser host to close
// its windows on a quit request only when its delegate adopts it.
class CEFApplicationDelegate {
 public:
  virtual ~CEFApplicationDelegate() = default;
};
