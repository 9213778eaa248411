#pragma once

// The processor of scripts that wait for the page, owned by the main context. It starts empty;
// the host-side bridge callbacks fill and drain it.

namespace velto {

class AsyncJavascriptProcessor {
 public:
  AsyncJavascriptProcessor() = default;
  AsyncJavascriptProcessor(const AsyncJavascriptProcessor&) = delete;
  AsyncJavascriptProcessor& operator=(const AsyncJavascriptProcessor&) = delete;
};

}  // namespace velto
