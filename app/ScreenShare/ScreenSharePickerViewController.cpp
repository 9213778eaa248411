/*
 * Runs one picker: queries the shareable content, shows the view that fits the outcome and hands
 * the choice or the cancel to the delegate. Appearing starts a query whose end moves the state
 * from updating to loaded, permissions required or error, and setState() swaps the content view to
 * match. Once loaded, application updates lead to delayed refreshes that refill the same list. The
 * coroutines, the timer and the observer use the main executor, so the shared members have no
 * lock. An answer without a user waits until a state change or a refresh makes it possible.
 */
#include "app/ScreenShare/ScreenSharePickerViewController.h"

#include "packages/Common/ScreenExtensions.h"
#include "packages/Common/ViewExtensions.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Workspace.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Spawn.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/screencapturekit/ShareableContent.h"

using platform::concurrency::MainLoop;
using platform::concurrency::Task;
using platform::screencapturekit::ErrorCode;
using platform::screencapturekit::ShareableContent;
using Kind = ScreenSharePickerViewController::State::Kind;

namespace {

// An exception_ptr can't be read directly, so it is thrown again to reach its text; it must not be
// null. Exceptions outside std::exception have no text to give.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::string describe(const ScreenShare::Source& source) {
  if (const auto* display = std::get_if<SCDisplay>(&source))
    return "display " + std::to_string(display->displayID) + ": " +
           Common::localizedNameForScreenWithDisplayID(display->displayID).value_or("Unknown");
  if (const auto* window = std::get_if<SCWindow>(&source))
    return "window " + std::to_string(window->windowID) + ": " +
           SCWindowExtensions::displayTitle(*window).value_or("Unknown");
  return "device " + std::get<AVCaptureDevice>(source).localizedName;
}

}  // namespace

std::shared_ptr<ScreenSharePickerViewController> ScreenSharePickerViewController::make(
    std::int64_t requestID, platform::concurrency::Clock& clock) {
  std::shared_ptr<ScreenSharePickerViewController> controller(new ScreenSharePickerViewController(requestID, clock));
  controller->loadViewIfNeeded();
  // Observation starts here and not in the constructor, because a weak pointer can be had only
  // once a shared_ptr owns the controller. A strong one in the handler would let the stored
  // observation keep its own controller alive.
  std::weak_ptr<ScreenSharePickerViewController> weak = controller;
  controller->didUpdateObservation_ = platform::foundation::NotificationCenter::defaultCenter().addObserver(
      std::string(platform::appkit::NSApplicationDidUpdateNotification), nullptr, MainLoop::main().executor(),
      [weak](const platform::foundation::Notification&) {
        if (auto self = weak.lock()) self->setNeedsScreenShareContentUpdate(true);
      });
  return controller;
}

ScreenSharePickerViewController::ScreenSharePickerViewController(std::int64_t requestID,
                                                                 platform::concurrency::Clock& clock)
    : requestID_(requestID), clock_(clock) {}

ScreenSharePickerViewController::~ScreenSharePickerViewController() = default;

std::shared_ptr<ScreenSharePickerViewController> ScreenSharePickerViewController::self() {
  return std::static_pointer_cast<ScreenSharePickerViewController>(shared_from_this());
}

bool ScreenSharePickerViewController::connectViewOutlet(std::string_view name,
                                                        std::shared_ptr<platform::appkit::View> view) {
  // The element type of the outlet passed in decides the cast. A view of another type leaves the
  // outlet as it was and gives false, without trying the base class.
  const auto take = [&](auto& outlet) {
    using Target = typename std::remove_reference_t<decltype(outlet)>::element_type;
    auto typed = std::dynamic_pointer_cast<Target>(view);
    if (!typed) return false;
    outlet = std::move(typed);
    return true;
  };
  if (name == "contentViewContainer") return take(contentViewContainer);
  if (name == "updatingView") return take(updatingView);
  if (name == "updatingProgressIndicator") return take(updatingProgressIndicator);
  if (name == "permissionsRequiredView") return take(permissionsRequiredView);
  if (name == "errorView") return take(errorView);
  if (name == "errorLabel") return take(errorLabel);
  if (name == "createButton") return take(createButton);
  return ViewController::connectViewOutlet(name, std::move(view));
}

bool ScreenSharePickerViewController::respondsToSelector(std::string_view selector) const {
  return selector == "create:" || selector == "cancel:" || selector == "openSystemPreferences:";
}

bool ScreenSharePickerViewController::performAction(std::string_view selector, platform::appkit::Sender sender) {
  if (selector == "create:")
    create(sender);
  else if (selector == "cancel:")
    cancel(sender);
  else if (selector == "openSystemPreferences:")
    openSystemPreferences(sender);
  else
    return false;
  return true;
}

void ScreenSharePickerViewController::viewWillAppear() {
  ViewController::viewWillAppear();
  updateContent();
}

void ScreenSharePickerViewController::updateContent() {
  // A query in flight will set the state when it ends, so appearing again must not start a second.
  // From the other states the query runs afresh, and on success a loaded list is replaced by a new
  // one.
  if (state_.kind == Kind::updating) return;
  setState({Kind::updating, nullptr, nullptr});
  // The running query keeps the controller.
  platform::concurrency::spawn(
      MainLoop::main().executor(),
      [](std::shared_ptr<ScreenSharePickerViewController> controller) -> Task<void> {
        std::exception_ptr failure;
        try {
          // The result is dropped: this query only finds out whether the content can be read. The
          // list gets its entries from a second query, started below once the list is in place.
          co_await ShareableContent::excludingDesktopWindows(true, true);
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure) {
          bool declined = false;
          try {
            std::rethrow_exception(failure);
          } catch (const platform::screencapturekit::Error& error) {
            // Only a refusal by the user leads to the permissions view; other codes and other
            // exception types count as errors and show their text.
            declined = error.code() == static_cast<int>(ErrorCode::userDeclined);
          } catch (...) {
          }
          controller->setState(declined ? State{Kind::permissionsRequired, nullptr, nullptr} : State::failed(failure));
          co_return;
        }
        auto list = ScreenSharePickerCollectionViewController::make();
        list->setDelegate(controller);
        controller->setState(State::loaded(list));
        // Must follow the state change, as the call returns at once unless the state is loaded,
        // and it takes the list from state_.
        controller->updateScreenShareContent();
      },
      self());
}

void ScreenSharePickerViewController::updateScreenShareContent() {
  if (state_.kind != Kind::loaded) return;
  platform::concurrency::spawn(
      MainLoop::main().executor(),
      [](std::shared_ptr<ScreenSharePickerViewController> controller,
         std::shared_ptr<ScreenSharePickerCollectionViewController> list) -> Task<void> {
        SCShareableContent content;
        try {
          content = co_await ShareableContent::excludingDesktopWindows(true, true);
        } catch (...) {
          co_return;  // the list keeps what it has
        }
        // The result goes to the list captured when the query began. By now state_ may hold
        // another one, and marking that as filled would let answerIfAsked() report a list that is
        // still empty.
        list->updateContent(content, {});
        if (controller->state_.controller == list) controller->listFilled_ = true;
        controller->answerIfAsked();
      },
      self(), state_.controller);
}

// Each call cancels the pending timer before starting another, so a burst of application updates
// ends in one query, kRefreshDelay after the last of them. Passing false just cancels. The timer
// holds the controller weakly and does nothing once it is gone.
void ScreenSharePickerViewController::setNeedsScreenShareContentUpdate(bool needsUpdate) {
  needsScreenShareContentUpdate_ = needsUpdate;
  needsScreenShareContentUpdateWorkItem_.cancel();
  if (!needsUpdate) return;
  std::weak_ptr<ScreenSharePickerViewController> weak = self();
  needsScreenShareContentUpdateWorkItem_ =
      platform::concurrency::Timer::oneShot(MainLoop::main().executor(), clock_, kRefreshDelay, [weak] {
        if (auto controller = weak.lock()) controller->updateScreenShareContent();
      });
}

void ScreenSharePickerViewController::setState(State state) {
  if (state == state_) return;
  // state_ already holds the new value while the old one is taken down, so code called from here
  // on sees the new state. The local copy keeps the old list alive until it has left its parent.
  const State old = std::exchange(state_, std::move(state));
  if (old.kind == Kind::loaded && old.controller) old.controller->removeFromParent();
  if (old.kind == Kind::updating && updatingProgressIndicator) updatingProgressIndicator->stopAnimation();
  switch (state_.kind) {
    case Kind::initial:
      setContentView(nullptr);
      if (createButton) createButton->setEnabled(false);
      break;
    case Kind::updating:
      if (updatingProgressIndicator) updatingProgressIndicator->startAnimation();
      setContentView(updatingView);
      if (createButton) createButton->setEnabled(false);
      break;
    case Kind::loaded:
      // A new list is empty until its first refresh. Clearing the flag keeps the call at the end
      // of this method from reporting 0 displays and 0 windows.
      listFilled_ = false;
      addChild(state_.controller);
      setContentView(state_.controller->view());
      if (createButton) createButton->setEnabled(selectedSource_.has_value());
      break;
    case Kind::permissionsRequired:
      setContentView(permissionsRequiredView);
      if (createButton) createButton->setEnabled(false);
      break;
    case Kind::error:
      if (errorLabel) errorLabel->setStringValue(describe(state_.error));
      setContentView(errorView);
      if (createButton) createButton->setEnabled(false);
      break;
  }
  answerIfAsked();
}

void ScreenSharePickerViewController::setContentView(std::shared_ptr<platform::appkit::View> view) {
  if (view == contentView_) return;
  if (contentView_) contentView_->removeFromSuperview();
  contentView_ = std::move(view);
  // Null just empties the container; without a container the view is remembered but not shown.
  if (!contentView_ || !contentViewContainer) return;
  // Headless views are not laid out by their constraints: the frame the fill mode gives.
  contentView_->setFrame(contentViewContainer->bounds());
  Common::addSubview(*contentViewContainer, contentView_, Common::ConstraintMode::fill);
}

void ScreenSharePickerViewController::setSelectedSource(std::optional<ScreenShare::Source> source) {
  selectedSource_ = std::move(source);
  if (createButton) createButton->setEnabled(selectedSource_.has_value());
}

void ScreenSharePickerViewController::screenSharePickerCollectionViewController(
    ScreenSharePickerCollectionViewController&, const std::optional<ScreenShare::Source>& selectedSource) {
  setSelectedSource(selectedSource);
}

void ScreenSharePickerViewController::screenSharePickerCollectionViewControllerDoubleClicked(
    ScreenSharePickerCollectionViewController&, const ScreenShare::Source& doubleClickedSource) {
  // Stored first, so the selection and the button agree with what is being confirmed.
  setSelectedSource(doubleClickedSource);
  confirm(doubleClickedSource);
}

void ScreenSharePickerViewController::create(platform::appkit::Sender) {
  if (selectedSource_) confirm(*selectedSource_);
}

void ScreenSharePickerViewController::confirm(const ScreenShare::Source& chosen) {
  const ScreenShare::Source source = chosen;  // the delegate may change the selection
  // The delegate may close the sheet and drop the last outside reference to this controller;
  // holding one here lets the method finish on a live object.
  auto keep = self();
  auto d = delegate();
  if (const auto* display = std::get_if<SCDisplay>(&source)) {
    const auto title = Common::localizedNameForScreenWithDisplayID(display->displayID);
    if (d) d->screenSharePickerViewController(*this, *display, title);
  } else if (const auto* window = std::get_if<SCWindow>(&source)) {
    if (d) d->screenSharePickerViewController(*this, *window);
  } else if (d) {
    d->screenSharePickerViewController(*this, std::get<AVCaptureDevice>(source));
  }
}

void ScreenSharePickerViewController::cancel(platform::appkit::Sender) {
  auto keep = self();
  if (auto d = delegate()) d->screenSharePickerViewControllerDidCancel(*this);
}

void ScreenSharePickerViewController::openSystemPreferences(platform::appkit::Sender) {
  platform::appkit::Workspace::shared().open(kScreenRecordingSettingsURL);
}

void ScreenSharePickerViewController::answerWithoutUser(std::function<void(const std::string& line)> log) {
  // An answer may be possible at once, when the list is filled or the query has failed; otherwise
  // it waits for a later state change or refresh.
  answerLog_ = std::move(log);
  answerIfAsked();
}

void ScreenSharePickerViewController::answerIfAsked() {
  if (!answerLog_) return;
  const std::string request = "Screen-share request " + std::to_string(requestID_) + ": ";
  std::vector<std::string> lines;
  switch (state_.kind) {
    case Kind::initial:
    case Kind::updating:
      return;
    case Kind::loaded: {
      if (!listFilled_) return;
      const auto& list = *state_.controller;
      // For request 7 with 2 displays and 3 windows this gives "Screen-share request 7: 2 displays
      // and 3 windows to share", then five indented lines, one for each source.
      lines.push_back(request + std::to_string(list.displays().size()) + " displays and " +
                      std::to_string(list.filteredWindows().size()) + " windows to share");
      for (const auto& d : list.displays()) lines.push_back("  " + describe(ScreenShare::Source(d)));
      for (const auto& w : list.filteredWindows()) lines.push_back("  " + describe(ScreenShare::Source(w)));
      break;
    }
    case Kind::permissionsRequired:
      lines.push_back(request + "screen recording is not permitted");
      break;
    case Kind::error:
      lines.push_back(request + "the sources could not be read: " + describe(state_.error));
      break;
  }
  lines.push_back(request + "nobody is at the screen to choose; cancelled");
  // Emptied before the log or the delegate is called, so a call back into this method returns at
  // the top and the request is answered once.
  const auto log = std::exchange(answerLog_, nullptr);
  for (const auto& line : lines) log(line);
  // Takes the same path as the cancel action, so the delegate handles both alike.
  cancel(nullptr);
}
