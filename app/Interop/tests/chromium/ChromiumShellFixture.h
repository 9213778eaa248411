#pragma once

// The shell over a real, headless Chromium, for tests that run one Chromium per executable: the
// runtime's backend and the shell's host bridge set up, Chromium started with its cache in the
// test's home, and one page served at every address of the main web app's host.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Application/HostBridgeInterface.h"
#include "app/Interop/CEFHostBridge.h"
#include "app/Interop/ShellBridge.h"
#include "app/Logger/tests/LoggerFixture.h"
#include "browser/CEFLifetimeContext.h"
#include "browser/HostBridge.h"
#include "browser/ShellSink.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/MainLoop.h"
#include "runtime/include/CefApp.h"
#include "runtime/include/CefResourceHandler.h"
#include "runtime/include/CefSchemeHandlerFactory.h"
#include "runtime/include/CefStreamReader.h"
#include "tests/support/TestSupport.h"

// Serves one page at every address it is registered for.
class PageSchemeHandlerFactory final : public CefSchemeHandlerFactory {
 public:
  explicit PageSchemeHandlerFactory(std::string page) : page_(std::move(page)) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new CefStreamResourceHandler(200, "OK", "text/html", {},
                                        CefStreamReader::CreateForData(page_.data(), page_.size()));
  }

 private:
  const std::string page_;
  IMPLEMENT_REFCOUNTING(PageSchemeHandlerFactory);
};

class ChromiumShellFixture : public LoggerFixture {
 protected:
  // The runtime's backend, headless, an opener that opens nothing, the shell's host bridge and
  // sink. Called first in a test's SetUp.
  void prepareShell() {
    LoggerFixture::SetUp();
    setLoggerForTesting(logger);
    ::setenv("VELTO_RUNTIME_BACKEND", "chromium", 1);
    ::setenv("VELTO_HEADLESS", "1", 0);
    platform::concurrency::MainLoop::main().runUntilIdle();
    platform::appkit::Workspace::shared().setOpener(std::make_shared<NoOpener>());
    HostBridgeInterface::setCurrent(std::make_shared<CEFHostBridge>());
    ShellBridge::installHostSink();
  }

  // Starts Chromium and serves `page` at the main web app's host. Called last in SetUp.
  void startChromium(std::string page) {
    const auto support = velto::testing::homeDir() / ".local" / "share" / "Velto";
    context.emplace(HostBridge::CEFLaunchParameters{static_cast<int>(args.size()) - 1, args.data(), "1.2.3",
                                                    (support / "cef-cache").string(),
                                                    (support / "desktop-applog.txt").string()});
    ASSERT_FALSE(context->isEmpty()) << "Chromium did not start; the runtime's log says why";
    CefRegisterSchemeHandlerFactory("https", "app.velto.app", new PageSchemeHandlerFactory(std::move(page)));
  }

  // What a test set up on the application, undone once Chromium has stopped.
  virtual void releaseShell() {}

  void TearDown() override {
    if (context && !context->isEmpty()) {
      context->quit();
      context->runMessageLoop();
    }
    context.reset();
    CefShutdown();
    platform::concurrency::MainLoop::main().runUntilIdle();
    releaseShell();
    client::shell::SetSink(nullptr);
    HostBridgeInterface::setCurrent(nullptr);
    platform::appkit::Workspace::shared().setOpener(nullptr);
    LoggerFixture::settle();
    setLoggerForTesting(nullptr);
  }

  // Pumps the main loop (which serves Chromium's pipe) until the condition holds.
  bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto& loop = platform::concurrency::MainLoop::main();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      loop.runUntilIdle();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.context().restart();
      loop.context().run_one_for(std::chrono::milliseconds(20));
    }
  }

  char program[6] = "velto";
  char rules[40] = "--host-resolver-rules=MAP * ~NOTFOUND";
  std::vector<char*> args{program, rules, nullptr};
  std::optional<HostBridge::CEFLifetimeContext> context;

 private:
  struct NoOpener : platform::appkit::URLOpener {
    bool open(const std::string&) override { return true; }
  };
};
