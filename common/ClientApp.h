#pragma once

// The runtime's application object shared by every process type. It registers no custom
// scheme: the internal resource origin uses the ordinary "http" scheme.

#include "runtime/include/CefApp.h"
#include "runtime/include/CefCommandLine.h"

namespace client {

class ClientApp : public CefApp {
 public:
  enum class ProcessType {
    BrowserProcess = 0,
    RendererProcess = 1,
    OtherProcess = 3,
  };

  // No "type" switch: the browser process; "renderer": the renderer; any other value: other.
  static ProcessType GetProcessType(CefRefPtr<CefCommandLine> command_line);

  void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
};

}  // namespace client
