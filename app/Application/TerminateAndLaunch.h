#pragma once

#include "packages/Common/BaseError.h"
#include "platform/appkit/Application.h"

#include <filesystem>

// Quitting and starting a bundle again. Until relaunching is built it is not available: the
// call throws TerminateAndLaunchError and does not quit.
class TerminateAndLaunchError : public Common::BaseErrorOf<TerminateAndLaunchError> {
 public:
  enum class Case { notAvailableYet };
  explicit TerminateAndLaunchError(Case c = Case::notAvailableYet) : case_(c) {}
  int errorCode() const override { return static_cast<int>(case_); }
  std::string errorMessage() const override { return "Relaunching is not available yet."; }

 private:
  Case case_;
};

void terminateAndLaunchApp(platform::appkit::Application& app, const std::filesystem::path& bundleURL);
