#include "app/Application/AppDelegate.h"

#include "app/Application/Application.h"
#include "app/Application/MainThread.h"
#include "app/Configuration/Configuration.h"
#include "platform/concurrency/MainLoop.h"

AppDelegate::AppDelegate() {
  dispatchPreconditionOnMain("AppDelegate");
  Configuration::logSummary();
}

bool AppDelegate::connectOutlet(std::string_view name, std::shared_ptr<platform::appkit::MenuItem> item) {
  if (name == "testsMenuItem") {
    testsMenuItem = std::move(item);
  } else if (name == "performanceMenuItem") {
    performanceMenuItem = std::move(item);
  } else {
    return false;
  }
  return true;
}

void AppDelegate::awakeFromNib() {
  platform::concurrency::MainLoop::main().post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || !self->testsMenuItem) return;
    const auto release = Configuration::Release::defaultValue();
    self->testsMenuItem->setHidden(release == Configuration::Release::beta ||
                                   release == Configuration::Release::production);
  });
}

platform::appkit::TerminateReply AppDelegate::applicationShouldTerminate(platform::appkit::Application&) {
  return platform::appkit::TerminateReply::terminateNow;
}

bool AppDelegate::respondsToSelector(std::string_view selector) const { return selector == "menuQuit:"; }

bool AppDelegate::performAction(std::string_view selector, platform::appkit::Sender) {
  if (selector != "menuQuit:") return false;
  dispatchPreconditionOnMain("AppDelegate::menuQuit");
  Application::shared().terminate(this);
  return true;
}
