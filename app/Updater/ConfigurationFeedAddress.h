#pragma once

#include "app/Updater/Updater.h"

// The feed address of the shell's configuration: the production service's update address and
// the installation's query items, read afresh at each check.
class ConfigurationFeedAddress final : public Updater::FeedAddress {
 public:
  std::optional<platform::foundation::Url> updatesBaseURL() override;
  std::vector<platform::foundation::QueryItem> updateFeedQueryItems() override;
};
