#pragma once

#include "app/Application/LifetimeContext.h"

#include <functional>
#include <string>
#include <vector>

// A lifetime context that records its calls and answers as told.
class FakeLifetimeContext final : public LifetimeContext {
 public:
  int loopStatus = 0;
  int quitStatus = 0;
  std::function<void()> duringLoop;
  int loopRuns = 0;
  int quitCalls = 0;

  int runMessageLoop() override {
    ++loopRuns;
    if (duringLoop) duringLoop();
    return loopStatus;
  }
  int quit() override {
    ++quitCalls;
    return quitStatus;
  }
};
