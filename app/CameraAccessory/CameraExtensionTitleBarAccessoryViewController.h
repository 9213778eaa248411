#pragma once

// The camera's state at a glance in a window's title bar: a status icon, a one-line message (what
// to do next, or which applications read the camera) and a chevron that follows whether the
// page's camera support view is shown. A click on its transparent button goes to the page
// ("reportTitlebarButtonClicked"), which opens or closes that view. Every instance follows the
// device manager's one camera state. Main thread only.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Application/CameraExtensionTitleBarAccessory.h"
#include "app/DeviceManager/DeviceManager.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/ImageView.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TitlebarAccessoryViewController.h"
#include "platform/observe/Publisher.h"
#include "platform/observe/SubscriptionSet.h"

// How the accessory shows a camera state: the status image (an asset of the catalogue, else a
// system symbol in its palette; none for unknown) and the message's colour (an asset, else a
// system colour).
namespace CameraExtensionStateAppearance {
using State = DeviceManager::CameraExtensionStateProvider::State;
std::shared_ptr<platform::appkit::Image> image(const State& state);
platform::appkit::Color textColor(const State& state);
}  // namespace CameraExtensionStateAppearance

class CameraExtensionTitleBarAccessoryViewController : public platform::appkit::TitlebarAccessoryViewController,
                                                       public CameraExtensionTitleBarAccessory {
 public:
  using State = DeviceManager::CameraExtensionStateProvider::State;

  // What the accessory follows and whom it tells.
  struct Dependencies {
    // The camera state, its current value at once.
    platform::observe::Publisher<State> states;
    // Whether the page's support view is hidden, its current value at once.
    platform::observe::Publisher<bool> webAppSupportViewIsHidden;
    // The distinct titles of the clients' applications, and the title shown for one.
    std::function<std::set<std::string>(const std::vector<CameraClient>&)> applicationTitles;
    std::function<std::string(const std::string&)> applicationTitle;
    // The click's report to the page (the browser host's, through the host bridge, when empty).
    std::function<void()> notifyTitlebarButtonClicked;
    // Kept for the accessory's life (the owner of the state).
    std::shared_ptr<const void> keepAlive;
  };

  // The plain initialiser: the application delegate's device manager and support-view flag, the
  // browser host's report. Stops the process when the delegate is not the shell's.
  static std::shared_ptr<CameraExtensionTitleBarAccessoryViewController> make();
  static std::shared_ptr<CameraExtensionTitleBarAccessoryViewController> make(Dependencies dependencies);
  ~CameraExtensionTitleBarAccessoryViewController() override;

  // Named after the class.
  std::string nibName() const override { return "CameraExtensionTitleBarAccessoryViewController"; }
  void viewDidLoad() override;
  void viewDidAppear() override;
  bool connectViewOutlet(std::string_view name, std::shared_ptr<platform::appkit::View> view) override;
  bool connectConstraintOutlet(std::string_view name,
                               std::shared_ptr<platform::appkit::LayoutConstraint> constraint) override;

  // The transparent button's action: one report to the page, nothing else.
  void transparentButtonClicked();
  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;

  // The delegate's placing: on the right of the window's title bar, and off it again.
  void addToTitleBar(platform::appkit::Window& window) override;
  void removeFromTitleBar() override;

  // The message for installed: "Connected to " and the one title, "Multiple apps connected", or
  // "No apps connected".
  std::string messageLabelForStreamingClients(const std::vector<CameraClient>& streamingClients) const;
  // The message of any state.
  std::string message(const State& state) const;

  // The outlets (null until the interface file connects them).
  const std::shared_ptr<platform::appkit::ImageView>& disclosureImageView() const { return disclosureImageView_; }
  const std::shared_ptr<platform::appkit::TextField>& messageLabel() const { return messageLabel_; }
  const std::shared_ptr<platform::appkit::ImageView>& indicatorImageView() const { return indicatorImageView_; }
  const std::shared_ptr<platform::appkit::LayoutConstraint>& messageLabelWidthConstraint() const {
    return messageLabelWidthConstraint_;
  }

 private:
  explicit CameraExtensionTitleBarAccessoryViewController(Dependencies dependencies);
  void update(const State& state);
  void updateDisclosureView(const platform::appkit::Color& color);
  void updateDisclosureView(bool webAppSupportViewIsHidden);
  void updateMessageLabelVisibility();
  void checkMainThread(std::string_view what) const;

  Dependencies dependencies_;
  platform::observe::SubscriptionSet subscriptions_;
  std::shared_ptr<platform::appkit::ImageView> disclosureImageView_;
  std::shared_ptr<platform::appkit::TextField> messageLabel_;
  std::shared_ptr<platform::appkit::ImageView> indicatorImageView_;
  std::shared_ptr<platform::appkit::LayoutConstraint> messageLabelWidthConstraint_;
};
