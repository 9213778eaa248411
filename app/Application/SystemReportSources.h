#pragma once

#include "app/AboutPanel/SystemReporter.h"

#include <memory>

class Browser;
class DeviceManager;

// The system report's facts from the application delegate's objects: the browser's info (none
// while the web app is not ready, or once the browser is gone), and the device manager's, which
// read "Unknown" without a device manager.
class SystemReportSources : public SystemReporter::InfoSources {
 public:
  explicit SystemReportSources(std::weak_ptr<Browser> browser, std::weak_ptr<DeviceManager> devices = {})
      : browser_(std::move(browser)), devices_(std::move(devices)) {}

  platform::concurrency::Task<SystemReporter::DeviceManagerInfo> deviceManagerInfo() override;
  platform::concurrency::Task<std::optional<SystemReporter::BrowserInfo>> browserInfo() override;

 private:
  std::weak_ptr<Browser> browser_;
  std::weak_ptr<DeviceManager> devices_;
};
