#pragma once

#include "app/AboutPanel/SystemReporter.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/View.h"
#include "platform/appkit/WindowController.h"
#include "platform/observe/Subscription.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The acknowledgements sheet of the about panel: its window comes from the interface file
// "AboutPanelAcknowledgementsWindowController"; its text view shows the main bundle's
// "Acknowledgements.rtf". Main thread only.
class AboutPanelAcknowledgementsWindowController : public platform::appkit::WindowController {
 public:
  std::string windowNibName() const override { return "AboutPanelAcknowledgementsWindowController"; }

  std::shared_ptr<platform::appkit::TextView> textView;

  // "textView": stored, then filled with the acknowledgements when the resource reads as rich
  // text (otherwise it keeps the interface file's text; nothing is logged).
  bool connectViewOutlet(std::string_view name, std::shared_ptr<platform::appkit::View> view) override;

  // "done:": ends the sheet (nothing when the window is shown as no sheet).
  void done(platform::appkit::Sender sender);

  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;
};

// The about panel: the version, build, system and copyright lines, the acknowledgements and a
// button that copies the support-log archive to the pasteboard. Its window comes from the
// interface file "AboutPanelWindowController". Made once (by the application delegate, with
// no window) and kept; the version line follows the build the page announces, as long as the
// controller lives. Main thread only.
class AboutPanelWindowController : public platform::appkit::WindowController {
 public:
  AboutPanelWindowController();

  std::string windowNibName() const override { return "AboutPanelWindowController"; }

  std::shared_ptr<platform::appkit::TextField> appVersionLabel;
  std::shared_ptr<platform::appkit::TextField> appBuildLabel;
  std::shared_ptr<platform::appkit::TextField> osVersionLabel;
  std::shared_ptr<platform::appkit::TextField> copyrightLabel;

  SystemReporter::AppBuildDisplayMode appBuildDisplayMode() const { return appBuildDisplayMode_; }
  // Refreshes the build line when the mode changes.
  void setAppBuildDisplayMode(SystemReporter::AppBuildDisplayMode mode);

  // Centres the window and subscribes to the main web app's build (the application delegate's
  // browser): "Version " and the version with the build as detail, or "Version " alone while
  // the page has announced none.
  void windowDidLoad() override;

  // The build, system and copyright lines fill themselves when connected; the version line
  // only through the subscription.
  bool connectViewOutlet(std::string_view name, std::shared_ptr<platform::appkit::View> view) override;

  // "toggleAppBuildDisplayMode:": raw, local date, UTC date, raw again.
  void toggleAppBuildDisplayMode(platform::appkit::Sender sender);
  // "showAcknowledgements:": the acknowledgements as a sheet on the panel (made on first use).
  void showAcknowledgements(platform::appkit::Sender sender);
  // "copy:": the support-log archive to the pasteboard, in the background.
  void copy(platform::appkit::Sender sender);

  const std::shared_ptr<AboutPanelAcknowledgementsWindowController>& acknowledgementsController() const {
    return acknowledgementsController_;
  }

  bool respondsToSelector(std::string_view selector) const override;
  bool performAction(std::string_view selector, platform::appkit::Sender sender) override;

 private:
  void updateAppBuildLabel();

  platform::observe::Subscription appVersionSubscription_;
  SystemReporter::AppBuildDisplayMode appBuildDisplayMode_ = SystemReporter::AppBuildDisplayMode::raw;
  std::shared_ptr<AboutPanelAcknowledgementsWindowController> acknowledgementsController_;
};

// The about panel's background: fills its whole bounds with the colour asset
// "about-panel-background" in the current context's compositing operation. Interface files
// name it "AboutPanelBackgroundView" (registered by the first AboutPanelWindowController).
class AboutPanelBackgroundView : public platform::appkit::View {
 public:
  AboutPanelBackgroundView() : View({}, "AboutPanelBackgroundView") {}
  void draw(const platform::appkit::Rect& dirtyRect) override;
};
