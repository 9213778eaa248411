/*
 * Forwards the LifetimeContext calls unchanged to a host context that it builds from the launch
 * parameters and owns for its own lifetime.
 */
#pragma once

#include "app/Application/LifetimeContext.h"

// The browser host's own lifetime context behind LifetimeContext.
class CEFLifetimeContextAdapter final : public LifetimeContext {
 public:
  explicit CEFLifetimeContextAdapter(HostBridge::CEFLaunchParameters parameters) : context_(std::move(parameters)) {}
  int runMessageLoop() override { return context_.runMessageLoop(); }
  int quit() override { return context_.quit(); }

 private:
  HostBridge::CEFLifetimeContext context_;
};
